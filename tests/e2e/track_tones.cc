/*
 * Decodes each listed track, measures both test tones over one stretch of it and holds each level
 * against a fixed limit, so a missing tone and a stray one both fail.
 */
#include "e2e/track_tones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "e2e/media_probe.h"

namespace e2e {

double toneLevelDb(std::span<const int16_t> samples, double hz, ToneMeasure measure) {
  if (measure == ToneMeasure::Whole) return toneLevelDb(samples, hz);
  std::vector<double> levels = toneBlocksDb(samples, hz, 48000 / 10);
  // With no pieces there is no median to index; -200 dB makes the tone count as absent.
  if (levels.empty()) return -200.0;
  // Only the middle element has to land in its sorted place; for an even count it is the upper
  // median, the sixth lowest of ten.
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
}

void expectTrackTones(const std::filesystem::path& file, std::span<const TrackTones> tracks,
                      ToneMeasure measure, const std::string& what, Stretch stretch) {
  for (const TrackTones& t : tracks) {
    const std::vector<int16_t> samples = decodeAudioTrack(file, t.track);
    // A failure here returns at once, leaving the remaining tracks unchecked.
    ASSERT_GT(samples.size(), 48000u * 3) << what << " track " << t.track + 1 << " of " << file;
    const auto from = static_cast<size_t>(samples.size() * stretch.from);
    const auto to = static_cast<size_t>(samples.size() * stretch.to);
    // By default a track of 192000 samples gives 48000 up to 144000.
    const auto part = std::span<const int16_t>(samples).subspan(from, to - from);
    const double desktop = toneLevelDb(part, kDesktopToneHz, measure);
    const double mic = toneLevelDb(part, kMicToneHz, measure);
    const std::string label = (what.empty() ? "" : what + ": ") + "track " +
                              std::to_string(t.track + 1) + ": desktop's tone at " +
                              std::to_string(desktop) + " dB, microphone's at " +
                              std::to_string(mic) + " dB";
    std::cout << "[ measured ] " << label << "\n";
    SCOPED_TRACE(label);
    // A level from -50 to -36 dB fails whichever way the tone is expected.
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
