// What keeps a recording from being lost: the watch that stops it while the file can still be
// finished, the stop that waits for the first frames, and the check that an end reported as a
// success left a file worth keeping.
#include <obs.hpp>
#include <util/platform.h>

#include "engine/engine.h"

namespace {

constexpr uint64_t kWatchIntervalNs = 500000000;       // 500 ms
// As long as the stop watchdog lets any stop take before forcing it.
constexpr uint64_t kFirstFrameWaitNs = 15000000000ull;

}  // namespace

void Engine::watchRecording(uint64_t now) {
  if (now - lastWatchNs < kWatchIntervalNs) return;
  lastWatchNs = now;
  if (auto fault = recordingWatch.check(now - startNs, obs_output_get_total_bytes(output)))
    stopForFault(*fault, now);
}

// Ends the recording through the output, so that the writer finishes the file; the parent
// learns of it from recording_stopped alone. The stop is a forced one: it ends at the next
// packet instead of waiting for the frames still inside the encoder, which can take seconds on
// a busy machine, while another program eats the space the file needs to be finished (or the
// file is lost anyway).
void Engine::stopForFault(const RecordingFault& fault, uint64_t now) {
  blog(LOG_WARNING, "stopping recording: %s", fault.message.c_str());
  pendingFault = fault;
  recState = RecState::Stopping;
  stopRequestedNs = now;
  forceStopIssued = true;
  obs_output_force_stop(output);
}

void Engine::releaseDeferredStop(uint64_t now) {
  if (obs_output_get_total_frames(output) > 0) {
    stopDeferred = false;
    obs_output_stop(output);
    return;
  }
  if (now - stopRequestedNs <= kFirstFrameWaitNs) return;
  // No frame in all that time: nothing will be in the file, and the parent must hear so.
  blog(LOG_WARNING, "no frame reached the output in 15 s; stopping without one");
  pendingFault = RecordingFault{OBS_OUTPUT_ERROR, "no video frame reached the file"};
  stopDeferred = false;
  forceStopIssued = true;
  obs_output_force_stop(output);
}

RecordingFault Engine::endOfRecording(int32_t code, const std::string& error) {
  if (pendingFault) return *pendingFault;
  if (code != 0) {
    // The writer fails on a full disk, or loses its folder, before the watch sees it.
    auto cause =
        recordingWatch.check(os_gettime_ns() - startNs, obs_output_get_total_bytes(output));
    return cause ? *cause : RecordingFault{code, error};
  }
  if (!recordingWatch.fileExists())
    return RecordingFault{OBS_OUTPUT_BAD_PATH, "the recording file was removed: " + recordingPath};
  if (obs_output_get_total_frames(output) == 0)
    return RecordingFault{OBS_OUTPUT_ERROR, "no video frame reached the file"};
  return RecordingFault{0, error};
}
