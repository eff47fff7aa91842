// A recording's life: start (session, checks, file, encoders, fallback), stop, the end of the
// output, the stop watchdog and the statistics report.
#include <obs.hpp>
#include <util/platform.h>

#include <algorithm>
#include <filesystem>

#include "engine/encoders.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "proto/channel.h"
#include "proto/json.h"
#include "session/session.h"
#include "util/logging.h"
#include "util/paths.h"

namespace {

constexpr int64_t kMinFreeBytes = 1073741824;  // 1 GiB
// Both limits count from the stop request, so giving up comes 10 s after the forced stop, not 25 s
// after it.
constexpr uint64_t kForceStopAfterNs = 15000000000ull;
constexpr uint64_t kGiveUpAfterNs = 25000000000ull;
constexpr int kAudioBitrate = 160;

bool endsWithSeparator(const std::string& dir) {
  return !dir.empty() && (dir.back() == '/' || dir.back() == '\\');
}

// "<dir><separator>Kelvora_<local time>.mp4". A second start within the same second would
// overwrite the first file, so a free name gets a counter instead.
std::string recordingFilePath(const std::string& dir) {
  // The preferred separator is a wide character on Windows, hence the cast to a plain char.
  const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
  const std::string stem =
      dir + (endsWithSeparator(dir) ? "" : separator) + "Kelvora_" + localTimeStamp();
  std::string path = stem + ".mp4";
  // The counter starts at 2, so a taken "X.mp4" is followed by "X_2.mp4", then "X_3.mp4", and ends
  // at "X_999.mp4".
  for (int n = 2; std::filesystem::exists(pathFromUtf8(path)) && n < 1000; ++n)
    path = stem + "_" + std::to_string(n) + ".mp4";
  return path;
}

// Turns libobs's stop codes into the fixed words sent to the parent. Codes without a word of their
// own become "error"; the number is sent beside it.
const char* stopReason(int32_t code) {
  switch (code) {
    case OBS_OUTPUT_SUCCESS:
      return "ok";
    case OBS_OUTPUT_BAD_PATH:
      return "bad_path";
    case OBS_OUTPUT_UNSUPPORTED:
      return "unsupported";
    case OBS_OUTPUT_NO_SPACE:
      return "no_space";
    case OBS_OUTPUT_ENCODE_ERROR:
      return "encode_error";
    default:
      return "error";
  }
}

}  // namespace

