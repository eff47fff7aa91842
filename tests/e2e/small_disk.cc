/*
 * Gives tests a disk that can run out of space: a size-limited tmpfs mounted on a directory, plus
 * helpers that use up space by writing to a file. Mounting needs rights the test may lack, so
 * `mounted_` records whether it worked and gates the later mount and umount commands. The space
 * figures come from statvfs, and 0 also stands for a failed query.
 */
#include "e2e/small_disk.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.h"

namespace e2e {

namespace fs = std::filesystem;
using testing_support::runCommand;

SmallDisk::SmallDisk(const fs::path& where, uint64_t bytes) : where_(where) {
  fs::create_directories(where_);
  mounted_ = runCommand({"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(bytes), "tmpfs",
                         where_.string()}) == 0;
}

SmallDisk::~SmallDisk() {
  if (mounted_) runCommand({"umount", "-l", where_.string()});
}

bool SmallDisk::resize(uint64_t bytes) {
  return mounted_ && runCommand({"mount", "-o", "remount,size=" + std::to_string(bytes),
                                 where_.string()}) == 0;
}

uint64_t SmallDisk::freeBytes() const {
  struct statvfs s {};
  if (statvfs(where_.c_str(), &s) != 0) return 0;
  return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

uint64_t SmallDisk::usedBytes() const {
  struct statvfs s {};
  if (statvfs(where_.c_str(), &s) != 0) return 0;
  return static_cast<uint64_t>(s.f_blocks - s.f_bfree) * s.f_frsize;
}

void SmallDisk::detach() {
  // Clearing the flag keeps the destructor from unmounting a second time; after a failed umount it
  // stays set and the destructor tries again.
  if (mounted_ && runCommand({"umount", "-l", where_.string()}) == 0) mounted_ = false;
}

namespace {

// Appends `bytes` to `fd`; false once the disk refuses.
bool writeBytes(int fd, uint64_t bytes) {
  static const std::vector<char> block(1 << 20, 'x');
  while (bytes > 0) {
    const size_t chunk = std::min<uint64_t>(bytes, block.size());
    const ssize_t n = write(fd, block.data(), chunk);
    // On a nearly full disk write() may store only part of a chunk; the loop then goes on with the
    // rest until a call fails.
    if (n <= 0) return false;
    bytes -= static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::chrono::steady_clock::time_point> fillDisk(const fs::path& file,
                                                              uint64_t bytesPerSecond,
                                                              std::chrono::milliseconds limit) {
  using namespace std::chrono;
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  const auto start = steady_clock::now();
  const auto step = 50ms;
  // A step is 50 ms, a twentieth of a second: 10,000,000 bytes per second gives 500,000 per step.
  // Zero means no pacing, with 1 GiB per step and no sleep; `limit` is checked only between steps.
  const uint64_t perStep = bytesPerSecond ? bytesPerSecond / 20 : uint64_t(1) << 30;
  std::optional<steady_clock::time_point> wall;
  for (auto next = start; steady_clock::now() - start < limit; next += step) {
    if (!writeBytes(fd, perStep)) {
      wall = steady_clock::now();
      break;
    }
    // Sleeping until a fixed point in time lets the time spent writing count towards the step.
    if (bytesPerSecond) std::this_thread::sleep_until(next + step);
  }
  close(fd);
  return wall;
}

bool takeAllBut(const fs::path& file, uint64_t leave) {
  struct statvfs s {};
  if (statvfs(file.parent_path().c_str(), &s) != 0) return false;
  const uint64_t free = static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
  // Also keeps the unsigned `free - leave` below from wrapping.
  if (free <= leave) return true;
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = writeBytes(fd, free - leave);
  close(fd);
  return ok;
}

}  // namespace e2e
