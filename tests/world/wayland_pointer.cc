/*
 * Speaks just enough Wayland to own one virtual pointer. connect() opens the display, lets the
 * registry callbacks bind the manager and a seat during a first round trip, then creates the
 * pointer and confirms it with a second. moveTo() sends its requests over the same Connection and
 * waits for the compositor to work through them. Connection holds all the protocol objects, so a
 * connect() that fails halfway cleans up by dropping the unfinished WaylandPointer.
 */
#include "world/wayland_pointer.h"

#include <wayland-client.h>

#include <cstring>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace testing_world {

struct WaylandPointer::Connection {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* manager = nullptr;
  zwlr_virtual_pointer_v1* pointer = nullptr;
  uint32_t time = 0;

  // The display goes last because the other objects send their destroy requests through it. Any of
  // them can still be null when connect() gave up early.
  ~Connection() {
    if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
    if (manager) zwlr_virtual_pointer_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t) {
    auto* c = static_cast<Connection*>(data);
    // The first manager and the first seat announced win; later ones are ignored, so nothing bound
    // is overwritten and leaked.
    if (!c->manager && std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
      c->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (!c->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
      c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
  static void globalRemove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener kListener = {global, globalRemove};
};

std::unique_ptr<WaylandPointer> WaylandPointer::connect(const std::string& socket,
                                                        std::string* error) {
  auto fail = [&](const std::string& what) -> std::unique_ptr<WaylandPointer> {
    if (error) *error = what;
    return nullptr;
  };
  std::unique_ptr<WaylandPointer> p(new WaylandPointer());
  p->connection_ = std::make_unique<Connection>();
  Connection& c = *p->connection_;
  // An absolute path is taken as the socket itself.
  c.display = wl_display_connect(socket.c_str());
  if (!c.display) return fail("cannot connect to the Wayland compositor at " + socket);
  c.registry = wl_display_get_registry(c.display);
  wl_registry_add_listener(c.registry, &Connection::kListener, &c);
  if (wl_display_roundtrip(c.display) < 0) return fail("the Wayland compositor hung up");
  if (!c.manager) return fail("the Wayland compositor offers no virtual pointers");
  // The seat may still be null here; the protocol allows that and leaves the choice to the
  // compositor.
  c.pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(c.manager, c.seat);
  if (wl_display_roundtrip(c.display) < 0) return fail("the Wayland compositor hung up");
  return p;
}

WaylandPointer::~WaylandPointer() = default;

bool WaylandPointer::moveTo(int x, int y, int width, int height) {
  Connection& c = *connection_;
  // Events of one device come in time order; the compositor only compares them.
  c.time += 10;
  // Position and extent travel together as unsigned numbers, so none may be negative: x 960 with
  // width 1920 lands halfway across, whatever the output's real size.
  zwlr_virtual_pointer_v1_motion_absolute(c.pointer, c.time, uint32_t(x), uint32_t(y),
                                          uint32_t(width), uint32_t(height));
  zwlr_virtual_pointer_v1_frame(c.pointer);
  return wl_display_roundtrip(c.display) >= 0;
}

}  // namespace testing_world
