// Finds the clapper's claps in a recorded file: each flash's onset (from the cells the screen
// capture caught) and the beep onsets of the chosen audio tracks, all on the file's own
// presentation timeline. Decoding is done by ffmpeg.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "clap_events.h"

namespace clapper {

struct RecordingClaps {
  // Beeps are keyed "track<N>", N counting audio tracks from 1.
  ClapTimeline timeline;
  size_t videoFrames = 0;
  size_t framesWithClap = 0;
  size_t unreadableFrames = 0;  // a cell neither dark nor bright, or a parity mismatch
};

// `audioTracks`: 0-based among the file's audio streams. `x`, `y`: where the clapper's window
// is in the picture. none with `error` set when ffmpeg fails or the file has no video.
std::optional<RecordingClaps> scanRecording(const std::string& file,
                                            const std::vector<int>& audioTracks, int x, int y,
                                            std::string* error = nullptr);

std::string trackKey(int audioTrack);

}  // namespace clapper
