// The fake module loaded into real libobs 29, slot by slot, as the engine loads its modules.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "fake_module_config.h"
#include "fake_module_harness.h"

#if defined(__SANITIZE_ADDRESS__)
#define KELVORA_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVORA_LEAK_CHECK 1
#endif
#endif
#if KELVORA_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace kelvora_fakes {
namespace {

using namespace std::chrono_literals;
using namespace harness;

// How long a test watches for a "stop" that must not come.
constexpr auto kQuietPeriod = 2s;
// Generous bound for a "stop" that must come; only a broken fake or libobs waits this long.
constexpr auto kStopBound = 20s;

// Tests that run against this process's libobs.
class FakeModuleObsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(startObs(&error)) << error;
  }

  FakeInstallation install_;
};

using FakeModuleLoading = FakeModuleObsTest;
using FakeEncoder = FakeModuleObsTest;
using FakeOutput = FakeModuleObsTest;

TEST_F(FakeModuleLoading, InitFailsMakesInitModuleFailAndRegistersNothing) {
  const size_t encoders = encoderTypeCount(), outputs = outputTypeCount();
  auto result = loadFakeSlot(install_, "obs-outputs", "obs-outputs=init_fails");
  EXPECT_EQ(result.openCode, MODULE_SUCCESS);
  EXPECT_FALSE(result.initialised);
  EXPECT_EQ(encoderTypeCount(), encoders);
  EXPECT_EQ(outputTypeCount(), outputs);
}

TEST_F(FakeModuleLoading, EmptyOrAbsentSlotLoadsAndRegistersNothing) {
  const size_t encoders = encoderTypeCount(), outputs = outputTypeCount();
  const struct {
    const char* slot;
    const char* config;
  } cases[] = {
      {"obs-x264", "obs-x264=empty"},
      {"obs-nvenc", "obs-x264=encoder:kelvora_fake_elsewhere:uncreatable"},  // no entry
      {"obs-qsv11", ""},                                                      // unset
  };
  for (const auto& c : cases) {
    auto result = loadFakeSlot(install_, c.slot, c.config);
    EXPECT_EQ(result.openCode, MODULE_SUCCESS) << c.config;
    EXPECT_TRUE(result.initialised) << c.config;
  }
  EXPECT_EQ(encoderTypeCount(), encoders);
  EXPECT_EQ(outputTypeCount(), outputs);
  EXPECT_FALSE(encoderTypeListed("kelvora_fake_elsewhere"));
}

TEST_F(FakeModuleLoading, SymlinkAndCopyEachActForTheirOwnSlot) {
  const std::string config =
      "obs-nvenc=encoder:kelvora_fake_via_symlink:uncreatable;"
      "obs-qsv11=encoder:kelvora_fake_via_copy:refuses_start";
  auto symlinked = loadFakeSlot(install_, "obs-nvenc", config);
  ASSERT_TRUE(symlinked.initialised);
  auto copied = loadFakeSlot(install_, "obs-qsv11", config, /*copy=*/true);
  ASSERT_TRUE(copied.initialised);
  EXPECT_TRUE(encoderTypeListed("kelvora_fake_via_symlink"));
  EXPECT_TRUE(encoderTypeListed("kelvora_fake_via_copy"));
}

// A broken set-up must not pass for some behaviour: the load ends the process with a message.
TEST_F(FakeModuleLoading, BadSetUpEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(loadFakeSlot(install_, "obs-nvenc", "obs-nvenc=encoder:kelvora_fake_x:fast"),
               "kelvora-fake-module: slot 'obs-nvenc': bad KELVORA_FAKE_MODULES");
  // obs_x264 comes from the real obs-x264 this process loaded.
  EXPECT_DEATH(loadFakeSlot(install_, "obs-nvenc", "obs-nvenc=encoder:obs_x264:uncreatable"),
               "encoder id 'obs_x264' is already registered");
}

TEST_F(FakeEncoder, UncreatableIsListedButCannotBeCreated) {
  auto result = loadFakeSlot(install_, "obs-nvenc",
                             "obs-nvenc=encoder:obs_nvenc_h264_tex:uncreatable,"
                             "encoder:h264_texture_amf:refuses_start");
  ASSERT_TRUE(result.initialised);

  for (const char* id : {"obs_nvenc_h264_tex", "h264_texture_amf"}) {
    EXPECT_TRUE(encoderTypeListed(id)) << id;
    EXPECT_STREQ(obs_get_encoder_codec(id), "h264") << id;
  }
  EXPECT_EQ(obs_video_encoder_create("obs_nvenc_h264_tex", "fake test", nullptr, nullptr), nullptr);

  obs_encoder_t* creatable = obs_video_encoder_create("h264_texture_amf", "fake test", nullptr, nullptr);
  EXPECT_NE(creatable, nullptr);
  obs_encoder_release(creatable);

  // libobs 29 even creates encoders of ids nobody registered; only a type mismatch gives NULL.
  obs_encoder_t* unknown =
      obs_video_encoder_create("kelvora_fake_never_registered", "fake test", nullptr, nullptr);
  EXPECT_NE(unknown, nullptr);
  obs_encoder_release(unknown);
}

