// Assembly of one recording's video encoder and MP4 output, and the output's signals, which
// reach the main thread as notices tagged with the output's generation.
#include <obs.hpp>

#include "engine/encoders.h"
#include "engine/engine.h"
#include "proto/command_queue.h"

namespace {

// Does nothing to the engine itself: it copies what the signal carries into a record and queues
// it, and Engine::handle() acts on it later in the main thread.
void onOutputStopSignal(void* data, calldata_t* cd) {
  auto* context = static_cast<OutputSignalContext*>(data);
  auto* out = static_cast<obs_output_t*>(calldata_ptr(cd, "output"));
  const char* error = out ? obs_output_get_last_error(out) : nullptr;

  obs_data_t* notice = obs_data_create();
  obs_data_set_string(notice, "internal", "output_stopped");
  // Lets handle() drop the notice if this output has been torn down by the time it is popped.
  obs_data_set_int(notice, "gen", static_cast<long long>(context->gen));
  obs_data_set_int(notice, "code", calldata_int(cd, "code"));
  obs_data_set_string(notice, "error", error ? error : "");
  CommandQueue::instance().push(notice);
}

void onOutputFileChangedSignal(void* data, calldata_t* cd) {
  auto* context = static_cast<OutputSignalContext*>(data);
  const char* next = calldata_string(cd, "next_file");

  obs_data_t* notice = obs_data_create();
  obs_data_set_string(notice, "internal", "file_changed");
  obs_data_set_int(notice, "gen", static_cast<long long>(context->gen));
  obs_data_set_string(notice, "next_file", next ? next : "");
  CommandQueue::instance().push(notice);
}

}  // namespace

// Builds one attempt with one encoder. cmdStart() calls it for each candidate in turn, after
// createAudioEncoders(), and on failure no output or video encoder is left behind, so the next
// attempt starts clean.
bool Engine::startOutput(const std::string& id, const std::string& path, std::string& errorText) {
  OBSDataAutoRelease encoderSettings = encoderSettingsFor(id);
  videoEncoder = obs_video_encoder_create(id.c_str(), "kelvora: video", encoderSettings, nullptr);
  if (!videoEncoder) {
    errorText = "cannot create encoder";
    return false;
  }
  obs_encoder_set_video(videoEncoder, obs_get_video());

  OBSDataAutoRelease outputSettings = obs_data_create();
  obs_data_set_string(outputSettings, "path", path.c_str());
  output = obs_output_create("mp4_output", "kelvora: recording", outputSettings, nullptr);
  if (!output) {
    videoEncoder = nullptr;
    errorText = "cannot create mp4 output";
    return false;
  }

  obs_output_set_video_encoder(output, videoEncoder);
  // The audio encoders are only borrowed here. They outlive a failed attempt and serve the next
  // candidate.
  for (size_t track = 0; track < audioEncoders.size(); ++track)
    obs_output_set_audio_encoder(output, audioEncoders[track], track);

  // Raised both here and in teardownOutput(): a first recording runs as generation 1, its teardown
  // makes it 2, and the next output gets 3. A late notice tagged 1 therefore never matches again.
  ++outputGen;
  signalContext = std::make_unique<OutputSignalContext>(OutputSignalContext{this, outputGen});
  signal_handler_t* signals = obs_output_get_signal_handler(output);
  // Connected before the start, so that a stop signalled right after it is not missed.
  signal_handler_connect(signals, "stop", onOutputStopSignal, signalContext.get());
  signal_handler_connect(signals, "file_changed", onOutputFileChangedSignal, signalContext.get());

  if (obs_output_start(output)) return true;

  // The text belongs to the output, so it is copied before the teardown releases it.
  const char* error = obs_output_get_last_error(output);
  errorText = error && error[0] ? error : "obs_output_start failed";
  teardownOutput();
  return false;
}

// Can be called with nothing set up. The order matters: the handlers go first because they use the
// context, then the output that refers to the encoder, then the context and the encoder.
void Engine::teardownOutput() {
  if (output && signalContext) {
    signal_handler_t* signals = obs_output_get_signal_handler(output);
    signal_handler_disconnect(signals, "stop", onOutputStopSignal, signalContext.get());
    signal_handler_disconnect(signals, "file_changed", onOutputFileChangedSignal,
                              signalContext.get());
  }
  output = nullptr;
  signalContext.reset();
  videoEncoder = nullptr;
  ++outputGen;
}
