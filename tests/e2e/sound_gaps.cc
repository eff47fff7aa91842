/*
 * Runs one scenario against a live engine and turns the recorded file into per-track figures.
 * record() drives a Rig through a strict order: start the world and engine, configure, start
 * recording, make the change, stop, quit, and only then read the file. Each audio track is
 * decoded, cut into blocks by demodulate() and compared with the scenario's expected tones by
 * measure(); expectSoundKept() asserts on the result. The Rig's clock, set when the recording is
 * confirmed, stamps both the change and the level reports. Failures travel as text, where an empty
 * string means success.
 */
#include "e2e/sound_gaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ostream>
#include <thread>

#include "e2e/engine_fixture.h"
#include "e2e/media_probe.h"
#include "session_service/scripted_session_service.h"
#include "session_service/test_authority.h"
#include "support/engine_process.h"
#include "support/temp_dir.h"
#include "world/env_list.h"
#include "world/test_world.h"

namespace e2e::sound_gaps {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::EngineProcess;
using testing_world::PulseWorld;

// The block length ties the tone frequencies together: 600, 1000, 1400 and 1800 Hz make 12, 20, 28
// and 36 whole cycles in 960 frames. A new length or frequency has to keep the cycles whole, or
// one tone leaks into another's level.
constexpr size_t kBlockFrames = 960;  // 20 ms at 48 kHz
constexpr double kBlockMs = 20;
// About 20 dB below the played level, so a tone may be weakened considerably and still count as
// present. awaitSound() applies the same threshold to the engine's own meter.
constexpr double kPresentDb = -30;  // the tones play at -10.5 dBFS
constexpr double kToneAmplitude = 0.3;
// How long the recording runs before the change, and after it.
constexpr auto kBefore = 2s;
// Has to leave room for the slowest thing measured after a change: with 200 ms cut off the end,
// about 2800 ms remain, against a bound of 1000 ms for hearing a new device.
constexpr auto kAfter = 3s;
// Must stay well above 700 ms, because expectSoundKept() looks for a "not receiving" report
// between 700 ms after the unplugging and the end of the outage.
constexpr auto kUnplugged = 2s;
// Around a change either device may sound: the change's moment is known to within a video frame.
constexpr double kSettleBeforeMs = 100, kSettleAfterMs = 300;
// The stop may end the tracks a few blocks apart.
constexpr double kEndMarginMs = 200;

struct ToneInfo {
  double hz;
  const char* sink;
};

// The table is indexed by the enum's value, so its rows must follow the order of Tone. The same
// order indexes the inner arrays of TrackBlocks::present.
const ToneInfo& info(Tone tone) {
  static const std::array<ToneInfo, 4> tones = {{{600, PulseWorld::kDesktopSink},
                                                 {1000, PulseWorld::kMicFeedSink},
                                                 {1400, PulseWorld::kSpareSink},
                                                 {1800, PulseWorld::kSpareMicFeedSink}}};
  return tones[static_cast<size_t>(tone)];
}

constexpr std::array<Tone, 4> kAllTones = {Tone::kDesktop, Tone::kMic, Tone::kSpareSpeaker,
                                           Tone::kSpareMic};

bool holds(const std::vector<Tone>& tones, Tone tone) {
  return std::find(tones.begin(), tones.end(), tone) != tones.end();
}

// One capture as a track carries it.
struct Capture {
  // Points into the Scenario given to record(), which must outlive the measuring.
  const Carries* carries;
  bool touched;
};

// Which tones show in each block of one track.
struct TrackBlocks {
  double startMs = 0;  // of the first block, from the first video frame
  // Indexed by block, then by Tone. Several tones can be present at once, as on the mix, where
  // both captures sound together.
  std::vector<std::array<bool, 4>> present;
  double timeOf(size_t block) const { return startMs + block * kBlockMs; }
  // True when at least one of the tones is present, and false for an empty list. The block must be
  // within `present`; nothing checks it here.
  bool sounds(size_t block, const std::vector<Tone>& tones) const {
    for (Tone t : tones)
      if (present[block][static_cast<size_t>(t)]) return true;
    return false;
  }
};

// Measures the whole track once per tone, then turns the levels into yes or no per block. The
// first tone's result sets the block count for all four, which holds because they come from the
// same samples and block size.
TrackBlocks demodulate(const std::vector<int16_t>& samples, double startMs) {
  TrackBlocks blocks{startMs, {}};
  std::array<std::vector<double>, 4> levels;
  for (Tone t : kAllTones)
    levels[static_cast<size_t>(t)] = toneBlocksDb(samples, info(t).hz, kBlockFrames);
  blocks.present.resize(levels[0].size());
  for (size_t b = 0; b < blocks.present.size(); ++b)
    for (size_t t = 0; t < 4; ++t) blocks.present[b][t] = levels[t][b] > kPresentDb;
  return blocks;
}

// With a change from 2000 to 2050 ms, a block at 1890 may carry the old tones only, one at 2360
// the new ones only, and those from 1900 to 2350 either. Tones in both lists appear twice, which
// does no harm as callers only mark them.
std::vector<Tone> allowedAt(const Carries& carries, double ms, const Timeline& when) {
  if (ms < when.changeMs - kSettleBeforeMs) return carries.before;
  if (ms > when.changeEndMs + kSettleAfterMs) return carries.after;
  std::vector<Tone> both = carries.before;
  both.insert(both.end(), carries.after.begin(), carries.after.end());
  return both;
}

// Makes two passes: the first finds where each capture begins to sound, the second walks the
// blocks and adds up loss, foreign tones and the delay of the awaited tone. Block times count from
// the first video frame and the Timeline from the confirmed start; the settle margins absorb the
// difference.
TrackFigures measure(const char* name, const TrackBlocks& blocks,
                     const std::vector<Capture>& captures, const Scenario& scenario,
                     const Timeline& when, double lengthMs) {
  TrackFigures f;
  f.track = name;
  // Each capture's first sound, as a block index.
  std::vector<size_t> first;
  for (const Capture& c : captures) {
    f.touched = f.touched || c.touched;
    size_t b = 0;
    while (b < blocks.present.size() && !blocks.sounds(b, c.carries->before)) ++b;
    if (b == blocks.present.size()) {  // never sounds: firstSoundMs stays -1
      // One capture that never sounds makes the whole track count as lost, even if the other is
      // audible on the mix. The remaining figures keep their defaults.
      f.lostMs = lengthMs;
      return f;
    }
    first.push_back(b);
  }
  // The latest of the first sounds, since the track is complete only when all its captures are in:
  // a desktop heard at 40 ms and a microphone at 120 ms give 120.
  f.firstSoundMs = blocks.timeOf(*std::max_element(first.begin(), first.end()));

  // After an outage the delay runs from the moment the device returns; otherwise it runs from the
  // moment before the change was requested, so the command's own time is included.
  const double heardFrom = when.outage ? when.changeEndMs : when.changeMs;
  for (size_t b = 0; b < blocks.present.size(); ++b) {
    const double ms = blocks.timeOf(b);
    // A track of 5000 ms starting at 0 is judged up to 4800 ms: the block at 4780 still counts,
    // the one at 4800 ends the loop.
    if (ms + kBlockMs > blocks.startMs + lengthMs - kEndMarginMs) break;
    // The unplugged device's silence is no loss.
    const bool unplugged = when.outage && ms + kBlockMs > when.changeMs && ms < when.changeEndMs;
    bool silent = false;
    // The union over the track's captures, so on the mix a tone is foreign only if neither capture
    // may carry it at this time.
    std::array<bool, 4> allowed{};
    for (size_t i = 0; i < captures.size(); ++i) {
      const Carries& carries = *captures[i].carries;
      std::vector<Tone> all = carries.before;
      all.insert(all.end(), carries.after.begin(), carries.after.end());
      // Only the capture that the change touches is excused. On the mix the desktop must go on
      // sounding while the microphone is unplugged, or the block counts as lost.
      const bool excused = unplugged && captures[i].touched;
      // Old and new tones both count as sound here, whatever the time. A track that stays on the
      // old device too long is therefore not lost but wrong, and shows up in wrongMs. Silence
      // before the capture's first sound belongs to firstSoundMs instead.
      if (b >= first[i] && !excused && !blocks.sounds(b, all)) silent = true;
      for (Tone t : allowedAt(carries, ms, when)) allowed[static_cast<size_t>(t)] = true;
      // Takes the first matching block and keeps it, as heardMs is negative until then. The search
      // starts 100 ms early and clamps at 0: for a change at 2010 ms, a tone in the block at 2000
      // gives 0, not -10.
      for (Tone t : scenario.heard)
        if (f.heardMs < 0 && holds(carries.after, t) && ms >= heardFrom - kSettleBeforeMs &&
            blocks.present[b][static_cast<size_t>(t)])
          f.heardMs = std::max(0.0, ms - heardFrom);  // heard in the change's own block
    }
    // A block counts once, even when both captures of the mix are silent in it; the same goes for
    // several foreign tones below.
    if (silent) f.lostMs += kBlockMs;
    for (size_t t = 0; t < 4; ++t)
      if (blocks.present[b][t] && !allowed[t]) {
        f.wrongMs += kBlockMs;
        break;
      }
  }
  return f;
}

// Comparing the lists is not enough: a device unplugged and plugged back has the same tones before
// and after, and is recognised by its tone being the awaited one.
bool touches(const Scenario& s, const Carries& c) {
  if (c.before != c.after) return true;
  for (Tone t : s.heard)
    if (holds(c.after, t)) return true;
  return false;
}

double startTimeMs(const Json& stream) {
  // The probe's time is text in seconds, so "0.021" becomes 21 ms. A missing field or text that is
  // no number gives 0.
  const std::string text = stream.value("start_time", std::string("0"));
  return std::strtod(text.c_str(), nullptr) * 1000.0;
}

// Everything one recording runs in: the world with both spare devices, a session service, a tone
// on every device and the engine.
class Rig {
 public:
  std::string start(const EngineUnderTest& engine) {
    // Kept as a bare pointer, so the EngineUnderTest must outlive the Rig.
    engine_ = &engine;
    std::string error;
    testing_world::TestWorld::Options options;
    options.pulse.spareDevices = true;
    world_ = testing_world::TestWorld::start(options, &error);
    if (!world_) return error;
    authority_ = session_service::TestAuthority::create("kelvora sound gaps authority");
    // The certificate goes into the world's temporary folder, so the world has to exist first. The
    // service in turn must be listening before the engine starts, because its address is passed in
    // the engine's environment.
    const auto caFile = world_->tempDir() / "ca.pem";
    if (!authority_ || !authority_->writeCertificatePem(caFile)) return "no certificate authority";
    service_ = session_service::ScriptedSessionService::start(
        authority_->issue("DNS:localhost,IP:127.0.0.1"));
    if (!service_) return "the session service cannot listen";
    // The tones start before the engine, so the devices already carry sound when it first opens
    // them. Keeping the returned objects in tones_ holds them for the Rig's lifetime.
    for (Tone t : kAllTones) {
      auto tone = world_->pulse()->playTone(info(t).sink, info(t).hz, kToneAmplitude, &error);
      if (!tone) return error;
      tones_.push_back(std::move(tone));
    }

    process_ = engine.start(*world_,
                            {"KELVORA_SERVICE_HOST=" + service_->hostAndPort(),
                             "KELVORA_CA_FILE=" + engine.enginePath(caFile)},
                            &error);
    if (!process_) return error;
    auto ready = process_->nextEvent(180s);  // a new Wine prefix takes Wine about 13 s
    if (!ready || (*ready)["event"] != "ready")
      return "the engine is not ready: " + process_->stderrText();
    logFile_ = engine.hostPath(ready->value("log_file", ""));
    // The list is fetched only for an engine that needs names translated; otherwise devices_ stays
    // null and configure() passes the fields through unchanged.
    if (engine.deviceIds) return request({{"cmd", "list_devices"}}, "devices", &devices_);
    return "";
  }

