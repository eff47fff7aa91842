// Entry point of the fake plug-in module: finds its slot from its own file name and registers
// what KELVORA_FAKE_MODULES asks of that slot (grammar in fake_module_config.h).
#include <obs-module.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fake_module_config.h"
#include "fake_registrations.h"

OBS_DECLARE_MODULE()

namespace {

using namespace kelvora_fakes;

// A broken test set-up must not pass for a behaviour, so it ends the process loudly.
[[noreturn]] void setupError(const std::string& slot, const std::string& message) {
  blog(LOG_ERROR, "[kelvora-fake-module] slot '%s': %s", slot.c_str(), message.c_str());
  std::fprintf(stderr, "kelvora-fake-module: slot '%s': %s\n", slot.c_str(), message.c_str());
  std::abort();
}

}  // namespace

MODULE_EXPORT const char* obs_module_name(void) { return "kelvora-fake-module"; }

// With symlinks, every slot shares one loaded image, and libobs points it at the newest module
// when opening; each slot must therefore be initialised right after it is opened.
bool obs_module_load(void) {
  const char* file = obs_get_module_file_name(obs_current_module());
  const std::string slot = slotFromModuleFile(file ? file : "");
  const char* value = std::getenv(kFakeModulesVariable);

  std::string error;
  auto config = parseFakeModules(value ? value : "", &error);
  if (!config) setupError(slot, std::string("bad ") + kFakeModulesVariable + ": " + error);
  const FakeSlotConfig behaviour = config->slot(slot);

  if (behaviour.crashes) bcrash("kelvora-fake-module: crash requested in slot '%s'", slot.c_str());
  if (behaviour.initFails) {
    blog(LOG_INFO, "[kelvora-fake-module] slot '%s': failing to load as asked", slot.c_str());
    return false;
  }
  for (const auto& encoder : behaviour.encoders) {
    if (obs_encoder_get_display_name(encoder.id.c_str()))
      setupError(slot, "encoder id '" + encoder.id + "' is already registered");
    registerFakeEncoder(encoder);
  }
  for (const auto& output : behaviour.outputs) {
    if (obs_output_get_display_name(output.id.c_str()))
      setupError(slot, "output id '" + output.id + "' is already registered");
    registerFakeOutput(output);
  }
  blog(LOG_INFO, "[kelvora-fake-module] slot '%s': %zu encoder(s), %zu output(s)", slot.c_str(),
       behaviour.encoders.size(), behaviour.outputs.size());
  return true;
}
