/*
 * Holds the Windows module table and builds the paths of a module's DLL and data folder below a
 * given root.
 */
#include "platform/plugin_modules.h"

#include <array>
#include <string>

namespace platform {

namespace {

constexpr std::array<PluginModule, 7> kModules = {{
    {"win-capture", true},
    {"win-wasapi", true},
    {"obs-ffmpeg", true},
    {"obs-outputs", true},
    {"obs-x264", true},
    {"obs-nvenc", false},
    {"obs-qsv11", false},
}};

}  // namespace

// The span points into a constant with static storage, so callers may keep it.
std::span<const PluginModule> pluginModules() { return kModules; }

std::filesystem::path moduleLibraryPath(const std::filesystem::path& root, const char* name) {
  return root / name / (std::string(name) + ".dll");
}

std::filesystem::path moduleDataPath(const std::filesystem::path& root, const char* name) {
  return root / name / "data";
}

}  // namespace platform
