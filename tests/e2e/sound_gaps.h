// Recordings of pure tones while the audio devices change under them. Every device plays its
// own tone; each track of the file is demodulated tone by tone in 20 ms blocks, which tells what
// the track lost, what it carried and how soon a new device was heard. One table of scenarios
// serves the end-to-end test (loose bounds) and the bench (the figures).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {
class EngineProcess;
}
namespace testing_world {
class TestWorld;
}

namespace e2e::sound_gaps {

using Json = nlohmann::json;

// The tones, one per device, each a whole number of cycles per block, so that none shows in
// another's measure.
enum class Tone { kDesktop, kMic, kSpareSpeaker, kSpareMic };

// What happens two seconds into the recording.
enum class Change {
  kConfigure,          // the `commands`, one after the other
  kDefaultSpeaker,     // the server's default sink becomes the second speaker
  kDefaultMic,         // the server's default source becomes the second microphone
  kUnplugAndPlugBack,  // the second microphone's module unloaded, and loaded again 2 s later
  // The default that Windows itself keeps (the Sound settings' choice) becomes the second
  // speaker, or the second microphone for communications; EngineUnderTest::setWindowsDefault.
  kWindowsDefaultSpeaker,
  kWindowsDefaultMic
};

// The tones that one capture (the desktop audio or the microphone) carries before and after
// the change.
struct Carries {
  std::vector<Tone> before, after;
};

struct Scenario {
  const char* name;
  // The fields of the configure before the recording. Devices are named as the sound server
  // names them; EngineUnderTest::deviceIds turns them into the ids the engine lists.
  Json configure;
  Change change;
  std::vector<Json> commands = {};  // the configure commands of Change::kConfigure
  Carries desktop, mic;
  // The tone whose arrival is timed from the change (the new device, or the one back), if any.
  std::vector<Tone> heard = {};
  // A line (ECMAScript pattern, whole line) that the engine's log must hold once, if any.
  const char* logLine = nullptr;
  // How many times the captures connect a stream in the whole run: two at `configure`, and one
  // more for each device switched to or back. A capture that moves with a default device or
  // is updated to the same device connects none.
  int streams = 2;
};

// The scenarios of the Linux engine.
const std::vector<Scenario>& scenarios();

// The engine that records the scenarios, and what tells its platform apart.
struct EngineUnderTest {
  // Starts the engine in `world` with `env` added (the session service's variables); nullptr
  // with `error` set when it does not start.
  std::function<std::unique_ptr<testing_support::EngineProcess>(
      testing_world::TestWorld& world, const std::vector<std::string>& env, std::string* error)>
      start;
  // A path of this machine as the engine names it, and one that the engine names as this
  // machine sees it.
  std::function<std::string(const std::filesystem::path&)> enginePath;
  std::function<std::filesystem::path(const std::string&)> hostPath;
  // The configure fields with every device (named as the sound server names it) replaced by
  // the id that the engine's `devices` lists for it; null where the two are the same.
  std::function<Json(const Json& fields, const Json& devices)> deviceIds;
  // Makes `id`, a speaker (or a microphone) that `devices` lists, the default that Windows keeps;
  // null where the sound server's default is the system's. An error text, empty when done.
  std::function<std::string(bool speaker, const std::string& id)> setWindowsDefault;
  // Before the recording starts, waits until both devices are heard (the levels report them
  // receiving): the first sound of an engine whose capture starts slowly (Wine's) then says
  // nothing of the recording.
  bool awaitSoundBeforeStart = false;
};

// The Linux engine at `executable` (the staged one when empty).
EngineUnderTest linuxEngine(const std::filesystem::path& executable = {});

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

// Records the scenario in a private world with `engine`.
Recording record(const Scenario& scenario, const EngineUnderTest& engine = linuxEngine());

// The figures as one JSON object, for the bench.
Json figures(const Scenario& scenario, const Recording& run);

// How far a recording may stray, in ms of the file. The bounds hold on a loaded machine; the
// bench measures the figures themselves.
struct Bounds {
  double firstSound;     // until every track sounds
  double touchedLoss;    // silence on a track that the change touches
  double untouchedLoss;  // silence on the others
  double wrong;          // another device's sound
  double heard;          // until the new device is heard on a track that carries it
  // How long after the recording started the levels may still say that a device delivers
  // nothing, in ms since the app was told.
  double quietStart = 0;
};

// Without the capture's fixes a repeated configure lost about 0.55 s on every track (Linux), the
// first sound came about 0.4 s after the first frame, and a new default speaker or a device's
// return was never heard, or on Windows up to 3 s late.
inline constexpr Bounds kBounds = {
    .firstSound = 250, .touchedLoss = 400, .untouchedLoss = 100, .wrong = 100, .heard = 1000};

// Expects the recording to have gone on throughout and every track to have kept its sound
// within `bounds`; the engine's log to hold the scenario's line and, once per capture stream
// opened, `streamLine` (ECMAScript, whole line); the levels reports to say what the devices
// receive.
void expectSoundKept(const Scenario& scenario, const Recording& run, const Bounds& bounds,
                     const std::string& streamLine);

// Names the scenario in test listings instead of its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out);
// The scenario's name as a test name: letters and digits, the rest one underscore.
std::string testName(const Scenario& scenario);

}  // namespace e2e::sound_gaps