  const EngineUnderTest& engine() const { return *engine_; }
  // `fields` as a configure command, its devices named by the engine's ids.
  Json configure(const Json& fields) const {
    Json command = engine_->deviceIds ? engine_->deviceIds(fields, devices_) : fields;
    command["cmd"] = "configure";
    return command;
  }

  // Sends `command` and waits for the answer named `wanted`, noting the errors on the way.
  std::string request(const Json& command, const char* wanted, Json* answer = nullptr) {
    std::vector<Json> skipped;
    process_->send(command);
    auto got = process_->waitFor(wanted, 60s, &skipped);
    // Done before the answer is checked, so errors that arrived ahead of a timeout are kept too.
    note(skipped);
    if (!got) return std::string("no ") + wanted + " after " + command.dump();
    if (answer) *answer = *got;
    return "";
  }

  // Reads events for `duration`, noting the errors.
  void pass(Clock::duration duration) {
    const auto end = Clock::now() + duration;
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
      // The cast drops fractions of a millisecond, so a remainder below 1 ms would become 0; it is
      // raised to 1 ms. Reading events here instead of sleeping is what collects the level reports
      // with their times.
      if (auto event = process_->nextEvent(std::max(left, 1ms))) note({*event});
    }
  }

  // Reads events until a `levels` report has both devices receiving their tone, for at most
  // `timeout`.
  std::string awaitSound(Clock::duration timeout) {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      std::vector<Json> skipped;
      // Five seconds without any report end the wait early. As the timeout is tested only between
      // reports, the wait can also run past it by up to that long.
      auto levels = process_->waitFor("levels", 5s, &skipped);
      note(skipped);
      if (!levels) break;
      // Receiving alone is not enough, since a stream can deliver silence; the level must also
      // exceed the tone threshold. A missing level reads as -200 dB and so as silence.
      if (levels->value("desktop_receiving", false) && levels->value("mic_receiving", false) &&
          levels->value("desktop_db", -200.0) > kPresentDb &&
          levels->value("mic_db", -200.0) > kPresentDb)
        return "";
    }
    return "the devices are not heard before the recording";
  }

  // The recording has started: times count from now.
  void startClock() {
    t0_ = Clock::now();
    recording_ = true;
  }
  double ms() const {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0_).count();
  }

  testing_world::TestWorld& world() { return *world_; }
  std::filesystem::path recordingsDir() const { return world_->tempDir() / "recordings"; }
  std::vector<Json> errors;
  std::vector<std::pair<double, Json>> levels;

  std::string quit(std::string* log) {
    process_->send(Json{{"cmd", "quit"}});
    // The log is read after this wait so that the engine's last lines are in it. It is read even
    // when the exit never came, which leaves something to diagnose.
    auto exited = process_->waitFor("exited", 60s);
    *log = testing_support::readFile(logFile_);
    return exited ? "" : "the engine did not exit";
  }

 private:
  void note(const std::vector<Json>& events) {
    for (const Json& e : events) {
      if (e.value("event", "") == "error") errors.push_back(e);
      // The time is that of noting, not one carried by the event. In pass() that is on arrival,
      // but events skipped during a request are stamped together once the wait ends. Reports
      // before startClock() are dropped, as they have no time base.
      if (e.value("event", "") == "levels" && recording_) levels.emplace_back(ms(), e);
    }
  }

  // Members are destroyed in reverse order, so the engine process goes first and the world last.
  // Keep process_ below the service and the tones, and those below world_, as each depends on what
  // stands above it.
  std::unique_ptr<testing_world::TestWorld> world_;
  std::unique_ptr<session_service::TestAuthority> authority_;
  std::unique_ptr<session_service::ScriptedSessionService> service_;
  std::vector<std::unique_ptr<testing_world::Tone>> tones_;
  const EngineUnderTest* engine_ = nullptr;
  std::unique_ptr<EngineProcess> process_;
  Json devices_;
  std::filesystem::path logFile_;
  Clock::time_point t0_;
  bool recording_ = false;
};

