#include "e2e/track_tones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "e2e/media_probe.h"

namespace e2e {

double toneLevelDb(const std::vector<int16_t>& samples, double hz, ToneMeasure measure) {
  if (measure == ToneMeasure::Whole) return toneLevelDb(samples, hz);
  constexpr size_t kPiece = 48000 / 10;
  std::vector<double> levels;
  for (size_t at = 0; at + kPiece <= samples.size(); at += kPiece) {
    const std::vector<int16_t> piece(samples.begin() + at, samples.begin() + at + kPiece);
    levels.push_back(toneLevelDb(piece, hz));
  }
  if (levels.empty()) return -200.0;
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
}

void expectTrackTones(const std::filesystem::path& file, std::span<const TrackTones> tracks,
                      ToneMeasure measure, const std::string& what, Stretch stretch) {
  for (const TrackTones& t : tracks) {
    const std::vector<int16_t> samples = decodeAudioTrack(file, t.track);
    ASSERT_GT(samples.size(), 48000u * 3) << what << " track " << t.track + 1 << " of " << file;
    const std::vector<int16_t> part(
        samples.begin() + static_cast<std::ptrdiff_t>(samples.size() * stretch.from),
        samples.begin() + static_cast<std::ptrdiff_t>(samples.size() * stretch.to));
    const double desktop = toneLevelDb(part, kDesktopToneHz, measure);
    const double mic = toneLevelDb(part, kMicToneHz, measure);
    const std::string label = (what.empty() ? "" : what + ": ") + "track " +
                              std::to_string(t.track + 1) + ": desktop's tone at " +
                              std::to_string(desktop) + " dB, microphone's at " +
                              std::to_string(mic) + " dB";
    std::cout << "[ measured ] " << label << "\n";
    SCOPED_TRACE(label);
    if (t.desktopTone)
      EXPECT_GT(desktop, -36.0);
    else
      EXPECT_LT(desktop, -50.0);
    if (t.micTone)
      EXPECT_GT(mic, -36.0);
    else
      EXPECT_LT(mic, -50.0);
  }
}

void expectTonesOnTheirTracks(const std::filesystem::path& file, ToneMeasure measure) {
  expectTrackTones(file, kBothDevicesTracks, measure);
}

}  // namespace e2e
