// The plug-in modules the engine loads, in load order, and where an installation keeps them.
// One table per system (plugin_modules-linux.cc, plugin_modules-win32.cc).
#pragma once

#include <filesystem>
#include <span>

namespace platform {

// One row of the module table.
struct PluginModule {
  const char* name;
  bool required;
};

std::span<const PluginModule> pluginModules();

// <root>/<name>/<name><library suffix> and <root>/<name>/data.
std::filesystem::path moduleLibraryPath(const std::filesystem::path& root, const char* name);
std::filesystem::path moduleDataPath(const std::filesystem::path& root, const char* name);

}  // namespace platform