// Fills in the Timeline while making the change. changeMs is taken before the first action, so
// everything the change causes falls after it.
std::string change(Rig& rig, const Scenario& s, Timeline* when) {
  PulseWorld& pulse = *rig.world().pulse();
  std::string error;
  when->changeMs = rig.ms();
  switch (s.change) {
    case Change::kConfigure:
      for (const Json& fields : s.commands)
        if (error = rig.request(rig.configure(fields), "configured"); !error.empty()) return error;
      break;
    case Change::kDefaultSpeaker:
      if (pulse.pactl({"set-default-sink", PulseWorld::kSpareSink}) != 0) return "set-default-sink";
      break;
    case Change::kDefaultMic:
      if (pulse.pactl({"set-default-source", PulseWorld::kSpareMicSource}) != 0)
        return "set-default-source";
      break;
    case Change::kUnplugAndPlugBack:
      if (!pulse.unplug(PulseWorld::kSpareMicSource, &error)) return error;
      rig.pass(kUnplugged);
      when->outage = true;
      // Taken before the device is plugged back, so the time that plugging takes counts towards
      // heardMs. This is also why the case returns directly: the assignment after the switch would
      // overwrite it with a later moment.
      when->changeEndMs = rig.ms();
      if (!pulse.plugBack(PulseWorld::kSpareMicSource, &error)) return error;
      return "";
    case Change::kWindowsDefaultSpeaker:
    case Change::kWindowsDefaultMic: {
      if (!rig.engine().setWindowsDefault) return "the engine's system keeps no default of its own";
      const bool speaker = s.change == Change::kWindowsDefaultSpeaker;
      const char* field = speaker ? "desktop_id" : "mic_id";
      // Uses configure() purely to translate the sound server's name into the engine's id; the
      // command itself is not sent, only its device field is read back.
      const Json ids = rig.configure(
          {{field, speaker ? PulseWorld::kSpareMonitor : PulseWorld::kSpareMicSource}});
      if (error = rig.engine().setWindowsDefault(speaker, ids.value(field, "")); !error.empty())
        return error;
      break;
    }
  }
  when->changeEndMs = rig.ms();
  return "";
}

}  // namespace

