// Start-up and shutdown of the media host end to end: display sizes, modules, encoders.
#include "e2e/engine_fixture.h"

namespace e2e {
namespace {

// Starts the engine against different displays and module sets, then checks its first event, its
// exit status and its log. A test adjusts `options`, starts the world, and launches either the
// staged installation or a private one with modules removed or replaced. Successful starts end
// with quitCleanly before the log is read; failed ones go through expectFatal, which waits for the
// process to end by itself. FakeModuleTest builds on the same fixture to put scripted modules into
// chosen slots.
class MediaHostTest : public EngineTest {
 protected:
  // The world is not started here, so that a test can still change `options`, the display size for
  // example, before it calls startWorld.
  void SetUp() override { options.audio = false; }

  // The engine ends start-up with `fatal` and `message`, exit code 2, nothing else on stdout.
  void expectFatal(const std::string& message) {
    EXPECT_EQ(ready["event"], "fatal") << ready.dump();
    EXPECT_EQ(ready["code"], "init_failed");
    EXPECT_EQ(ready["message"], message);
    // rfind with position 0 can only match at the very start, so a result of 0 means the path
    // begins with the logs folder.
    EXPECT_EQ(ready["log_file"].get<std::string>().rfind(logsDir().string(), 0), 0u);
    // A command written now is never read: the process ends without another line.
    engine->send(R"({"cmd":"ping"})");
    EXPECT_EQ(engine->waitExit(), 2);
    EXPECT_FALSE(engine->nextLine(2s)) << "fatal is the only line";
    // Here `message` becomes part of a regular expression, while the event above is compared
    // literally. The dot in "H.264" therefore matches any character, and a message with brackets
    // or other special characters would need escaping.
    EXPECT_TRUE(hasLine(logText(), ".*\\[error\\] init failed: " + message));
    EXPECT_TRUE(hasLine(logText(), R"(.*\[info\] kelvora-engine shut down)"));
    EXPECT_TRUE(hasLine(logText(), R"(.*\[info\] libobs allocations left after shutdown: 0)"));
  }

  testing_world::TestWorld::Options options;
};

TEST_F(MediaHostTest, ReadyListsTheSoftwareEncoderAloneOnAMachineWithoutGpu) {
  ASSERT_NO_FATAL_FAILURE(startWorld(options));
  ASSERT_NO_FATAL_FAILURE(launchReady());
  EXPECT_EQ(ready["encoders"],
            Json::parse(R"J([{"id":"obs_x264","label":"x264 (CPU)","hardware":false}])J"));
  EXPECT_EQ(ready["obs_version"], KELVORA_LIBOBS_VERSION);
  quitCleanly();

  const std::string log = logText();
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] video encoders available: 1, preferred: obs_x264)"));
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] video: base 1920x1080, output 1920x1080 @ 30 fps)"));
  for (const char* id : {"obs_nvenc_h264_tex", "h264_texture_amf", "obs_qsv11_v2", "ffmpeg_vaapi"})
    EXPECT_TRUE(hasLine(log, std::string(R"(.*\[info\] video encoder not available: )") + id + ".*"));
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] libobs allocations left after shutdown: 0)"));

  const std::filesystem::path stage = testing_support::stagedInstallation();
  // What the log must hold depends on the libobs in use: without hardware modules both slots fail
  // to load, with them only obs-nvenc does.
  if (!libobsHasHardwareModules()) {
    // libobs 30 has no hardware encoder modules: one line each, and start-up went on.
    EXPECT_EQ(countLines(log, R"(.*\[error\] module obs-nvenc failed to load \(code -?\d+\))"), 1);
    EXPECT_EQ(countLines(log, R"(.*\[error\] module obs-qsv11 failed to load \(code -?\d+\))"), 1);
    return;
  }
  // Both hardware modules are staged and tried. Without NVIDIA's driver obs-nvenc declines to
  // load; obs-qsv11 loads, finds no Intel GPU and registers nothing.
  EXPECT_TRUE(std::filesystem::exists(stage / "core/obs-nvenc/obs-nvenc.so"));
  EXPECT_TRUE(std::filesystem::exists(stage / "core/obs-qsv11/obs-qsv11.so"));
  EXPECT_TRUE(std::filesystem::exists(stage / "engine/bin/obs-nvenc-test"));
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] NVENC not supported)"));
  EXPECT_EQ(countLines(log, R"(.*\[error\] module obs-nvenc failed to load \(code 0\))"), 1);
  EXPECT_FALSE(hasLine(log, R"(.*module obs-qsv11 failed.*)"));
}

