// kelvora-clap-scan: the engine's audio/video error per clap in a recording of the clapper,
// given the probe's log of the same run. One JSON object per line: a "clap" line per clap and
// audio track, then a "summary" line per track.
//   kelvora-clap-scan --probe LOG [--at X,Y] --pair TRACK=SOURCE[+SOURCE...]... FILE
// TRACK counts audio tracks from 1; SOURCE is the device the probe recorded for it, and a
// track that mixes several devices names them all (its beep is their earliest).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "clap_events.h"
#include "clap_layout.h"
#include "recording_scan.h"

int main(int argc, char** argv) {
  std::string probeLog, file;
  int x = clapper::ClapLayout::kDefaultX, y = clapper::ClapLayout::kDefaultY;
  std::vector<std::pair<int, std::string>> pairs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--probe" && i + 1 < argc) {
      probeLog = argv[++i];
    } else if (a == "--at" && i + 1 < argc && std::sscanf(argv[i + 1], "%d,%d", &x, &y) == 2) {
      ++i;
    } else if (a == "--pair" && i + 1 < argc) {
      std::string v = argv[++i];
      auto eq = v.find('=');
      if (eq == std::string::npos || std::atoi(v.c_str()) < 1) {
        std::fputs("kelvora-clap-scan: --pair TRACK=SOURCE\n", stderr);
        return 2;
      }
      pairs.emplace_back(std::atoi(v.c_str()) - 1, v.substr(eq + 1));
    } else if (file.empty() && a[0] != '-') {
      file = a;
    } else {
      std::fputs("usage: kelvora-clap-scan --probe LOG [--at X,Y] --pair TRACK=SOURCE... FILE\n",
                  stderr);
      return 2;
    }
  }
  std::ifstream log(probeLog);
  if (file.empty() || pairs.empty() || !log) {
    std::fputs("kelvora-clap-scan: needs a readable --probe log, a --pair and a file\n", stderr);
    return 2;
  }
  clapper::ClapTimeline device = clapper::readProbeLog(log);
  std::vector<int> tracks;
  for (auto& [track, source] : pairs) tracks.push_back(track);
  std::string error;
  auto recording = clapper::scanRecording(file, tracks, x, y, &error);
  if (!recording) {
    std::fprintf(stderr, "kelvora-clap-scan: %s\n", error.c_str());
    return 1;
  }
  std::printf("{\"event\":\"scan\",\"video_frames\":%zu,\"frames_with_clap\":%zu,"
              "\"unreadable_frames\":%zu,\"file_flashes\":%zu,\"device_flashes\":%zu}\n",
              recording->videoFrames, recording->framesWithClap, recording->unreadableFrames,
              recording->timeline.flashes.size(), device.flashes.size());
  for (auto& [track, source] : pairs) {
    std::vector<const std::vector<double>*> devices;
    for (size_t from = 0; from <= source.size();) {
      const size_t plus = std::min(source.find('+', from), source.size());
      devices.push_back(&device.beeps[source.substr(from, plus - from)]);
      from = plus + 1;
    }
    auto claps = clapper::matchClaps(device.flashes, clapper::earliestBeeps(devices),
                                     recording->timeline.flashes,
                                     recording->timeline.beeps[clapper::trackKey(track)]);
    for (const clapper::ClapSync& c : claps)
      std::printf("{\"event\":\"clap\",\"track\":%d,\"clap\":%u,\"file_s\":%.3f,"
                  "\"device_delay_ms\":%.2f,\"file_delay_ms\":%.2f,\"error_ms\":%.2f}\n",
                  track + 1, c.index, c.fileSeconds, c.deviceDelayMs, c.fileDelayMs, c.errorMs);
    auto s = clapper::summarize(claps);
    std::printf("{\"event\":\"summary\",\"track\":%d,\"source\":\"%s\",\"claps\":%zu,"
                "\"median_ms\":%.2f,\"min_ms\":%.2f,\"max_ms\":%.2f,\"drift_ms_per_hour\":%.2f}\n",
                track + 1, source.c_str(), s.claps, s.medianMs, s.minMs, s.maxMs,
                s.driftMsPerHour);
  }
  return 0;
}
