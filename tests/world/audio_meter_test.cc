/*
 * Checks the frequency estimate and the silence handling of levelsOf on synthetic mono samples,
 * with no sound server involved. One test surrounds sines with silence; the other feeds signals
 * that contain no full period.
 */
#include "world/audio_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace testing_world {
namespace {

constexpr int kRate = 48000;

// Mono s16 audio: `silentBefore` ms of silence, `toneMs` of a sine at `hz`, `silentAfter` ms.
std::vector<int16_t> toneBetweenSilences(double hz, int silentBefore, int toneMs, int silentAfter) {
  // 70 ms becomes 70 * 48000 / 1000 = 3360 zero samples.
  std::vector<int16_t> samples(static_cast<size_t>(silentBefore * kRate / 1000), 0);
  for (int i = 0; i < toneMs * kRate / 1000; ++i)
    samples.push_back(static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * hz * i / kRate)));
  samples.resize(samples.size() + static_cast<size_t>(silentAfter * kRate / 1000), 0);
  return samples;
}

TEST(AudioMeter, FrequencyIgnoresSilenceAroundTheTone) {
  struct Case {
    double hz;
    int silentBefore, toneMs, silentAfter;
  } cases[] = {
      {440, 0, 500, 0},
      {880, 0, 500, 0},
      {880, 70, 430, 0},  // a tone that started late
      {440, 0, 300, 200},  // one that ended early
      {4000, 250, 100, 150},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hz << " Hz after " << c.silentBefore << " ms");
    auto samples = toneBetweenSilences(c.hz, c.silentBefore, c.toneMs, c.silentAfter);
    AudioLevels levels = levelsOf(samples.data(), samples.size(), 1, kRate);
    // Averaging over the full buffer would fail this: 300 ms of 440 Hz in 500 ms would read as
    // about 264 Hz.
    EXPECT_NEAR(levels.frequencyHz, c.hz, c.hz * 0.01);
    EXPECT_EQ(levels.frames, samples.size());
  }
}

TEST(AudioMeter, SilenceAndASingleCrossingHaveNoFrequency) {
  std::vector<int16_t> silence(4800, 0);
  const AudioLevels quiet = levelsOf(silence.data(), silence.size(), 1, kRate);
  EXPECT_EQ(quiet.frequencyHz, 0);
  EXPECT_TRUE(std::isinf(quiet.peakDb));
  // One jump from -1000 to 1000 is a single upward crossing, and a period needs two.
  std::vector<int16_t> step(4800, -1000);
  std::fill(step.begin() + 2400, step.end(), 1000);
  EXPECT_EQ(levelsOf(step.data(), step.size(), 1, kRate).frequencyHz, 0);
}

}  // namespace
}  // namespace testing_world
