// The Windows engine's sound under the test Wine, checked as on Linux: what the speakers play is
// captured (WASAPI loopback of the render endpoint) and the levels report it; the speakers that
// `configure` names by their listed id are the ones recorded, also when a second `configure`
// changes them in place, before or during a recording; and the devices changing under a
// recording, in the scenarios of the Linux engine's sound-gaps table. (The three tracks of a
// recording with both devices sounding are wine_recording_test's.)
#include <array>
#include <cmath>

#include "e2e/engine_fixture.h"
#include "e2e/sound_gaps.h"
#include "e2e/track_tones.h"
#include "wine/wine_recording.h"
#include "wine/wine_sound_gaps.h"

namespace wine {
namespace {

using testing_world::PulseWorld;

class WineSoundTest : public WineRecordingTest {
 protected:
  // The id that `devices` lists for the speakers named `name`.
  static std::string speakersId(const Json& devices, const std::string& name) {
    for (const Json& d : devices.value("speakers", Json::array()))
      if (d.value("name", "") == name) return d.value("id", "");
    ADD_FAILURE() << "no speakers named " << name << " in " << devices.dump();
    return {};
  }
};

TEST_F(WineSoundTest, LevelsReportBothDevicesReceivingWhatTheyPlay) {
  ASSERT_NO_FATAL_FAILURE(playBothTones());
  ASSERT_NO_FATAL_FAILURE(launchReady(trusting(service_->hostAndPort())));
  ASSERT_EQ(request({{"cmd", "configure"}})["event"], "configured");
  const Json levels = levelsOnceBothSound();
  ASSERT_FALSE(levels.is_null()) << "no levels; stderr:\n" << engine->stderrText();
  EXPECT_EQ(levels["desktop_receiving"], true) << levels.dump();
  EXPECT_EQ(levels["mic_receiving"], true) << levels.dump();
  EXPECT_EQ(levels["screen_ok"], true) << levels.dump();
  // Each meter reads its own device's tone at its peak: nothing mixed in, nothing lost.
  for (const char* key : {"desktop_db", "mic_db"})
    EXPECT_NEAR(levels[key].get<double>(), 20 * std::log10(kToneAmplitude), 1.5)
        << key << " in " << levels.dump();
  quitCleanly();
}

TEST_F(WineSoundTest, TheSpeakersPickedByTheirIdAreTheOnesRecorded) {
  ASSERT_NO_FATAL_FAILURE(playBothTones());
  ASSERT_NO_FATAL_FAILURE(launchReady(trusting(service_->hostAndPort())));
  const Json devices = request({{"cmd", "list_devices"}});
  ASSERT_EQ(devices["event"], "devices") << devices.dump();
  // The microphone's feed is a sink like the speakers: picked as the desktop device, its tone is
  // what the desktop track carries.
  const struct Case {
    std::string name, id;
    bool desktopTone, micTone;
  } cases[] = {
      {"the default speakers", "default", true, false},
      {PulseWorld::kDesktopDescription, speakersId(devices, PulseWorld::kDesktopDescription), true,
       false},
      {PulseWorld::kMicFeedDescription, speakersId(devices, PulseWorld::kMicFeedDescription), false,
       true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json configured = request({{"cmd", "configure"}, {"desktop_id", c.id}});
    ASSERT_EQ(configured["event"], "configured") << configured.dump();
    EXPECT_EQ(configured["desktop_id"], c.id);
    // Recorded once the newly opened device delivers sound.
    const Json levels = levelsOnceBothSound();
    ASSERT_EQ(levels["desktop_receiving"], true) << levels.dump();
    const std::filesystem::path file = startRecording("picked-" + std::to_string(round++));
    ASSERT_FALSE(file.empty());
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(engine->waitFor("stats", 30s)) << engine->stderrText();
    ASSERT_NO_FATAL_FAILURE(stopRecording());
    const std::array<e2e::TrackTones, 3> tracks = {
        {{0, c.desktopTone, true}, {1, false, true}, {2, c.desktopTone, c.micTone}}};
    e2e::expectTrackTones(file, tracks, e2e::ToneMeasure::MedianOfPieces, c.name);
  }
  quitCleanly();
}

// An id that names no speakers (a device unplugged since it was listed) gives a desktop source
// that receives nothing, while the microphone goes on; the next `configure` that names speakers
// that exist brings the desktop's sound back.
TEST_F(WineSoundTest, AnIdThatNamesNoSpeakersReceivesNothingUntilOthersArePicked) {
  ASSERT_NO_FATAL_FAILURE(playBothTones());
  ASSERT_NO_FATAL_FAILURE(launchReady(trusting(service_->hostAndPort())));
  const std::string gone = "{0.0.0.00000000}.{00000000-0000-0000-0000-000000000000}";
  const Json configured = request({{"cmd", "configure"}, {"desktop_id", gone}});
  ASSERT_EQ(configured["event"], "configured") << configured.dump();
  EXPECT_EQ(configured["desktop_id"], gone);
  Json levels;
  for (int i = 0; i < 30; ++i) {  // about 3 s
    auto l = engine->waitFor("levels", 5s);
    ASSERT_TRUE(l) << engine->stderrText();
    EXPECT_EQ((*l)["desktop_receiving"], false) << l->dump();
    levels = *l;
  }
  EXPECT_EQ(levels["mic_receiving"], true) << levels.dump();
  ASSERT_EQ(request({{"cmd", "configure"}})["desktop_id"], "default");
  levels = levelsOnceBothSound();
  EXPECT_EQ(levels["desktop_receiving"], true) << levels.dump();
  quitCleanly();
}

// Audio devices may change during a recording: the desktop track carries the first speakers'
// sound until `configure` names others, and theirs from then on.
TEST_F(WineSoundTest, SpeakersChangedDuringARecordingAreRecordedFromThenOn) {
  ASSERT_NO_FATAL_FAILURE(playBothTones());
  ASSERT_NO_FATAL_FAILURE(launchReady(trusting(service_->hostAndPort())));
  const std::string micFeed = speakersId(request({{"cmd", "list_devices"}}),
                                         PulseWorld::kMicFeedDescription);
  ASSERT_EQ(request({{"cmd", "configure"}})["event"], "configured");
  ASSERT_EQ(levelsOnceBothSound()["desktop_receiving"], true);
  const std::filesystem::path file = startRecording("changed");
  ASSERT_FALSE(file.empty());
  ASSERT_NO_FATAL_FAILURE(waitUntilRecorded(4000));
  const Json configured = request({{"cmd", "configure"}, {"desktop_id", micFeed}});
  EXPECT_EQ(configured["desktop_id"], micFeed) << configured.dump();
  ASSERT_NO_FATAL_FAILURE(waitUntilRecorded(8000));
  ASSERT_NO_FATAL_FAILURE(stopRecording());
  quitCleanly();
  const std::array<e2e::TrackTones, 1> before = {{{2, true, false}}}, after = {{{2, false, true}}};
  e2e::expectTrackTones(file, before, e2e::ToneMeasure::MedianOfPieces, "before the change",
                        {0.1, 0.4});
  e2e::expectTrackTones(file, after, e2e::ToneMeasure::MedianOfPieces, "after the change",
                        {0.7, 0.95});
}

// The audio devices change under a recording, each device playing its own tone and each track
// demodulated tone by tone (e2e/sound_gaps.h): a configure that names the same devices
// interrupts nothing, a microphone switched by id, a new default microphone or a new Windows
// default is heard soon and only where it belongs, a microphone unplugged comes back within a
// second. bench/sound_gaps.py --windows measures the
// figures.
class WineSoundGapsTest : public WineTest,
                          public ::testing::WithParamInterface<e2e::sound_gaps::Scenario> {};

TEST_P(WineSoundGapsTest, EveryTrackKeepsItsSound) {
  const e2e::sound_gaps::Scenario& s = GetParam();
  if (changesThePrefix(s)) {
    ASSERT_NO_FATAL_FAILURE(useOwnPrefix());
  }
  ASSERT_NO_FATAL_FAILURE(install());
  const e2e::sound_gaps::Recording run = e2e::sound_gaps::record(
      s, wineEngine(installRoot, prefix(), user(), temp->path()));
  ASSERT_EQ(run.error, "") << run.log;
  e2e::sound_gaps::expectSoundKept(s, run, kWineBounds, kWasapiStreamLine);
}

INSTANTIATE_TEST_SUITE_P(DevicesChange, WineSoundGapsTest, ::testing::ValuesIn(windowsScenarios()),
                         [](const ::testing::TestParamInfo<e2e::sound_gaps::Scenario>& info) {
                           return e2e::sound_gaps::testName(info.param);
                         });

}  // namespace
}  // namespace wine
