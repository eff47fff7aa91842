// A libobs volume meter on one audio source, with the running peak (dB) since the last report
// and the time of its latest callback, shared lock-free with libobs's audio threads.
#pragma once

#include <obs.h>

#include <atomic>
#include <cstdint>

constexpr float kLevelFloorDb = -100.0f;
constexpr uint64_t kReceivingWindowNs = 600000000;  // 600 ms

struct LevelMeter {
  obs_volmeter_t* volmeter = nullptr;
  std::atomic<float> peakDb{kLevelFloorDb};
  std::atomic<uint64_t> lastCallbackNs{0};  // 0: never called

  LevelMeter() = default;
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;
  ~LevelMeter() { detach(); }

  // Creates the volume meter with its callback if there is none yet, and attaches it.
  void attach(obs_source_t* source);

  // Removes the callback, then destroys the volume meter. Peak and time keep their values.
  void detach();

  // Folds one callback's peaks in: the highest finite value, never below the floor.
  void update(const float peaks[MAX_AUDIO_CHANNELS], uint64_t nowNs);

  // Takes the peak over, resetting it to the floor.
  float takePeak() { return peakDb.exchange(kLevelFloorDb); }

  // Audio arrived within the receiving window before `nowNs`.
  bool receiving(uint64_t nowNs) const;
};

// The libobs volume meter callback; `param` is the LevelMeter.
void onVolmeterUpdate(void* param, const float magnitude[MAX_AUDIO_CHANNELS],
                      const float peak[MAX_AUDIO_CHANNELS],
                      const float inputPeak[MAX_AUDIO_CHANNELS]);
