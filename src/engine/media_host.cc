// Bringing libobs up once per run and taking it down again.
#include <util/bmem.h>

#include "engine/engine.h"
#include "proto/command_queue.h"
#include "util/paths.h"

bool Engine::init(std::string& errorText) {
  blog(LOG_INFO, "kelvora-engine starting, libobs %s", obs_get_version_string());

  std::string configPath = utf8FromPath(userDataDir("plugin_config"));

  // libobs renders and captures through the display; without one it cannot start.
  if (!display.open()) {
    blog(LOG_ERROR, "cannot connect to the display");
    errorText = "obs_startup failed";
    return false;
  }
  // Set only now: libobs keeps a copy that nothing but obs_shutdown frees.
  obs_set_cmdline_args(argc, argv);
  if (!obs_startup("en-US", configPath.c_str(), nullptr)) {
    errorText = "obs_startup failed";
    return false;
  }

  obs_audio_info audio{};
  audio.samples_per_sec = 48000;
  audio.speakers = SPEAKERS_STEREO;
  if (!obs_reset_audio(&audio)) {
    errorText = "obs_reset_audio failed";
    return false;
  }

  uint32_t width = 0, height = 0;
  if (!display.primarySize(width, height)) blog(LOG_WARNING, "primary display size unknown");
  if (!resetVideo(width, height, errorText)) return false;
  if (!loadModules(errorText)) return false;
  return discoverEncoders(errorText);
}

void Engine::shutdown() {
  if (output) {
    obs_output_force_stop(output);
    teardownOutput();
  }
  releaseAudioEncoders();
  micMeter.detach();
  desktopMeter.detach();
  if (obs_initialized())
    for (uint32_t channel = 0; channel < 6; ++channel) obs_set_output_source(channel, nullptr);
  screenSource = nullptr;
  micSource = nullptr;
  desktopSource = nullptr;

  if (obs_initialized()) obs_shutdown();
  display.close();
  keepAwake.withdraw();
  // Records queued too late to be handled would otherwise count as leaks below.
  CommandQueue::instance().drain();

  blog(LOG_INFO, "kelvora-engine shut down");
  blog(LOG_INFO, "libobs allocations left after shutdown: %ld", bnum_allocs());
}
