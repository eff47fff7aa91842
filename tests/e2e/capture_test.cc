// Devices, capture configuration, release and live levels end to end, against a private display
// and sound server.

#include <thread>

#include "e2e/engine_fixture.h"

namespace e2e {
namespace {

using testing_world::PulseWorld;

class CaptureTest : public EngineTest {
 protected:
  // Events until `duration` has passed; fails the test if the engine stops answering.
  std::vector<Json> collect(std::chrono::milliseconds duration) {
    std::vector<Json> events;
    auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (auto e = engine->nextEvent(std::max(left, 1ms))) events.push_back(*e);
    }
    return events;
  }

  std::vector<Json> levelsOver(std::chrono::milliseconds duration) {
    std::vector<Json> levels;
    for (Json& e : collect(duration))
      if (e["event"] == "levels") levels.push_back(e);
    return levels;
  }

  static bool listsId(const Json& array, const std::string& id) {
    for (const Json& item : array)
      if (item.value("id", "") == id) return true;
    return false;
  }
};

TEST_F(CaptureTest, DevicesListTheScreenAndThePrivateSoundDevices) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  for (int round = 0; round < 2; ++round) {  // read afresh each time
    Json devices = request({{"cmd", "list_devices"}});
    ASSERT_EQ(devices["event"], "devices");
    ASSERT_TRUE(devices["monitors"].is_array() && devices["mics"].is_array() &&
                devices["speakers"].is_array());
    ASSERT_EQ(devices["monitors"].size(), 1u) << devices.dump();
    EXPECT_EQ(devices["monitors"][0]["id"], "0");
    EXPECT_NE(devices["monitors"][0]["name"].get<std::string>().find("1920x1080"), std::string::npos);
    for (const char* id : {"default", PulseWorld::kMicSource, PulseWorld::kSilentSource})
      EXPECT_TRUE(listsId(devices["mics"], id)) << id << " in " << devices["mics"].dump();
    for (const char* id : {"default", PulseWorld::kDesktopMonitor})
      EXPECT_TRUE(listsId(devices["speakers"], id)) << id << " in " << devices["speakers"].dump();
    for (const char* key : {"monitors", "mics", "speakers"})
      for (const Json& item : devices[key]) EXPECT_EQ(item.size(), 2u) << item.dump();
  }
  quitCleanly();
}

TEST_F(CaptureTest, ConfigureWithoutFieldsUsesTheDefaults) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  const Json expected = {{"event", "configured"}, {"monitor_id", ""},      {"mic_id", "default"},
                         {"desktop_id", "default"}, {"base_width", 1920},  {"base_height", 1080},
                         {"output_width", 1920},    {"output_height", 1080}, {"fps", 30},
                         {"screen_ok", true}};
  EXPECT_EQ(request({{"cmd", "configure"}}), expected);
  // The same again updates in place: same answer, no video reset.
  EXPECT_EQ(request({{"cmd", "configure"}}), expected);
  quitCleanly();
  EXPECT_EQ(countLines(logText(), R"(.*\[info\] video: base .*)"), 1) << "start-up's reset only";
  EXPECT_TRUE(hasLine(logText(), R"(.*\[info\] libobs allocations left after shutdown: 0)"));
}

TEST_F(CaptureTest, ChoosingAScreenOfAnotherSizeResetsTheVideoOnce) {
  testing_world::TestWorld::Options options;
  options.display = testing_world::Xvfb::Options::dualScreen();
  ASSERT_NO_FATAL_FAILURE(startWorld(options));
  ASSERT_NO_FATAL_FAILURE(launchReady());

  Json devices = request({{"cmd", "list_devices"}});
  ASSERT_EQ(devices["monitors"].size(), 2u) << devices.dump();
  // Without RandR the screen capture names each screen by its number.
  EXPECT_EQ(devices["monitors"][0], Json({{"id", "0"}, {"name", "0 (1920x1080 @ 0,0)"}}));
  EXPECT_EQ(devices["monitors"][1], Json({{"id", "1"}, {"name", "1 (1280x720 @ 0,0)"}}));

  for (int round = 0; round < 2; ++round) {
    Json configured = request({{"cmd", "configure"}, {"monitor_id", "1"}});
    EXPECT_EQ(configured["monitor_id"], "1");
    EXPECT_EQ(configured["base_width"], 1280);
    EXPECT_EQ(configured["base_height"], 720);
    EXPECT_EQ(configured["output_width"], 1280);
    EXPECT_EQ(configured["screen_ok"], true);
  }
  Json back = request({{"cmd", "configure"}, {"monitor_id", "0"}});
  EXPECT_EQ(back["base_width"], 1920);
  quitCleanly();

  const std::string log = logText();
  EXPECT_EQ(countLines(log, R"(.*\[info\] video: base 1280x720, output 1280x720 @ 30 fps)"), 1);
  EXPECT_EQ(countLines(log, R"(.*\[info\] video: base 1920x1080, output 1920x1080 @ 30 fps)"), 2)
      << "start-up, then the way back";
}

