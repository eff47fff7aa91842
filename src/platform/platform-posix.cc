#include "platform/platform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace platform {

void prepareProcess() {
  // Nothing to do: no display scaling to opt out of, and the streams do no CR/LF translation.
}

CommandLine::CommandLine(int argc, char** argv) : args_(argv, argv + argc) {
  for (std::string& arg : args_) pointers_.push_back(arg.data());
  pointers_.push_back(nullptr);
}

fs::path executablePath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

std::optional<fs::path> userDataBase() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return fs::path(home) / ".local" / "share";
  return std::nullopt;
}

void setWorkingDirectory(const fs::path& dir) {
  if (!dir.empty() && chdir(dir.c_str()) != 0) {
    // Unchecked by design: the engine uses absolute paths everywhere.
  }
}

void raisePriority() {
  // Needs privilege; an ordinary user keeps the default priority.
  (void)setpriority(PRIO_PROCESS, 0, -5);
}

void installSystemCrashHandler() {
  // libobs's crash handler (installed with the log) is the only one here.
}

void installConsoleControl(void (*onControl)()) {
  signal(SIGPIPE, SIG_IGN);

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  std::thread([set, onControl] {
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) onControl();
    }
  }).detach();
}

void runFinished() {
  // Signals end the run through the queue and never wait for it.
}

ControlStreams takeControlStreams() {
  fflush(stdout);
  int in = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  int out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (in < 0 || out < 0) {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return {stdin, stdout};
  }
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull >= 0) {
    dup2(devNull, STDIN_FILENO);
    close(devNull);
  }
  dup2(STDERR_FILENO, STDOUT_FILENO);
  return {fdopen(in, "rb"), fdopen(out, "wb")};
}

bool readLine(FILE* in, std::string& line) {
  char* buffer = nullptr;
  size_t capacity = 0;
  ssize_t n = getline(&buffer, &capacity, in);
  if (n >= 0) {
    line.assign(buffer, static_cast<size_t>(n));
    if (!line.empty() && line.back() == '\n') line.pop_back();
  }
  free(buffer);
  return n >= 0;
}

void exitImmediately(int code) { _exit(code); }

int64_t freeBytesAt(const fs::path& path) {
  if (path.empty()) return -1;
  std::error_code aec;
  fs::path p = fs::absolute(path, aec);
  if (aec) return -1;
  for (;;) {
    std::error_code ec;
    if (fs::exists(p, ec) && !ec) {
      fs::space_info info = fs::space(p, ec);
      if (ec) return -1;
      return static_cast<int64_t>(info.available);
    }
    if (!p.has_parent_path() || p.parent_path() == p) return -1;
    p = p.parent_path();
  }
}

FILE* openExclusiveLog(const fs::path& path) {
  // Opened without truncating, so that a second engine of the same second cannot wipe the
  // first one's log: only the holder of the exclusive lock truncates and writes it.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ftruncate(fd, 0) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* f = fdopen(fd, "w");
  if (!f) close(fd);
  return f;
}

bool replacePrivateFile(const fs::path& path, const std::string& content) {
  const fs::path temporary = path.string() + ".new";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // An older file of the same name may have been made with other permissions.
  bool ok = fchmod(fd, 0600) == 0;
  for (size_t done = 0; ok && done < content.size();) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with its folder.
  int dir = open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

LocalTime localNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  LocalTime local{};
  localtime_r(&now.tv_sec, &local.calendar);
  local.millisecond = static_cast<int>(now.tv_nsec / 1000000);
  return local;
}

}  // namespace platform