const std::vector<Scenario>& scenarios() {
  using enum Tone;
  const Carries desktop{{kDesktop}, {kDesktop}}, mic{{kMic}, {kMic}};
  const Carries spareMic{{kSpareMic}, {kSpareMic}}, micToSpare{{kMic}, {kSpareMic}};
  const Json defaults = Json::object();
  const Json byId = {{"mic_id", PulseWorld::kMicSource},
                     {"desktop_id", PulseWorld::kDesktopMonitor}};
  // Built once, on the first call, and handed out by reference, so callers may keep pointers to
  // its entries.
  static const std::vector<Scenario> table = {
      {.name = "configure repeated with the defaults",
       .configure = defaults,
       .change = Change::kConfigure,
       .commands = {Json::object(), {{"mic_id", "default"}, {"desktop_id", "default"}}},
       .desktop = desktop,
       .mic = mic},
      {.name = "configure repeated with the same ids",
       .configure = byId,
       .change = Change::kConfigure,
       .commands = {byId, byId},
       .desktop = desktop,
       .mic = mic},
      // The apps' sound moves to the new speaker with the default; the second speaker's own
      // tone is the new device heard.
      {.name = "the default speaker changed",
       .configure = defaults,
       .change = Change::kDefaultSpeaker,
       .desktop = {{kDesktop}, {kDesktop, kSpareSpeaker}},
       .mic = mic,
       .heard = {kSpareSpeaker},
       .logLine = R"(.*\[info\] pulse-input: Default device changed from )"
                  R"('kelvora_desktop\.monitor' to 'kelvora_speaker2\.monitor')"},
      {.name = "the default microphone changed",
       .configure = defaults,
       .change = Change::kDefaultMic,
       .desktop = desktop,
       .mic = micToSpare,
       .heard = {kSpareMic}},
      {.name = "a microphone chosen by id removed and brought back",
       .configure = {{"mic_id", PulseWorld::kSpareMicSource}},
       .change = Change::kUnplugAndPlugBack,
       .desktop = desktop,
       .mic = spareMic,
       .heard = {kSpareMic},
       .logLine = R"(.*\[warn\] pulse-input: Device 'kelvora_mic2' is gone; )"
                  R"(recording silence until it comes back)",
       .streams = 3},
      {.name = "a microphone switched by id through configure",
       .configure = {{"mic_id", PulseWorld::kMicSource}},
       .change = Change::kConfigure,
       .commands = {{{"mic_id", PulseWorld::kSpareMicSource}}},
       .desktop = desktop,
       .mic = micToSpare,
       .heard = {kSpareMic},
       .streams = 3},
  };
  return table;
}

