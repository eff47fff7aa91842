/*
 * Makes a uniquely named folder with mkdtemp, which fills in the X's in place, and deletes the
 * tree on destruction unless the path stayed empty.
 */
#include "session_service/temp_dir.h"

#include <stdlib.h>

#include <string>
#include <system_error>

namespace session_service {

TempDir::TempDir() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / "kelvora-session-XXXXXX").string();
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace session_service
