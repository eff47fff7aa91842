/*
 * Holds the Linux module names and builds the paths of a module's library and data folder below a
 * given root.
 */
#include "platform/plugin_modules.h"

#include <string>

namespace platform {

const std::array<PluginModule, 7> pluginModules = {{
    {"linux-capture", true},
    {"linux-pulseaudio", true},
    {"obs-ffmpeg", true},
    {"obs-outputs", true},
    {"obs-x264", true},
    {"obs-nvenc", false},
    {"obs-qsv11", false},
}};

std::filesystem::path moduleLibraryPath(const std::filesystem::path& root, const char* name) {
  // Root /p and name obs-x264 give /p/obs-x264/obs-x264.so.
  return root / name / (std::string(name) + ".so");
}

std::filesystem::path moduleDataPath(const std::filesystem::path& root, const char* name) {
  return root / name / "data";
}

}  // namespace platform
