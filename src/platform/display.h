// The connection to the windowing system that libobs renders and captures through.
// One implementation per system (display-x11.cc with display-wayland.cc, display-win32.cc).
#pragma once

#include <cstdint>

namespace platform {

class DisplayConnection {
 public:
  DisplayConnection() = default;
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;
  ~DisplayConnection() { close(); }

  // Connects and hands the connection to libobs; must run before obs_startup. False when
  // there is no display to connect to. On Linux an X display (XWayland's too) serves first,
  // then a Wayland compositor's; the log says which.
  bool open();
  // Must run after obs_shutdown.
  void close();

  // Size of the primary display in physical pixels; false when it cannot be told.
  bool primarySize(uint32_t& width, uint32_t& height) const;

  // Name of libobs's graphics module on this system.
  static const char* graphicsModule();

 private:
  void* native = nullptr;
  // A Wayland compositor's connection rather than an X display's.
  bool wayland = false;
};

}  // namespace platform