TEST_F(FakeEncoder, RefusesStartFailsOutputStartWithItsError) {
  ASSERT_TRUE(loadFakeSlot(install_, "obs-qsv11", "obs-qsv11=encoder:obs_qsv11_v2:refuses_start")
                  .initialised);
  auto recording = makeRecording("ffmpeg_muxer", "obs_qsv11_v2", install_.root() / "refused.mkv");
  ASSERT_NE(recording.video, nullptr);
  ASSERT_NE(recording.output, nullptr);

  EXPECT_FALSE(obs_output_start(recording.output));
  EXPECT_FALSE(obs_output_active(recording.output));
  const char* lastError = obs_output_get_last_error(recording.output);
  std::cout << "last error of the refused start: "
            << (lastError ? "\"" + std::string(lastError) + "\"" : std::string("NULL")) << "\n";
  EXPECT_STREQ(lastError, kRefusedStartError);

  releaseRecording(recording);
}

TEST_F(FakeOutput, IgnoresStopNeverSignalsStopYetReleases) {
  ASSERT_TRUE(loadFakeSlot(install_, "obs-qsv11", "obs-qsv11=output:mp4_output:ignores_stop")
                  .initialised);
  EXPECT_TRUE(outputTypeListed("mp4_output"));
  EXPECT_EQ(obs_get_output_flags("mp4_output"),
            uint32_t(OBS_OUTPUT_AV | OBS_OUTPUT_ENCODED | OBS_OUTPUT_MULTI_TRACK));

  auto recording = makeRecording("mp4_output", "obs_x264", install_.root() / "stubborn.mp4");
  ASSERT_NE(recording.output, nullptr);
  StopWatcher watcher(recording.output);
  ASSERT_TRUE(obs_output_start(recording.output)) << obs_output_get_last_error(recording.output);
  EXPECT_TRUE(obs_output_active(recording.output));

  obs_output_stop(recording.output);
  EXPECT_FALSE(watcher.waitForStops(1, kQuietPeriod)) << "graceful stop was honoured";
  obs_output_force_stop(recording.output);
  EXPECT_FALSE(watcher.waitForStops(1, kQuietPeriod)) << "forced stop was honoured";
  EXPECT_TRUE(obs_output_active(recording.output));

  // Destruction still ends it, raising "stop" (code 0) from inside the release.
  obs_output_release(recording.output);
  recording.output = nullptr;
  watcher.outputDestroyed();
  EXPECT_EQ(watcher.stops(), 1);
  EXPECT_EQ(watcher.lastCode(), OBS_OUTPUT_SUCCESS);
  releaseRecording(recording);
}

TEST_F(FakeOutput, IgnoresGracefulStopEndsOnForcedStop) {
  ASSERT_TRUE(loadFakeSlot(install_, "obs-nvenc",
                           "obs-nvenc=output:kelvora_fake_graceful_output:ignores_graceful_stop")
                  .initialised);
  auto recording =
      makeRecording("kelvora_fake_graceful_output", "obs_x264", install_.root() / "graceful.mp4");
  ASSERT_NE(recording.output, nullptr);
  StopWatcher watcher(recording.output);
  ASSERT_TRUE(obs_output_start(recording.output)) << obs_output_get_last_error(recording.output);

  obs_output_stop(recording.output);
  EXPECT_FALSE(watcher.waitForStops(1, kQuietPeriod)) << "graceful stop was honoured";
  EXPECT_TRUE(obs_output_active(recording.output));

  obs_output_force_stop(recording.output);
  ASSERT_TRUE(watcher.waitForStops(1, kStopBound));
  EXPECT_EQ(watcher.lastCode(), OBS_OUTPUT_SUCCESS);
  // Already inactive when the forced stop returns, so the release below stops nothing again.
  EXPECT_FALSE(obs_output_active(recording.output));

  releaseRecording(recording);
  watcher.outputDestroyed();
  EXPECT_EQ(watcher.stops(), 1);
}

// Nothing to assert here: obs_shutdown at the end of this process must destroy the output that
// was never released, without hanging or crashing.
TEST_F(FakeOutput, IgnoresStopLeftRunningForShutdown) {
  ASSERT_TRUE(loadFakeSlot(install_, "obs-qsv11",
                           "obs-qsv11=output:kelvora_fake_leaked_output:ignores_stop")
                  .initialised);
#if KELVORA_LEAK_CHECK
  // obs_shutdown destroys what is left to it but not the reference counts of those objects, so
  // the leak check at exit is told that this recording is left over on purpose.
  __lsan::ScopedDisabler leftOnPurpose;
#endif
  auto recording =
      makeRecording("kelvora_fake_leaked_output", "obs_x264", install_.root() / "leaked.mp4");
  ASSERT_NE(recording.output, nullptr);
  ASSERT_TRUE(obs_output_start(recording.output));
  obs_output_stop(recording.output);
  obs_output_force_stop(recording.output);
  EXPECT_TRUE(obs_output_active(recording.output));
}

}  // namespace
}  // namespace kelvora_fakes

// Shuts libobs down after the last test so that a hang or crash in obs_shutdown fails the run.
class ObsShutdown : public ::testing::Environment {
 public:
  void TearDown() override { kelvora_fakes::harness::stopObs(); }
};

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new ObsShutdown);
  return RUN_ALL_TESTS();
}
