// kelvora-sound-gaps: records every scenario of sound_gaps.h with the staged engine and prints
// its figures, one JSON object per recording (bench/sound_gaps.py runs it and sums them up).
//
//   kelvora-sound-gaps [--rounds N] [--only TEXT] [--engine EXECUTABLE] [--windows]
//
// --rounds: recordings per scenario (default 1); --only: the scenarios whose name holds TEXT;
// --engine: another engine than the staged one (an installed tree's engine/bin/kelvora-engine);
// --windows: the Windows engine's scenarios, recorded by the cross-built engine under the test
// Wine in a prefix of its own (set up by the first recording, about 13 s; a new one for each
// recording that changes the Windows defaults); --engine then names another Windows
// installation (the folder that holds engine/ and core/).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "e2e/sound_gaps.h"
#include "support/temp_dir.h"
#include "wine/wine_engine.h"
#include "wine/wine_sound_gaps.h"

namespace {

namespace sg = e2e::sound_gaps;

void recordAll(const std::vector<sg::Scenario>& table,
               const std::function<sg::EngineUnderTest(const sg::Scenario&)>& engine,
               const std::string& only) {
  for (const auto& scenario : table) {
    if (std::string(scenario.name).find(only) == std::string::npos) continue;
    const auto run = sg::record(scenario, engine(scenario));
    std::printf("%s\n", sg::figures(scenario, run).dump().c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1;
  bool windows = false;
  std::string only, engine;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--engine") == 0 && i + 1 < argc) {
      engine = argv[++i];
    } else if (std::strcmp(argv[i], "--windows") == 0) {
      windows = true;
    } else {
      std::fprintf(stderr,
                   "usage: kelvora-sound-gaps [--rounds N] [--only TEXT] [--engine EXECUTABLE] "
                   "[--windows]\n");
      return 2;
    }
  }
  if (!windows) {
    for (int round = 0; round < rounds; ++round)
      recordAll(
          sg::scenarios(), [&](const sg::Scenario&) { return sg::linuxEngine(engine); }, only);
    return 0;
  }

  if (wine::testWine().empty() || (engine.empty() && wine::windowsBuildDir().empty())) {
    std::fprintf(stderr, "no Wine, or no Windows build (scripts/build-windows.sh)\n");
    return 1;
  }
  std::string error;
  auto temp = testing_support::TempDir::create("kelvora-sound-gaps-wine-", &error);
  if (!temp || !wine::installRealEngine(temp->path() / "Kelvora", &error, engine)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // A scenario that changes the prefix's registry gets a prefix of its own.
  std::vector<std::filesystem::path> prefixes = {temp->path() / "prefix"};
  const auto windowsEngine = [&](const sg::Scenario& scenario) {
    if (wine::changesThePrefix(scenario))
      prefixes.push_back(temp->path() / ("prefix-" + std::to_string(prefixes.size())));
    return wine::wineEngine(temp->path() / "Kelvora",
                            wine::changesThePrefix(scenario) ? prefixes.back() : prefixes[0],
                            "kelvora-bench", temp->path());
  };
  for (int round = 0; round < rounds; ++round)
    recordAll(wine::windowsScenarios(), windowsEngine, only);
  for (const auto& prefix : prefixes)
    testing_support::runCommand(
        {wine::testWine().string(), "--wineserver", "-k"}, nullptr,
        {"WINEPREFIX=" + prefix.string(), "TMPDIR=" + temp->path().string()});
  return 0;
}
