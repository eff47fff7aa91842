// A private temporary folder for one test or one run, removed with everything in it.
#pragma once

#include <filesystem>

namespace session_service {

// A fresh folder under the system's temporary folder; empty path() when it cannot be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace session_service
