// Loading the fixed set of plug-in modules from the installation's "core" folder.
#include "engine/engine.h"
#include "platform/plugin_modules.h"
#include "util/paths.h"

bool Engine::loadModules(std::string& errorText) {
  // The installation keeps the modules two folder levels above the executable's folder.
  const std::filesystem::path root = exeDir().parent_path().parent_path() / "core";

  for (const platform::PluginModule& row : platform::pluginModules()) {
    std::string library = utf8FromPath(platform::moduleLibraryPath(root, row.name));
    std::string data = utf8FromPath(platform::moduleDataPath(root, row.name));

    obs_module_t* module = nullptr;
    int result = obs_open_module(&module, library.c_str(), data.c_str());
    bool loaded = result == MODULE_SUCCESS;
    if (loaded && !obs_init_module(module)) {
      loaded = false;
      result = 0;
    }
    if (loaded) continue;

    blog(LOG_ERROR, "module %s failed to load (code %d)", row.name, result);
    if (row.required) {
      errorText = std::string("required module failed to load: ") + row.name;
      return false;
    }
  }
  obs_post_load_modules();
  obs_log_loaded_modules();
  return true;
}