// Runs all checks before it creates any encoder, then tries the encoders one by one until an
// output starts. The recording state is set only after that, so each early return leaves the
// engine Idle or in the state it was in.
void Engine::cmdStart(obs_data_t* cmd) {
  constexpr const char* kSessionMessage = "Recording requires a verified Kelvora session";
  std::string why;
  // The session comes first, so a caller without a valid one learns nothing about the recorder's
  // state.
  switch (verifySession(obs_data_get_string(cmd, "session"), &why)) {
    case SessionResult::valid:
      break;
    case SessionResult::rejected:
      blog(LOG_INFO, "session check: %s", why.c_str());
      return proto::sendError("auth_required", kSessionMessage);
    default:
      // The error event cannot say which; the log tells an outage from a setup fault.
      blog(LOG_WARNING, "session check failed: %s", why.c_str());
      return proto::sendError("auth_unavailable", kSessionMessage);
  }
  if (recState != RecState::Idle) return proto::sendError("busy", "recording is already in progress");
  if (!screenSource || !micSource || !desktopSource)
    return proto::sendError("not_configured", "send 'configure' before 'start'");

  const std::string directory = obs_data_get_string(cmd, "directory");
  if (directory.empty()) return proto::sendError("bad_path", "no output directory given");
  if (os_mkdirs(directory.c_str()) == MKDIR_ERROR)
    return proto::sendError("bad_path", "cannot create directory: " + directory);
  // A negative result means the free space could not be found out, and that does not block the
  // recording.
  const int64_t freeBytes = platform::freeBytesAt(pathFromUtf8(directory));
  if (freeBytes >= 0 && freeBytes < kMinFreeBytes)
    return proto::sendError("low_disk", "less than 1 GB free on the target disk");

  // Chosen once, so every encoder attempt writes to the same path.
  const std::string path = recordingFilePath(directory);
  if (!createAudioEncoders()) return proto::sendError("start_failed", "cannot create AAC encoder");

  // Works on a copy, so the catalogue order survives. The preferred id moves to the front and the
  // others keep their order: with A, B, C and C preferred, the attempts go C, A, B. An unknown or
  // empty preference changes nothing.
  std::vector<std::string> candidates = encoderIds;
  const std::string preferred = obs_data_get_string(cmd, "encoder");
  if (auto it = std::find(candidates.begin(), candidates.end(), preferred); it != candidates.end())
    std::rotate(candidates.begin(), it, it + 1);

  std::string failures;
  // Points into `candidates`, which must not be altered from here on.
  const std::string* started = nullptr;
  for (const std::string& id : candidates) {
    std::string errorText;
    if (startOutput(id, path, errorText)) {
      started = &id;
      break;
    }
    blog(LOG_WARNING, "encoder %s failed to start: %s", id.c_str(), errorText.c_str());
    failures += id + ": " + errorText + "; ";
  }
  // Each failed attempt has cleaned up its own output and video encoder, so only the shared audio
  // encoders are left to release. With no candidates at all, the error text is empty.
  if (!started) {
    releaseAudioEncoders();
    return proto::sendError("start_failed", failures);
  }

  recState = RecState::Recording;
  recordingPath = path;
  // Sharing one time puts the first statistics report a full interval after the start.
  startNs = lastStatsNs = os_gettime_ns();
  // libobs counts these frames across recordings, so the values at the start are kept and
  // subtracted in sendStats().
  laggedFramesAtStart = obs_get_lagged_frames();
  totalFramesAtStart = obs_get_total_frames();
  // Clears what the previous recording's end may have left set; a stale stopRequested would make
  // an unexpected end look requested.
  forceStopIssued = false;
  stopRequested = stopDeferred = false;
  pendingFault.reset();
  recordingWatch.begin(directory, path);
  lastWatchNs = startNs;
  keepAwake.request();
  blog(LOG_INFO, "recording started: %s (encoder %s)", path.c_str(), started->c_str());

  const KnownEncoder* row = findKnownEncoder(*started);
  // The fallback flag compares with the first candidate, which is the preferred encoder if it was
  // available and otherwise the catalogue's first choice.
  proto::sendEvent("recording_started", [&](obs_data_t* e) {
    proto::setText(e, "file", path);
    proto::setText(e, "encoder", *started);
    proto::setText(e, "encoder_label", row ? row->label : *started);
    obs_data_set_bool(e, "hardware", row && row->hardware);
    obs_data_set_bool(e, "fallback", *started != candidates.front());
  });
}

// Creates one AAC encoder per track, each fed by the audio mix with the same index: track 0 is
// named "kelvora: audio 1". It is all or nothing, as a failure releases those already made.
bool Engine::createAudioEncoders() {
  for (size_t track = 0; track < audioEncoders.size(); ++track) {
    OBSDataAutoRelease settings = obs_data_create();
    obs_data_set_int(settings, "bitrate", kAudioBitrate);
    const std::string name = "kelvora: audio " + std::to_string(track + 1);
    audioEncoders[track] =
        obs_audio_encoder_create("ffmpeg_aac", name.c_str(), settings, track, nullptr);
    if (!audioEncoders[track]) {
      releaseAudioEncoders();
      return false;
    }
    obs_encoder_set_audio(audioEncoders[track], obs_get_audio());
  }
  return true;
}

void Engine::releaseAudioEncoders() {
  for (auto& encoder : audioEncoders) encoder = nullptr;
}

// Only begins the stop. The state stays Stopping until the output's stop notice reaches
// onOutputStopped(), which sends the final event.
void Engine::cmdStop() {
  if (recState != RecState::Recording)
    return proto::sendError("not_recording", "no recording in progress");
  recState = RecState::Stopping;
  // Marks the end as asked for, so that onOutputStopped() does not report it as unexpected.
  stopRequested = true;
  stopRequestedNs = os_gettime_ns();
  blog(LOG_INFO, "stopping recording");
  proto::sendEvent("recording_stopping");
  // A stop before the first frame reached the output would leave a file without any.
  if (obs_output_get_total_frames(output) > 0) {
    obs_output_stop(output);
  } else {
    blog(LOG_INFO, "no frame recorded yet; the stop waits for the first one");
    // While this is set, tick() calls releaseDeferredStop() on each turn.
    stopDeferred = true;
  }
}

