// A small file system of its own (tmpfs) mounted for the duration of a test, which the test
// can shrink, fill or pull away while the engine records onto it. Needs the right to mount;
// mounted() says whether it came up.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace e2e {

class SmallDisk {
 public:
  // A tmpfs of `bytes` at `where` (created when missing). tmpfs takes memory only for what is
  // written to it, so a large one costs nothing until it is filled.
  SmallDisk(const std::filesystem::path& where, uint64_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return where_; }

  // Changes the size while files stay open on it; fails below what is in use.
  bool resize(uint64_t bytes);
  uint64_t freeBytes() const;
  uint64_t usedBytes() const;
  // Detaches the file system from its folder at once, as a pulled drive would; files still open
  // on it keep working until they are closed.
  void detach();

 private:
  std::filesystem::path where_;
  bool mounted_ = false;
};

// Writes into `file` until the disk is full, `bytesPerSecond` at a steady pace (0: as fast as
// it can). Returns when the disk refused a write, with the time of that refusal; none when
// `limit` passed first.
std::optional<std::chrono::steady_clock::time_point> fillDisk(
    const std::filesystem::path& file, uint64_t bytesPerSecond,
    std::chrono::milliseconds limit = std::chrono::minutes(2));

// Writes into `file` in one go until only `leave` bytes are free on its disk.
bool takeAllBut(const std::filesystem::path& file, uint64_t leave);

}  // namespace e2e
