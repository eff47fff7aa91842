// The operating-system layer: process set-up, console control, folders, disk space, the log
// file, local time and line reading. One implementation per system: platform-posix.cc and
// platform-win32.cc.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// First step of main: makes sizes read from the system physical pixels (per-monitor DPI
// awareness) where the system scales them otherwise.
void prepareProcess();

// The process's arguments as UTF-8 text, for libobs. Windows hands main() its arguments in the
// ANSI code page, so they are read again from the system's UTF-16 command line there.
class CommandLine {
 public:
  CommandLine(int argc, char** argv);
  int argc() const { return static_cast<int>(pointers_.size()) - 1; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;  // into args_, null-terminated
};

// Full path of the running executable; empty when it cannot be told.
std::filesystem::path executablePath();

// The per-user data folder of the desktop (Local AppData, or the XDG data home), or none when
// the system has none.
std::optional<std::filesystem::path> userDataBase();

void setWorkingDirectory(const std::filesystem::path& dir);

// Runs the engine ahead of ordinary processes where the system allows it; failures are ignored.
void raisePriority();

// Lets the system's own crash reporting record a crash of libobs where it has one; after the
// log is set up.
void installSystemCrashHandler();

// Routes the console's interrupt and close requests to `onControl`, called on a thread of its
// own, and keeps a closed standard output from ending the process. Must run before any other
// thread starts, so that every later thread inherits the signal set-up. Where the system ends
// the process as soon as a close request has been answered, the answer waits (bounded) until
// runFinished() has been called.
void installConsoleControl(void (*onControl)());

// The run is over: everything is shut down and the last event has been written.
void runFinished();

// The control channel's own streams, in binary mode. Where the system allows it, descriptors 0
// and 1 are left pointing at the null device and at standard error, so that libraries and
// child processes that print or read cannot mix into the channel; the returned streams are not
// inherited by children.
struct ControlStreams {
  FILE* in;
  FILE* out;
};
ControlStreams takeControlStreams();

// Reads one line from `in` into `line`, without its LF. A last line without LF is still a
// line. False at the end of the input (or on a read error) when nothing was read.
bool readLine(FILE* in, std::string& line);

// Ends the process at once: no clean-up, no atexit handlers.
[[noreturn]] void exitImmediately(int code);

// Bytes available to this user on the volume holding `path` (or its first existing parent);
// -1 when that cannot be told.
int64_t freeBytesAt(const std::filesystem::path& path);

// Opens (creates or empties) a log file for writing that no other process may write while this
// one holds it; nullptr when it cannot be had. An engine that cannot have the file leaves the
// holder's content alone.
FILE* openExclusiveLog(const std::filesystem::path& path);

// Replaces the file at `path` with `content` in one step (a reader sees the old content or the
// new, never part of either), readable and writable by its owner only, and on the disk before
// it returns true.
bool replacePrivateFile(const std::filesystem::path& path, const std::string& content);

// The local wall-clock time: calendar fields (as localtime gives them) and the millisecond.
struct LocalTime {
  std::tm calendar;
  int millisecond;
};
LocalTime localNow();

}  // namespace platform
