// Which test tone each audio track of a recording carries, checked the same way for every engine:
// the desktop's tone and the microphone's, as the tests play them into the test world's devices.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace e2e {

// The tones the recording tests play (PulseWorld::playIntoDesktop, playIntoMicrophone).
inline constexpr double kDesktopToneHz = 440, kMicToneHz = 1000;

// Whether one audio track (0-based among the file's audio tracks) carries each tone.
struct TrackTones {
  int track;
  bool desktopTone, micTone;
};

// What a recording holds while both devices play their tone: track 1 mixes both, track 2 is the
// microphone alone, track 3 the desktop alone.
inline constexpr std::array<TrackTones, 3> kBothDevicesTracks = {
    {{0, true, true}, {1, false, true}, {2, true, false}}};

// How a tone's level is taken over the middle half of a track:
// - Whole: one measure over all of it;
// - MedianOfPieces: the median over 100 ms pieces. Under load, Wine's capture drops or repeats
//   short stretches, which breaks a tone's phase across the whole and lowers a single measure by
//   20 dB and more, while every piece still carries it.
enum class ToneMeasure { Whole, MedianOfPieces };

// Level of the `hz` component of 48 kHz `samples`, in dB relative to a full-scale sine.
double toneLevelDb(std::span<const int16_t> samples, double hz, ToneMeasure measure);

// A stretch of each track, from and to as fractions of its length; by default the middle half,
// away from the start and the end.
struct Stretch {
  double from = 0.25, to = 0.75;
};

// Expects each listed track of `file` to carry the tones it lists and no other over `stretch`: a
// tone is there well above -36 dB (each is played at about -10 dBFS; a busy sound server may
// leave short gaps) and absent well below -50 dB. Prints each level, labelled with `what`.
void expectTrackTones(const std::filesystem::path& file, std::span<const TrackTones> tracks,
                      ToneMeasure measure, const std::string& what = "", Stretch stretch = {});

// The same for the three tracks of a recording made while both devices play their tone
// (kBothDevicesTracks).
void expectTonesOnTheirTracks(const std::filesystem::path& file,
                              ToneMeasure measure = ToneMeasure::Whole);

}  // namespace e2e
