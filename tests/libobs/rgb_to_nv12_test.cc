// libobs's scaler turning the screen's packed RGB into NV12: every frame of a recording without a
// GPU goes through it. Random pixels, widths that are no multiple of the converter's steps,
// bottom-up images (negative line size) and each colour space and range it serves.
//   - At the same size: luma and chroma within one step of the exact values.
//   - Scaled (a monitor larger than the output): libobs's bicubic filter (the scale effect's
//     B = 0, C = 0.75, four taps per dimension, edges clamped) applied to the exact values,
//     within two steps, and within one for nearly every sample.
#include <gtest/gtest.h>
#include <media-io/video-scaler.h>
#include <obs-config.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Rgb = std::array<double, 3>;

int clampByte(double v) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// A random packed image and how it lies in memory.
struct Picture {
  uint32_t width, height;
  video_format format;
  bool bottomUp;
  std::vector<uint8_t> bytes;

  Picture(uint32_t w, uint32_t h, video_format f, bool up, unsigned seed)
      : width(w), height(h), format(f), bottomUp(up), bytes(size_t{w} * h * 4) {
    std::mt19937 random(seed);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  }

  // Row y of the picture, which a bottom-up image stores last first.
  Rgb pixel(uint32_t x, uint32_t y) const {
    const uint8_t* p = bytes.data() + (size_t{bottomUp ? height - 1 - y : y} * width + x) * 4;
    const bool rgba = format == VIDEO_FORMAT_RGBA;
    return {double(p[rgba ? 0 : 2]), double(p[1]), double(p[rgba ? 2 : 0])};
  }

  // The mean of the 2x2 block whose top-left pixel is x, y: what a chroma sample stands for.
  Rgb blockMean(uint32_t x, uint32_t y) const {
    Rgb mean{};
    for (uint32_t d = 0; d < 4; ++d)
      for (int i = 0; i < 3; ++i) mean[i] += pixel(x + d % 2, y + d / 2)[i] / 4;
    return mean;
  }
};

// The exact Y, U and V of an RGB value.
struct Formula {
  double kr, kb;
  bool full;

  Formula(video_colorspace cs, video_range_type range)
      : kr(cs == VIDEO_CS_601 ? 0.299 : 0.2126), kb(cs == VIDEO_CS_601 ? 0.114 : 0.0722),
        full(range == VIDEO_RANGE_FULL) {}

  double brightness(const Rgb& rgb) const { return kr * rgb[0] + (1 - kr - kb) * rgb[1] + kb * rgb[2]; }
  double luma(const Rgb& rgb) const {
    return (full ? 0 : 16) + (full ? 255.0 : 219.0) / 255 * brightness(rgb);
  }
  std::array<double, 2> chroma(const Rgb& rgb) const {
    const double half = (full ? 127.5 : 112.0) / 255, l = brightness(rgb);
    return {128 + half * (rgb[2] - l) / (1 - kb), 128 + half * (rgb[0] - l) / (1 - kr)};
  }
  // What a filtered value is clamped to: the range's limits.
  double lumaMax() const { return full ? 255 : 235; }
  double chromaMax() const { return full ? 255 : 240; }
  double low() const { return full ? 0 : 16; }
};

struct Nv12 {
  std::vector<uint8_t> luma, chroma;
};

// One libobs scaler from pictures like `like` to NV12 of the given size, for as many frames as
// it is given.
class Scaler {
 public:
  Scaler(const Picture& like, uint32_t width, uint32_t height, video_colorspace cs,
         video_range_type range, video_scale_type type)
      : width_(width), height_(height) {
    const video_scale_info from{like.format, like.width, like.height, VIDEO_RANGE_FULL, cs};
    const video_scale_info to{VIDEO_FORMAT_NV12, width, height, range, cs};
    EXPECT_EQ(video_scaler_create(&scaler_, &to, &from, type), VIDEO_SCALER_SUCCESS);
  }
  ~Scaler() { video_scaler_destroy(scaler_); }
  Scaler(const Scaler&) = delete;
  Scaler& operator=(const Scaler&) = delete;

  // The picture in NV12, into planes filled with another value first, so that any sample the
  // scaler leaves out shows.
  Nv12 run(const Picture& picture) {
    Nv12 out{std::vector<uint8_t>(size_t{width_} * height_, 0xAA),
             std::vector<uint8_t>(size_t{width_} * height_ / 2, 0xAA)};
    uint8_t* output[MAX_AV_PLANES] = {out.luma.data(), out.chroma.data()};
    const uint32_t outputLines[MAX_AV_PLANES] = {width_, width_};
    const uint32_t line = picture.width * 4;
    const uint8_t* input[MAX_AV_PLANES] = {picture.bytes.data()};
    uint32_t inputLine[MAX_AV_PLANES] = {line};
    if (picture.bottomUp) {
      input[0] = picture.bytes.data() + size_t{picture.height - 1} * line;
      inputLine[0] = static_cast<uint32_t>(-static_cast<int32_t>(line));
    }
    EXPECT_TRUE(video_scaler_scale(scaler_, output, outputLines, input, inputLine));
    return out;
  }

