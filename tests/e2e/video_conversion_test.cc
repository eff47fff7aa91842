// The conversion of rendered frames to NV12: on a software renderer (this machine's llvmpipe)
// the engine converts on the CPU, and both paths give the colours of Rec. 709 in partial range.
#include <array>
#include <cmath>
#include <fstream>

#include "e2e/recording_fixture.h"
#include "support/subprocess.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using testing_support::Subprocess;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// 75 % colour bars, as on a test card: white, yellow, cyan, green, magenta, red, blue, black.
struct Rgb {
  int r, g, b;
};
constexpr std::array<Rgb, 8> kBars = {{{191, 191, 191},
                                       {191, 191, 0},
                                       {0, 191, 191},
                                       {0, 191, 0},
                                       {191, 0, 191},
                                       {191, 0, 0},
                                       {0, 0, 191},
                                       {0, 0, 0}}};
constexpr int kBarWidth = kWidth / 8;
// Above the pointer, which the capture draws in the middle of the screen.
constexpr int kSampleY = kHeight / 4;

struct Yuv {
  double y, u, v;
};

// What Rec. 709 in partial range makes of a colour.
Yuv rec709Partial(const Rgb& c) {
  const double luma = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  return {16 + 219 * luma / 255, 128 + 224 * (c.b - luma) / (255 * 1.8556),
          128 + 224 * (c.r - luma) / (255 * 1.5748)};
}

class VideoConversionTest : public RecordingTest {
 protected:
  void SetUp() override {
    if (!libobsHasHardwareModules()) GTEST_SKIP() << "libobs 30 cannot convert on the CPU";
  }

  // The bars on the whole screen, shown by the moving-pattern tool from one raw frame.
  void showBars() {
    Subprocess::Options spawn;
    spawn.argv = {KELVORA_MOVING_PATTERN, "--stdin",
                  std::to_string(kWidth) + "x" + std::to_string(kHeight)};
    spawn.env = world->xvfb().environment();
    spawn.pipeStdin = true;
    spawn.quiet = true;
    std::string error;
    pattern = Subprocess::start(spawn, &error);
    ASSERT_NE(pattern, nullptr) << error;
    std::string frame(size_t(kWidth) * kHeight * 4, '\0');
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const Rgb& c = kBars[size_t(x / kBarWidth)];
        char* px = &frame[(size_t(y) * kWidth + x) * 4];
        px[0] = char(c.b), px[1] = char(c.g), px[2] = char(c.r), px[3] = char(255);
      }
    // The tool waits for the next frame and leaves this one on the screen meanwhile.
    ASSERT_TRUE(pattern->write(frame));
    std::this_thread::sleep_for(1s);
  }

  // Records a few seconds with the conversion that `setting` (KELVORA_VIDEO_CONVERSION) forces
  // and gives the colour of each bar in a frame of the file, averaged over a 16x16 block.
  std::vector<Yuv> recordBars(const std::string& setting) {
    launchConfigured({"KELVORA_VIDEO_CONVERSION=" + setting});
    const std::string file = startRecording(startCommand()).value("file", "");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine->waitFor("stats", 10s));
    EXPECT_EQ(stopRecording()["reason"], "ok");
    quitCleanly();
    EXPECT_TRUE(hasLine(logText(), ".*\\[info\\] video: converting frames to NV12 on the " +
                                       std::string(setting == "gpu" ? "GPU" : "CPU") +
                                       ", as KELVORA_VIDEO_CONVERSION says.*"));

    const fs::path raw = world->tempDir() / (setting + ".yuv");
    std::string out;
    EXPECT_EQ(testing_support::runCommand({"ffmpeg", "-v", "error", "-y", "-ss", "1.5", "-i", file,
                                           "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                                           "yuv420p", raw.string()},
                                          &out),
              0)
        << out;
    std::ifstream in(raw, std::ios::binary);
    const std::string planes((std::istreambuf_iterator<char>(in)), {});
    const size_t lumaSize = size_t(kWidth) * kHeight;
    if (planes.size() != lumaSize * 3 / 2) {
      ADD_FAILURE() << file << " gave " << planes.size() << " bytes of yuv420p";
      return {};
    }
    auto at = [&](size_t offset) { return double(static_cast<unsigned char>(planes[offset])); };
    std::vector<Yuv> bars;
    for (int bar = 0; bar < 8; ++bar) {
      Yuv sum{0, 0, 0};
      const int x0 = bar * kBarWidth + kBarWidth / 2 - 8;
      for (int dy = 0; dy < 16; ++dy)
        for (int dx = 0; dx < 16; ++dx) {
          const size_t x = size_t(x0 + dx), y = size_t(kSampleY + dy);
          const size_t chroma = (y / 2) * (kWidth / 2) + x / 2;
          sum.y += at(y * kWidth + x);
          sum.u += at(lumaSize + chroma);
          sum.v += at(lumaSize + lumaSize / 4 + chroma);
        }
      bars.push_back({sum.y / 256, sum.u / 256, sum.v / 256});
    }
    return bars;
  }

  std::unique_ptr<Subprocess> pattern;
};

TEST_F(VideoConversionTest, BothPathsRecordTheColoursOfRec709PartialRange) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  ASSERT_NO_FATAL_FAILURE(showBars());
  const std::vector<Yuv> cpu = recordBars("cpu");
  const std::vector<Yuv> gpu = recordBars("gpu");
  ASSERT_EQ(cpu.size(), kBars.size());
  ASSERT_EQ(gpu.size(), kBars.size());
  // Encoding flat bars costs a step or two; a wrong matrix, range or channel order costs tens.
  for (size_t bar = 0; bar < kBars.size(); ++bar) {
    const Yuv want = rec709Partial(kBars[bar]);
    for (const auto& [path, got] : {std::pair{"CPU", cpu[bar]}, std::pair{"GPU", gpu[bar]}}) {
      EXPECT_NEAR(got.y, want.y, 3) << path << " path, bar " << bar;
      EXPECT_NEAR(got.u, want.u, 3) << path << " path, bar " << bar;
      EXPECT_NEAR(got.v, want.v, 3) << path << " path, bar " << bar;
    }
    EXPECT_NEAR(cpu[bar].y, gpu[bar].y, 2) << "bar " << bar;
    EXPECT_NEAR(cpu[bar].u, gpu[bar].u, 2) << "bar " << bar;
    EXPECT_NEAR(cpu[bar].v, gpu[bar].v, 2) << "bar " << bar;
  }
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
