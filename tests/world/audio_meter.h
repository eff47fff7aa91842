// Measures what a source of a sound server carries, by recording it with parec.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace testing_world {

// Levels of a stretch of recorded audio, in dB of full scale (-inf for digital silence).
struct AudioLevels {
  double peakDb = -std::numeric_limits<double>::infinity();
  double rmsDb = -std::numeric_limits<double>::infinity();
  size_t frames = 0;
  // Estimated from the first channel's upward zero crossings over the stretch between the
  // first and the last; 0 for silence.
  double frequencyHz = 0;
};

// Records `duration` of audio (counted in samples, after the first byte arrives) from `source`
// of the server that `env` selects, as 48 kHz stereo s16le. none with `error` set when parec
// fails or delivers too little before a generous deadline.
std::optional<AudioLevels> measureLevels(const std::vector<std::string>& env,
                                         const std::string& source,
                                         std::chrono::milliseconds duration,
                                         std::string* error = nullptr);

// Levels of interleaved s16 samples at `rate` frames per second (also usable on audio decoded
// from a recording).
AudioLevels levelsOf(const int16_t* samples, size_t count, int channels, int rate = 48000);

}  // namespace testing_world
