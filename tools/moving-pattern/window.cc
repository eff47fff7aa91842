/*
 * Opens the display, creates the window on the default screen, and serves the drawing code with
 * colour values and exposed areas. The connection belongs to the PatternWindow, so everything
 * created on it has to be released before this object goes away.
 */
#include "window.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>

namespace moving_pattern {

namespace {

// Maps 0..255 onto the bits of a colour mask. With mask 0xff0000 the shift is 16 and 200 becomes
// 0xc80000; a 10-bit mask has max 1023, so 128 becomes 513. An empty mask returns early, as
// shifting by the full word width is undefined.
unsigned long scaled(int value, unsigned long mask) {
  if (!mask) return 0;
  int shift = std::countr_zero(mask);
  unsigned long max = mask >> shift;
  return ((static_cast<unsigned long>(value) * max / 255) << shift) & mask;
}

}  // namespace

std::unique_ptr<PatternWindow> PatternWindow::open(const Options& options, std::string* error) {
  std::unique_ptr<PatternWindow> w(new PatternWindow());
  w->display_ = XOpenDisplay(nullptr);
  if (!w->display_) {
    *error = "cannot open display (is DISPLAY set?)";
    return nullptr;
  }
  int screen = DefaultScreen(w->display_);
  w->visual_ = DefaultVisual(w->display_, screen);
  w->depth_ = DefaultDepth(w->display_, screen);
  // pixel() builds colours straight from the visual's masks, which works for TrueColor without
  // allocating colormap entries.
  if (w->visual_->c_class != TrueColor || w->depth_ < 24) {
    *error = "the default visual is not 24-bit TrueColor";
    return nullptr;
  }
  if (options.geometrySet) {
    w->width_ = options.width;
    w->height_ = options.height;
  } else {
    w->width_ = DisplayWidth(w->display_, screen);
    w->height_ = DisplayHeight(w->display_, screen);
  }

  XSetWindowAttributes attributes{};
  // No window manager runs on a test display; this also keeps one away where there is one.
  attributes.override_redirect = True;
  attributes.background_pixmap = None;  // we paint every pixel ourselves
  attributes.event_mask = ExposureMask;
  w->window_ = XCreateWindow(w->display_, RootWindow(w->display_, screen), options.x, options.y,
                             static_cast<unsigned>(w->width_), static_cast<unsigned>(w->height_), 0,
                             w->depth_, InputOutput, w->visual_,
                             CWOverrideRedirect | CWBackPixmap | CWEventMask, &attributes);
  XStoreName(w->display_, w->window_, "kelvora-moving-pattern");
  XMapRaised(w->display_, w->window_);
  XSync(w->display_, False);
  return w;
}

// Closing the connection also destroys the window. The display is null when open() failed to
// connect.
PatternWindow::~PatternWindow() {
  if (display_) XCloseDisplay(display_);
}

unsigned long PatternWindow::pixel(int r, int g, int b) const {
  return scaled(r, visual_->red_mask) | scaled(g, visual_->green_mask) |
         scaled(b, visual_->blue_mask);
}

// Drains the queue without blocking and merges the exposed areas into one bounding box: 100x50 at
// 0,0 and 50x50 at 200,100 give 250x150 at 0,0. `area` is left untouched when the result is false.
bool PatternWindow::takeExposed(XRectangle* area) {
  bool any = false;
  // Starts inside out, so the first Expose sets all four edges.
  int x0 = width_, y0 = height_, x1 = 0, y1 = 0;
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    // Drops other events too, such as the NoExpose that XCopyArea queues with a default GC, so
    // they do not pile up.
    if (event.type != Expose) continue;
    any = true;
    x0 = std::min(x0, event.xexpose.x);
    y0 = std::min(y0, event.xexpose.y);
    x1 = std::max(x1, event.xexpose.x + event.xexpose.width);
    y1 = std::max(y1, event.xexpose.y + event.xexpose.height);
  }
  if (any) {
    area->x = static_cast<short>(x0);
    area->y = static_cast<short>(y0);
    area->width = static_cast<unsigned short>(std::max(0, x1 - x0));
    area->height = static_cast<unsigned short>(std::max(0, y1 - y0));
  }
  return any;
}

}  // namespace moving_pattern
