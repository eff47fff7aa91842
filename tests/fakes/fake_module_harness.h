// Test harness for the fake module: one libobs per test process on a private Xvfb display, a
// temporary installation to load module slots from, and helpers around outputs.
#pragma once

#include <obs.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace kelvora_fakes::harness {

// Starts Xvfb and libobs (video, audio, the real obs-ffmpeg and obs-x264 modules) on first use;
// false with `error` set when that is impossible.
bool startObs(std::string* error);
// Shuts libobs and the display down, if started.
void stopObs();

// A temporary installation tree holding module slots at core/<slot>/<slot>.so; removed when done.
class FakeInstallation {
 public:
  FakeInstallation();
  ~FakeInstallation();
  FakeInstallation(const FakeInstallation&) = delete;
  FakeInstallation& operator=(const FakeInstallation&) = delete;

  const std::filesystem::path& root() const { return root_; }

  // Puts the fake module into `slot` (a symlink, or a copy) and returns the module's path.
  std::filesystem::path addFakeSlot(const std::string& slot, bool copy = false);

 private:
  std::filesystem::path root_;
};

// The outcome of obs_open_module and obs_init_module for one slot.
struct LoadResult {
  int openCode = MODULE_ERROR;
  bool initialised = false;
};

// Puts the fake into `slot` and loads it as the engine does, with KELVORA_FAKE_MODULES set to
// `config` (and unset again afterwards).
LoadResult loadFakeSlot(FakeInstallation& install, const std::string& slot,
                        const std::string& config, bool copy = false);

// Whether libobs lists an encoder / output type id.
bool encoderTypeListed(const std::string& id);
bool outputTypeListed(const std::string& id);
size_t encoderTypeCount();
size_t outputTypeCount();

// An output carrying a video encoder and three AAC tracks (mixers 0-2), like a recording.
struct Recording {
  obs_encoder_t* video = nullptr;
  obs_encoder_t* audio[3] = {};
  obs_output_t* output = nullptr;
};

// Creates the encoders and output; fields stay NULL where libobs refuses.
Recording makeRecording(const char* outputId, const char* videoEncoderId,
                        const std::filesystem::path& file);
// Releases the output (if still held) and the encoders.
void releaseRecording(Recording& recording);

// Records an output's "stop" signals so a test can wait for them.
class StopWatcher {
 public:
  explicit StopWatcher(obs_output_t* output);
  ~StopWatcher();
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;

  // Waits until at least `count` stops arrived; false when `timeout` passed first.
  bool waitForStops(int count, std::chrono::milliseconds timeout);
  int stops();
  std::optional<long long> lastCode();
  // Call once the output is destroyed: its signal handler went with it.
  void outputDestroyed() { output_ = nullptr; }

 private:
  static void onStop(void* data, calldata_t* params);

  obs_output_t* output_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int stops_ = 0;
  std::optional<long long> lastCode_;
};

}  // namespace kelvora_fakes::harness
