// A fake slow storage device, for what no disk here does on demand: loaded into the engine with
// LD_PRELOAD, it makes every commit to storage (fdatasync, fsync) take KELVORA_FAKE_COMMIT_MS
// milliseconds (default 3000) before the real one, as a busy or slow disk does. Only in the engine
// itself (kelvora-engine, or kelvora-engine.exe under Wine): the processes it starts inherit the
// preload, and Wine's server, which every Wine process waits on, must stay quick.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool inTheEngine() {
  static const bool engine = [] {
    char first[4096] = {};
    if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
      const size_t n = std::fread(first, 1, sizeof first - 1, f);
      first[n] = '\0';  // argv[0] ends at its own NUL
      std::fclose(f);
    }
    return std::strstr(first, "kelvora-engine") != nullptr;
  }();
  return engine;
}

void waitForTheDevice() {
  if (!inTheEngine()) return;
  const char* ms = std::getenv("KELVORA_FAKE_COMMIT_MS");
  const long delay = ms ? std::atol(ms) : 3000;
  timespec left{delay / 1000, (delay % 1000) * 1000000};
  while (nanosleep(&left, &left) != 0) {
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  waitForTheDevice();
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" __attribute__((visibility("default"))) int fsync(int fd) {
  waitForTheDevice();
  return static_cast<int>(syscall(SYS_fsync, fd));
}