// Reached through the stop notice, whether the stop was requested or the output ended by itself.
// It settles the outcome first, then takes everything down, and reports last, so the parent hears
// of the end when a new start is possible.
void Engine::onOutputStopped(int32_t outputCode, const std::string& outputError) {
  const bool unexpected = !stopRequested;
  // Runs up to the handling of the notice, so the time spent stopping is included. Nanoseconds are
  // cut to whole milliseconds: 2,500,900,000 ns gives 2500.
  const uint64_t durationMs = (os_gettime_ns() - startNs) / 1000000;
  const std::string file = recordingPath;
  // Judged before the teardown and before pendingFault is cleared, because both wipe out facts
  // about how the recording ended. The code and message sent may thus differ from the output's
  // own.
  const RecordingFault end = endOfRecording(outputCode, outputError);
  const int32_t code = end.code;
  const std::string& error = end.message;

  teardownOutput();
  releaseAudioEncoders();
  // With a quit pending, this is what makes shouldExit() true.
  recState = RecState::Idle;
  pendingFault.reset();
  stopDeferred = false;
  keepAwake.withdraw();

  const char* reason = stopReason(code);
  blog(code != 0 ? LOG_ERROR : LOG_INFO, "recording stopped: code %d (%s) %s", code, reason,
       error.c_str());
  proto::sendEvent("recording_stopped", [&](obs_data_t* e) {
    proto::setText(e, "file", file);
    obs_data_set_int(e, "code", code);
    obs_data_set_string(e, "reason", reason);
    proto::setText(e, "message", error);
    obs_data_set_bool(e, "unexpected", unexpected);
    obs_data_set_int(e, "duration_ms", static_cast<long long>(durationMs));
  });
}

// tick() calls this only while Stopping. The first step forces the output once, and its stop
// notice then ends the recording in the usual way.
void Engine::runStopWatchdog(uint64_t now) {
  const uint64_t elapsed = now - stopRequestedNs;
  if (!forceStopIssued && elapsed > kForceStopAfterNs) {
    blog(LOG_WARNING, "output did not stop in 15 s, forcing");
    forceStopIssued = true;
    obs_output_force_stop(output);
  }
  // Leaving without that notice is allowed only when the parent has asked to quit; otherwise the
  // engine keeps waiting.
  if (quitRequested && elapsed > kGiveUpAfterNs) {
    blog(LOG_ERROR, "output still not stopped, exiting anyway");
    forceExit = true;
  }
}

// Bytes, frames and drops come from this recording's own output and need no baseline. The caller
// makes sure that the output exists.
void Engine::sendStats(uint64_t now) {
  const uint64_t durationMs = (now - startNs) / 1000000;
  const uint64_t bytes = obs_output_get_total_bytes(output);
  const int frames = obs_output_get_total_frames(output);
  const int dropped = obs_output_get_frames_dropped(output);
  // Unsigned subtraction stays right even if the counter wraps during the recording. For example,
  // 5400 frames now and 1800 at the start give 3600.
  const uint32_t rendered = obs_get_total_frames() - totalFramesAtStart;
  const uint32_t lagged = obs_get_lagged_frames() - laggedFramesAtStart;
  proto::sendEvent("stats", [&](obs_data_t* e) {
    obs_data_set_int(e, "duration_ms", static_cast<long long>(durationMs));
    obs_data_set_int(e, "bytes", static_cast<long long>(bytes));
    obs_data_set_int(e, "frames", frames);
    obs_data_set_int(e, "dropped_frames", dropped);
    obs_data_set_int(e, "rendered_frames", rendered);
    obs_data_set_int(e, "lagged_frames", lagged);
    proto::setText(e, "file", recordingPath);
  });
}
