// The fake libobs's start-up, logging, modules, capture sources and the stubs of what the
// engine only reaches with a real media pipeline.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fake_obs.h"

namespace fs = std::filesystem;

// Stands in for the obs.dll exports with a handful of file-level variables and no media work
// behind them. Log lines go to the installed handler or to stderr, and the same route carries this
// code's own notes. Start-up and shutdown flip one flag, and the last video reset supplies the
// size that a screen source later reports. Modules are judged by their file on disk, sources are
// small reference-counted records holding settings, and encoder and output creation returns null,
// which keeps the output calls inert.
struct obs_source {
  std::atomic<long> refs{1};
  std::string type;
  obs_data_t* settings;
};

// Only the address matters: each opened module gets its own element of the array below, so handles
// differ from one another.
struct obs_module {
  int unused;
};

struct obs_volmeter {
  int unused;
};

namespace {

// Null means no handler is installed, and both logging functions then fall back to defaultLog.
log_handler_t logHandler = nullptr;
void* logParam = nullptr;
bool started = false;
// Zero-initialised, so sizes read before the first obs_reset_video are 0.
obs_video_info video{};
obs_module modules[16];
// Only grows: initialising modules or shutting down gives no slot back.
int moduleCount = 0;
// Handed out for signals and audio/video handles that nothing ever fires or reads.
char placeholder[64];

// Converts explicitly because a narrow string given to fs::path on Windows is read in the ANSI
// code page, which would garble non-ASCII paths.
fs::path pathFromUtf8(const char* text) {
  int length = static_cast<int>(strlen(text));
  // The first call only measures, the second fills. The length excludes the terminator, so none is
  // counted: "C:\é" is 5 UTF-8 bytes and gives 4 wide characters. Empty text makes both calls
  // return 0 and yields an empty path.
  int needed = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, length, wide.data(), needed);
  return fs::path(wide);
}

// Ignores the level, so debug lines reach stderr too, and adds the newline because log messages
// come without one.
void defaultLog(int, const char* format, va_list args, void*) {
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
}

// Logs at LOG_INFO along the same route as blog, so a test finds these lines in the engine's own
// log once a handler is set.
void note(const char* format, ...) {
  va_list args;
  va_start(args, format);
  (logHandler ? logHandler : defaultLog)(LOG_INFO, format, args, logParam);
  va_end(args);
}

}  // namespace

// Logging.
FAKE_API void base_set_log_handler(log_handler_t handler, void* param) {
  // Handler and parameter belong together; a null handler brings back stderr logging.
  logHandler = handler;
  logParam = param;
}
FAKE_API void base_set_crash_handler(void (*)(const char*, va_list, void*), void*) {}
FAKE_API void blog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  (logHandler ? logHandler : defaultLog)(level, format, args, logParam);
  va_end(args);
}
FAKE_API long bnum_allocs(void) { return 0; }
FAKE_API void obs_init_win32_crash_handler(void) {}

// Start-up and shutdown.
FAKE_API const char* obs_get_version_string(void) { return "30.0.0-fake"; }
// Starts at 1 to skip the program name: argc 3 logs arguments 1 and 2. The lines reach the
// engine's handler only if it was installed before this call.
FAKE_API void obs_set_cmdline_args(int argc, const char* const* argv) {
  // Written to the log so that a test can see what arrived.
  for (int i = 1; i < argc; ++i) note("fake libobs: argument %d: %s", i, argv[i]);
}
FAKE_API bool obs_startup(const char* locale, const char* module_config_path, profiler_name_store_t*) {
  // Logged before the failure check, so a refused start leaves this line as well.
  note("fake libobs: startup, locale %s, module config %s", locale, module_config_path);
  const char* mode = getenv("KELVORA_FAKE_OBS_STARTUP");
  // Only the exact value "fail" refuses; unset or anything else starts normally. A refusal leaves
  // the started flag as it was.
  if (mode && strcmp(mode, "fail") == 0) return false;
  started = true;
  return true;
}
FAKE_API bool obs_initialized(void) { return started; }
FAKE_API void obs_shutdown(void) { started = false; }
FAKE_API bool obs_reset_audio(const obs_audio_info*) { return true; }
FAKE_API bool obs_reset_audio2(const obs_audio_info2*) { return true; }
FAKE_API int obs_reset_video(obs_video_info* ovi) {
  // A shallow copy: graphics_module stays the caller's pointer, so that string must outlive later
  // reads through obs_get_video_info.
  video = *ovi;
  note("fake libobs: video %s %ux%u", ovi->graphics_module, ovi->base_width, ovi->base_height);
  return OBS_VIDEO_SUCCESS;
}
FAKE_API bool obs_get_video_info(obs_video_info* ovi) {
  *ovi = video;
  // The struct is filled in either case; the result tells only whether libobs is started, not
  // whether a video reset took place.
  return started;
}
// A graphics device that names no renderer, as one whose module does not say.
FAKE_API void obs_enter_graphics(void) {}
FAKE_API void obs_leave_graphics(void) {}
FAKE_API const char* gs_get_renderer(void) { return nullptr; }

