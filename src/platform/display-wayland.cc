/*
 * Opens a compositor connection and measures a screen over it through callbacks. A size query goes
 * in two steps: the registry's announcements yield an output to bind, then that output's events
 * fill in its mode. The callbacks share one query record on the caller's stack, and both proxies
 * are destroyed before it goes.
 */
#include <wayland-client.h>

#include <cstring>

#include "platform/display_wayland.h"

namespace platform::wayland {

namespace {

struct OutputQuery {
  wl_output* output = nullptr;
  int32_t width = 0;
  int32_t height = 0;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t) {
  auto* query = static_cast<OutputQuery*>(data);
  // Later outputs are skipped once one is bound, so the compositor's announcement order decides
  // which is measured.
  if (!query->output && std::strcmp(interface, wl_output_interface.name) == 0)
    query->output = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, 1));
}

void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {.global = onGlobal, .global_remove = onGlobalRemove};

void onGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                const char*, int32_t) {}

void onMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
  auto* query = static_cast<OutputQuery*>(data);
  // An output may list several modes; without this test the last one sent would win.
  if (flags & WL_OUTPUT_MODE_CURRENT) {
    query->width = width;
    query->height = height;
  }
}

void onDone(void*, wl_output*) {}
void onScale(void*, wl_output*, int32_t) {}
void onName(void*, wl_output*, const char*) {}

// Bound at version 1, which sends geometry and mode only; the rest are there for the type.
const wl_output_listener kOutputListener = {.geometry = onGeometry, .mode = onMode,
                                            .done = onDone, .scale = onScale, .name = onName,
                                            .description = onName};

}  // namespace

void* connect() { return wl_display_connect(nullptr); }

void disconnect(void* display) { wl_display_disconnect(static_cast<wl_display*>(display)); }

bool firstOutputSize(void* display, uint32_t& width, uint32_t& height) {
  auto* dpy = static_cast<wl_display*>(display);
  OutputQuery query;
  wl_registry* registry = wl_display_get_registry(dpy);
  wl_registry_add_listener(registry, &kRegistryListener, &query);
  wl_display_roundtrip(dpy);
  if (query.output) {
    wl_output_add_listener(query.output, &kOutputListener, &query);
    // The bind request went out during the first roundtrip, so the output's events need a second
    // one.
    wl_display_roundtrip(dpy);
    wl_output_destroy(query.output);
  }
  wl_registry_destroy(registry);
  // Zeros remain when no output or current mode was reported; the caller's values then stay
  // untouched.
  if (query.width <= 0 || query.height <= 0) return false;
  width = static_cast<uint32_t>(query.width);
  height = static_cast<uint32_t>(query.height);
  return true;
}

}  // namespace platform::wayland