TEST_F(CaptureTest, AFailedVideoResetKeepsThePreviousSizeAndIsTriedAgain) {
  // libobs refuses a 1x1 canvas, so choosing the tiny second screen makes the reset fail.
  testing_world::TestWorld::Options options;
  options.display.screens = {{1920, 1080, 24}, {1, 1, 24}};
  options.audio = false;
  ASSERT_NO_FATAL_FAILURE(startWorld(options));
  ASSERT_NO_FATAL_FAILURE(launchReady());
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(engine->send(Json{{"cmd", "configure"}, {"monitor_id", "1"}}));
    Json error = engine->nextAnswer().value_or(Json());
    EXPECT_EQ(error["code"], "video_reset_failed") << error.dump();
    EXPECT_TRUE(std::regex_match(error.value("message", ""),
                                 std::regex(R"(obs_reset_video failed with code -\d+)")));
    Json configured = engine->nextAnswer().value_or(Json());
    EXPECT_EQ(configured["event"], "configured");
    EXPECT_EQ(configured["base_width"], 1920);
    EXPECT_EQ(configured["base_height"], 1080);
  }
  EXPECT_EQ(request({{"cmd", "configure"}, {"monitor_id", "0"}})["event"], "configured");
  quitCleanly();
  EXPECT_EQ(countLines(logText(), R"(.*\[info\] video: base .*)"), 1) << "no reset succeeded";
}

TEST_F(CaptureTest, AMonitorIdThatNamesNoMonitorCapturesNothing) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  for (const char* id : {"7", "abc", "-1"}) {
    SCOPED_TRACE(id);
    Json configured = request({{"cmd", "configure"}, {"monitor_id", id}}, 30s);
    EXPECT_EQ(configured["event"], "configured");
    EXPECT_EQ(configured["monitor_id"], id);
    EXPECT_EQ(configured["screen_ok"], false);
    EXPECT_EQ(configured["base_width"], 1920) << "the video keeps its size";
    EXPECT_EQ(request({{"cmd", "ping"}}), Json({{"event", "pong"}}));
  }
  EXPECT_EQ(request({{"cmd", "configure"}, {"monitor_id", "0"}})["screen_ok"], true);
  quitCleanly();
  EXPECT_GE(countLines(logText(), R"(.*\[warn\] screen capture reports no size)"), 3);
}

TEST_F(CaptureTest, AudioOnlyDropsTheScreen) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  EXPECT_EQ(request({{"cmd", "configure"}})["screen_ok"], true);
  Json audioOnly = request({{"cmd", "configure"}, {"audio_only", true}});
  EXPECT_EQ(audioOnly["event"], "configured");
  EXPECT_EQ(audioOnly["screen_ok"], false);
  auto levels = levelsOver(400ms);
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.back()["screen_ok"], false);
  EXPECT_EQ(request({{"cmd", "configure"}})["screen_ok"], true) << "the screen comes back";
  quitCleanly();
}

