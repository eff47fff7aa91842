/*
 * Drives one engine through launch, configure, start, stats, stop and quit, and hands back
 * recordings as Linux paths. The engine must be launched and configured before a recording starts,
 * and each step reads the engine's events in order, so a skipped answer would be taken for the
 * next step's. Fatal failures end only the function they occur in, hence the
 * ASSERT_NO_FATAL_FAILURE around nested steps.
 */
#include "wine/wine_recording.h"

namespace wine {

namespace fs = std::filesystem;

void WineRecordingTest::SetUp() {
  WineSessionTest::SetUp();
  // A skip or fatal failure in the base SetUp returns only from that call, so it is checked again
  // here before a world is started.
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(startWorld(worldOptions()));
}

void WineRecordingTest::playBothTones() {
  std::string error;
  desktopTone_ = world->pulse()->playIntoDesktop(e2e::kDesktopToneHz, kToneAmplitude, &error);
  ASSERT_TRUE(desktopTone_) << error;
  micTone_ = world->pulse()->playIntoMicrophone(e2e::kMicToneHz, kToneAmplitude, &error);
  ASSERT_TRUE(micTone_) << error;
}

Json WineRecordingTest::levelsOnceBothSound(std::chrono::seconds timeout) {
  Json last;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    // One wait may run past `until` by up to 5 s; silence that long ends the search early with the
    // last report.
    auto levels = engine->waitFor("levels", 5s);
    if (!levels) break;
    last = *levels;
    // The receiving flags are tested first, so the levels are read as numbers only once both
    // devices deliver.
    if (last["desktop_receiving"] == true && last["mic_receiving"] == true &&
        last["desktop_db"].get<double>() > -30 && last["mic_db"].get<double>() > -30)
      break;
  }
  return last;
}

fs::path WineRecordingTest::startRecording(const std::string& name) {
  const fs::path folder = temp->path() / name;
  Json started = request(
      {{"cmd", "start"}, {"session", kToken}, {"directory", windowsPath(folder)}}, 120s);
  // EXPECT, because gtest's ASSERT macros need a function that returns void; callers check for the
  // empty path.
  EXPECT_EQ(started["event"], "recording_started") << started.dump() << engine->stderrText();
  return started["event"] == "recording_started" ? recordingIn(folder, started) : fs::path();
}

void WineRecordingTest::waitUntilRecorded(int64_t ms) {
  // There is no overall limit: each report may take 30 s, and the loop relies on the duration
  // growing.
  for (;;) {
    auto stats = engine->waitFor("stats", 30s);
    ASSERT_TRUE(stats) << engine->stderrText();
    if ((*stats)["duration_ms"].get<int64_t>() >= ms) return;
  }
}

void WineRecordingTest::stopRecording() {
  ASSERT_TRUE(engine->send(R"({"cmd":"stop"})"));
  EXPECT_EQ(engine->nextAnswer(60s).value_or(Json()), Json({{"event", "recording_stopping"}}));
  auto stopped = engine->nextAnswer(60s);
  ASSERT_TRUE(stopped) << engine->stderrText();
  EXPECT_EQ((*stopped)["reason"], "ok") << stopped->dump();
}

void WineRecordingTest::stopAndQuit() {
  ASSERT_NO_FATAL_FAILURE(stopRecording());
  quitCleanly();
}

fs::path WineRecordingTest::recordingIn(const fs::path& folder, const Json& started) {
  const std::string windowsFile = started.value("file", "");
  // Z:\tmp\rec\a.mp4 gives a.mp4. Without a backslash, rfind's npos plus 1 wraps to 0 and the
  // whole name is kept.
  return folder / fs::path(windowsFile.substr(windowsFile.rfind('\\') + 1));
}

void WineRecordingTest::recordAFewSeconds(const std::string& conversion, const std::string& name,
                                          fs::path* file, bool listedMonitor) {
  std::vector<std::string> env = trusting(service_->hostAndPort());
  env.push_back("KELVORA_VIDEO_CONVERSION=" + conversion);
  ASSERT_NO_FATAL_FAILURE(launchReady(env));
  Json configure = {{"cmd", "configure"}};
  if (listedMonitor) {
    const Json devices = request({{"cmd", "list_devices"}});
    ASSERT_FALSE(devices.value("monitors", Json::array()).empty()) << devices.dump();
    configure["monitor_id"] = devices["monitors"][0]["id"];
  }
  const Json configured = request(configure);
  ASSERT_EQ(configured["event"], "configured") << configured.dump();
  EXPECT_EQ(configured["screen_ok"], true) << configured.dump();
  *file = startRecording(name);
  ASSERT_FALSE(file->empty());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(engine->waitFor("stats", 30s)) << engine->stderrText();
  ASSERT_NO_FATAL_FAILURE(stopAndQuit());
}

void WineRecordingTest::recordBarsBothWays(
    bool listedMonitor, const std::function<void(const std::string& log, bool cpu)>& checkLog,
    std::map<std::string, std::vector<e2e::Yuv>>* bars) {
  // The setting also names the folder, so the second run's file stays apart from the first's.
  for (const std::string setting : {"cpu", "gpu"}) {
    fs::path file;
    ASSERT_NO_FATAL_FAILURE(recordAFewSeconds(setting, setting, &file, listedMonitor));
    checkLog(logText(), setting == "cpu");
    (*bars)[setting == "cpu" ? "CPU" : "GPU"] = e2e::recordedBarColours(file);
  }
}

std::vector<std::string> WineRecordingTest::names(const Json& devices) {
  std::vector<std::string> out;
  for (const Json& d : devices) out.push_back(d.value("name", ""));
  return out;
}

}  // namespace wine