EngineUnderTest linuxEngine(const std::filesystem::path& executable) {
  // The path is captured by value because the returned functions outlive the argument. The two
  // null members say that names here are already ids and that no separate system default exists.
  return {.start =
              [executable](testing_world::TestWorld& world, const std::vector<std::string>& env,
                           std::string* error) {
                EngineProcess::Options options;
                options.env = world.environment();
                testing_world::mergeVars(options.env, env);
                options.unsetEnv = testing_world::TestWorld::variablesToUnset();
                options.executable = executable;
                return EngineProcess::start(options, error);
              },
          .enginePath = [](const std::filesystem::path& path) { return path.string(); },
          .hostPath = [](const std::string& path) { return std::filesystem::path(path); },
          .deviceIds = nullptr,
          .setWindowsDefault = nullptr};
}

// Returns at the first failure with `error` set and whatever was gathered so far, so tracks may be
// empty and `stopped` null.
Recording record(const Scenario& s, const EngineUnderTest& engine) {
  Recording run;
  Rig rig;
  if (run.error = rig.start(engine); !run.error.empty()) return run;

  if (run.error = rig.request(rig.configure(s.configure), "configured"); !run.error.empty())
    return run;
  if (engine.awaitSoundBeforeStart)
    if (run.error = rig.awaitSound(20s); !run.error.empty()) return run;
  Json started;
  if (run.error = rig.request({{"cmd", "start"},
                               {"session", "valid-session_token+/="},
                               {"directory", engine.enginePath(rig.recordingsDir())}},
                              "recording_started", &started);
      !run.error.empty())
    return run;
  // Must follow the confirmation directly: a delay here would shift the change and the reports
  // against the file's own time.
  rig.startClock();
  const std::filesystem::path file = engine.hostPath(started.value("file", ""));

  rig.pass(kBefore);
  if (run.error = change(rig, s, &run.when); !run.error.empty()) return run;
  rig.pass(kAfter);
  if (run.error = rig.request({{"cmd", "stop"}}, "recording_stopped", &run.stopped);
      !run.error.empty())
    return run;
  // Copied after the stop is answered, so errors reported while stopping are included, as are
  // those noted since the Rig started; errors during the quit are not.
  run.errorEvents = rig.errors;
  run.levels = rig.levels;
  if (run.error = rig.quit(&run.log); !run.error.empty()) return run;

  // The file must hold four streams, video first and then the three audio tracks, which is why
  // track n is read from streams[n + 1] below.
  const Json streams = probeStreams(file);
  if (!streams.is_array() || streams.size() != 4)
    return run.error = "cannot read " + file.string(), run;
  const double videoStartMs = startTimeMs(streams[0]);
  // The order is that of the file's audio tracks and must match the rows of `captures`, as one
  // index serves both.
  const std::array<const char*, 3> names = {"mix", "microphone", "desktop"};
  const Capture desktop{&s.desktop, touches(s, s.desktop)}, mic{&s.mic, touches(s, s.mic)};
  const std::array<std::vector<Capture>, 3> captures = {{{desktop, mic}, {mic}, {desktop}}};
  for (int track = 0; track < 3; ++track) {
    const std::vector<int16_t> samples = decodeAudioTrack(file, track);
    // Counts 48 samples per millisecond, so it relies on the decoder giving one channel at 48 kHz.
    const double lengthMs = samples.size() / 48.0;
    const TrackBlocks blocks = demodulate(samples, startTimeMs(streams[track + 1]) - videoStartMs);
    run.tracks.push_back(measure(names[track], blocks, captures[track], s, run.when, lengthMs));
  }
  return run;
}

