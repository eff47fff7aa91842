// Finds the clapper's claps in a recorded file: each flash's onset (from the cells the screen
// capture caught) and the beep onsets of the chosen audio tracks, all on the file's own
// presentation timeline. Decoding is done by ffmpeg.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "clap_events.h"
#include "clap_layout.h"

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

// What the scan reads of each picture: a band across the middle of the row of cells, grey
// (0..255), kBandWidth x kBandHeight, whose top left corner is at bandX(x), bandY(y) for a window
// at x, y (even offsets, as 4:2:0 video needs). Another player's pictures are read the same way.
constexpr int kBandHeight = 16;
constexpr int kBandWidth = ClapLayout::kCells * ClapLayout::kCell;
int bandX(int x);
int bandY(int y);
std::optional<ClapReading> readBand(const unsigned char* band);

// Adds the flashes that frames shown at `seconds` read as `readings` give to those of `result`,
// and counts the frames.
void addFlashes(const std::vector<std::optional<ClapReading>>& readings,
                const std::vector<double>& seconds, RecordingClaps& result);

// The beep onsets in mono samples at Beep::kRate, the first of which plays at `startSeconds`.
std::vector<double> beepSeconds(const float* mono, size_t frames, double startSeconds);

}  // namespace clapper
