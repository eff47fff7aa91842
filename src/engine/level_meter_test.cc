/*
 * Tests the meter's peak and its receiving window by calling update() directly with made-up times,
 * so neither libobs audio nor real waiting is involved. One test runs several threads against a
 * single meter to check the lock-free maximum.
 */
#include "engine/level_meter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Peaks {
  float v[MAX_AUDIO_CHANNELS];
};

// Channels not listed stay at minus infinity. The list may hold at most MAX_AUDIO_CHANNELS values,
// since nothing checks the index.
Peaks peaks(std::initializer_list<float> values) {
  Peaks p;
  for (float& x : p.v) x = -kInf;  // silence, as libobs reports it
  int i = 0;
  for (float x : values) p.v[i++] = x;
  return p;
}

TEST(LevelMeterTest, ReportsTheHighestFinitePeakSinceTheLastReport) {
  struct Case {
    const char* what;
    std::vector<Peaks> callbacks;
    float expected;
  } cases[] = {
      {"two channels, then a lower callback", {peaks({-20.0f, -3.5f}), peaks({-10.0f})}, -3.5f},
      {"silence", {peaks({})}, -100.0f},
      {"NaN and infinities never raise it", {peaks({kNaN, kInf, -kInf, -40.0f})}, -40.0f},
      {"below the floor", {peaks({-130.0f, -250.0f})}, -100.0f},
      {"the last channel counts", {peaks({-90, -90, -90, -90, -90, -90, -90, -1.0f})}, -1.0f},
  };
  for (const Case& c : cases) {
    LevelMeter meter;
    // The time is the same for each callback because only the peak matters here.
    for (const Peaks& p : c.callbacks) meter.update(p.v, 1000);
    EXPECT_FLOAT_EQ(meter.takePeak(), c.expected) << c.what;
    // The second take finds the floor, which shows that the first one emptied the meter.
    EXPECT_FLOAT_EQ(meter.takePeak(), -100.0f) << c.what << ": the report resets the peak";
  }
}

TEST(LevelMeterTest, ReceivingMeansACallbackWithinTheLast600Ms) {
  LevelMeter meter;
  EXPECT_FALSE(meter.receiving(5'000'000'000)) << "never called";
  Peaks silent = peaks({});
  meter.update(silent.v, 1'000'000'000);
  EXPECT_TRUE(meter.receiving(1'000'000'000));
  EXPECT_TRUE(meter.receiving(1'599'999'999)) << "silence still counts as receiving";
  // The window is open at its end: 1.6 s minus 1.0 s is exactly 600 ms, which no longer counts.
  EXPECT_FALSE(meter.receiving(1'600'000'000));
}

TEST(LevelMeterTest, ConcurrentCallbacksNeverLowerThePeak) {
  LevelMeter meter;
  constexpr int kThreads = 4, kRounds = 20000;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Holds the threads until all have been created, so that their updates overlap.
      while (!go) {
      }
      for (int i = 0; i < kRounds; ++i) {
        // Thread 0 brings the loudest value once; all others keep writing quieter ones.
        Peaks p = peaks({t == 0 && i == kRounds / 2 ? -0.5f : -60.0f + t});
        // Starts at 1 because a stored time of 0 means "never called".
        meter.update(p.v, 1 + i);
      }
    });
  }
  go = true;
  for (auto& th : threads) th.join();
  // The loud value comes halfway through thread 0's rounds, so a plain store by a quieter update
  // could overwrite it and show up here.
  EXPECT_FLOAT_EQ(meter.takePeak(), -0.5f);
}

}  // namespace
