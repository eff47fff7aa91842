// kelvora-sound-gaps: records every scenario of sound_gaps.h with the staged engine and prints
// its figures, one JSON object per recording (bench/sound_gaps.py runs it and sums them up).
//
//   kelvora-sound-gaps [--rounds N] [--only TEXT] [--engine EXECUTABLE]
//
// --rounds: recordings per scenario (default 1); --only: the scenarios whose name holds TEXT;
// --engine: another engine than the staged one (an installed tree's engine/bin/kelvora-engine).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "e2e/sound_gaps.h"

int main(int argc, char** argv) {
  int rounds = 1;
  std::string only, engine;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else if (std::strcmp(argv[i], "--engine") == 0 && i + 1 < argc) {
      engine = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: kelvora-sound-gaps [--rounds N] [--only TEXT] [--engine EXECUTABLE]\n");
      return 2;
    }
  }
  for (int round = 0; round < rounds; ++round)
    for (const auto& scenario : e2e::sound_gaps::scenarios()) {
      if (std::string(scenario.name).find(only) == std::string::npos) continue;
      const auto run = e2e::sound_gaps::record(scenario, engine);
      std::printf("%s\n", e2e::sound_gaps::figures(scenario, run).dump().c_str());
      std::fflush(stdout);
    }
  return 0;
}
