/*
 * Follows the loudness of one audio source: libobs calls back with peaks per channel, update()
 * folds them into an atomic maximum, and the main thread takes that maximum over for its reports.
 * The callback holds a plain pointer to the meter, so the meter must stay in place until detach()
 * has removed it.
 */
#include "engine/level_meter.h"

#include <cmath>

#include <util/platform.h>

void LevelMeter::attach(obs_source_t* source) {
  // A later attach keeps the volume meter and its single callback and only changes the source.
  if (!volmeter) {
    volmeter = obs_volmeter_create(OBS_FADER_LOG);
    obs_volmeter_add_callback(volmeter, onVolmeterUpdate, this);
  }
  obs_volmeter_attach_source(volmeter, source);
}

void LevelMeter::detach() {
  if (!volmeter) return;
  obs_volmeter_remove_callback(volmeter, onVolmeterUpdate, this);
  obs_volmeter_destroy(volmeter);
  volmeter = nullptr;
}

void LevelMeter::update(const float peaks[MAX_AUDIO_CHANNELS], uint64_t nowNs) {
  float m = kLevelFloorDb;
  for (int i = 0; i < MAX_AUDIO_CHANNELS; ++i)
    if (std::isfinite(peaks[i]) && peaks[i] > m) m = peaks[i];

  // Raise only: a larger value stored meanwhile by another callback is never lowered.
  float seen = peakDb.load();
  // A failed exchange reloads `seen`, so the loop ends once m is stored or a value at least as
  // high is there.
  while (m > seen && !peakDb.compare_exchange_weak(seen, m)) {
  }
  lastCallbackNs.store(nowNs);
}

bool LevelMeter::receiving(uint64_t nowNs) const {
  uint64_t last = lastCallbackNs.load();
  return last != 0 && nowNs - last < kReceivingWindowNs;
}

void onVolmeterUpdate(void* param, const float[MAX_AUDIO_CHANNELS],
                      const float peak[MAX_AUDIO_CHANNELS], const float[MAX_AUDIO_CHANNELS]) {
  static_cast<LevelMeter*>(param)->update(peak, os_gettime_ns());
}
