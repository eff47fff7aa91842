#include "engine/video.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/engine.h"

namespace {

constexpr uint32_t kMaxOutputWidth = 2560;
constexpr uint32_t kMaxOutputHeight = 1440;
constexpr uint32_t kFps = 30;

uint32_t scaledSide(double scale, uint32_t side) {
  auto v = static_cast<uint32_t>(scale * side) & ~1u;
  return std::max<uint32_t>(v, 2);
}

#if LIBOBS_API_MAJOR_VER >= 32
// The renderer of the graphics device libobs made, as its module names it; empty when the
// module does not say.
std::string rendererName() {
  obs_enter_graphics();
  const char* name = gs_get_renderer();
  std::string renderer = name ? name : "";
  obs_leave_graphics();
  return renderer;
}
#endif

}  // namespace

bool isSoftwareRenderer(std::string_view renderer) {
  // Windows's basic display adapter, there when no GPU driver is, renders through WARP too.
  for (std::string_view software : {"llvmpipe", "softpipe", "Software Rasterizer",
                                    "Microsoft Basic Render Driver",
                                    "Microsoft Basic Display Adapter"})
    if (renderer.find(software) != std::string_view::npos) return true;
  return false;
}

VideoSize outputSizeFor(VideoSize base) {
  double s = std::min({1.0, double(kMaxOutputWidth) / base.width,
                       double(kMaxOutputHeight) / base.height});
  return {scaledSide(s, base.width), scaledSide(s, base.height)};
}

bool Engine::chooseGpuConversion() {
#if LIBOBS_API_MAJOR_VER < 32
  // libobs 30 neither names its renderer nor converts on the CPU (its frames come out green).
  blog(LOG_INFO, "video: converting frames to NV12 on the GPU (libobs %s)",
       obs_get_version_string());
  return true;
#else
  const std::string renderer = rendererName();
  const char* shown = renderer.empty() ? "not reported" : renderer.c_str();
  // A diagnostic override, for support and for tests that compare both paths on one machine.
  const char* forced = std::getenv("KELVORA_VIDEO_CONVERSION");
  if (forced && (std::string_view(forced) == "gpu" || std::string_view(forced) == "cpu")) {
    const bool gpu = std::string_view(forced) == "gpu";
    blog(LOG_INFO, "video: converting frames to NV12 on the %s, as KELVORA_VIDEO_CONVERSION says "
         "(renderer: %s)", gpu ? "GPU" : "CPU", shown);
    return gpu;
  }
  if (isSoftwareRenderer(renderer)) {
    blog(LOG_INFO, "video: converting frames to NV12 on the CPU: the renderer, %s, runs on the "
         "CPU too", shown);
    return false;
  }
  blog(LOG_INFO, "video: converting frames to NV12 on the GPU (renderer: %s)", shown);
  return true;
#endif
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
  ovi.gpu_conversion = gpuConversion;
  ovi.colorspace = VIDEO_CS_709;
  ovi.range = VIDEO_RANGE_PARTIAL;
  ovi.scale_type = OBS_SCALE_BICUBIC;

  int result = obs_reset_video(&ovi);
  // The first reset makes the graphics device. A software renderer runs the GPU conversion's
  // shader passes on the CPU as well, where they cost more than libobs's CPU conversion.
  if (result == OBS_VIDEO_SUCCESS && !conversionChosen) {
    conversionChosen = true;
    if (!chooseGpuConversion()) {
      gpuConversion = ovi.gpu_conversion = false;
      result = obs_reset_video(&ovi);
    }
  }
  if (result != OBS_VIDEO_SUCCESS) {
    errorText = "obs_reset_video failed with code " + std::to_string(result);
    return false;
  }
  baseWidth = width;
  baseHeight = height;
  // libobs narrows the output to a width of a multiple of 4 (1366 becomes 1364), in `ovi`.
  blog(LOG_INFO, "video: base %ux%u, output %ux%u @ %u fps", width, height, ovi.output_width,
       ovi.output_height, kFps);
  return true;
}