Json figures(const Scenario& s, const Recording& run) {
  Json tracks = Json::array();
  for (const TrackFigures& f : run.tracks)
    tracks.push_back({{"track", f.track},
                      {"first_sound_ms", f.firstSoundMs},
                      {"lost_ms", f.lostMs},
                      {"wrong_ms", f.wrongMs},
                      {"heard_ms", f.heardMs},
                      {"touched", f.touched}});
  return {{"scenario", s.name},
          {"error", run.error},
          {"error_events", run.errorEvents},
          // No recording_stopped when the run failed before it.
          {"stop_reason", run.stopped.is_object() ? run.stopped.value("reason", "") : ""},
          {"tracks", tracks}};
}

namespace {

// Whether some `levels` report between `fromMs` and `toMs` says that `key` is `receiving`.
bool reports(const Recording& run, double fromMs, double toMs, const char* key, bool receiving) {
  // The default is the opposite of what is sought, so a report without the key never matches.
  for (const auto& [ms, levels] : run.levels)
    if (ms >= fromMs && ms <= toMs && levels.value(key, !receiving) == receiving) return true;
  return false;
}

// The share of the `levels` reports between `fromMs` and `toMs` that say `key` is false. On a
// loaded 2-core machine the sound server, which runs below the engine's priority, now and then
// holds a stream's packets back for more than the meter's 600 ms and then sends them at once:
// nothing is lost from the file, but one or two reports say "not receiving" meanwhile.
double silentShare(const Recording& run, double fromMs, double toMs, const char* key) {
  int all = 0, silent = 0;
  for (const auto& [ms, levels] : run.levels) {
    if (ms < fromMs || ms > toMs) continue;
    ++all;
    silent += !levels.value(key, false);
  }
  // No reports at all count as fully silent, so a check fails instead of passing on nothing. With
  // 30 reports, 2 silent ones give 0.067 and pass, while 3 give 0.1 and fail, as the share must be
  // below the bound.
  return all ? double(silent) / all : 1.0;
}
constexpr double kSilentShareBound = 0.1;

}  // namespace

