/*
 * Runs libobs inside the test process on an X server of its own, loads the fake module into it
 * under chosen slot names, and builds outputs with their encoders to record with. startObs() comes
 * first, since loading slots and making recordings work on the running libobs; its state sits in
 * one ObsWorld per process until stopObs(). FakeInstallation lays the slots out in a temporary
 * folder, and loadFakeSlot() hands each its behaviour through the environment. StopWatcher carries
 * an output's "stop" signals over to the waiting test.
 */
#include "fake_module_harness.h"

#include <X11/Xlib.h>
#include <obs-nix-platform.h>
#include <stdlib.h>

#include <memory>

#include "fake_module_config.h"
#include "support/subprocess.h"

namespace kelvora_fakes::harness {

namespace {

namespace fs = std::filesystem;
using testing_support::LineReader;
using testing_support::Subprocess;

// Everything startObs() brings up, torn down in reverse by stopObs().
struct ObsWorld {
  std::unique_ptr<Subprocess> xvfb;
  Display* display = nullptr;
  // True from a successful obs_startup() on, even when a later step of the start fails.
  bool obsStarted = false;
};

ObsWorld& world() {
  static ObsWorld w;
  return w;
}

bool fail(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// testing_world::Xvfb probes the server with a connection of its own, which -terminate would
// end the server on; hence this small start of our own.
bool startDisplay(ObsWorld& w, std::string* error) {
  Subprocess::Options options;
  // -displayfd on our stdout pipe: Xvfb picks a free display and writes its number there.
  // -terminate: it exits once our connection closes, even when this process dies unexpectedly
  // (the death tests abort on purpose).
  options.argv = {"Xvfb", "-displayfd", "1", "-terminate", "-nolisten", "tcp",
                  "-screen", "0", "1280x720x24"};
  options.pipeStdout = true;
  options.quiet = true;
  std::string spawnError;
  w.xvfb = Subprocess::start(options, &spawnError);
  if (!w.xvfb) return fail(error, "cannot start Xvfb: " + spawnError);
  LineReader reader(w.xvfb->stdoutFd());
  auto number = reader.readLine(std::chrono::seconds(20));
  if (!number || number->empty()) return fail(error, "Xvfb did not report a display");
  const std::string name = ":" + *number;
  // Replaces any DISPLAY inherited from the session, so that code opening the default display
  // lands on this server too.
  setenv("DISPLAY", name.c_str(), 1);
  // -displayfd reports once the server listens, so the first connection succeeds.
  w.display = XOpenDisplay(name.c_str());
  if (!w.display) return fail(error, "cannot open display " + name);
  return true;
}

// Opening loads the library; only obs_init_module() runs its obs_module_load(), where its types
// get registered.
bool loadRealModule(const char* name, std::string* error) {
  const std::string bin = std::string(OBS_PLUGIN_DIR) + "/" + name + ".so";
  const std::string data = std::string(OBS_PLUGIN_DATA_DIR) + "/" + name;
  obs_module_t* module = nullptr;
  if (obs_open_module(&module, bin.c_str(), data.c_str()) != MODULE_SUCCESS)
    return fail(error, std::string("cannot open ") + bin);
  if (!obs_init_module(module)) return fail(error, std::string("cannot initialise ") + bin);
  return true;
}

bool startLibobs(std::string* error) {
  // Platform and display must be set before obs_startup(), which already makes use of them.
  obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
  obs_set_nix_platform_display(world().display);
  if (!obs_startup("en-US", nullptr, nullptr)) return fail(error, "obs_startup failed");
  // Set before the steps that can still fail, so that stopObs() also shuts libobs down after a
  // start that got only this far.
  world().obsStarted = true;

  obs_video_info video = {};
  video.graphics_module = "libobs-opengl";
  video.fps_num = 30;
  video.fps_den = 1;
  video.base_width = video.output_width = 640;
  video.base_height = video.output_height = 360;
  video.output_format = VIDEO_FORMAT_NV12;
  video.gpu_conversion = true;
  video.colorspace = VIDEO_CS_709;
  video.range = VIDEO_RANGE_PARTIAL;
  video.scale_type = OBS_SCALE_BICUBIC;
  if (int code = obs_reset_video(&video); code != OBS_VIDEO_SUCCESS)
    return fail(error, "obs_reset_video failed: " + std::to_string(code));

  obs_audio_info audio = {};
  audio.samples_per_sec = 48000;
  audio.speakers = SPEAKERS_STEREO;
  if (!obs_reset_audio(&audio)) return fail(error, "obs_reset_audio failed");

  // Modules come after video and audio are set up. obs-ffmpeg brings the "ffmpeg_aac" encoder that
  // makeRecording() asks for.
  return loadRealModule("obs-ffmpeg", error) && loadRealModule("obs-x264", error);
}

// Works for encoder and output types alike: libobs's enumerators share this signature and return
// false past the last index, which ends the loop.
bool listed(bool (*enumerate)(size_t, const char**), const std::string& id) {
  const char* each = nullptr;
  for (size_t i = 0; enumerate(i, &each); ++i)
    if (id == each) return true;
  return false;
}

size_t count(bool (*enumerate)(size_t, const char**)) {
  const char* each = nullptr;
  size_t n = 0;
  while (enumerate(n, &each)) ++n;
  return n;
}

}  // namespace

bool startObs(std::string* error) {
  ObsWorld& w = world();
  if (w.obsStarted) return true;
  if (!w.display && !startDisplay(w, error)) return false;
  return startLibobs(error);
}

// libobs draws on the display connection, so it shuts down before that is closed, and the server
// goes last. Clearing the fields lets startObs() begin afresh and makes a second call do nothing.
void stopObs() {
  ObsWorld& w = world();
  if (w.obsStarted) obs_shutdown();
  w.obsStarted = false;
  if (w.display) XCloseDisplay(w.display);
  w.display = nullptr;
  if (w.xvfb) w.xvfb->stop();
  w.xvfb.reset();
}

FakeInstallation::FakeInstallation() {
  std::string pattern = (fs::temp_directory_path() / "kelvora-fake-install-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, hence the writable string; when it fails,
  // root_ stays empty.
  if (mkdtemp(pattern.data())) root_ = pattern;
}

FakeInstallation::~FakeInstallation() {
  std::error_code ignored;
  // Removes symlinks themselves, not the built module they point to. The error_code keeps a failed
  // removal from throwing out of the destructor.
  if (!root_.empty()) fs::remove_all(root_, ignored);
}

// Slot "obs-x264" becomes core/obs-x264/obs-x264.so, the file name from which the module reads its
// slot. A copy is a separate file and is loaded as an image of its own, while symlinks to one file
// share an image.
fs::path FakeInstallation::addFakeSlot(const std::string& slot, bool copy) {
  const fs::path dir = root_ / "core" / slot;
  const fs::path module = dir / (slot + ".so");
  std::error_code ec;
  fs::create_directories(dir / "data", ec);
  if (copy)
    fs::copy_file(KELVORA_FAKE_MODULE_PATH, module, fs::copy_options::overwrite_existing, ec);
  else
    fs::create_symlink(KELVORA_FAKE_MODULE_PATH, module, ec);
  return module;
}

LoadResult loadFakeSlot(FakeInstallation& install, const std::string& slot,
                        const std::string& config, bool copy) {
  const fs::path module = install.addFakeSlot(slot, copy);
  const fs::path data = module.parent_path() / "data";
  LoadResult result;
  obs_module_t* handle = nullptr;
  result.openCode = obs_open_module(&handle, module.c_str(), data.c_str());
  if (result.openCode != MODULE_SUCCESS) return result;
  // The module reads the variable during obs_init_module(), so it is set just for that call and
  // does not reach the next slot. A slot with init_fails ends with openCode MODULE_SUCCESS and
  // `initialised` false.
  setenv(kFakeModulesVariable, config.c_str(), 1);
  result.initialised = obs_init_module(handle);
  unsetenv(kFakeModulesVariable);
  return result;
}

bool encoderTypeListed(const std::string& id) { return listed(obs_enum_encoder_types, id); }
bool outputTypeListed(const std::string& id) { return listed(obs_enum_output_types, id); }
size_t encoderTypeCount() { return count(obs_enum_encoder_types); }
size_t outputTypeCount() { return count(obs_enum_output_types); }

// Stops at no missing encoder: with an uncreatable type `video` is null while the output is still
// made, so callers check the fields they rely on.
Recording makeRecording(const char* outputId, const char* videoEncoderId, const fs::path& file) {
  Recording r;
  r.video = obs_video_encoder_create(videoEncoderId, "fake test: video", nullptr, nullptr);
  if (r.video) obs_encoder_set_video(r.video, obs_get_video());
  // Mixer n feeds the encoder that is later put on track n, for 0 to 2.
  for (size_t mixer = 0; mixer < 3; ++mixer) {
    const std::string name = "fake test: audio " + std::to_string(mixer);
    r.audio[mixer] = obs_audio_encoder_create("ffmpeg_aac", name.c_str(), nullptr, mixer, nullptr);
    if (r.audio[mixer]) obs_encoder_set_audio(r.audio[mixer], obs_get_audio());
  }
  obs_data_t* settings = obs_data_create();
  obs_data_set_string(settings, "path", file.c_str());
  r.output = obs_output_create(outputId, "fake test: output", settings, nullptr);
  // Released before the early return, so both ways out give back the reference from
  // obs_data_create().
  obs_data_release(settings);
  if (!r.output) return r;
  if (r.video) obs_output_set_video_encoder(r.output, r.video);
  for (size_t track = 0; track < 3; ++track)
    obs_output_set_audio_encoder(r.output, r.audio[track], track);
  return r;
}

// Takes a partly built Recording too, as libobs's release functions ignore null. Clearing the
// pointers makes a second call harmless.
void releaseRecording(Recording& r) {
  obs_output_release(r.output);
  r.output = nullptr;
  obs_encoder_release(r.video);
  r.video = nullptr;
  for (auto*& audio : r.audio) {
    obs_encoder_release(audio);
    audio = nullptr;
  }
}

// `this` is registered with the signal, so the watcher must stay at its address. Stops signalled
// before this point are not counted.
StopWatcher::StopWatcher(obs_output_t* output) : output_(output) {
  signal_handler_connect(obs_output_get_signal_handler(output_), "stop", onStop, this);
}

StopWatcher::~StopWatcher() {
  // Asks the output for its signal handler again, so the output must still exist when the watcher
  // goes.
  if (output_) signal_handler_disconnect(obs_output_get_signal_handler(output_), "stop", onStop, this);
}

void StopWatcher::onStop(void* data, calldata_t* params) {
  auto* self = static_cast<StopWatcher*>(data);
  // The signal arrives on the thread that raises it, not necessarily the test's. Count and code
  // change under one lock, so a waiter that sees the new count also sees its code.
  std::lock_guard lock(self->mutex_);
  ++self->stops_;
  self->lastCode_ = calldata_int(params, "code");
  self->changed_.notify_all();
}

// Counts from construction, not from the call: after one stop, waitForStops(1) returns true at
// once, and waiting for another takes 2. False means the time ran out first.
bool StopWatcher::waitForStops(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return stops_ >= count; });
}

int StopWatcher::stops() {
  std::lock_guard lock(mutex_);
  return stops_;
}

// Holds the latest stop's code only; each stop overwrites the one before.
std::optional<long long> StopWatcher::lastCode() {
  std::lock_guard lock(mutex_);
  return lastCode_;
}

}  // namespace kelvora_fakes::harness
