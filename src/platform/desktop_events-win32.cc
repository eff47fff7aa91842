#include "platform/desktop_events.h"

namespace platform {

// The Windows capture needs no event loop of the engine's.
void dispatchDesktopEvents() {}

}  // namespace platform
