// Bringing libobs up once per run and taking it down again.
#include <util/bmem.h>

#include "engine/engine.h"
#include "proto/command_queue.h"
#include "util/paths.h"

namespace {

// How long the audio mix waits for its sources: four times the 25 ms packets of the sound
// server, so that a late packet still finds its place. Only the recording is later by it.
constexpr uint32_t kAudioBufferingMs = 100;

}  // namespace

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

  // The mix waits a fixed time for every source from the start. Grown on demand instead, it
  // grows only once a source has come late, and the mix that came before the growth has
  // already placed that source's sound up to a mix period late, for the whole run.
  obs_audio_info2 audio{};
  audio.samples_per_sec = 48000;
  audio.speakers = SPEAKERS_STEREO;
  audio.max_buffering_ms = kAudioBufferingMs;
  audio.fixed_buffering = true;
  if (!obs_reset_audio2(&audio)) {
    errorText = "obs_reset_audio failed";
    return false;
  }

  uint32_t width = 0, height = 0;
  if (!display.primarySize(width, height)) blog(LOG_WARNING, "primary display size unknown");
  if (!resetVideo(width, height, errorText)) return false;
  if (!loadModules(errorText)) return false;
  chooseScreenCapture();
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
