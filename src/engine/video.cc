#include "engine/video.h"

#include <algorithm>

#include "engine/engine.h"

namespace {

constexpr uint32_t kMaxOutputWidth = 2560;
constexpr uint32_t kMaxOutputHeight = 1440;
constexpr uint32_t kFps = 30;

uint32_t scaledSide(double scale, uint32_t side) {
  auto v = static_cast<uint32_t>(scale * side) & ~1u;
  return std::max<uint32_t>(v, 2);
}

}  // namespace

VideoSize outputSizeFor(VideoSize base) {
  double s = std::min({1.0, double(kMaxOutputWidth) / base.width,
                       double(kMaxOutputHeight) / base.height});
  return {scaledSide(s, base.width), scaledSide(s, base.height)};
}

bool Engine::resetVideo(uint32_t width, uint32_t height, std::string& errorText) {
  VideoSize out = outputSizeFor({width, height});
  obs_video_info ovi{};
  ovi.graphics_module = platform::DisplayConnection::graphicsModule();
  ovi.fps_num = kFps;
  ovi.fps_den = 1;
  ovi.base_width = width;
  ovi.base_height = height;
  ovi.output_width = out.width;
  ovi.output_height = out.height;
  ovi.output_format = VIDEO_FORMAT_NV12;
  ovi.adapter = 0;
  ovi.gpu_conversion = true;
  ovi.colorspace = VIDEO_CS_709;
  ovi.range = VIDEO_RANGE_PARTIAL;
  ovi.scale_type = OBS_SCALE_BICUBIC;

  int result = obs_reset_video(&ovi);
  if (result != OBS_VIDEO_SUCCESS) {
    errorText = "obs_reset_video failed with code " + std::to_string(result);
    return false;
  }
  baseWidth = width;
  baseHeight = height;
  blog(LOG_INFO, "video: base %ux%u, output %ux%u @ %u fps", width, height, out.width,
       out.height, kFps);
  return true;
}
