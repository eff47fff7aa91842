// kelvora-bare-pipeline: libobs recording the screen, the desktop audio and the microphone with
// the engine's settings (1080p30 NV12 Rec. 709 partial, x264 veryfast CRF 23, keyframe every
// 2 s, three AAC tracks at 160 kb/s, mp4_output) and nothing else: no protocol, no session
// check, no meters. The benchmarks run it beside the engine to tell what libobs itself costs.
//
// Usage: kelvora-bare-pipeline STAGE SECONDS FILE gpu|cpu [WxH]
//   STAGE is an engine installation (build/stage) whose core/ modules it loads; gpu|cpu picks
//   where frames are converted to NV12; WxH is the output size (default: the screen's, which
//   the engine also keeps up to 2560x1440). Prints one JSON line when the recording has started
//   and one of counters at the end.
#include <X11/Xlib.h>
#include <obs-nix-platform.h>
#include <obs.hpp>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

bool loadModule(const std::filesystem::path& core, const char* name) {
  const std::string library = (core / name / (std::string(name) + ".so")).string();
  const std::string data = (core / name / "data").string();
  obs_module_t* module = nullptr;
  return obs_open_module(&module, library.c_str(), data.c_str()) == MODULE_SUCCESS &&
         obs_init_module(module);
}

OBSSourceAutoRelease makeSource(const char* type, const char* name, int channel, uint32_t mixers,
                                obs_data_t* settings) {
  OBSSourceAutoRelease source = obs_source_create(type, name, settings, nullptr);
  if (mixers) obs_source_set_audio_mixers(source, mixers);
  obs_set_output_source(channel, source);
  return source;
}

int run(const std::filesystem::path& stage, double seconds, const char* file, bool gpu,
        const char* outputSize) {
  obs_audio_info audio{};
  audio.samples_per_sec = 48000;
  audio.speakers = SPEAKERS_STEREO;
  if (!obs_reset_audio(&audio)) return std::fputs("obs_reset_audio failed\n", stderr), 1;

  auto* display = static_cast<Display*>(obs_get_nix_platform_display());
  obs_video_info ovi{};
  ovi.graphics_module = "libobs-opengl";
  ovi.fps_num = 30;
  ovi.fps_den = 1;
  ovi.base_width = ovi.output_width = DisplayWidth(display, DefaultScreen(display));
  ovi.base_height = ovi.output_height = DisplayHeight(display, DefaultScreen(display));
  if (outputSize && std::sscanf(outputSize, "%ux%u", &ovi.output_width, &ovi.output_height) != 2)
    return std::fprintf(stderr, "bad output size %s\n", outputSize), 2;
  ovi.output_format = VIDEO_FORMAT_NV12;
  ovi.gpu_conversion = gpu;
  ovi.colorspace = VIDEO_CS_709;
  ovi.range = VIDEO_RANGE_PARTIAL;
  ovi.scale_type = OBS_SCALE_BICUBIC;
  if (obs_reset_video(&ovi) != OBS_VIDEO_SUCCESS)
    return std::fputs("obs_reset_video failed\n", stderr), 1;

  for (const char* m : {"linux-capture", "linux-pulseaudio", "obs-ffmpeg", "obs-outputs", "obs-x264"})
    if (!loadModule(stage / "core", m)) return std::fprintf(stderr, "module %s failed\n", m), 1;
  obs_post_load_modules();

  OBSDataAutoRelease screenSettings = obs_data_create();
  obs_data_set_int(screenSettings, "screen", 0);
  obs_data_set_bool(screenSettings, "show_cursor", true);
  OBSDataAutoRelease deviceSettings = obs_data_create();
  obs_data_set_string(deviceSettings, "device_id", "default");
  OBSSourceAutoRelease screen = makeSource("xshm_input", "screen", 0, 0, screenSettings);
  OBSSourceAutoRelease desktop =
      makeSource("pulse_output_capture", "desktop", 1, 0b101, deviceSettings);
  OBSSourceAutoRelease mic = makeSource("pulse_input_capture", "mic", 2, 0b011, deviceSettings);

  OBSDataAutoRelease x264Settings = obs_data_create();
  obs_data_set_int(x264Settings, "keyint_sec", 2);
  obs_data_set_string(x264Settings, "rate_control", "CRF");
  obs_data_set_int(x264Settings, "crf", 23);
  obs_data_set_string(x264Settings, "preset", "veryfast");
  OBSEncoderAutoRelease video =
      obs_video_encoder_create("obs_x264", "video", x264Settings, nullptr);
  obs_encoder_set_video(video, obs_get_video());
  OBSDataAutoRelease outputSettings = obs_data_create();
  obs_data_set_string(outputSettings, "path", file);
  OBSOutputAutoRelease output = obs_output_create("mp4_output", "file", outputSettings, nullptr);
  obs_output_set_video_encoder(output, video);
  OBSEncoderAutoRelease tracks[3];
  for (size_t t = 0; t < 3; ++t) {
    OBSDataAutoRelease aacSettings = obs_data_create();
    obs_data_set_int(aacSettings, "bitrate", 160);
    tracks[t] = obs_audio_encoder_create("ffmpeg_aac", ("aac " + std::to_string(t)).c_str(),
                                         aacSettings, t, nullptr);
    obs_encoder_set_audio(tracks[t], obs_get_audio());
    obs_output_set_audio_encoder(output, tracks[t], t);
  }
  if (!obs_output_start(output)) return std::fputs("obs_output_start failed\n", stderr), 1;
  std::puts("{\"started\": true}");
  std::fflush(stdout);

  const uint32_t lagged0 = obs_get_lagged_frames(), rendered0 = obs_get_total_frames();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const uint32_t lagged = obs_get_lagged_frames() - lagged0;
  const uint32_t rendered = obs_get_total_frames() - rendered0;
  const int frames = obs_output_get_total_frames(output);
  const int dropped = obs_output_get_frames_dropped(output);
  obs_output_stop(output);
  for (int i = 0; i < 600 && obs_output_active(output); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::printf("{\"frames\": %d, \"dropped\": %d, \"lagged\": %u, \"rendered\": %u}\n", frames,
              dropped, lagged, rendered);
  for (int channel = 0; channel < 3; ++channel) obs_set_output_source(channel, nullptr);
  return 0;
}

// libobs logs to standard output unless told otherwise; that is the counters' channel here.
void logToStderr(int, const char* format, va_list args, void*) {
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
}

}  // namespace

int main(int argc, char** argv) {
  base_set_log_handler(logToStderr, nullptr);
  if (argc != 5 && argc != 6) {
    std::fputs("usage: kelvora-bare-pipeline STAGE SECONDS FILE gpu|cpu [WxH]\n", stderr);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::fputs("no X display\n", stderr), 1;
  obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
  obs_set_nix_platform_display(display);
  const std::filesystem::path config = std::filesystem::temp_directory_path() / "kelvora-bare";
  if (!obs_startup("en-US", config.c_str(), nullptr)) return std::fputs("obs_startup failed\n", stderr), 1;
  const int status = run(argv[1], std::atof(argv[2]), argv[3], std::string(argv[4]) == "gpu",
                         argc == 6 ? argv[5] : nullptr);
  obs_shutdown();
  XCloseDisplay(display);
  return status;
}