// Modules: a module "loads" when its library file exists.
FAKE_API int obs_open_module(obs_module_t** module, const char* path, const char*) {
  // The error_code overload reports failures through its result instead of throwing out of a C
  // function.
  std::error_code ec;
  // A directory of that name fails as well. On either error return, *module is left untouched.
  if (!fs::is_regular_file(pathFromUtf8(path), ec)) return MODULE_FILE_NOT_FOUND;
  // Must match the size of the modules array: the 16th module takes index 15, and a 17th is
  // refused rather than written past the end.
  if (moduleCount == 16) return MODULE_ERROR;
  *module = &modules[moduleCount++];
  return MODULE_SUCCESS;
}
FAKE_API bool obs_init_module(obs_module_t*) { return true; }
FAKE_API void obs_post_load_modules(void) {}
FAKE_API void obs_log_loaded_modules(void) {}
// Callers count idx up from 0 until false comes back. The bound 2 must follow the length of the
// array. Being listed does not make an id creatable, as both create functions return null.
FAKE_API bool obs_enum_encoder_types(size_t idx, const char** id) {
  static const char* const types[] = {"obs_x264", "ffmpeg_aac"};
  if (idx >= 2) return false;
  *id = types[idx];
  return true;
}
FAKE_API bool obs_enum_output_types(size_t idx, const char** id) {
  if (idx >= 1) return false;
  *id = "mp4_output";
  return true;
}

// Capture sources that exist and capture nothing; the screen reports the canvas size.
FAKE_API obs_source_t* obs_source_create(const char* id, const char*, obs_data_t* settings,
                                         obs_data_t*) {
  obs_source_t* source = new obs_source();
  source->type = id;
  // The source owns this result and gives it up in obs_source_release or on the next update.
  source->settings = fakeDataCopy(settings);
  return source;
}
FAKE_API obs_source_t* obs_source_create_private(const char* id, const char* name,
                                                 obs_data_t* settings) {
  return obs_source_create(id, name, settings, nullptr);
}
FAKE_API void obs_source_release(obs_source_t* source) {
  // The decrement is atomic and yields the new count, so just one caller sees 0 and deletes. Null
  // is accepted.
  if (source && --source->refs == 0) {
    obs_data_release(source->settings);
    delete source;
  }
}
// Replaces the whole settings record, where real libobs merges the new values into the old ones;
// keys absent from the new settings are gone afterwards.
FAKE_API void obs_source_update(obs_source_t* source, obs_data_t* settings) {
  if (!source) return;
  obs_data_release(source->settings);
  source->settings = fakeDataCopy(settings);
}
// The caller owns the returned record and must release it, as with real libobs.
FAKE_API obs_data_t* obs_source_get_settings(const obs_source_t* source) {
  return fakeDataCopy(source ? source->settings : nullptr);
}
FAKE_API uint32_t obs_source_get_width(obs_source_t* source) {
  // After a 1920x1080 video reset a "monitor_capture" source reports 1920, while other types and
  // null report 0.
  return source && source->type == "monitor_capture" ? video.base_width : 0;
}
FAKE_API uint32_t obs_source_get_height(obs_source_t* source) {
  return source && source->type == "monitor_capture" ? video.base_height : 0;
}
// Non-null, so that a check for a missing handler passes; the connect and disconnect stubs never
// look at what it points to.
FAKE_API signal_handler_t* obs_source_get_signal_handler(const obs_source_t*) {
  return reinterpret_cast<signal_handler_t*>(placeholder);
}
FAKE_API void obs_source_set_audio_mixers(obs_source_t*, uint32_t) {}
FAKE_API void obs_set_output_source(uint32_t, obs_source_t*) {}
FAKE_API obs_properties_t* obs_get_source_properties(const char*) { return nullptr; }
FAKE_API obs_properties_t* obs_source_properties(const obs_source_t*) { return nullptr; }
FAKE_API void obs_properties_destroy(obs_properties_t*) {}
FAKE_API obs_property_t* obs_properties_get(obs_properties_t*, const char*) { return nullptr; }
FAKE_API enum obs_combo_format obs_property_list_format(obs_property_t*) {
  return OBS_COMBO_FORMAT_INVALID;
}
FAKE_API size_t obs_property_list_item_count(obs_property_t*) { return 0; }
FAKE_API bool obs_property_list_item_disabled(obs_property_t*, size_t) { return true; }
FAKE_API long long obs_property_list_item_int(obs_property_t*, size_t) { return 0; }
FAKE_API const char* obs_property_list_item_name(obs_property_t*, size_t) { return ""; }
FAKE_API const char* obs_property_list_item_string(obs_property_t*, size_t) { return ""; }

