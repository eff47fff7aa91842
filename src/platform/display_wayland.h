// The Wayland side of the Linux display connection (display-wayland.cc), used by
// display-x11.cc when there is no X display.
#pragma once

#include <cstdint>

namespace platform::wayland {

// Connects to $WAYLAND_DISPLAY; null when there is none.
void* connect();
void disconnect(void* display);
// The current mode of the first output; false when there is none.
bool firstOutputSize(void* display, uint32_t& width, uint32_t& height);

}  // namespace platform::wayland
