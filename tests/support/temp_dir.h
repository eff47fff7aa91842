// A private folder for one test's files, removed with everything in it on destruction.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace testing_support {

// A folder made with mkdtemp (mode 0700) that nobody else uses.
class TempDir {
 public:
  // Creates "<base>/<prefix>XXXXXX"; base is $TMPDIR when set, else /tmp. nullptr with `error`
  // set on failure.
  static std::unique_ptr<TempDir> create(const std::string& prefix, std::string* error = nullptr);
  // Same, directly under `base`.
  static std::unique_ptr<TempDir> createIn(const std::filesystem::path& base,
                                           const std::string& prefix,
                                           std::string* error = nullptr);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Creates a sub-folder (and its parents) with the given mode; false on failure.
  bool makeDir(const std::filesystem::path& relative, std::filesystem::perms mode,
               std::string* error = nullptr) const;
  // Writes a whole file below the folder; false on failure.
  bool writeFile(const std::filesystem::path& relative, const std::string& content,
                 std::string* error = nullptr) const;

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// The whole content of a file, or empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace testing_support
