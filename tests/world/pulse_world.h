// A private PulseAudio server for one test: two null sinks (desktop and microphone feed), a
// microphone that hears the feed, and a silent microphone, optionally a second speaker and a
// second microphone; stopped on destruction.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "world/audio_meter.h"
#include "support/temp_dir.h"
#include "world/tone.h"

namespace testing_world {

// What a PulseWorld's server offers.
struct PulseWorldOptions {
  std::chrono::milliseconds startTimeout = std::chrono::seconds(20);
  // Also a second speaker and a second microphone (kSpareSink, kSpareMicSource), for tests
  // that change devices.
  bool spareDevices = false;
};

// pulseaudio in the foreground with its own runtime, state and config folders and socket.
class PulseWorld {
 public:
  using Options = PulseWorldOptions;

  // The default sink: what the desktop-audio capture records is its monitor.
  static constexpr const char* kDesktopSink = "kelvora_desktop";
  static constexpr const char* kDesktopMonitor = "kelvora_desktop.monitor";
  // Whatever plays into this sink comes out of kMicSource.
  static constexpr const char* kMicFeedSink = "kelvora_micfeed";
  // The default source.
  static constexpr const char* kMicSource = "kelvora_mic";
  // A connected source that only ever carries silence.
  static constexpr const char* kSilentSource = "kelvora_silent";
  // media.name of the silent streams that keep both sinks rendering with low latency (they are
  // listed among the sink inputs and source outputs).
  static constexpr const char* kKeeperStreamName = "kelvora-low-latency-keeper";

  // With spareDevices: a second speaker, and a second microphone that hears its own feed.
  static constexpr const char* kSpareSink = "kelvora_speaker2";
  static constexpr const char* kSpareMonitor = "kelvora_speaker2.monitor";
  static constexpr const char* kSpareMicFeedSink = "kelvora_micfeed2";
  static constexpr const char* kSpareMicSource = "kelvora_mic2";

  // Descriptions shown to users of the devices above.
  static constexpr const char* kDesktopDescription = "Kelvora Desktop";
  static constexpr const char* kMicFeedDescription = "Kelvora Microphone Feed";
  static constexpr const char* kMicDescription = "Kelvora Microphone";
  static constexpr const char* kSilentDescription = "Kelvora Silent Microphone";
  static constexpr const char* kSpareSinkDescription = "Kelvora Second Speaker";
  static constexpr const char* kSpareMicFeedDescription = "Kelvora Second Microphone Feed";
  static constexpr const char* kSpareMicDescription = "Kelvora Second Microphone";

  // nullptr with `error` set when the server does not come up.
  static std::unique_ptr<PulseWorld> start(const Options& options = {},
                                           std::string* error = nullptr);
  ~PulseWorld();
  PulseWorld(const PulseWorld&) = delete;
  PulseWorld& operator=(const PulseWorld&) = delete;

  // Value for PULSE_SERVER: "unix:<socket path>".
  std::string serverAddress() const;
  // Everything a child needs to use this server and no other (no autospawn, no user folders).
  std::vector<std::string> environment() const;
  pid_t pid() const { return daemon_->pid(); }
  bool running() const { return daemon_->running(); }
  const std::filesystem::path& folder() const { return folder_->path(); }
  // The daemon's own log.
  std::string log() const;

  // Runs pactl against this server; its exit status (-1 when it cannot run), output in `out`.
  int pactl(const std::vector<std::string>& args, std::string* out = nullptr) const;

  // Plays a sine into `sink` and returns once the server has the stream; nullptr with `error`
  // set otherwise. The tone lasts until the handle is destroyed.
  std::unique_ptr<Tone> playTone(const std::string& sink, double frequencyHz,
                                 double amplitude = 0.5, std::string* error = nullptr) const;
  std::unique_ptr<Tone> playIntoDesktop(double frequencyHz, double amplitude = 0.5,
                                        std::string* error = nullptr) const;
  std::unique_ptr<Tone> playIntoMicrophone(double frequencyHz, double amplitude = 0.5,
                                           std::string* error = nullptr) const;

  // Peak level of `duration` recorded from `source`, in dBFS (-inf for digital silence).
  std::optional<double> recordPeakDb(const std::string& source,
                                     std::chrono::milliseconds duration =
                                         std::chrono::milliseconds(500),
                                     std::string* error = nullptr) const;
  std::optional<AudioLevels> recordLevels(const std::string& source,
                                          std::chrono::milliseconds duration,
                                          std::string* error = nullptr) const;

  // Takes `source` away as unplugging its device would: unloads the module that provides it.
  // False with `error` set when there is no such source or the server refuses.
  bool unplug(const std::string& source, std::string* error = nullptr);
  // Loads the module that unplug() took away for `source` again, with the same arguments.
  bool plugBack(const std::string& source, std::string* error = nullptr);

  // Terminates the daemon and waits for it (also done by the destructor).
  void stop();

 private:
  PulseWorld() = default;
  bool waitUntilReady(std::chrono::milliseconds timeout, std::string* error) const;

  std::unique_ptr<testing_support::TempDir> folder_;
  std::unique_ptr<testing_support::Subprocess> daemon_;
  // What unplug() unloaded, by source: the module's name and arguments.
  std::map<std::string, std::pair<std::string, std::string>> unplugged_;
};

}  // namespace testing_world