void expectSoundKept(const Scenario& s, const Recording& run, const Bounds& bounds,
                     const std::string& streamLine) {
  const std::string shown = figures(s, run).dump();
  SCOPED_TRACE(shown);
  std::printf("%s\n", shown.c_str());

  // Needs a run whose `error` is empty: in one that failed before the stop, `stopped` is null and
  // value() throws on it.
  EXPECT_EQ(run.stopped.value("reason", ""), "ok") << run.stopped.dump();
  EXPECT_TRUE(run.errorEvents.empty()) << Json(run.errorEvents).dump();
  if (s.logLine) {
    EXPECT_EQ(countLines(run.log, s.logLine), 1) << s.logLine << "\n" << run.log;
  }
  EXPECT_EQ(countLines(run.log, streamLine), s.streams) << run.log;

  // What the app sees: the reports stay true for a device that is there, turn false 600 ms
  // after a device went and true again once it is back.
  const Timeline& when = run.when;
  const double from = bounds.quietStart;
  EXPECT_LT(silentShare(run, from, 1e9, "desktop_receiving"), kSilentShareBound);
  if (when.outage) {
    // The 700 ms are the meter's 600 ms plus some slack. For a device gone from 2000 to 4000 ms,
    // one false report between 2700 and 4000 is enough.
    EXPECT_TRUE(reports(run, when.changeMs + 700, when.changeEndMs, "mic_receiving", false));
    EXPECT_LT(silentShare(run, when.changeEndMs + 700, 1e9, "mic_receiving"), kSilentShareBound);
  } else {
    EXPECT_LT(silentShare(run, from, 1e9, "mic_receiving"), kSilentShareBound);
  }

  // Ends the function when it fails, since the checks below would pass without looking at anything
  // if there were no tracks.
  ASSERT_EQ(run.tracks.size(), 3u);
  for (const TrackFigures& f : run.tracks) {
    SCOPED_TRACE(f.track);
    EXPECT_GE(f.firstSoundMs, 0) << "never sounds";
    EXPECT_LE(f.firstSoundMs, bounds.firstSound);
    EXPECT_LE(f.lostMs, f.touched ? bounds.touchedLoss : bounds.untouchedLoss);
    EXPECT_LE(f.wrongMs, bounds.wrong) << "another device's sound";
    // Tracks the change does not touch keep heardMs at -1, such as the microphone track when the
    // speaker changes, so they must be left out of this check.
    const bool hearsNewDevice = !s.heard.empty() && f.touched;
    if (hearsNewDevice) {
      EXPECT_GE(f.heardMs, 0) << "the new device is never heard";
      EXPECT_LE(f.heardMs, bounds.heard);
    }
  }
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Scenario.
void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

// A run of other characters becomes one underscore and leading ones vanish, so "the default
// speaker changed" gives "the_default_speaker_changed". Names differing only in punctuation would
// collide, and GoogleTest requires unique ones.
std::string testName(const Scenario& s) {
  std::string name;
  for (char c : std::string(s.name))
    if (std::isalnum(static_cast<unsigned char>(c)))
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  return name;
}

}  // namespace e2e::sound_gaps
