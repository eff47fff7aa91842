// The plug-in modules the engine loads, in load order, and where an installation keeps them.
#pragma once

#include <array>
#include <filesystem>

namespace platform {

// One row of the module table.
struct PluginModule {
  const char* name;
  bool required;
};

extern const std::array<PluginModule, 7> pluginModules;

// <root>/<name>/<name><library suffix> and <root>/<name>/data.
std::filesystem::path moduleLibraryPath(const std::filesystem::path& root, const char* name);
std::filesystem::path moduleDataPath(const std::filesystem::path& root, const char* name);

}  // namespace platform
