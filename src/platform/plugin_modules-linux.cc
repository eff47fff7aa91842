#include "platform/plugin_modules.h"

#include <array>
#include <string>

namespace platform {

namespace {

// linux-pipewire registers the Wayland screen capture, and only where a ScreenCast portal
// answers; elsewhere the X11 capture serves.
constexpr std::array<PluginModule, 8> kModules = {{
    {"linux-capture", true},
    {"linux-pulseaudio", true},
    {"obs-ffmpeg", true},
    {"obs-outputs", true},
    {"obs-x264", true},
    {"obs-nvenc", false},
    {"obs-qsv11", false},
    {"linux-pipewire", false},
}};

}  // namespace

std::span<const PluginModule> pluginModules() { return kModules; }

std::filesystem::path moduleLibraryPath(const std::filesystem::path& root, const char* name) {
  // Root /p and name obs-x264 give /p/obs-x264/obs-x264.so.
  return root / name / (std::string(name) + ".so");
}

std::filesystem::path moduleDataPath(const std::filesystem::path& root, const char* name) {
  return root / name / "data";
}

}  // namespace platform
