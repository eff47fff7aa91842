#include "e2e/colour_bars.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

namespace e2e {

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kBarWidth = kWidth / 8;
// Above the pointer, which a capture draws in the middle of the screen.
constexpr int kSampleY = kHeight / 4;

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

// What Rec. 709 in partial range makes of a colour.
Yuv rec709Partial(const Rgb& c) {
  const double luma = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  return {16 + 219 * luma / 255, 128 + 224 * (c.b - luma) / (255 * 1.8556),
          128 + 224 * (c.r - luma) / (255 * 1.5748)};
}

}  // namespace

std::unique_ptr<testing_support::Subprocess> showColourBars(const std::vector<std::string>& env) {
  testing_support::Subprocess::Options spawn;
  spawn.argv = {KELVORA_MOVING_PATTERN, "--stdin",
                std::to_string(kWidth) + "x" + std::to_string(kHeight)};
  spawn.env = env;
  spawn.pipeStdin = true;
  spawn.quiet = true;
  std::string error;
  auto pattern = testing_support::Subprocess::start(spawn, &error);
  if (!pattern) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  std::string frame(size_t(kWidth) * kHeight * 4, '\0');
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const Rgb& c = kBars[size_t(x / kBarWidth)];
      char* px = &frame[(size_t(y) * kWidth + x) * 4];
      px[0] = char(c.b), px[1] = char(c.g), px[2] = char(c.r), px[3] = char(255);
    }
  // The tool waits for the next frame and leaves this one on the screen meanwhile.
  EXPECT_TRUE(pattern->write(frame));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return pattern;
}

std::vector<Yuv> recordedBarColours(const std::filesystem::path& file, double seconds) {
  const std::filesystem::path raw = file.string() + ".yuv";
  std::string out;
  const int status = testing_support::runCommand(
      {"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(seconds), "-i", file.string(),
       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", raw.string()},
      &out);
  EXPECT_EQ(status, 0) << out;
  std::ifstream in(raw, std::ios::binary);
  const std::string planes((std::istreambuf_iterator<char>(in)), {});
  const size_t lumaSize = size_t(kWidth) * kHeight;
  if (planes.size() != lumaSize * 3 / 2) {
    ADD_FAILURE() << file << " gave " << planes.size() << " bytes of 1920x1080 yuv420p";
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

void expectRec709Bars(const std::map<std::string, std::vector<Yuv>>& paths) {
  // Encoding flat bars costs a step or two; a wrong matrix, range or channel order costs tens.
  const std::vector<Yuv>* first = nullptr;
  for (const auto& [path, bars] : paths) {
    ASSERT_EQ(bars.size(), kBars.size()) << path;
    for (size_t bar = 0; bar < kBars.size(); ++bar) {
      const Yuv want = rec709Partial(kBars[bar]);
      EXPECT_NEAR(bars[bar].y, want.y, 3) << path << " path, bar " << bar;
      EXPECT_NEAR(bars[bar].u, want.u, 3) << path << " path, bar " << bar;
      EXPECT_NEAR(bars[bar].v, want.v, 3) << path << " path, bar " << bar;
      if (!first) continue;
      EXPECT_NEAR(bars[bar].y, (*first)[bar].y, 2) << path << " against the first, bar " << bar;
      EXPECT_NEAR(bars[bar].u, (*first)[bar].u, 2) << path << " against the first, bar " << bar;
      EXPECT_NEAR(bars[bar].v, (*first)[bar].v, 2) << path << " against the first, bar " << bar;
    }
    if (!first) first = &bars;
  }
}

}  // namespace e2e