TEST_F(MediaHostTest, ALargeDisplayIsScaledDownForTheEncoder) {
  // Both sides shrink by the same factor, 3840 to 2560 and 2160 to 1440, so the 16:9 shape is
  // kept.
  options.display = testing_world::Xvfb::Options::singleScreen(3840, 2160);
  ASSERT_NO_FATAL_FAILURE(startWorld(options));
  ASSERT_NO_FATAL_FAILURE(launchReady());
  quitCleanly();
  EXPECT_TRUE(hasLine(logText(), R"(.*\[info\] video: base 3840x2160, output 2560x1440 @ 30 fps)"));
}

TEST_F(MediaHostTest, WithoutADisplayStartUpFails) {
  ASSERT_NO_FATAL_FAILURE(startWorld(options));
  // launch is used rather than launchReady because the first event expected here is `fatal`, which
  // expectFatal then finds in `ready`.
  ASSERT_NO_FATAL_FAILURE(launch({"DISPLAY=:1999"}));
  expectFatal("obs_startup failed");
}

TEST_F(MediaHostTest, AMissingCoreFolderFailsOnTheFirstRequiredModule) {
  ASSERT_NO_FATAL_FAILURE(startWorld(options));
  // Lives until the end of the test, so the executable and its folders stay in place while the
  // engine runs from them.
  Installation install(world->tempDir() / "install");
  install.removeCore();
  ASSERT_NO_FATAL_FAILURE(launch({}, install.executable()));
  expectFatal("required module failed to load: linux-capture");
  const std::string log = logText();
  EXPECT_TRUE(hasLine(log, R"(.*\[error\] module linux-capture failed to load \(code -?\d+\))"));
  EXPECT_FALSE(hasLine(log, R"(.*module linux-pulseaudio failed.*)")) << "later modules untried";
}

TEST_F(MediaHostTest, AMissingRequiredModuleStopsTheLaterOnes) {
  ASSERT_NO_FATAL_FAILURE(startWorld(options));
  Installation install(world->tempDir() / "install");
  install.removeModule("obs-outputs");
  ASSERT_NO_FATAL_FAILURE(launch({}, install.executable()));
  expectFatal("required module failed to load: obs-outputs");
  const std::string log = logText();
  // Neither module may leave a trace, not even a failure line: loading has to end at obs-outputs.
  EXPECT_FALSE(hasLine(log, R"(.*module obs-nvenc failed.*)"));
  EXPECT_FALSE(hasLine(log, R"(.*obs-x264.*)"));
}

// Fills slots of a private installation with the fake module and its behaviours.
class FakeModuleTest : public MediaHostTest {
 protected:
  void launchWith(const std::vector<std::string>& slots, const std::string& behaviour) {
    ASSERT_NO_FATAL_FAILURE(startWorld(options));
    // Kept in the fixture rather than in a local, because the engine still runs from this folder
    // after launchWith returns. It needs the world first, for its temporary folder.
    install = std::make_unique<Installation>(world->tempDir() / "install");
    for (const std::string& slot : slots) install->putModule(slot, KELVORA_FAKE_MODULE_PATH);
    ASSERT_NO_FATAL_FAILURE(launch({"KELVORA_FAKE_MODULES=" + behaviour}, install->executable()));
  }
  std::unique_ptr<Installation> install;
};

