// The audio devices change under a recording: a repeated configure, a new default speaker or
// microphone, a microphone unplugged and plugged back, a microphone switched by configure. Each
// track keeps its sound, carries only its own devices, and hears a new device soon. The bounds
// hold on a loaded machine; bench/sound_gaps.py measures the figures themselves.
#include <gtest/gtest.h>

#include "e2e/sound_gaps.h"

namespace e2e::sound_gaps {
namespace {

class SoundGapsTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(SoundGapsTest, EveryTrackKeepsItsSound) {
  const Scenario& s = GetParam();
  const Recording run = record(s);
  ASSERT_EQ(run.error, "") << run.log;
  expectSoundKept(s, run, kBounds, R"(.*\[info\] pulse-input: Started recording from .*)");
}

INSTANTIATE_TEST_SUITE_P(DevicesChange, SoundGapsTest, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return testName(info.param);
                         });

}  // namespace
}  // namespace e2e::sound_gaps
