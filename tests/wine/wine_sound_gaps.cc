#include "wine/wine_sound_gaps.h"

#include <map>

#include "wine/wine_engine.h"

namespace wine {

namespace {

using e2e::sound_gaps::Carries;
using e2e::sound_gaps::Change;
using e2e::sound_gaps::EngineUnderTest;
using e2e::sound_gaps::Json;
using e2e::sound_gaps::Scenario;
using testing_world::PulseWorld;

// Wine lists each sound server device under its description; a speaker's id stands for what it
// plays, so the speaker and its monitor are one device.
const std::map<std::string, const char*>& descriptions() {
  static const std::map<std::string, const char*> map = {
      {PulseWorld::kMicSource, PulseWorld::kMicDescription},
      {PulseWorld::kSpareMicSource, PulseWorld::kSpareMicDescription},
      {PulseWorld::kDesktopSink, PulseWorld::kDesktopDescription},
      {PulseWorld::kDesktopMonitor, PulseWorld::kDesktopDescription},
      {PulseWorld::kSpareSink, PulseWorld::kSpareSinkDescription},
      {PulseWorld::kSpareMonitor, PulseWorld::kSpareSinkDescription}};
  return map;
}

// The id that `list` (of `devices`) gives the device the sound server calls `name`.
std::string listedId(const Json& devices, const char* list, const std::string& name) {
  const auto description = descriptions().find(name);
  if (description == descriptions().end()) return name;
  for (const Json& d : devices.value(list, Json::array()))
    if (d.value("name", "") == description->second) return d.value("id", "");
  return "no device named " + std::string(description->second);
}

Json deviceIds(const Json& fields, const Json& devices) {
  Json out = fields;
  for (const auto& [field, list] :
       {std::pair{"mic_id", "mics"}, std::pair{"desktop_id", "speakers"}})
    if (out.contains(field) && out[field] != "default" && out[field] != "")
      out[field] = listedId(devices, list, out[field].get<std::string>());
  return out;
}

}  // namespace

const std::vector<Scenario>& windowsScenarios() {
  static const std::vector<Scenario> table = [] {
    std::vector<Scenario> out;
    for (Scenario s : e2e::sound_gaps::scenarios()) {
      // Wine tells no program that the sound server's default speaker changed, and its default
      // speakers' loopback stays on the monitor it opened: only Windows can show this one.
      if (s.change == Change::kDefaultSpeaker) continue;
      // The test Wine tells the capture that the device went away, as Windows does; win-wasapi
      // says so once and opens the device again within half a second of its return.
      if (s.change == Change::kUnplugAndPlugBack)
        s.logLine = R"(.*\[info\] Device 'Kelvora Second Microphone' invalidated\.  Retrying )"
                    R"(\(source: kelvora: microphone\))";
      out.push_back(s);
    }
    // The default that Windows keeps, changed as the Sound settings change it: win-wasapi is
    // told (OnDefaultDeviceChanged) and opens the new default. The sound server's default stays,
    // so the desktop carries the second speaker's own sound alone from then on.
    using enum e2e::sound_gaps::Tone;
    const Carries desktop{{kDesktop}, {kDesktop}}, mic{{kMic}, {kMic}};
    out.push_back({.name = "the Windows default speaker changed",
                   .configure = Json::object(),
                   .change = Change::kWindowsDefaultSpeaker,
                   .desktop = {{kDesktop}, {kSpareSpeaker}},
                   .mic = mic,
                   .heard = {kSpareSpeaker},
                   .logLine = R"(.*\[info\] WASAPI: Default output device changed)",
                   .streams = 3});
    out.push_back({.name = "the Windows default microphone changed",
                   .configure = Json::object(),
                   .change = Change::kWindowsDefaultMic,
                   .desktop = desktop,
                   .mic = {{kMic}, {kSpareMic}},
                   .heard = {kSpareMic},
                   .logLine = R"(.*\[info\] WASAPI: Default input device changed)",
                   .streams = 3});
    return out;
  }();
  return table;
}

bool changesThePrefix(const Scenario& scenario) {
  return scenario.change == Change::kWindowsDefaultSpeaker ||
         scenario.change == Change::kWindowsDefaultMic;
}

EngineUnderTest wineEngine(const std::filesystem::path& installRoot,
                           const std::filesystem::path& prefix, const std::string& user,
                           const std::filesystem::path& tempDir) {
  return {.start =
              [=](testing_world::TestWorld& world, const std::vector<std::string>& env,
                  std::string* error) {
                return EngineProcess::start(wineEngineOptions({.installRoot = installRoot,
                                                               .prefix = prefix,
                                                               .user = user,
                                                               .tempDir = tempDir,
                                                               .world = &world,
                                                               .extraEnv = env,
                                                               .arguments = {}}),
                                            error);
              },
          .enginePath = [](const std::filesystem::path& path) { return windowsPath(path); },
          .hostPath = [prefix](const std::string& path) { return linuxPath(prefix, path); },
          .deviceIds = deviceIds,
          // What winecfg's audio page writes. win-wasapi's microphone follows the default
          // device for communications, its desktop audio the default speakers.
          .setWindowsDefault =
              [prefix, tempDir](bool speaker, const std::string& id) {
                return setRegistryText(prefix, tempDir,
                                       "HKCU\\Software\\Wine\\Drivers\\winepulse.drv",
                                       speaker ? "DefaultOutput" : "DefaultVoiceInput", id);
              },
          .awaitSoundBeforeStart = true};
}

}  // namespace wine
