// libobs's scaler turning the screen's packed RGB into NV12 at the same size: every frame of a
// recording without a GPU goes through it. Random pixels, a width that is no multiple of the
// converter's eight-pixel step, bottom-up images (negative line size) and each colour space and
// range it serves: luma and chroma within one step of the exact values.
#include <gtest/gtest.h>
#include <media-io/video-scaler.h>
#include <obs-config.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kWidth = 1922, kHeight = 1082;

struct Case {
  const char* name;
  video_format format;
  video_colorspace colorspace;
  video_range_type range;
  bool bottomUp;
};

struct Weights {
  double kr, kb;
};

Weights weightsOf(video_colorspace cs) {
  return cs == VIDEO_CS_601 ? Weights{0.299, 0.114} : Weights{0.2126, 0.0722};
}

int clampByte(double v) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v)))); }

TEST(RgbToNv12, IsWithinOneStepOfTheExactValues) {
  if (LIBOBS_API_MAJOR_VER < 32) GTEST_SKIP() << "libobs 30 converts with swscale alone";
  std::vector<uint8_t> image(size_t{kWidth} * kHeight * 4);
  std::mt19937 random(7);
  for (uint8_t& byte : image) byte = static_cast<uint8_t>(random());

  const Case cases[] = {
      {"BGRA, 709, partial", VIDEO_FORMAT_BGRA, VIDEO_CS_709, VIDEO_RANGE_PARTIAL, false},
      {"BGRX, 709, full, bottom-up", VIDEO_FORMAT_BGRX, VIDEO_CS_709, VIDEO_RANGE_FULL, true},
      {"RGBA, 601, partial", VIDEO_FORMAT_RGBA, VIDEO_CS_601, VIDEO_RANGE_PARTIAL, false},
      {"BGRA, sRGB, partial, bottom-up", VIDEO_FORMAT_BGRA, VIDEO_CS_SRGB, VIDEO_RANGE_PARTIAL,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const video_scale_info from{c.format, kWidth, kHeight, VIDEO_RANGE_FULL, c.colorspace};
    const video_scale_info to{VIDEO_FORMAT_NV12, kWidth, kHeight, c.range, c.colorspace};
    video_scaler_t* scaler = nullptr;
    ASSERT_EQ(video_scaler_create(&scaler, &to, &from, VIDEO_SCALE_FAST_BILINEAR),
              VIDEO_SCALER_SUCCESS);

    std::vector<uint8_t> luma(size_t{kWidth} * kHeight), chroma(size_t{kWidth} * kHeight / 2);
    uint8_t* output[MAX_AV_PLANES] = {luma.data(), chroma.data()};
    const uint32_t outputLines[MAX_AV_PLANES] = {kWidth, kWidth};
    const uint8_t* input[MAX_AV_PLANES] = {image.data()};
    uint32_t inputLine[MAX_AV_PLANES] = {kWidth * 4};
    if (c.bottomUp) {
      input[0] = image.data() + size_t{kHeight - 1} * kWidth * 4;
      inputLine[0] = static_cast<uint32_t>(-static_cast<int32_t>(kWidth * 4));
    }
    const bool converted = video_scaler_scale(scaler, output, outputLines, input, inputLine);
    video_scaler_destroy(scaler);
    ASSERT_TRUE(converted);

    // Row y of the output is row y of the picture, which a bottom-up image stores last first.
    auto pixel = [&](uint32_t x, uint32_t y) {
      const uint8_t* p = image.data() + (size_t{c.bottomUp ? kHeight - 1 - y : y} * kWidth + x) * 4;
      const bool rgba = c.format == VIDEO_FORMAT_RGBA;
      return std::array<double, 3>{double(p[rgba ? 0 : 2]), double(p[1]), double(p[rgba ? 2 : 0])};
    };
    const Weights w = weightsOf(c.colorspace);
    const bool full = c.range == VIDEO_RANGE_FULL;
    const double yScale = (full ? 255.0 : 219.0) / 255, yOffset = full ? 0 : 16;
    const double cHalf = (full ? 127.5 : 112.0) / 255;
    auto brightness = [&](const std::array<double, 3>& rgb) {
      return w.kr * rgb[0] + (1 - w.kr - w.kb) * rgb[1] + w.kb * rgb[2];
    };

    int worstLuma = 0, worstChroma = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        const int exact = clampByte(yOffset + yScale * brightness(pixel(x, y)));
        worstLuma = std::max(worstLuma, std::abs(luma[size_t{y} * kWidth + x] - exact));
      }
    for (uint32_t y = 0; y < kHeight; y += 2)
      for (uint32_t x = 0; x < kWidth; x += 2) {
        std::array<double, 3> mean{};
        for (auto [dx, dy] :
             {std::pair{0u, 0u}, std::pair{1u, 0u}, std::pair{0u, 1u}, std::pair{1u, 1u}})
          for (int i = 0; i < 3; ++i) mean[i] += pixel(x + dx, y + dy)[i] / 4;
        const double l = brightness(mean);
        const int u = clampByte(128 + cHalf * (mean[2] - l) / (1 - w.kb));
        const int v = clampByte(128 + cHalf * (mean[0] - l) / (1 - w.kr));
        const uint8_t* uv = chroma.data() + size_t{y / 2} * kWidth + x;
        worstChroma = std::max({worstChroma, std::abs(uv[0] - u), std::abs(uv[1] - v)});
      }
    EXPECT_LE(worstLuma, 1);
    EXPECT_LE(worstChroma, 1);
  }
}

}  // namespace
