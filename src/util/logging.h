// The run's log: every libobs and engine message goes through blog() to one line in the
// per-run log file and one on standard error. Also the crash handler and local time stamps.
#pragma once

#include <filesystem>
#include <string>

// Sets up the logs folder, prunes old logs, opens this run's file and installs the libobs log
// and crash handlers. Never fails: without a usable file, lines go to standard error only.
void initLogging();

// This run's log file path (computed even when the file could not be opened).
std::filesystem::path logFilePath();

// Local time as "%Y-%m-%d_%H-%M-%S", the stamp of log and recording file names.
std::string localTimeStamp();

// The level word of a libobs level, or nullptr for levels that are not logged (debug).
const char* levelWord(int level);

// Writes one line to the log file and standard error under the log lock.
void writeLogLine(const char* word, const char* message);

// While alive, messages logged on this thread are dropped. Guards calls into libobs that echo
// untrusted input (the JSON reader quotes the text it rejects).
class LogMute {
 public:
  LogMute();
  ~LogMute();
  LogMute(const LogMute&) = delete;
  LogMute& operator=(const LogMute&) = delete;

  // True while a LogMute is alive on the calling thread; every log handler honours it.
  static bool active();
};
