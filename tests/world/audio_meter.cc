/*
 * Records a stretch of sound through a parec child process and reduces it to peak, RMS and a
 * frequency estimate. measureLevels polls the child's stdout until the wanted number of samples
 * has come or the deadline passes, then hands them to levelsOf. levelsOf is plain arithmetic over
 * an interleaved buffer, so it can be used without any sound server. A failed recording gives an
 * empty optional; silence is a valid result with -inf levels.
 */
#include "world/audio_meter.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/subprocess.h"
#include "world/dies_with_parent.h"
#include "world/stream_format.h"

namespace testing_world {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = kStreamRate;
constexpr int kChannels = kStreamChannels;

// Amplitude ratio to decibels: 1.0 gives 0, 0.5 about -6.02. Zero is answered before the logarithm
// is taken.
double toDb(double linear) {
  if (linear <= 0) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(linear);
}

}  // namespace

AudioLevels levelsOf(const int16_t* samples, size_t count, int channels, int rate) {
  AudioLevels levels;
  // `channels` divides below, so bad values leave with the defaults: -inf levels, no frames.
  if (channels <= 0 || rate <= 0) return levels;
  int peak = 0;
  double sumSquares = 0;
  for (size_t i = 0; i < count; ++i) {
    // Widened to int first: the magnitude of -32768 is 32768, which int16_t cannot hold and which
    // comes out as exactly 0 dB.
    int v = std::abs(static_cast<int>(samples[i]));
    peak = std::max(peak, v);
    sumSquares += static_cast<double>(samples[i]) * samples[i];
  }
  // `count` is samples over all channels. A trailing incomplete frame is not counted: 5 stereo
  // samples make 2 frames.
  levels.frames = count / static_cast<size_t>(channels);
  // A small dead band keeps dither-level noise from counting as crossings. Periods are counted
  // between the first and the last crossing, so silence before a tone that starts late on a
  // busy machine (or after one that ends early) does not lower the estimate.
  size_t crossings = 0, first = 0, last = 0;
  bool below = false;
  for (size_t f = 0; f < levels.frames; ++f) {
    int v = samples[f * static_cast<size_t>(channels)];
    if (v < -64) below = true;
    if (below && v > 64) {
      if (crossings++ == 0) first = f;
      last = f;
      below = false;
    }
  }
  // N crossings enclose N-1 periods: crossings at frames 100, 200 and 300 at 48000 Hz give 2 *
  // 48000 / 200 = 480 Hz. Two crossings lie on different frames, so the divisor is not zero.
  if (crossings >= 2)
    levels.frequencyHz =
        static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
  levels.peakDb = toDb(peak / 32768.0);
  levels.rmsDb = count ? toDb(std::sqrt(sumSquares / static_cast<double>(count)) / 32768.0)
                       : -std::numeric_limits<double>::infinity();
  return levels;
}

std::optional<AudioLevels> measureLevels(const std::vector<std::string>& env,
                                         const std::string& source,
                                         std::chrono::milliseconds duration,
                                         std::string* error) {
  auto fail = [&](const std::string& what) -> std::optional<AudioLevels> {
    if (error) *error = what;
    return std::nullopt;
  };
  testing_support::Subprocess::Options spawn;
  std::vector<std::string> args = {"parec", "--device=" + source};
  for (std::string& a : streamFormatArgs()) args.push_back(std::move(a));
  args.insert(args.end(), {"--latency-msec=20", "--client-name=kelvora-test-meter"});
  spawn.argv = diesWithParent(args);
  spawn.env = env;
  spawn.pipeStdout = true;
  spawn.quiet = true;
  auto parec = testing_support::Subprocess::start(spawn, error);
  if (!parec) return std::nullopt;

  // Rounded down to whole frames before the channels are multiplied in: 500 ms at 48 kHz stereo is
  // 24000 frames, 48000 samples.
  const size_t wanted = static_cast<size_t>(duration.count()) * kRate / 1000 * kChannels;
  std::vector<int16_t> samples;
  samples.reserve(wanted);
  std::string partial;  // an odd byte left over between reads
  // Null sinks render in blocks of up to two seconds while nobody asks for low latency, so the
  // first bytes can take that long.
  auto deadline = Clock::now() + duration + std::chrono::seconds(10);
  char buffer[16384];
  while (samples.size() < wanted) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      return fail("parec on " + source + " delivered " + std::to_string(samples.size()) +
                  " of " + std::to_string(wanted) + " samples in time");
    pollfd p{parec->stdoutFd(), POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) return fail("poll failed");
    // A timeout or an interrupted poll goes back to the deadline check, which words the error.
    if (r <= 0) continue;
    ssize_t n = read(parec->stdoutFd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file: parec closed its output before enough samples came.
    if (n <= 0) {
      auto status = parec->wait(std::chrono::seconds(2));
      return fail("parec on " + source + " ended (status " +
                  (status ? std::to_string(*status) : std::string("?")) + ")");
    }
    partial.append(buffer, static_cast<size_t>(n));
    size_t whole = partial.size() / 2;
    size_t take = std::min(whole, wanted - samples.size());
    size_t at = samples.size();
    samples.resize(at + take);
    std::memcpy(samples.data() + at, partial.data(), take * 2);
    // Drops whole samples and keeps an odd byte: of 7 bytes, 3 samples go and 1 byte waits for its
    // other half. Samples beyond `wanted` go too.
    partial.erase(0, whole * 2);
  }
  parec->stop();
  return levelsOf(samples.data(), samples.size(), kChannels, kRate);
}

}  // namespace testing_world