TEST_F(CaptureTest, ReleaseTakesEverythingDownAndLevelsStop) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  EXPECT_TRUE(levelsOver(400ms).empty()) << "no levels before configure";
  ASSERT_EQ(request({{"cmd", "configure"}})["event"], "configured");
  EXPECT_FALSE(levelsOver(400ms).empty());
  EXPECT_EQ(request({{"cmd", "release"}}), Json({{"event", "released"}}));
  EXPECT_EQ(request({{"cmd", "release"}}), Json({{"event", "released"}}));
  EXPECT_TRUE(levelsOver(500ms).empty()) << "no levels after release";
  // And capture can be configured again.
  EXPECT_EQ(request({{"cmd", "configure"}})["screen_ok"], true);
  EXPECT_FALSE(levelsOver(400ms).empty());
  quitCleanly();
  EXPECT_EQ(countLines(logText(), R"(.*\[info\] capture sources released)"), 2);
  EXPECT_TRUE(hasLine(logText(), R"(.*\[info\] libobs allocations left after shutdown: 0)"));
}

// Sound still arriving for a capture that is being taken down once reached freed memory in the
// sound client's thread, and the engine crashed now and then as it released capture or quit.
// glibc fills freed memory (MALLOC_PERTURB_), so that such a read crashes instead of finding
// what was there: the fault showed in 2 of 5 runs of this test before the fix (1 round in 150).
TEST_F(CaptureTest, TakingCaptureDownWhileSoundFlowsNeverCrashes) {
  ASSERT_NO_FATAL_FAILURE(launchReady({"MALLOC_PERTURB_=165"}));
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(request({{"cmd", "configure"}})["event"], "configured");
    // Both streams deliver sound before they are stopped.
    ASSERT_FALSE(levelsOver(150ms).empty()) << engine->stderrText();
    ASSERT_EQ(request({{"cmd", "release"}}), Json({{"event", "released"}}))
        << engine->stderrText();
  }
  ASSERT_EQ(request({{"cmd", "configure"}})["event"], "configured");
  quitCleanly();
}

// Once the X server is gone: libobs's hotkey thread, which asks it for the keyboard every 25 ms,
// read through the missing answer and the engine crashed; Xlib ended the process when a
// connection was closed at quit; and the screen still counted as captured.
TEST_F(CaptureTest, TheEngineOutlivesItsDisplayServer) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  ASSERT_EQ(request({{"cmd", "configure"}})["screen_ok"], true);
  world->xvfb().stop();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(request({{"cmd", "ping"}}), Json({{"event", "pong"}})) << engine->stderrText();
  auto levels = levelsOver(400ms);
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.back()["screen_ok"], false);
  quitCleanly();
  const std::string log = logText();
  EXPECT_TRUE(hasLine(log, R"(.*\[error\] xshm-input: lost the connection to the X server)")) << log;
  EXPECT_TRUE(hasLine(log, R"(.*\[error\] display: the connection to the X server is lost)"));
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] libobs allocations left after shutdown: 0)"));
}

TEST_F(CaptureTest, LevelsFollowWhatTheDevicesCarry) {
  ASSERT_NO_FATAL_FAILURE(launchReady());
  std::string error;
  auto tone = world->pulse()->playIntoDesktop(440, 0.5, &error);
  ASSERT_TRUE(tone) << error;
  ASSERT_EQ(request({{"cmd", "configure"}})["event"], "configured");

  auto levels = levelsOver(2s);
  ASSERT_GE(levels.size(), 5u);
  EXPECT_LE(levels.size(), 25u) << "at most one report per 100 ms";
  const Json& last = levels.back();
  EXPECT_GT(last["desktop_db"].get<double>(), -30.0) << last.dump();
  EXPECT_EQ(last["desktop_receiving"], true);
  EXPECT_EQ(last["mic_db"].get<double>(), -100.0) << "nothing plays into the microphone";
  EXPECT_EQ(last["mic_receiving"], true) << "a silent microphone is still connected";
  EXPECT_EQ(last["screen_ok"], true);
  for (const Json& l : levels) EXPECT_EQ(l.size(), 6u) << l.dump();

  // A connected source that only carries silence.
  ASSERT_EQ(request({{"cmd", "configure"}, {"mic_id", PulseWorld::kSilentSource}})["mic_id"],
            PulseWorld::kSilentSource);
  auto silent = levelsOver(1500ms);
  ASSERT_FALSE(silent.empty());
  EXPECT_EQ(silent.back()["mic_db"].get<double>(), -100.0);
  EXPECT_EQ(silent.back()["mic_receiving"], true);
  quitCleanly();
}

}  // namespace
}  // namespace e2e
