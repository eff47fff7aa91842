// The audio devices change under a recording: a repeated configure, a new default speaker or
// microphone, a microphone unplugged and plugged back, a microphone switched by configure. Each
// track keeps its sound, carries only its own devices, and hears a new device soon. The bounds
// hold on a loaded machine; bench/sound_gaps.py measures the figures themselves.
#include <gtest/gtest.h>

#include "e2e/engine_fixture.h"
#include "e2e/sound_gaps.h"

namespace e2e::sound_gaps {
namespace {

// Without the capture's fixes a repeated configure lost about 0.55 s on every track, the first
// sound came about 0.4 s after the first frame, and a new default speaker or a device's return
// was never heard.
constexpr double kFirstSoundBoundMs = 250;
constexpr double kTouchedLossBoundMs = 400;
constexpr double kUntouchedLossBoundMs = 100;
constexpr double kWrongBoundMs = 100;
constexpr double kHeardBoundMs = 1000;

}  // namespace

// Names the scenario in test listings instead of its bytes.
void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

namespace {

class SoundGapsTest : public ::testing::TestWithParam<Scenario> {};

// Whether some `levels` report between `fromMs` and `toMs` says that `key` is `receiving`.
bool reports(const Recording& run, double fromMs, double toMs, const char* key, bool receiving) {
  for (const auto& [ms, levels] : run.levels)
    if (ms >= fromMs && ms <= toMs && levels.value(key, !receiving) == receiving) return true;
  return false;
}

// The share of the `levels` reports between `fromMs` and `toMs` that say `key` is false. On a
// loaded 2-core machine the sound server, which runs below the engine's priority, now and then
// holds a stream's packets back for more than the meter's 600 ms and then sends them at once:
// nothing is lost from the file, but one or two reports say "not receiving" meanwhile.
double silentShare(const Recording& run, double fromMs, double toMs, const char* key) {
  int all = 0, silent = 0;
  for (const auto& [ms, levels] : run.levels) {
    if (ms < fromMs || ms > toMs) continue;
    ++all;
    silent += !levels.value(key, false);
  }
  return all ? double(silent) / all : 1.0;
}
constexpr double kSilentShareBound = 0.1;

TEST_P(SoundGapsTest, EveryTrackKeepsItsSound) {
  const Scenario& s = GetParam();
  const Recording run = record(s);
  ASSERT_EQ(run.error, "") << run.log;
  SCOPED_TRACE(figures(s, run).dump());
  std::printf("%s\n", figures(s, run).dump().c_str());

  EXPECT_EQ(run.stopped.value("reason", ""), "ok") << run.stopped.dump();
  EXPECT_TRUE(run.errorEvents.empty()) << Json(run.errorEvents).dump();
  if (s.logLine) {
    EXPECT_TRUE(hasLine(run.log, s.logLine)) << run.log;
  }
  EXPECT_EQ(countLines(run.log, R"(.*\[info\] pulse-input: Started recording from .*)"), s.streams)
      << run.log;

  // What the app sees: the reports stay true for a device that is there, turn false 600 ms
  // after a device went and true again once it is back.
  const Timeline& when = run.when;
  EXPECT_LT(silentShare(run, 0, 1e9, "desktop_receiving"), kSilentShareBound);
  if (when.outage) {
    EXPECT_TRUE(reports(run, when.changeMs + 700, when.changeEndMs, "mic_receiving", false));
    EXPECT_LT(silentShare(run, when.changeEndMs + 700, 1e9, "mic_receiving"), kSilentShareBound);
  } else {
    EXPECT_LT(silentShare(run, 0, 1e9, "mic_receiving"), kSilentShareBound);
  }

  ASSERT_EQ(run.tracks.size(), 3u);
  for (const TrackFigures& f : run.tracks) {
    SCOPED_TRACE(f.track);
    EXPECT_GE(f.firstSoundMs, 0) << "never sounds";
    EXPECT_LE(f.firstSoundMs, kFirstSoundBoundMs);
    EXPECT_LE(f.lostMs, f.touched ? kTouchedLossBoundMs : kUntouchedLossBoundMs);
    EXPECT_LE(f.wrongMs, kWrongBoundMs) << "another device's sound";
    const bool hearsNewDevice = !s.heard.empty() && f.touched;
    if (hearsNewDevice) {
      EXPECT_GE(f.heardMs, 0) << "the new device is never heard";
      EXPECT_LE(f.heardMs, kHeardBoundMs);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(DevicesChange, SoundGapsTest, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           std::string name;
                           for (char c : std::string(info.param.name))
                             if (std::isalnum(static_cast<unsigned char>(c)))
                               name += c;
                             else if (!name.empty() && name.back() != '_')
                               name += '_';
                           return name;
                         });

}  // namespace
}  // namespace e2e::sound_gaps
