// What the desktop's services have delivered to this process and that waits for the engine's
// main thread. One implementation per system (desktop_events-glib.cc, desktop_events-win32.cc).
#pragma once

namespace platform {

// Handles what has arrived and returns; never waits. On Linux, libobs's PipeWire capture talks
// to the ScreenCast portal over D-Bus with GLib, which delivers the answers on its default main
// context: without a thread that runs it, the capture never gets its screen.
void dispatchDesktopEvents();

}  // namespace platform
