/*
 * Locates the engine's folders and converts between UTF-8 text and native paths, choosing the
 * conversion at compile time by the platform's path character type.
 */
#include "util/paths.h"

#include <system_error>
#include <type_traits>

#include "platform/platform.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace {

constexpr bool kBytePaths = std::is_same_v<fs::path::value_type, char>;

}  // namespace

fs::path exeDir() { return platform::executablePath().parent_path(); }

fs::path userDataDir(std::string_view sub) {
  fs::path dir;
  if (auto base = platform::userDataBase())
    dir = *base / "KelvoraRecorder" / pathFromUtf8(sub);
  else
    dir = exeDir() / "userdata" / pathFromUtf8(sub);
  std::error_code ec;
  // The error_code overload reports a failure without throwing, so the path is still returned.
  fs::create_directories(dir, ec);
  return dir;
}

fs::path pathFromUtf8(std::string_view text) {
  if constexpr (kBytePaths)
    return fs::path(std::string(text));
  else
    return fs::path(utf8ToWide(text));
}

std::string utf8FromPath(const fs::path& path) {
  if constexpr (kBytePaths)
    return path.string();
  else
    return wideToUtf8(path.u16string());
}