 private:
  uint32_t width_, height_;
  video_scaler_t* scaler_ = nullptr;
};

// The picture through a libobs scaler of its own into NV12 of the given size.
Nv12 convert(const Picture& picture, uint32_t width, uint32_t height, video_colorspace cs,
             video_range_type range, video_scale_type type) {
  return Scaler(picture, width, height, cs, range, type).run(picture);
}

struct Case {
  const char* name;
  video_format format;
  video_colorspace colorspace;
  video_range_type range;
  bool bottomUp;
};

TEST(RgbToNv12, IsWithinOneStepOfTheExactValues) {
  if (LIBOBS_API_MAJOR_VER < 32) GTEST_SKIP() << "libobs 30 converts with swscale alone";
  constexpr uint32_t kWidth = 1922, kHeight = 1082;
  const Case cases[] = {
      {"BGRA, 709, partial", VIDEO_FORMAT_BGRA, VIDEO_CS_709, VIDEO_RANGE_PARTIAL, false},
      {"BGRX, 709, full, bottom-up", VIDEO_FORMAT_BGRX, VIDEO_CS_709, VIDEO_RANGE_FULL, true},
      {"RGBA, 601, partial", VIDEO_FORMAT_RGBA, VIDEO_CS_601, VIDEO_RANGE_PARTIAL, false},
      {"BGRA, sRGB, partial, bottom-up", VIDEO_FORMAT_BGRA, VIDEO_CS_SRGB, VIDEO_RANGE_PARTIAL,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture picture(kWidth, kHeight, c.format, c.bottomUp, 7);
    const Nv12 out = convert(picture, kWidth, kHeight, c.colorspace, c.range,
                             VIDEO_SCALE_FAST_BILINEAR);
    const Formula f(c.colorspace, c.range);

    int worstLuma = 0, worstChroma = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const int exact = clampByte(f.luma(picture.pixel(x, y)));
        worstLuma = std::max(worstLuma, std::abs(out.luma[size_t{y} * kWidth + x] - exact));
      }
    for (uint32_t y = 0; y < kHeight; y += 2)
      for (uint32_t x = 0; x < kWidth; x += 2) {
        const auto [u, v] = f.chroma(picture.blockMean(x, y));
        const uint8_t* uv = out.chroma.data() + size_t{y / 2} * kWidth + x;
        worstChroma = std::max({worstChroma, std::abs(uv[0] - clampByte(u)),
                                std::abs(uv[1] - clampByte(v))});
      }
    EXPECT_LE(worstLuma, 1);
    EXPECT_LE(worstChroma, 1);
  }
}

// libobs's bicubic weights (bicubic_scale.effect) for a sample at fraction f past a texel.
std::array<double, 4> bicubicWeights(double f) {
  return {((-0.75 * f + 1.5) * f - 0.75) * f, (1.25 * f - 2.25) * f * f + 1.0,
          ((-1.25 * f + 1.5) * f + 0.75) * f, (0.75 * f - 0.75) * f * f};
}

// A plane of exact values scaled as the effect samples it: output j at source (j + 0.5) *
// from / to - 0.5, four taps each way, taps past an edge reading the edge.
template <typename At>
double bicubicAt(At at, uint32_t fromW, uint32_t fromH, uint32_t toW, uint32_t toH, uint32_t x,
                 uint32_t y) {
  const double px = (x + 0.5) * fromW / toW - 0.5, py = (y + 0.5) * fromH / toH - 0.5;
  const auto wx = bicubicWeights(px - std::floor(px)), wy = bicubicWeights(py - std::floor(py));
  const int x0 = static_cast<int>(std::floor(px)) - 1, y0 = static_cast<int>(std::floor(py)) - 1;
  double sum = 0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const int sx = std::clamp(x0 + i, 0, static_cast<int>(fromW) - 1);
      const int sy = std::clamp(y0 + j, 0, static_cast<int>(fromH) - 1);
      sum += wx[i] * wy[j] * at(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy));
    }
  return sum;
}

struct ScaledCase {
  Case c;
  uint32_t fromW, fromH, toW, toH;
};

