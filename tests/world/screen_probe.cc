#include "world/screen_probe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testing_world {

struct ScreenProbe::Connection {
  Display* display = nullptr;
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

ScreenProbe::~ScreenProbe() = default;

std::pair<int, int> ScreenProbe::size() const {
  Display* d = connection_->display;
  return {DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
}

std::optional<uint32_t> ScreenProbe::pixel(int x, int y) const {
  auto [w, h] = size();
  if (x < 0 || y < 0 || x >= w || y >= h) return std::nullopt;
  Display* d = connection_->display;
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  auto value = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xffffffu;
  XDestroyImage(image);
  return value;
}

int ScreenProbe::brightness(int x, int y) const {
  uint32_t p = pixel(x, y).value_or(0);
  return static_cast<int>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3;
}

std::optional<std::pair<int, int>> defaultScreenSize(const std::string& display) {
  auto probe = ScreenProbe::open(display);
  if (!probe) return std::nullopt;
  return probe->size();
}

}  // namespace testing_world
