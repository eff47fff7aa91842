/*
 * Makes uniquely named folders and deletes them together with the object that owns them. create()
 * picks the base and passes it to createIn(), which constructs a TempDir only once the folder
 * exists, so the destructor has a real path to remove.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace testing_support {

namespace fs = std::filesystem;

std::unique_ptr<TempDir> TempDir::create(const std::string& prefix, std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty or relative TMPDIR falls back to /tmp.
  fs::path base = (tmp && tmp[0] == '/') ? fs::path(tmp) : fs::path("/tmp");
  return createIn(base, prefix, error);
}

std::unique_ptr<TempDir> TempDir::createIn(const fs::path& base, const std::string& prefix,
                                           std::string* error) {
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy, from which
  // the final name is then read.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    if (error) *error = "cannot create a folder like " + pattern + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<TempDir>(new TempDir(fs::path(buffer.data())));
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

bool TempDir::makeDir(const fs::path& relative, fs::perms mode, std::string* error) const {
  std::error_code ec;
  fs::path full = path_ / relative;
  fs::create_directories(full, ec);
  // create_directories is subject to the umask, so the mode is set separately, on the last folder
  // only.
  if (!ec) fs::permissions(full, mode, fs::perm_options::replace, ec);
  if (ec && error) *error = "cannot create " + full.string() + ": " + ec.message();
  return !ec;
}

bool TempDir::writeFile(const fs::path& relative, const std::string& content,
                        std::string* error) const {
  fs::path full = path_ / relative;
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes the buffer, so the check below also catches a write that fails late.
  out.close();
  if (!out) {
    if (error) *error = "cannot write " + full.string();
    return false;
  }
  return true;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace testing_support
