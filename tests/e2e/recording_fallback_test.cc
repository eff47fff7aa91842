// Falling back from encoders that fail, with fake hardware encoders this machine lacks.
#include "e2e/media_probe.h"
#include "e2e/recording_fixture.h"

namespace e2e {
namespace {

class FallbackTest : public RecordingTest {
 protected:
  // An installation whose `slots` hold the fake module, configured by `behaviour`.
  void launchWithFakes(const std::vector<std::string>& slots, const std::string& behaviour) {
    ASSERT_NO_FATAL_FAILURE(startServices());
    install = std::make_unique<Installation>(world->tempDir() / "install");
    for (const std::string& slot : slots) install->putModule(slot, KELVORA_FAKE_MODULE_PATH);
    ASSERT_NO_FATAL_FAILURE(
        launchConfigured({"KELVORA_FAKE_MODULES=" + behaviour}, install->executable()));
  }

  std::unique_ptr<Installation> install;
};

// NVENC cannot be created, AMF refuses to start; x264 is real.
const char* kTwoBrokenTiers =
    "obs-nvenc=encoder:obs_nvenc_h264_tex:uncreatable;"
    "obs-qsv11=encoder:h264_texture_amf:refuses_start";

TEST_F(FallbackTest, BrokenHardwareTiersFallBackToTheNextThatStarts) {
  ASSERT_NO_FATAL_FAILURE(launchWithFakes({"obs-nvenc", "obs-qsv11"}, kTwoBrokenTiers));
  ASSERT_EQ(ready["encoders"].size(), 3u);

  Json started = startRecording(startCommand());
  EXPECT_EQ(started["encoder"], "obs_x264");
  EXPECT_EQ(started["encoder_label"], "x264 (CPU)");
  EXPECT_EQ(started["hardware"], false);
  EXPECT_EQ(started["fallback"], true);
  ASSERT_TRUE(engine->waitFor("stats", 10s));
  EXPECT_EQ(stopRecording()["reason"], "ok");

  // Naming an encoder that is not available changes nothing.
  Json unknown = startCommand();
  unknown["encoder"] = "no_such_encoder";
  EXPECT_EQ(startRecording(unknown)["fallback"], true);
  EXPECT_EQ(stopRecording()["reason"], "ok");

  // Naming the last tier tries it first: no fallback.
  Json preferred = startCommand();
  preferred["encoder"] = "obs_x264";
  Json direct = startRecording(preferred);
  EXPECT_EQ(direct["encoder"], "obs_x264");
  EXPECT_EQ(direct["fallback"], false);
  EXPECT_EQ(stopRecording()["reason"], "ok");
  quitCleanly();

  const std::string log = logText();
  EXPECT_EQ(countLines(log, R"(.*\[warn\] encoder obs_nvenc_h264_tex failed to start: cannot create encoder)"), 2);
  EXPECT_EQ(countLines(log, R"(.*\[warn\] encoder h264_texture_amf failed to start: fake encoder: no hardware)"), 2);
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] libobs allocations left after shutdown: 0)"));
  EXPECT_TRUE(probeStreams(direct.value("file", "")).is_array());
}

TEST_F(FallbackTest, WhenEveryEncoderFailsTheErrorNamesEachAttempt) {
  ASSERT_NO_FATAL_FAILURE(launchWithFakes(
      {"obs-nvenc", "obs-qsv11", "obs-x264"},
      std::string(kTwoBrokenTiers) + ";obs-x264=encoder:obs_x264:refuses_start"));
  const Json failed = {{"event", "error"},
                       {"code", "start_failed"},
                       {"message",
                        "obs_nvenc_h264_tex: cannot create encoder; "
                        "h264_texture_amf: fake encoder: no hardware; "
                        "obs_x264: fake encoder: no hardware; "}};
  EXPECT_EQ(request(startCommand(), 60s), failed);
  EXPECT_EQ(request({{"cmd", "ping"}}), Json({{"event", "pong"}}));
  // Nothing is left behind: the next start goes through every step again.
  EXPECT_EQ(request(startCommand(), 60s), failed);
  EXPECT_EQ(service->requests().size(), 2u);
  quitCleanly();
  EXPECT_TRUE(hasLine(logText(), R"(.*\[info\] libobs allocations left after shutdown: 0)"));
}

#ifdef KELVORA_FAKE_NVIDIA_DRIVER_PATH
// The real obs-nvenc and its real obs-nvenc-test, with a fake NVIDIA driver that passes the
// check and then cannot encode: NVENC is offered first, fails, and x264 records.
TEST_F(FallbackTest, ARealNvencModuleThatCannotEncodeFallsBackToX264) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  const std::filesystem::path driver = world->tempDir() / "fake-nvidia-driver";
  std::filesystem::create_directories(driver);
  for (const char* name : {"libnvidia-encode.so.1", "libcuda.so.1", "libnvidia-ml.so.1"})
    std::filesystem::create_symlink(KELVORA_FAKE_NVIDIA_DRIVER_PATH, driver / name);
  ASSERT_NO_FATAL_FAILURE(launchConfigured({"LD_LIBRARY_PATH=" + driver.string()}));
  EXPECT_EQ(ready["encoders"], Json::parse(R"J([
    {"id":"obs_nvenc_h264_tex","label":"NVIDIA NVENC H.264","hardware":true},
    {"id":"obs_x264","label":"x264 (CPU)","hardware":false}])J"));

  Json started = startRecording(startCommand());
  EXPECT_EQ(started["encoder"], "obs_x264");
  EXPECT_EQ(started["hardware"], false);
  EXPECT_EQ(started["fallback"], true);
  ASSERT_TRUE(engine->waitFor("stats", 10s));
  Json stopped = stopRecording();
  EXPECT_EQ(stopped["reason"], "ok");
  quitCleanly();

  const std::string log = logText();
  // obs-nvenc ran its check program against the driver and registered its encoders.
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] \[obs-nvenc\] NVENC version: .* CUDA driver version: 12\.40.*)"));
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] video encoders available: 2, preferred: obs_nvenc_h264_tex)"));
  // The texture encoder found no OpenGL interop and handed over to the non-texture one, which
  // the driver refused; the engine names the encoder and the driver's reason.
  EXPECT_TRUE(hasLine(log, R"(.*\[warn\] encoder obs_nvenc_h264_tex failed to start: NVENC Error: Unsupported device\..*)"))
      << log;
  Json streams = probeStreams(stopped.value("file", ""));
  ASSERT_TRUE(streams.is_array());
  EXPECT_EQ(streams.size(), 4u);
}
#endif

}  // namespace
}  // namespace e2e
