/*
 * Paints known pictures on a test display, pulls single frames back out of recordings through
 * ffmpeg, and checks what became of the colours and the pointer. For colours, the painted bars are
 * averaged block by block from a decoded frame and held against values computed from the same bar
 * table, then against the other paths. For the pointer, the background is one flat grey, so pixels
 * whose luma lies far from it count as pointer. Expected values for both come from one conversion
 * formula. The painting process must stay alive while the recording is made, as its picture is
 * what gets captured.
 */
#include "e2e/colour_bars.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

namespace e2e {

namespace {

constexpr std::array<Rgb, 8> kBars = {{{191, 191, 191},
                                       {191, 191, 0},
                                       {0, 191, 191},
                                       {0, 191, 0},
                                       {191, 0, 191},
                                       {191, 0, 0},
                                       {0, 0, 191},
                                       {0, 0, 0}}};

// Integer division picks the bar: at width 1920, x = 239 gives 1912 / 1920 = 0 and x = 240 gives
// 1. x must stay below the width, or the index runs past the eight bars.
Rgb barAt(int x, int, FrameSize size) { return kBars[size_t(x * 8 / size.width)]; }

}  // namespace

double RecordedFrame::luma(int x, int y) const {
  // Plain char may be signed, so without the cast a luma of 180 could read as -76.
  return double(static_cast<unsigned char>(planes[size_t(y) * size.width + x]));
}

Yuv RecordedFrame::mean(int x0, int y0, int side) const {
  const size_t lumaSize = size_t(size.width) * size.height;
  auto at = [&](size_t offset) { return double(static_cast<unsigned char>(planes[offset])); };
  Yuv sum{0, 0, 0};
  for (int y = y0; y < y0 + side; ++y)
    for (int x = x0; x < x0 + side; ++x) {
      // One chroma sample serves 2x2 luma pixels. It is added once for each pixel of the block
      // that it covers, so the same divisor fits all three sums.
      const size_t chroma = size_t(y / 2) * (size.width / 2) + x / 2;
      sum.y += luma(x, y);
      sum.u += at(lumaSize + chroma);
      // Each chroma plane is a quarter of the luma plane, so Cr starts at five quarters of it.
      // This layout needs an even width and height.
      sum.v += at(lumaSize + lumaSize / 4 + chroma);
    }
  const double n = double(side) * side;
  return {sum.y / n, sum.u / n, sum.v / n};
}

Yuv rec709Partial(const Rgb& c) {
  const double luma = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  // The divisors 1.8556 and 1.5748 are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which keep chroma
  // within 16 to 240. The white bar, 191 in each channel, gives Y = 180.04 with both chroma at
  // 128; the blue bar gives about 27.8, 211.9 and 120.3.
  return {16 + 219 * luma / 255, 128 + 224 * (c.b - luma) / (255 * 1.8556),
          128 + 224 * (c.r - luma) / (255 * 1.5748)};
}

std::unique_ptr<testing_support::Subprocess> showStill(const std::vector<std::string>& env,
                                                       FrameSize size,
                                                       Rgb (*paint)(int x, int y, FrameSize)) {
  testing_support::Subprocess::Options spawn;
  spawn.argv = {KELVORA_MOVING_PATTERN, "--stdin",
                std::to_string(size.width) + "x" + std::to_string(size.height)};
  spawn.env = env;
  spawn.pipeStdin = true;
  spawn.quiet = true;
  std::string error;
  auto pattern = testing_support::Subprocess::start(spawn, &error);
  if (!pattern) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  std::string frame(size_t(size.width) * size.height * 4, '\0');
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      const Rgb c = paint(x, y, size);
      char* px = &frame[(size_t(y) * size.width + x) * 4];
      // Four bytes a pixel in the order blue, green, red, then a constant 255.
      px[0] = char(c.b), px[1] = char(c.g), px[2] = char(c.r), px[3] = char(255);
    }
  // The tool waits for the next frame and leaves this one on the screen meanwhile.
  EXPECT_TRUE(pattern->write(frame));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return pattern;
}

std::unique_ptr<testing_support::Subprocess> showColourBars(const std::vector<std::string>& env,
                                                            FrameSize size) {
  return showStill(env, size, barAt);
}

std::optional<RecordedFrame> recordedFrame(const std::filesystem::path& file, FrameSize size,
                                           double seconds) {
  const std::filesystem::path raw = file.string() + ".yuv";
  std::string out;
  const int status = testing_support::runCommand(
      {"ffmpeg", "-v", "error", "-y", "-ss", std::to_string(seconds), "-i", file.string(),
       "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", raw.string()},
      &out);
  EXPECT_EQ(status, 0) << out;
  std::ifstream in(raw, std::ios::binary);
  RecordedFrame frame{size, std::string((std::istreambuf_iterator<char>(in)), {})};
  // Full-size luma plus two quarter-size chroma planes: 1920x1080 gives 3110400 bytes. An
  // unreadable output file yields zero bytes and so ends here too.
  const size_t expected = size_t(size.width) * size.height * 3 / 2;
  if (frame.planes.size() != expected) {
    ADD_FAILURE() << file << " gave " << frame.planes.size() << " bytes, not a " << size.width
                  << "x" << size.height << " yuv420p frame";
    return std::nullopt;
  }
  return frame;
}

