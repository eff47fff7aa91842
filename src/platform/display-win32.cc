#include "platform/display.h"

#include <windows.h>

namespace platform {

// Direct3D needs no connection made ahead of libobs.
bool DisplayConnection::open() { return true; }

void DisplayConnection::close() {}

bool DisplayConnection::primarySize(uint32_t& width, uint32_t& height) const {
  // Physical pixels, since the process declared itself DPI aware at start.
  int w = GetSystemMetrics(SM_CXSCREEN);
  int h = GetSystemMetrics(SM_CYSCREEN);
  if (w <= 0 || h <= 0) return false;
  width = static_cast<uint32_t>(w);
  height = static_cast<uint32_t>(h);
  return true;
}

const char* DisplayConnection::graphicsModule() { return "libobs-d3d11"; }

}  // namespace platform
