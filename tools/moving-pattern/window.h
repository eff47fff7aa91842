// The one window the pattern is shown in, on $DISPLAY.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "options.h"

namespace moving_pattern {

// An undecorated window at the requested place (or over the whole default screen).
class PatternWindow {
 public:
  static std::unique_ptr<PatternWindow> open(const Options& options, std::string* error);
  ~PatternWindow();

  Display* display() const { return display_; }
  Window window() const { return window_; }
  Visual* visual() const { return visual_; }
  int depth() const { return depth_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // A pixel value for the colour on this window's TrueColor visual.
  unsigned long pixel(int r, int g, int b) const;

  // Handles queued events; returns the area that needs painting again (empty when none).
  bool takeExposed(XRectangle* area);

 private:
  PatternWindow() = default;
  Display* display_ = nullptr;
  Window window_ = 0;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace moving_pattern