TEST(RgbToNv12, ScalesWithLibobsBicubicFilter) {
  if (LIBOBS_API_MAJOR_VER < 32) GTEST_SKIP() << "libobs 30 scales with swscale alone";
  const ScaledCase cases[] = {
      {{"4K monitor at 1440p, BGRA, 709, partial", VIDEO_FORMAT_BGRA, VIDEO_CS_709,
        VIDEO_RANGE_PARTIAL, false},
       3840, 2160, 2560, 1440},
      {{"2560x1600 at 2304x1440, BGRX, 709, full, bottom-up", VIDEO_FORMAT_BGRX, VIDEO_CS_709,
        VIDEO_RANGE_FULL, true},
       2560, 1600, 2304, 1440},
      {{"5120x1440 at 2560x720, RGBA, 601, partial", VIDEO_FORMAT_RGBA, VIDEO_CS_601,
        VIDEO_RANGE_PARTIAL, false},
       5120, 1440, 2560, 720},
      {{"1366x768 at 1364x766, BGRA, sRGB, partial, bottom-up", VIDEO_FORMAT_BGRA, VIDEO_CS_SRGB,
        VIDEO_RANGE_PARTIAL, true},
       1366, 768, 1364, 766},
      {{"the smallest image, 8x8 at 2x2", VIDEO_FORMAT_BGRA, VIDEO_CS_709, VIDEO_RANGE_PARTIAL,
        false},
       8, 8, 2, 2},
      {{"enlarged, 64x48 at 102x78", VIDEO_FORMAT_BGRA, VIDEO_CS_709, VIDEO_RANGE_FULL, false},
       64, 48, 102, 78},
  };
  for (const ScaledCase& s : cases) {
    SCOPED_TRACE(s.c.name);
    const Picture picture(s.fromW, s.fromH, s.c.format, s.c.bottomUp, 11);
    const Nv12 out = convert(picture, s.toW, s.toH, s.c.colorspace, s.c.range,
                             VIDEO_SCALE_BICUBIC);
    const Formula f(s.c.colorspace, s.c.range);

    // The exact planes at the source's size: luma per pixel, chroma of each 2x2 block's mean.
    std::vector<double> luma(size_t{s.fromW} * s.fromH);
    std::vector<std::array<double, 2>> chroma(size_t{s.fromW / 2} * (s.fromH / 2));
    for (uint32_t y = 0; y < s.fromH; ++y)
      for (uint32_t x = 0; x < s.fromW; ++x) luma[size_t{y} * s.fromW + x] = f.luma(picture.pixel(x, y));
    for (uint32_t y = 0; y < s.fromH / 2; ++y)
      for (uint32_t x = 0; x < s.fromW / 2; ++x)
        chroma[size_t{y} * (s.fromW / 2) + x] = f.chroma(picture.blockMean(2 * x, 2 * y));

    int worst = 0;
    size_t samples = 0, offByMore = 0;
    auto check = [&](int got, double exact, double max) {
      const int d = std::abs(got - clampByte(std::clamp(exact, f.low(), max)));
      worst = std::max(worst, d);
      ++samples;
      offByMore += d > 1;
    };
    // Every other row and column at the large sizes keeps the reference quick.
    const uint32_t step = s.toW * s.toH > 1000000 ? 2 : 1;
    for (uint32_t y = 0; y < s.toH; y += step)
      for (uint32_t x = 0; x < s.toW; x += step)
        check(out.luma[size_t{y} * s.toW + x],
              bicubicAt([&](uint32_t sx, uint32_t sy) { return luma[size_t{sy} * s.fromW + sx]; },
                        s.fromW, s.fromH, s.toW, s.toH, x, y),
              f.lumaMax());
    for (uint32_t y = 0; y < s.toH / 2; y += step)
      for (uint32_t x = 0; x < s.toW / 2; x += step)
        for (int k = 0; k < 2; ++k)
          check(out.chroma[size_t{y} * s.toW + 2 * x + k],
                bicubicAt([&](uint32_t sx, uint32_t sy) {
                  return chroma[size_t{sy} * (s.fromW / 2) + sx][k];
                }, s.fromW / 2, s.fromH / 2, s.toW / 2, s.toH / 2, x, y),
                f.chromaMax());
    EXPECT_LE(worst, 2);
    EXPECT_LT(offByMore, samples / 1000 + 1) << "of " << samples << " samples";
  }
}

// libobs keeps one scaler for as long as the output's size holds. A large frame, which it
// scales in two bands of rows at once, comes out whole on every frame, the same as from a scaler
// made for it alone, whatever frame came before.
TEST(RgbToNv12, AScalerKeptForManyFramesGivesEachOneWhole) {
  if (LIBOBS_API_MAJOR_VER < 32) GTEST_SKIP() << "libobs 30 scales with swscale alone";
  const Picture frames[2] = {Picture(3840, 2160, VIDEO_FORMAT_BGRA, false, 21),
                             Picture(3840, 2160, VIDEO_FORMAT_BGRA, false, 22)};
  Nv12 alone[2];
  for (int i = 0; i < 2; ++i)
    alone[i] = convert(frames[i], 2560, 1440, VIDEO_CS_709, VIDEO_RANGE_PARTIAL,
                       VIDEO_SCALE_BICUBIC);
  Scaler kept(frames[0], 2560, 1440, VIDEO_CS_709, VIDEO_RANGE_PARTIAL, VIDEO_SCALE_BICUBIC);
  for (int n = 0; n < 20; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const Nv12 got = kept.run(frames[n % 2]);
    EXPECT_TRUE(got.luma == alone[n % 2].luma);
    EXPECT_TRUE(got.chroma == alone[n % 2].chroma);
  }
}

}  // namespace
