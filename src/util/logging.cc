/*
 * Sends libobs log lines and crash text to a file and to stderr, both through writeLogLine.
 * initLogging prunes old logs, opens this run's file and only then installs the handlers; while
 * logFile is null, lines still reach stderr. LogMute drops ordinary lines logged on its own
 * thread, but crash lines are written regardless.
 */
#include "util/logging.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <util/base.h>

#include "platform/platform.h"
#include "util/log_retention.h"
#include "util/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCrashExitCode = 49407;
constexpr unsigned kLogsKept = 20;

FILE* logFile = nullptr;
fs::path logPath;
std::timed_mutex logMutex;
char crashText[16384];
// A depth and not a flag, so that an inner LogMute ending does not lift an outer one.
thread_local int muteDepth = 0;

void logHandler(int level, const char* format, va_list args, void*) {
  const char* word = levelWord(level);
  if (!word || LogMute::active()) return;
  char message[8192];
  vsnprintf(message, sizeof message, format, args);
  writeLogLine(word, message);
}

[[noreturn]] void crashHandler(const char* format, va_list args, void*) {
  vsnprintf(crashText, sizeof crashText, format, args);
  writeLogLine("CRASH", crashText);
  platform::exitImmediately(kCrashExitCode);
}

}  // namespace

const char* levelWord(int level) {
  // Lower numbers are more severe. Anything above LOG_INFO, such as LOG_DEBUG, gets null, which
  // tells logHandler to drop the line.
  if (level <= LOG_ERROR) return "error";
  if (level <= LOG_WARNING) return "warn";
  if (level <= LOG_INFO) return "info";
  return nullptr;
}

void writeLogLine(const char* word, const char* message) {
  const platform::LocalTime now = platform::localNow();
  const std::tm& local = now.calendar;

  // A crash can happen while this thread holds the lock; the last line matters more then.
  bool locked = logMutex.try_lock_for(std::chrono::seconds(2));
  if (logFile) {
    fprintf(logFile, "%02d:%02d:%02d.%03d [%s] %s\n", local.tm_hour, local.tm_min, local.tm_sec,
            now.millisecond, word, message);
    fflush(logFile);
  }
  fprintf(stderr, "[%s] %s\n", word, message);
  fflush(stderr);
  if (locked) logMutex.unlock();
}

std::string localTimeStamp() {
  const platform::LocalTime now = platform::localNow();
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &now.calendar);
  return text;
}

void initLogging() {
  fs::path logs = userDataDir("logs");
  // Runs before the new file exists, so the folder can end up with 20 older logs plus this one.
  pruneLogs(logs, kLogsKept);
  logPath = logs / ("engine_" + localTimeStamp() + ".txt");
  logFile = platform::openExclusiveLog(logPath);
  base_set_log_handler(logHandler, nullptr);
  base_set_crash_handler(crashHandler, nullptr);
}

fs::path logFilePath() { return logPath; }

LogMute::LogMute() { ++muteDepth; }
LogMute::~LogMute() { --muteDepth; }
bool LogMute::active() { return muteDepth > 0; }