TEST_F(FakeModuleTest, ARequiredModuleWhoseInitialisationFailsStopsStartUp) {
  ASSERT_NO_FATAL_FAILURE(launchWith({"obs-outputs"}, "obs-outputs=init_fails"));
  expectFatal("required module failed to load: obs-outputs");
  const std::string log = logText();
  EXPECT_TRUE(hasLine(log, R"(.*\[error\] module obs-outputs failed to load \(code 0\))"));
  EXPECT_FALSE(hasLine(log, R"(.*module obs-nvenc failed.*)")) << "later modules untried";
}

TEST_F(FakeModuleTest, WithoutAnyH264EncoderStartUpFails) {
  // The module in the x264 slot loads but offers no encoder, so start-up gets past the required
  // modules and fails at the later encoder check.
  ASSERT_NO_FATAL_FAILURE(launchWith({"obs-x264"}, "obs-x264=empty"));
  expectFatal("no H.264 video encoder available");
}

TEST_F(FakeModuleTest, HardwareEncodersAreListedInTierOrder) {
  // Registered in another order than the tiers, across two modules.
  ASSERT_NO_FATAL_FAILURE(launchWith(
      {"obs-nvenc", "obs-qsv11"},
      "obs-nvenc=encoder:obs_qsv11_v2:refuses_start,encoder:obs_nvenc_h264_tex:uncreatable;"
      "obs-qsv11=encoder:h264_texture_amf:refuses_start,encoder:obs_nvenc_h264_tex_v2:uncreatable"));
  ASSERT_EQ(ready["event"], "ready") << engine->stderrText();
  EXPECT_EQ(ready["encoders"], Json::parse(R"J([
    {"id":"obs_nvenc_h264_tex","label":"NVIDIA NVENC H.264","hardware":true},
    {"id":"h264_texture_amf","label":"AMD AMF H.264","hardware":true},
    {"id":"obs_qsv11_v2","label":"Intel Quick Sync H.264","hardware":true},
    {"id":"obs_x264","label":"x264 (CPU)","hardware":false}])J"));
  quitCleanly();
  EXPECT_TRUE(hasLine(logText(),
                      R"(.*\[info\] video encoders available: 4, preferred: obs_nvenc_h264_tex)"));
}

TEST_F(FakeModuleTest, ALibobsCrashLeavesALastCrashLineAndExitStatus255) {
  ASSERT_NO_FATAL_FAILURE(startWorld(options));
  install = std::make_unique<Installation>(world->tempDir() / "install");
  install->putModule("obs-nvenc", KELVORA_FAKE_MODULE_PATH);
  // Started directly through EngineProcess because this run ends without any event to put in
  // `ready`.
  EngineProcess::Options spawn;
  spawn.env = engineEnvironment({"KELVORA_FAKE_MODULES=obs-nvenc=crash"});
  spawn.unsetEnv = testing_world::TestWorld::variablesToUnset();
  spawn.executable = install->executable();
  engine = EngineProcess::start(spawn);
  ASSERT_TRUE(engine);
  // 49407 is 192 * 256 + 255, and only the low byte, 255, reaches the parent.
  EXPECT_EQ(engine->waitExit(), 255) << "49407 seen through an 8-bit exit status";
  EXPECT_FALSE(engine->nextLine(1s)) << "a crash writes no event";

  std::filesystem::path log;
  // With no event there is no log_file to read, so the path comes from the folder. Directory order
  // is unspecified, so this relies on the run's log being the only entry.
  for (const auto& e : std::filesystem::directory_iterator(logsDir())) log = e.path();
  const std::string text = testing_support::readFile(log);
  ASSERT_FALSE(text.empty());
  // Drops the final newline so that rfind finds the one before the last line: "a\nb\n" becomes
  // "a\nb" and then "b". With a single line rfind gives npos, and npos + 1 wraps to 0, which keeps
  // the whole text. The check for empty text above keeps size() - 1 from wrapping.
  std::string last = text.substr(0, text.size() - 1);
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_TRUE(std::regex_match(
      last, std::regex(R"(\d\d:\d\d:\d\d\.\d{3} \[CRASH\] kelvora-fake-module: crash requested in slot 'obs-nvenc')")))
      << last;
}

}  // namespace
}  // namespace e2e
