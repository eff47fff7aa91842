#include "e2e/loop_disk.h"

#include <string>
#include <utility>

#include "support/subprocess.h"

namespace e2e {

namespace fs = std::filesystem;
using testing_support::runCommand;

LoopDisk LoopDisk::format(const fs::path& image, const fs::path& where, uint64_t bytes) {
  LoopDisk disk(image, where);
  fs::create_directories(where);
  std::error_code ignored;
  fs::remove(image, ignored);
  // Inode tables and journal written now rather than by the kernel in the background, so the
  // only writes while a test records are the engine's.
  if (runCommand({"truncate", "-s", std::to_string(bytes), image.string()}) != 0 ||
      runCommand({"mkfs.ext4", "-q", "-F", "-N", "4096", "-E",
                  "lazy_itable_init=0,lazy_journal_init=0", image.string()}) != 0)
    return disk;
  disk.mounted_ = runCommand({"mount", "-o", "loop", image.string(), where.string()}) == 0;
  return disk;
}

LoopDisk LoopDisk::mount(const fs::path& image, const fs::path& where) {
  LoopDisk disk(image, where);
  fs::create_directories(where);
  disk.mounted_ = runCommand({"mount", "-o", "loop", image.string(), where.string()}) == 0;
  return disk;
}

LoopDisk::LoopDisk(LoopDisk&& other) noexcept
    : image_(std::move(other.image_)), where_(std::move(other.where_)), mounted_(other.mounted_) {
  other.mounted_ = false;
}

LoopDisk::~LoopDisk() {
  // The loop device goes with the mount (mount -o loop sets it to clear itself).
  if (mounted_) runCommand({"umount", where_.string()});
}

bool LoopDisk::copyImage(const fs::path& copy) const {
  return runCommand({"cp", "--sparse=always", image_.string(), copy.string()}) == 0;
}

}  // namespace e2e
