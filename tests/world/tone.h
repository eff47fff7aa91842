// A continuous sine wave played into one sink of a sound server until destroyed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/subprocess.h"
#include "world/stream_format.h"

namespace testing_world {

// pacat fed by a generator thread (48 kHz, stereo, s16le), so the tone never runs out.
class Tone {
 public:
  static constexpr int kRate = kStreamRate;
  static constexpr int kChannels = kStreamChannels;

  // Starts playing into `sink` of the server that `env` (K=V entries) selects. `amplitude` is
  // linear, 0..1 of full scale. nullptr with `error` set when pacat cannot start.
  static std::unique_ptr<Tone> start(const std::vector<std::string>& env, const std::string& sink,
                                     double frequencyHz, double amplitude,
                                     std::string* error = nullptr);
  ~Tone();
  Tone(const Tone&) = delete;
  Tone& operator=(const Tone&) = delete;

  // The stream's media.name, unique in this process, to find it in `pactl list sink-inputs`.
  const std::string& streamName() const { return streamName_; }
  const std::string& sink() const { return sink_; }
  pid_t pid() const { return pacat_->pid(); }
  bool running() const { return pacat_->running(); }

  // Ends the stream at once (also done by the destructor).
  void stop();

 private:
  Tone() = default;
  void feed(double frequencyHz, double amplitude);

  std::unique_ptr<testing_support::Subprocess> pacat_;
  std::thread writer_;
  std::atomic<bool> stopping_{false};
  std::string streamName_;
  std::string sink_;
};

}  // namespace testing_world