std::vector<Yuv> recordedBarColours(const std::filesystem::path& file, FrameSize size,
                                    double seconds) {
  auto frame = recordedFrame(file, size, seconds);
  if (!frame) return {};
  // A block well inside each bar, above the pointer, which a capture draws mid-screen.
  const int side = size.width / 120;
  std::vector<Yuv> bars;
  for (int bar = 0; bar < 8; ++bar)
    bars.push_back(frame->mean(bar * size.width / 8 + size.width / 16 - side / 2,
                               size.height / 4, side));
  return bars;
}

void expectRec709Bars(const std::map<std::string, std::vector<Yuv>>& paths) {
  // Encoding flat bars costs a step or two; a wrong matrix, range or channel order costs tens.
  const std::vector<Yuv>* first = nullptr;
  for (const auto& [path, bars] : paths) {
    // Stops before the indexing below when a recording gave no bars.
    ASSERT_EQ(bars.size(), kBars.size()) << path;
    for (size_t bar = 0; bar < kBars.size(); ++bar) {
      const Yuv want = rec709Partial(kBars[bar]);
      EXPECT_NEAR(bars[bar].y, want.y, 3) << path << " path, bar " << bar;
      EXPECT_NEAR(bars[bar].u, want.u, 3) << path << " path, bar " << bar;
      EXPECT_NEAR(bars[bar].v, want.v, 3) << path << " path, bar " << bar;
      if (!first) continue;
      // Two paths could each be within 3 of the formula yet 6 apart, so they are also compared
      // directly.
      EXPECT_NEAR(bars[bar].y, (*first)[bar].y, 2) << path << " against the first, bar " << bar;
      EXPECT_NEAR(bars[bar].u, (*first)[bar].u, 2) << path << " against the first, bar " << bar;
      EXPECT_NEAR(bars[bar].v, (*first)[bar].v, 2) << path << " against the first, bar " << bar;
    }
    // The map is ordered by name, so "CPU" is the reference for "GPU". The pointer refers into the
    // caller's map, which outlives the loop.
    if (!first) first = &bars;
  }
}

Rgb flatGrey(int, int, FrameSize) { return {128, 128, 128}; }

Stray strayFromGrey(const RecordedFrame& frame, int x0, int y0, int width, int height) {
  // The grey of 128 becomes a luma of about 125.9, so pixels below about 86 or above about 166
  // count as stray.
  const double grey = rec709Partial(flatGrey(0, 0, {})).y;
  Stray s;
  for (int y = y0; y < y0 + height; ++y)
    for (int x = x0; x < x0 + width; ++x)
      if (std::abs(frame.luma(x, y) - grey) > 40) {
        ++s.count;
        s.left = std::min(s.left, x), s.right = std::max(s.right, x);
        s.top = std::min(s.top, y), s.bottom = std::max(s.bottom, y);
      }
  return s;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PointerPlace.
void PrintTo(const PointerPlace& p, std::ostream* os) { *os << p.name; }

namespace {

// The 64x64 pixels around the pointer, within the screen.
struct Block {
  int left, top, width, height;
};
Block aroundPointer(FrameSize screen, const PointerPlace& p) {
  // Clipping shrinks the block at an edge: a pointer at 0,0 gets 32x32 pixels, and one at x = 1919
  // of 1920 gets columns 1887 to 1919, 33 wide.
  const int left = std::max(0, p.x - 32), top = std::max(0, p.y - 32);
  return {left, top, std::min(screen.width, p.x + 32) - left,
          std::min(screen.height, p.y + 32) - top};
}

}  // namespace

void expectPointerAt(const RecordedFrame& frame, FrameSize screen, const PointerPlace& place,
                     const std::string& path) {
  const Block b = aroundPointer(screen, place);
  const Stray near = strayFromGrey(frame, b.left, b.top, b.width, b.height);
  EXPECT_GE(near.count, place.atLeast) << "too little of the pointer at " << place.name;
  // The block lies inside the screen, so equal counts mean that no stray pixel is outside it.
  EXPECT_EQ(strayFromGrey(frame, 0, 0, screen.width, screen.height).count, near.count)
      << "pixels away from the pointer stray from the grey";
  // With no stray pixel, left and top keep their huge starting values, so these checks fail as
  // well.
  EXPECT_LE(std::abs(near.left - place.x), 16);
  EXPECT_LE(std::abs(near.top - place.y), 16);
  std::cout << "[ measured ] " << path << " path: " << near.count << " pointer pixels at "
            << near.left << "," << near.top << " to " << near.right << "," << near.bottom << "\n";
}

double pointerDifference(const RecordedFrame& a, const RecordedFrame& b, FrameSize screen,
                         const PointerPlace& place) {
  const Block block = aroundPointer(screen, place);
  double difference = 0;
  for (int y = block.top; y < block.top + block.height; ++y)
    for (int x = block.left; x < block.left + block.width; ++x)
      difference += std::abs(a.luma(x, y) - b.luma(x, y));
  // Absolute differences cannot cancel out, and dividing by the clipped area keeps corner and
  // mid-screen places comparable.
  return difference / (block.width * block.height);
}

}  // namespace e2e
