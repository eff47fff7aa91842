// The operating-system layer: process set-up, console control, folders and disk space.
// One implementation per system (platform-posix.cc here).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace platform {

// Full path of the running executable; empty when it cannot be told.
std::filesystem::path executablePath();

// The per-user data folder of the desktop (XDG data home), or none when the system has none.
std::optional<std::filesystem::path> userDataBase();

void setWorkingDirectory(const std::filesystem::path& dir);

// Runs the engine ahead of ordinary processes where the system allows it; failures are ignored.
void raisePriority();

// Routes the console's interrupt and close requests to `onControl`, called on a thread of its
// own, and keeps a closed standard output from ending the process. Must run before any other
// thread starts, so that every later thread inherits the signal set-up.
void installConsoleControl(void (*onControl)());

// The control channel's own streams. Descriptors 0 and 1 are left pointing at /dev/null and
// at standard error, so that libraries and child processes that print or read cannot mix into
// the channel; the returned streams are not inherited by children.
struct ControlStreams {
  FILE* in;
  FILE* out;
};
ControlStreams takeControlStreams();

// Ends the process at once: no clean-up, no atexit handlers.
[[noreturn]] void exitImmediately(int code);

// Bytes available to this user on the volume holding `path` (or its first existing parent);
// -1 when that cannot be told.
int64_t freeBytesAt(const std::filesystem::path& path);

}  // namespace platform
