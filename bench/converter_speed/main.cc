// Benchmark: how long libobs's scaler takes to turn one frame of the screen's BGRA image into the
// encoder's NV12 (Rec. 709, partial range), as a canvas that converts on the CPU asks it to: at
// the same size, and scaled with the bicubic filter when the monitor is larger than the output.
// For each size it converts a frame of random pixels in batches and prints the median time a
// frame, on whatever CPU it runs on (run it under `taskset -c N` for one core). Run it against
// another libobs by putting that libobs's folder first on LD_LIBRARY_PATH, for example the trees
// of bench/converter_trees.sh:
//   LD_LIBRARY_PATH=DIR/swscale/engine/lib build/tools/kelvora-converter-speed
// Usage: kelvora-converter-speed [frames per batch, default 20]
#include <media-io/video-scaler.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct Size {
  uint32_t width, height;
};

struct Case {
  Size monitor, output;
};

double medianMsPerFrame(const Case& c, int frames) {
  std::vector<uint8_t> image(size_t{c.monitor.width} * c.monitor.height * 4);
  std::mt19937 random(1);
  for (uint8_t& byte : image) byte = static_cast<uint8_t>(random());
  std::vector<uint8_t> luma(size_t{c.output.width} * c.output.height);
  std::vector<uint8_t> chroma(luma.size() / 2);

  const bool scaled = c.monitor.width != c.output.width || c.monitor.height != c.output.height;
  const video_scale_info from{VIDEO_FORMAT_BGRX, c.monitor.width, c.monitor.height,
                              VIDEO_RANGE_FULL, VIDEO_CS_709};
  const video_scale_info to{VIDEO_FORMAT_NV12, c.output.width, c.output.height,
                            VIDEO_RANGE_PARTIAL, VIDEO_CS_709};
  video_scaler_t* scaler = nullptr;
  if (video_scaler_create(&scaler, &to, &from,
                          scaled ? VIDEO_SCALE_BICUBIC : VIDEO_SCALE_FAST_BILINEAR) !=
      VIDEO_SCALER_SUCCESS)
    return -1;
  uint8_t* output[MAX_AV_PLANES] = {luma.data(), chroma.data()};
  const uint32_t outputLines[MAX_AV_PLANES] = {c.output.width, c.output.width};
  const uint8_t* input[MAX_AV_PLANES] = {image.data()};
  const uint32_t inputLine[MAX_AV_PLANES] = {c.monitor.width * 4};

  auto convert = [&] { return video_scaler_scale(scaler, output, outputLines, input, inputLine); };
  for (int i = 0; i < 3; ++i) convert();
  std::vector<double> batches;
  for (int batch = 0; batch < 5; ++batch) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) convert();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    batches.push_back(took.count() / frames);
  }
  video_scaler_destroy(scaler);
  std::sort(batches.begin(), batches.end());
  return batches[batches.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const Case cases[] = {
      {{1920, 1080}, {1920, 1080}}, {{2560, 1440}, {2560, 1440}}, {{3840, 2160}, {2560, 1440}},
      {{2560, 1600}, {2304, 1440}}, {{3440, 1440}, {2560, 1070}}, {{5120, 1440}, {2560, 720}},
  };
  std::printf("BGRX to NV12, Rec. 709 partial range; median of 5 batches of %d frames\n", frames);
  for (const Case& c : cases) {
    const double ms = medianMsPerFrame(c, frames);
    if (ms < 0) {
      std::printf("%ux%u -> %ux%u: the scaler cannot be made\n", c.monitor.width,
                  c.monitor.height, c.output.width, c.output.height);
      return 1;
    }
    std::printf("%ux%u -> %ux%u: %.2f ms a frame\n", c.monitor.width, c.monitor.height,
                c.output.width, c.output.height, ms);
  }
  return 0;
}
