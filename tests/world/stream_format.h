// The one raw audio format the test world plays and records in (48 kHz stereo s16le), and the
// pacat/parec arguments that select it.
#pragma once

#include <string>
#include <vector>

namespace testing_world {

inline constexpr int kStreamRate = 48000;
inline constexpr int kStreamChannels = 2;

inline std::vector<std::string> streamFormatArgs() {
  return {"--format=s16le", "--rate=" + std::to_string(kStreamRate),
          "--channels=" + std::to_string(kStreamChannels), "--raw"};
}

}  // namespace testing_world
