/*
 * Opens a client connection of its own to an X display and reads the root window through it, one
 * pixel at a time or as a copied rectangle. open() hands out a probe only once the connection is
 * up, so the other methods use it unchecked. Coordinates are tested against the default screen
 * before a read. The two calls that change the server, moving the pointer and declaring a monitor,
 * sync before they report success.
 */
#include "world/screen_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace testing_world {

struct ScreenProbe::Connection {
  Display* display = nullptr;
  // The pointer is still null when open() fails, because the Connection exists before XOpenDisplay
  // is tried.
  ~Connection() {
    if (display) XCloseDisplay(display);
  }
};

std::unique_ptr<ScreenProbe> ScreenProbe::open(const std::string& display, std::string* error) {
  std::unique_ptr<ScreenProbe> probe(new ScreenProbe());
  probe->connection_ = std::make_unique<Connection>();
  probe->connection_->display = XOpenDisplay(display.c_str());
  if (!probe->connection_->display) {
    if (error) *error = "cannot open display " + display;
    return nullptr;
  }
  return probe;
}

// Defaulted here, where Connection is complete; unique_ptr could not delete the type the header
// only declares.
ScreenProbe::~ScreenProbe() = default;

std::pair<int, int> ScreenProbe::size() const {
  Display* d = connection_->display;
  return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

std::optional<uint32_t> ScreenProbe::pixel(int x, int y) const {
  auto [w, h] = size();
  // The server answers a rectangle off the screen with a BadMatch error, and Xlib's default
  // handler then ends the process, so this must come before XGetImage.
  if (x < 0 || y < 0 || x >= w || y >= h) return std::nullopt;
  Display* d = connection_->display;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  auto value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xffffffu;
  XDestroyImage(image);
  return value;
}

namespace {

int brightnessOf(uint32_t p) {
  // 0xff8000 gives (255 + 128 + 0) / 3 = 127, rounded down.
  return static_cast<int>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
}

}  // namespace

// A failed or off-screen read counts as black here; use pixel() to tell them apart.
int ScreenProbe::brightness(int x, int y) const { return brightnessOf(pixel(x, y).value_or(0)); }

std::optional<ScreenSnapshot> ScreenProbe::grab(int x, int y, int width, int height) const {
  auto [w, h] = size();
  // The far edge is exclusive: on a 1920 wide screen x = 1900 with width 20 passes and width 21
  // does not.
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > w || y + height > h)
    return std::nullopt;
  Display* d = connection_->display;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  ScreenSnapshot shot{x, y, width, height, {}};
  shot.pixels.reserve(static_cast<size_t>(width) * height);
  // Rows form the outer loop because ScreenSnapshot::pixel() indexes by row * width + col.
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col)
      shot.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xffffffu);
  XDestroyImage(image);
  return shot;
}

bool ScreenProbe::warpPointer(int x, int y) const {
  Display* d = connection_->display;
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
  // Requests are buffered; the sync sends this one and waits until the server has handled it, so
  // another client sees the new position.
  XSync(d, False);
  return true;
}

bool ScreenProbe::addMonitor(const std::string& name, int x, int y, int width,
                             int height) const {
  Display* d = connection_->display;
  int major = 0, minor = 0;
  // Version 1.5 becomes 105 and passes, 1.4 becomes 104 and is refused.
  if (!XRRQueryVersion(d, &major, &minor) || major * 100 + minor < 105) return false;
  XRRMonitorInfo* monitor = XRRAllocateMonitor(d, 0);
  if (!monitor) return false;
  monitor->name = XInternAtom(d, name.c_str(), False);
  monitor->x = x;
  monitor->y = y;
  monitor->width = width;
  monitor->height = height;
  // About 96 dots per inch; a monitor without a physical size is refused.
  monitor->mwidth = width * 254 / 960;
  // Multiplying first keeps the integer division exact enough: 1080 pixels give 274320 / 960 = 285
  // mm.
  monitor->mheight = height * 254 / 960;
  XRRSetMonitor(d, DefaultRootWindow(d), monitor);
  XRRFreeMonitors(monitor);
  XSync(d, False);
  return true;
}

uint32_t ScreenSnapshot::pixel(int sx, int sy) const {
  int col = sx - x, row = sy - y;
  if (col < 0 || row < 0 || col >= width || row >= height) return 0;
  // In a snapshot taken at 100,50 with width 10, screen point 103,52 is col 3, row 2, so index 23.
  return pixels[static_cast<size_t>(row) * width + col];
}

int ScreenSnapshot::brightness(int sx, int sy) const { return brightnessOf(pixel(sx, sy)); }

std::optional<std::pair<int, int>> defaultScreenSize(const std::string& display) {
  auto probe = ScreenProbe::open(display);
  if (!probe) return std::nullopt;
  return probe->size();
}

}  // namespace testing_world
