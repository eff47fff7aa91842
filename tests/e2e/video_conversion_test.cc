// The conversion of rendered frames to NV12: on a software renderer (this machine's llvmpipe)
// the engine converts on the CPU, and both paths give the colours of Rec. 709 in partial range.
#include "e2e/colour_bars.h"
#include "e2e/recording_fixture.h"

namespace e2e {
namespace {

class VideoConversionTest : public RecordingTest {
 protected:
  void SetUp() override {
    if (!libobsHasHardwareModules()) GTEST_SKIP() << "libobs 30 cannot convert on the CPU";
  }

  // Records a few seconds with the conversion that `setting` (KELVORA_VIDEO_CONVERSION) forces;
  // the colours of the bars in the file.
  std::vector<Yuv> recordBars(const std::string& setting) {
    launchConfigured({"KELVORA_VIDEO_CONVERSION=" + setting});
    const std::string file = startRecording(startCommand()).value("file", "");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine->waitFor("stats", 10s));
    EXPECT_EQ(stopRecording()["reason"], "ok");
    quitCleanly();
    EXPECT_TRUE(hasLine(logText(), ".*\\[info\\] video: converting frames to NV12 on the " +
                                       std::string(setting == "gpu" ? "GPU" : "CPU") +
                                       ", as KELVORA_VIDEO_CONVERSION says.*"));
    return recordedBarColours(file);
  }
};

TEST_F(VideoConversionTest, BothPathsRecordTheColoursOfRec709PartialRange) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  auto bars = showColourBars(world->xvfb().environment());
  ASSERT_TRUE(bars);
  expectRec709Bars({{"CPU", recordBars("cpu")}, {"GPU", recordBars("gpu")}});
}

TEST_F(VideoConversionTest, ASoftwareRendererConvertsOnTheCpu) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  ASSERT_NO_FATAL_FAILURE(launchReady());
  quitCleanly();
  const std::string log = logText();
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] video: converting frames to NV12 on the CPU: the )"
                           R"(renderer, llvmpipe .*, runs on the CPU too)"))
      << log;
  EXPECT_EQ(countLines(log, R"(.*\[info\] video: converting frames to NV12 .*)"), 1);
  EXPECT_EQ(countLines(log, R"(.*\[info\] video: base .*)"), 1) << "one reset as seen from outside";
}

}  // namespace
}  // namespace e2e
