/*
 * Composes each frame in an off-screen pixmap, then copies finished areas to the window. The
 * constructor makes the pixmap, the texture tile and the boxes; drawFrame() restores or scrolls
 * the background, moves and draws the boxes, and puts the counter on top before copying. Each box
 * remembers where it was last drawn, which tells light mode what to erase and copy. The window is
 * held by reference and must outlive the animation.
 */
#include "animation.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "counter_layout.h"

namespace moving_pattern {

namespace {

constexpr int kTile = 256;
constexpr int kScrollPerFrame = 4;

// Smallest rectangle covering both. An empty `a` gives `b` alone, so a box that was not drawn yet
// does not stretch the area to the window's corner.
XRectangle unite(const XRectangle& a, const XRectangle& b) {
  if (!a.width || !a.height) return b;
  int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  int x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return XRectangle{static_cast<short>(x0), static_cast<short>(y0),
                    static_cast<unsigned short>(x1 - x0), static_cast<unsigned short>(y1 - y0)};
}

}  // namespace

Animation::Animation(PatternWindow& window, double fps, bool light)
    : window_(window), display_(window.display()), light_(light) {
  const int w = window.width(), h = window.height();
  back_ = XCreatePixmap(display_, window.window(), static_cast<unsigned>(w),
                        static_cast<unsigned>(h), static_cast<unsigned>(window.depth()));
  gc_ = XCreateGC(display_, back_, 0, nullptr);
  white_ = window.pixel(255, 255, 255);
  black_ = window.pixel(0, 0, 0);
  // Uploads through gc_ and makes tileGc_, so it has to run between XCreateGC and the first
  // fillBackground().
  createTile();

  // Speeds in pixels per second, so the motion looks the same at any frame rate.
  const int size = std::max(16, std::min(w, h) / 7);
  const struct {
    double vx, vy;
    int r, g, b;
  } kinds[] = {{420, 260, 255, 255, 255}, {-310, 380, 255, 40, 40}, {520, -200, 40, 220, 40},
               {-260, -330, 40, 80, 255}, {180, 450, 255, 200, 0}};
  int i = 0;
  for (const auto& k : kinds) {
    Box b{};
    b.size = size;
    b.x = (w - size) * (0.1 + 0.2 * i);
    b.y = (h - size) * (0.15 + 0.17 * i);
    // At 30 fps, 420 pixels per second becomes 14 pixels a frame.
    b.vx = k.vx / fps;
    b.vy = k.vy / fps;
    b.color = window.pixel(k.r, k.g, k.b);
    boxes_.push_back(b);
    ++i;
  }
  fillBackground(XRectangle{0, 0, static_cast<unsigned short>(w), static_cast<unsigned short>(h)},
                 0);
}

Animation::~Animation() {
  XFreeGC(display_, gc_);
  XFreeGC(display_, tileGc_);
  XFreePixmap(display_, tile_);
  XFreePixmap(display_, back_);
}

void Animation::createTile() {
  // A smooth texture that repeats seamlessly every kTile pixels in both directions.
  std::vector<uint32_t> pixels(kTile * kTile);
  for (int y = 0; y < kTile; ++y) {
    for (int x = 0; x < kTile; ++x) {
      double a = 2 * std::numbers::pi * x / kTile, b = 2 * std::numbers::pi * y / kTile;
      // 128 + 100 * sin stays within 28..228, so each channel fits 0..255 without clamping.
      int r = static_cast<int>(128 + 100 * std::sin(a));
      int g = static_cast<int>(128 + 100 * std::sin(b + 2));
      int bl = static_cast<int>(128 + 100 * std::sin(a + b + 4));
      pixels[y * kTile + x] = static_cast<uint32_t>(window_.pixel(r, g, bl));
    }
  }
  tile_ = XCreatePixmap(display_, window_.window(), kTile, kTile,
                        static_cast<unsigned>(window_.depth()));
  XImage* image = XCreateImage(display_, window_.visual(), static_cast<unsigned>(window_.depth()),
                               ZPixmap, 0, reinterpret_cast<char*>(pixels.data()), kTile, kTile,
                               32, kTile * 4);
  XPutImage(display_, tile_, gc_, image, 0, 0, 0, 0, kTile, kTile);
  image->data = nullptr;  // owned by `pixels`
  XDestroyImage(image);

  XGCValues values{};
  values.fill_style = FillTiled;
  values.tile = tile_;
  tileGc_ = XCreateGC(display_, back_, GCFillStyle | GCTile, &values);
}

// Scrolls by moving the tile's origin, not the pixels. Light mode passes 0 each time, so a patch
// lines up with the texture around it.
void Animation::fillBackground(const XRectangle& area, int scroll) {
  XSetTSOrigin(display_, tileGc_, scroll, scroll);
  XFillRectangle(display_, back_, tileGc_, area.x, area.y, area.width, area.height);
}

void Animation::drawFrame(uint32_t frame) {
  const int w = window_.width(), h = window_.height();
  const XRectangle everything{0, 0, static_cast<unsigned short>(w),
                              static_cast<unsigned short>(h)};
  // The largest scroll is 255 * 4 = 1020, and the step after it, 1024, is a multiple of the tile
  // size, so going back to 0 causes no jump.
  if (!light_) fillBackground(everything, static_cast<int>(frame % kTile) * kScrollPerFrame);

  std::vector<XRectangle> dirty;
  // Erase all old boxes before drawing new ones: in a single loop, one box's erase could cut a
  // hole in another just drawn.
  for (auto& b : boxes_) {
    if (light_ && b.shown.width) fillBackground(b.shown, 0);
  }
  for (auto& b : boxes_) {
    b.x += b.vx;
    b.y += b.vy;
    // Clamping after the turn makes the next step lead inward; a box left outside could turn again
    // and stick to the edge. The max() keeps the clamp range valid when the window is smaller than
    // the box.
    if (b.x < 0 || b.x > w - b.size) {
      b.vx = -b.vx;
      b.x = std::clamp(b.x, 0.0, std::max(0.0, double(w - b.size)));
    }
    if (b.y < 0 || b.y > h - b.size) {
      b.vy = -b.vy;
      b.y = std::clamp(b.y, 0.0, std::max(0.0, double(h - b.size)));
    }
    XRectangle now{static_cast<short>(b.x), static_cast<short>(b.y),
                   static_cast<unsigned short>(b.size), static_cast<unsigned short>(b.size)};
    XSetForeground(display_, gc_, b.color);
    XFillRectangle(display_, back_, gc_, now.x, now.y, now.width, now.height);
    dirty.push_back(unite(b.shown, now));
    b.shown = now;
  }
  // Drawn last so that no box covers the cells.
  drawCounter(frame);

  if (!light_) {
    show(everything);
  } else {
    for (const auto& r : dirty) show(r);
    // Starts 20 pixels above the panel to take in the text line, whose baseline is 4 pixels above
    // it.
    show(XRectangle{0, static_cast<short>(CounterLayout::panelY(h) - 20),
                    static_cast<unsigned short>(CounterLayout::panelWidth() + CounterLayout::kMargin),
                    static_cast<unsigned short>(CounterLayout::panelHeight() + 20)});
  }
  XSync(display_, False);  // keeps the request queue from growing if the server falls behind
}

void Animation::drawCounter(uint32_t frame) {
  const int h = window_.height();
  XSetForeground(display_, gc_, black_);
  XFillRectangle(display_, back_, gc_, CounterLayout::panelX(), CounterLayout::panelY(h),
                 CounterLayout::panelWidth(), CounterLayout::panelHeight());
  XSetForeground(display_, gc_, white_);
  // Only the low 16 bits have cells, so the cells wrap after 65535 while the text shows the full
  // number. Frame 5 lights bits 0 and 2, at x = 496 and x = 432.
  for (int bit = 0; bit < CounterLayout::kBits; ++bit) {
    if (!(frame & (1u << bit))) continue;
    auto [x, y] = CounterLayout::cellOrigin(bit, h);
    XFillRectangle(display_, back_, gc_, x, y, CounterLayout::kCell, CounterLayout::kCell);
  }
  char text[64];
  int n = std::snprintf(text, sizeof text, " kelvora moving pattern  frame %u ", frame);
  XSetBackground(display_, gc_, black_);
  XDrawImageString(display_, back_, gc_, CounterLayout::panelX(), CounterLayout::panelY(h) - 4,
                   text, n);
}

void Animation::show(const XRectangle& area) {
  XCopyArea(display_, back_, window_.window(), gc_, area.x, area.y, area.width, area.height,
            area.x, area.y);
}

void Animation::repaint(const XRectangle& area) { show(area); }

}  // namespace moving_pattern
