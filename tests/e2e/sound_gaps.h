// Recordings of pure tones while the audio devices change under them. Every device plays its
// own tone; each track of the file is demodulated tone by tone in 20 ms blocks, which tells what
// the track lost, what it carried and how soon a new device was heard. One table of scenarios
// serves the end-to-end test (loose bounds) and the bench (the figures).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace e2e::sound_gaps {

using Json = nlohmann::json;

// The tones, one per device, each a whole number of cycles per block, so that none shows in
// another's measure.
enum class Tone { kDesktop, kMic, kSpareSpeaker, kSpareMic };

// What happens two seconds into the recording.
enum class Change {
  kConfigure,         // the `commands`, one after the other
  kDefaultSpeaker,    // the server's default sink becomes the second speaker
  kDefaultMic,        // the server's default source becomes the second microphone
  kUnplugAndPlugBack  // the second microphone's module unloaded, and loaded again 2 s later
};

// The tones that one capture (the desktop audio or the microphone) carries before and after
// the change.
struct Carries {
  std::vector<Tone> before, after;
};

struct Scenario {
  const char* name;
  Json configure;  // the fields of the configure before the recording
  Change change;
  std::vector<Json> commands = {};  // the configure commands of Change::kConfigure
  Carries desktop, mic;
  // The tone whose arrival is timed from the change (the new device, or the one back), if any.
  std::vector<Tone> heard = {};
  // A line (ECMAScript pattern, whole line) that the engine's log must hold, if any.
  const char* logLine = nullptr;
  // How many times the captures connect a stream in the whole run: two at `configure`, and one
  // more for each device switched to or back. A capture that moves with a default device or
  // is updated to the same device connects none.
  int streams = 2;
};

const std::vector<Scenario>& scenarios();

// One track's figures, in milliseconds of the file.
struct TrackFigures {
  const char* track;  // "mix", "microphone" or "desktop"
  // From the first video frame until every capture of the track sounds; -1 when one never does.
  double firstSoundMs = -1;
  // Blocks, after that, in which a capture of the track is silent, the time when the device was
  // unplugged excepted.
  double lostMs = 0;
  // Blocks that carry a tone the track must not carry at that time (another device's sound).
  double wrongMs = 0;
  // From the change until the heard tone shows on this track; -1 when the track does not carry
  // it or it never shows.
  double heardMs = -1;
  // Whether the change touches a capture of this track.
  bool touched = false;
};

// When things happened, in ms since the app was told that the recording started.
struct Timeline {
  double changeMs = 0;
  double changeEndMs = 0;  // the last command answered, or the device plugged back
  bool outage = false;     // [changeMs, changeEndMs] the device was gone
};

struct Recording {
  std::string error;  // empty when the recording was made and measured
  std::vector<TrackFigures> tracks;
  Timeline when;
  std::vector<Json> errorEvents;                // `error` events during the recording
  std::vector<std::pair<double, Json>> levels;  // `levels` events and when they came
  Json stopped;                                 // the recording_stopped event
  std::string log;                              // the engine's log file
};

// Records the scenario in a private world with `engine` (the staged one when empty).
Recording record(const Scenario& scenario, const std::filesystem::path& engine = {});

// The figures as one JSON object, for the bench.
Json figures(const Scenario& scenario, const Recording& run);

}  // namespace e2e::sound_gaps
