#include "util/paths.h"

#include <system_error>

#include "platform/platform.h"

namespace fs = std::filesystem;

fs::path exeDir() { return platform::executablePath().parent_path(); }

fs::path userDataDir(std::string_view sub) {
  fs::path dir;
  if (auto base = platform::userDataBase())
    dir = *base / "KelvoraRecorder" / sub;
  else
    dir = exeDir() / "userdata" / sub;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}
