// The built-in animation: a scrolling colour texture, bouncing boxes and a frame counter.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

#include "window.h"

namespace moving_pattern {

// Draws each frame off-screen and shows it with as few copies as possible, so a screen capture
// never catches a half-drawn frame and the X server does little work.
class Animation {
 public:
  // `light`: the texture stands still and only the boxes and the counter are redrawn.
  Animation(PatternWindow& window, double fps, bool light);
  ~Animation();
  Animation(const Animation&) = delete;
  Animation& operator=(const Animation&) = delete;

  void drawFrame(uint32_t frame);
  // Shows the last frame again in `area` (after an Expose).
  void repaint(const XRectangle& area);

 private:
  // A coloured square that bounces off the window's edges.
  struct Box {
    double x, y, vx, vy;
    int size;
    unsigned long color;
    XRectangle shown;
  };

  void createTile();
  void fillBackground(const XRectangle& area, int scroll);
  void drawCounter(uint32_t frame);
  void show(const XRectangle& area);

  PatternWindow& window_;
  Display* display_;
  bool light_;
  Pixmap back_ = 0;
  Pixmap tile_ = 0;
  GC tileGc_ = nullptr;
  GC gc_ = nullptr;
  std::vector<Box> boxes_;
  unsigned long white_ = 0, black_ = 0;
};

}  // namespace moving_pattern
