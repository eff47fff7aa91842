// Reads back what a test display shows, without exposing Xlib (whose macros clash with gtest).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_world {

// A rectangle of the screen copied in one request, so it shows a single moment.
struct ScreenSnapshot {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, row by row

  // In screen coordinates; 0 outside the rectangle.
  uint32_t pixel(int sx, int sy) const;
  // Mean of the three channels, 0..255.
  int brightness(int sx, int sy) const;
};

// A client connection to one display for size and pixel queries.
class ScreenProbe {
 public:
  // nullptr with `error` set when the display cannot be opened.
  static std::unique_ptr<ScreenProbe> open(const std::string& display,
                                           std::string* error = nullptr);
  ~ScreenProbe();
  ScreenProbe(const ScreenProbe&) = delete;
  ScreenProbe& operator=(const ScreenProbe&) = delete;

  // Width and height of the default screen.
  std::pair<int, int> size() const;
  // 0xRRGGBB of the root window at x, y (none outside the screen).
  std::optional<uint32_t> pixel(int x, int y) const;
  // Mean of the three channels, 0..255 (0 outside the screen).
  int brightness(int x, int y) const;
  // The rectangle as it is now; none when it is not inside the screen.
  std::optional<ScreenSnapshot> grab(int x, int y, int width, int height) const;

  // Moves the pointer to x, y of the default screen.
  bool warpPointer(int x, int y) const;
  // Declares a RandR monitor named `name` over that rectangle of the default screen, as a
  // desktop with several monitors has (the server must have RandR 1.5).
  bool addMonitor(const std::string& name, int x, int y, int width, int height) const;

 private:
  ScreenProbe() = default;
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

// Width and height of the default screen of `display`; none when it cannot be opened.
std::optional<std::pair<int, int>> defaultScreenSize(const std::string& display);

}  // namespace testing_world