// Level meters that never report.
FAKE_API obs_volmeter_t* obs_volmeter_create(enum obs_fader_type) { return new obs_volmeter(); }
FAKE_API void obs_volmeter_destroy(obs_volmeter_t* volmeter) { delete volmeter; }
FAKE_API bool obs_volmeter_attach_source(obs_volmeter_t*, obs_source_t*) { return true; }
FAKE_API void obs_volmeter_add_callback(obs_volmeter_t*, obs_volmeter_updated_t, void*) {}
FAKE_API void obs_volmeter_remove_callback(obs_volmeter_t*, obs_volmeter_updated_t, void*) {}

// No encoder can be created, so nothing below is reached with a real object.
FAKE_API obs_encoder_t* obs_audio_encoder_create(const char*, const char*, obs_data_t*, size_t,
                                                 obs_data_t*) {
  return nullptr;
}
FAKE_API obs_encoder_t* obs_video_encoder_create(const char*, const char*, obs_data_t*,
                                                 obs_data_t*) {
  return nullptr;
}
FAKE_API void obs_encoder_release(obs_encoder_t*) {}
FAKE_API void obs_encoder_set_audio(obs_encoder_t*, audio_t*) {}
FAKE_API void obs_encoder_set_video(obs_encoder_t*, video_t*) {}
FAKE_API audio_t* obs_get_audio(void) { return nullptr; }
FAKE_API video_t* obs_get_video(void) { return nullptr; }
FAKE_API obs_output_t* obs_output_create(const char*, const char*, obs_data_t*, obs_data_t*) {
  return nullptr;
}
FAKE_API void obs_output_release(obs_output_t*) {}
FAKE_API bool obs_output_start(obs_output_t*) { return false; }
FAKE_API void obs_output_stop(obs_output_t*) {}
FAKE_API void obs_output_force_stop(obs_output_t*) {}
FAKE_API const char* obs_output_get_last_error(obs_output_t*) { return nullptr; }
FAKE_API signal_handler_t* obs_output_get_signal_handler(const obs_output_t*) {
  return reinterpret_cast<signal_handler_t*>(placeholder);
}
FAKE_API void obs_output_set_video_encoder(obs_output_t*, obs_encoder_t*) {}
FAKE_API void obs_output_set_audio_encoder(obs_output_t*, obs_encoder_t*, size_t) {}
FAKE_API uint64_t obs_output_get_total_bytes(const obs_output_t*) { return 0; }
FAKE_API int obs_output_get_total_frames(const obs_output_t*) { return 0; }
FAKE_API int obs_output_get_frames_dropped(const obs_output_t*) { return 0; }
FAKE_API uint32_t obs_get_lagged_frames(void) { return 0; }
FAKE_API uint32_t obs_get_total_frames(void) { return 0; }

// Signals that never fire.
FAKE_API void signal_handler_connect(signal_handler_t*, const char*, signal_callback_t, void*) {}
FAKE_API void signal_handler_disconnect(signal_handler_t*, const char*, signal_callback_t,
                                       void*) {}
// False means "parameter not found", and the output argument is not written.
FAKE_API bool calldata_get_data(const calldata_t*, const char*, void*, size_t) { return false; }
FAKE_API bool calldata_get_string(const calldata_t*, const char*, const char**) { return false; }

// Utilities with their real behaviour.
FAKE_API uint64_t os_gettime_ns(void) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
FAKE_API int os_mkdirs(const char* path) {
  std::error_code ec;
  fs::path dir = pathFromUtf8(path);
  // Checked first because create_directories returns false for a directory that already exists,
  // which would otherwise come out as MKDIR_ERROR.
  if (fs::is_directory(dir, ec)) return MKDIR_EXISTS;
  return fs::create_directories(dir, ec) ? MKDIR_SUCCESS : MKDIR_ERROR;
}
