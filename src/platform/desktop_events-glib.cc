#include "platform/desktop_events.h"

#include <glib.h>

namespace platform {

namespace {

// A bound, so that a service that floods the process still leaves the main loop its turn.
constexpr int kMaxDispatches = 64;

}  // namespace

void dispatchDesktopEvents() {
  for (int i = 0; i < kMaxDispatches && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

}  // namespace platform
