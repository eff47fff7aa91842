// The conversion of frames to NV12: on a software renderer (this machine's llvmpipe) the engine
// converts on the CPU, straight from the captured image, and both paths give the colours of
// Rec. 709 in partial range, the pointer where it is, the monitor asked for and the output size.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>

#include "e2e/colour_bars.h"
#include "e2e/recording_fixture.h"
#include "world/screen_probe.h"

namespace e2e {
namespace {

// Names each case of a table after its `name`.
template <typename Case>
std::string caseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// A desktop of two monitors, the second at an offset: colour bars on it, dark grey elsewhere.
struct MonitorLayout {
  const char* name;
  FrameSize desktop;
  int x, y;  // the second monitor's place; it is 1280x720, the first 1920x1080 at 0,0
};
constexpr FrameSize kSecondMonitor = {1280, 720};
MonitorLayout currentLayout;
Rgb barsOnTheSecondMonitor(int x, int y, FrameSize) {
  const MonitorLayout& m = currentLayout;
  if (x < m.x || y < m.y || x >= m.x + kSecondMonitor.width || y >= m.y + kSecondMonitor.height)
    return {40, 40, 40};
  static const Rgb bars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                             {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
  return bars[(x - m.x) * 8 / kSecondMonitor.width];
}

class VideoConversionTest : public RecordingTest {
 protected:
  void SetUp() override {
    if (!libobsHasHardwareModules()) GTEST_SKIP() << "libobs 30 cannot convert on the CPU";
  }

  // Records about three seconds of what is configured; the file.
  std::string recordAFewSeconds() {
    const std::string file = startRecording(startCommand()).value("file", "");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine->waitFor("stats", 10s));
    EXPECT_EQ(stopRecording()["reason"], "ok");
    quitCleanly();
    return file;
  }

  // Records the default monitor with the conversion that `setting` (KELVORA_VIDEO_CONVERSION)
  // forces; the file.
  std::string recordWith(const std::string& setting) {
    launchConfigured({"KELVORA_VIDEO_CONVERSION=" + setting});
    const std::string file = recordAFewSeconds();
    const std::string log = logText();
    EXPECT_TRUE(hasLine(log, ".*\\[info\\] video: converting frames to NV12 on the " +
                                 std::string(setting == "gpu" ? "GPU" : "CPU") +
                                 ", as KELVORA_VIDEO_CONVERSION says.*"));
    // On the CPU the captured image goes straight to the conversion; nothing is rendered.
    EXPECT_EQ(hasLine(log, R"(.*\[info\] Converting 1920x1080 source frames to 1920x1080 on the )"
                           R"(CPU without rendering them)"),
              setting == "cpu")
        << log;
    return file;
  }

  std::unique_ptr<testing_world::ScreenProbe> probe() {
    std::string error;
    auto p = testing_world::ScreenProbe::open(world->display(), &error);
    EXPECT_TRUE(p) << error;
    return p;
  }
};

TEST_F(VideoConversionTest, BothPathsRecordTheColoursOfRec709PartialRange) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  auto bars = showColourBars(world->xvfb().environment());
  ASSERT_TRUE(bars);
  expectRec709Bars({{"CPU", recordedBarColours(recordWith("cpu"))},
                    {"GPU", recordedBarColours(recordWith("gpu"))}});
}

class PointerTest : public VideoConversionTest, public testing::WithParamInterface<PointerPlace> {};

TEST_P(PointerTest, BothPathsDrawItWhereItIs) {
  const PointerPlace& p = GetParam();
  ASSERT_NO_FATAL_FAILURE(startServices());
  auto flat = showStill(world->xvfb().environment(), {}, flatGrey);
  ASSERT_TRUE(flat);
  ASSERT_TRUE(probe()->warpPointer(p.x, p.y));

  std::map<std::string, RecordedFrame> frames;
  for (const std::string path : {"cpu", "gpu"}) {
    SCOPED_TRACE(path);
    auto frame = recordedFrame(recordWith(path), {});
    ASSERT_TRUE(frame);
    frames.emplace(path, *frame);
    expectPointerAt(*frame, {}, p, path);
  }
  // The same pointer on both paths, pixel for pixel give or take the encoder.
  EXPECT_LT(pointerDifference(frames.at("cpu"), frames.at("gpu"), {}, p), 4);
}

INSTANTIATE_TEST_SUITE_P(Places, PointerTest,
                         testing::Values(PointerPlace{"InTheMiddle", 700, 500, 30},
                                         PointerPlace{"AtTheTopLeftCorner", 1, 1, 10},
                                         PointerPlace{"AtTheBottomRightCorner", 1918, 1078, 10}),
                         caseName<PointerPlace>);

void PrintTo(const MonitorLayout& m, std::ostream* os) { *os << m.name; }

class MonitorAtAnOffsetTest : public VideoConversionTest,
                              public testing::WithParamInterface<MonitorLayout> {};

TEST_P(MonitorAtAnOffsetTest, IsRecordedWithThePointerOnIt) {
  currentLayout = GetParam();
  const MonitorLayout& m = currentLayout;
  testing_world::TestWorld::Options options;
  options.display = testing_world::Xvfb::Options::singleScreen(m.desktop.width, m.desktop.height);
  ASSERT_NO_FATAL_FAILURE(startServices(options));
  ASSERT_TRUE(probe()->addMonitor("FIRST", 0, 0, 1920, 1080));
  ASSERT_TRUE(probe()->addMonitor("SECOND", m.x, m.y, kSecondMonitor.width, kSecondMonitor.height));
  auto desktop = showStill(world->xvfb().environment(), m.desktop, barsOnTheSecondMonitor);
  ASSERT_TRUE(desktop);
  ASSERT_TRUE(probe()->warpPointer(m.x + 640, m.y + 600));

  // libobs's X capture copies a RandR monitor's name out of the X reply with strndup, which
  // needs no terminating NUL, and the name has none; AddressSanitizer's strict string checks
  // measure strndup's argument as a NUL-terminated string and report the reply's end. Without
  // AddressSanitizer the setting is read by nobody.
  std::vector<std::string> environment = sessionEnvironment();
  const char* asanOptions = std::getenv("ASAN_OPTIONS");
  environment.push_back(std::string("ASAN_OPTIONS=") + (asanOptions ? asanOptions : "") +
                        ":strict_string_checks=0");
  ASSERT_NO_FATAL_FAILURE(launchReady(environment));
  Json devices = request({{"cmd", "list_devices"}});
  const std::string place = "1280x720 @ " + std::to_string(m.x) + "," + std::to_string(m.y);
  std::string second;
  for (const Json& monitor : devices["monitors"])
    if (monitor["name"].get<std::string>().find(place) != std::string::npos) second = monitor["id"];
  ASSERT_FALSE(second.empty()) << devices.dump();
  Json configured = request({{"cmd", "configure"}, {"monitor_id", second}});
  EXPECT_EQ(configured["base_width"], kSecondMonitor.width) << configured.dump();
  EXPECT_EQ(configured["base_height"], kSecondMonitor.height);
  EXPECT_EQ(configured["screen_ok"], true);

  const std::string file = recordAFewSeconds();
  EXPECT_TRUE(hasLine(logText(), R"(.*\[info\] Converting 1280x720 source frames to 1280x720 on )"
                                 R"(the CPU without rendering them)"));
  expectRec709Bars({{"CPU", recordedBarColours(file, kSecondMonitor)}});
  auto frame = recordedFrame(file, kSecondMonitor);
  ASSERT_TRUE(frame);
  // The pointer, below the bars' samples: dark and light pixels where it is on the monitor.
  double darkest = 255, lightest = 0;
  for (int y = 600; y < 616; ++y)
    for (int x = 640; x < 656; ++x) {
      darkest = std::min(darkest, frame->luma(x, y));
      lightest = std::max(lightest, frame->luma(x, y));
    }
  EXPECT_GT(lightest - darkest, 100) << "no pointer at 640,600 of the monitor";
}

INSTANTIATE_TEST_SUITE_P(Layouts, MonitorAtAnOffsetTest,
                         testing::Values(MonitorLayout{"RightOfTheFirst", {3200, 1080}, 1920, 0},
                                         MonitorLayout{"BelowTheFirst", {1920, 1800}, 320, 1080}),
                         caseName<MonitorLayout>);

// A monitor whose image is not the output's size is scaled in the pass that converts it:
// larger ones with libobs's bicubic filter, an odd size (one pixel more than the even output)
// through swscale.
struct ScaledMonitor {
  const char* name;
  FrameSize monitor, output;
};

void PrintTo(const ScaledMonitor& m, std::ostream* os) { *os << m.name; }

class ScaledMonitorTest : public VideoConversionTest,
                          public testing::WithParamInterface<ScaledMonitor> {};

TEST_P(ScaledMonitorTest, IsScaledAsItIsConverted) {
  const ScaledMonitor& c = GetParam();
  testing_world::TestWorld::Options options;
  options.display = testing_world::Xvfb::Options::singleScreen(c.monitor.width, c.monitor.height);
  ASSERT_NO_FATAL_FAILURE(startServices(options));
  auto bars = showColourBars(world->xvfb().environment(), c.monitor);
  ASSERT_TRUE(bars);
  ASSERT_NO_FATAL_FAILURE(launchConfigured());
  const std::string file = recordAFewSeconds();
  auto text = [](FrameSize s) { return std::to_string(s.width) + "x" + std::to_string(s.height); };
  const std::string log = logText();
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] video: base )" + text(c.monitor) + ", output " +
                               text(c.output) + " @ 30 fps"));
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] Converting )" + text(c.monitor) + " source frames to " +
                               text(c.output) + " on the CPU without rendering them"))
      << log;
  expectRec709Bars({{"CPU", recordedBarColours(file, c.output)}});
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, ScaledMonitorTest,
    testing::Values(ScaledMonitor{"FourKAt1440p", {3840, 2160}, {2560, 1440}},
                    ScaledMonitor{"Wide2560x1600At2304x1440", {2560, 1600}, {2304, 1440}},
                    ScaledMonitor{"Odd1365x767At1364x766", {1365, 767}, {1364, 766}},
                    // libobs gives the output a width of a multiple of 4.
                    ScaledMonitor{"Laptop1366x768At1364x768", {1366, 768}, {1364, 768}}),
    caseName<ScaledMonitor>);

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
