// A real disk for power-cut tests: an ext4 file system in an image file, mounted through a loop
// device, whose image can be copied at any moment. The copy holds exactly what the "device"
// holds, so mounting it shows what a machine that lost power at that moment would find. Needs
// the right to mount; mounted() says whether it came up.
#pragma once

#include <cstdint>
#include <filesystem>

namespace e2e {

class LoopDisk {
 public:
  // A fresh file system of `bytes` in `image`, mounted at `where` (created when missing).
  static LoopDisk format(const std::filesystem::path& image, const std::filesystem::path& where,
                         uint64_t bytes);
  // The file system in an existing image (a copy), mounted at `where`. Mounting replays its
  // journal, as the first start after a power cut does.
  static LoopDisk mount(const std::filesystem::path& image, const std::filesystem::path& where);

  LoopDisk(LoopDisk&& other) noexcept;
  ~LoopDisk();
  LoopDisk(const LoopDisk&) = delete;
  LoopDisk& operator=(const LoopDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return where_; }
  // Copies the image as it is now, holes kept, to `copy`.
  bool copyImage(const std::filesystem::path& copy) const;

 private:
  LoopDisk(std::filesystem::path image, std::filesystem::path where)
      : image_(std::move(image)), where_(std::move(where)) {}
  std::filesystem::path image_;
  std::filesystem::path where_;
  bool mounted_ = false;
};

}  // namespace e2e
