// A pointer device on a Wayland desktop that has none (a headless compositor): a virtual
// pointer of wlroots' protocol, which gives the seat a pointer, so that the compositor shows its
// cursor, and puts it where a test asks. Without exposing libwayland's types.
#pragma once

#include <memory>
#include <string>

namespace testing_world {

class WaylandPointer {
 public:
  // Connects to the compositor at `socket` (a path) and adds the pointer to its seat; nullptr
  // with `error` set when the compositor cannot be reached or offers no virtual pointers.
  static std::unique_ptr<WaylandPointer> connect(const std::string& socket,
                                                 std::string* error = nullptr);
  // The pointer device goes with the connection.
  ~WaylandPointer();
  WaylandPointer(const WaylandPointer&) = delete;
  WaylandPointer& operator=(const WaylandPointer&) = delete;

  // Puts the pointer at x, y of a desktop of `width` x `height` and returns once the compositor
  // has taken the move; false when the connection is gone.
  bool moveTo(int x, int y, int width, int height);

 private:
  WaylandPointer() = default;
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace testing_world
