// kelvora-clap-timeline: where each clap's flash and beep lie in a recording as one player
// presents it, with no probe: ffmpeg decoding FILE, or another player whose presented frames and
// played sound were written out (--frames, --sound) and are read here as the scan reads ffmpeg's.
// One JSON object per line: a "timeline" line, a "flash" line per clap, then a "clap" line per
// flash and sound with the beep nearest to it.
//   kelvora-clap-timeline [--at X,Y] [--tracks N] FILE
//   kelvora-clap-timeline --frames DUMP [--sound KEY=SAMPLES[@SECONDS]]...
// DUMP: for each frame, its presentation time in seconds (float64) and the band the scan reads
// (grey bytes, see recording_scan.h). SAMPLES: mono float32 at 48 kHz whose first sample plays
// at SECONDS (0 unless given). Both little-endian. FILE's tracks are keyed track1..trackN.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "clap_events.h"
#include "clap_layout.h"
#include "recording_scan.h"

namespace {

bool readFrames(const std::string& path, clapper::RecordingClaps& result) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  constexpr size_t kBand = static_cast<size_t>(clapper::kBandWidth) * clapper::kBandHeight;
  std::vector<std::optional<clapper::ClapReading>> readings;
  std::vector<double> seconds;
  std::vector<unsigned char> band(kBand);
  double at = 0;
  while (in.read(reinterpret_cast<char*>(&at), sizeof at) &&
         in.read(reinterpret_cast<char*>(band.data()), static_cast<std::streamsize>(kBand))) {
    seconds.push_back(at);
    readings.push_back(clapper::readBand(band.data()));
  }
  clapper::addFlashes(readings, seconds, result);
  return true;
}

// "KEY=PATH[@SECONDS]"
bool readSound(const std::string& spec, clapper::RecordingClaps& result) {
  const auto eq = spec.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  std::string path = spec.substr(eq + 1);
  double start = 0;
  if (const auto atSign = path.rfind('@'); atSign != std::string::npos) {
    start = std::strtod(path.c_str() + atSign + 1, nullptr);
    path.resize(atSign);
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  auto& beeps = result.timeline.beeps[spec.substr(0, eq)];
  for (double t : clapper::beepSeconds(samples.data(), samples.size(), start)) beeps.push_back(t);
  return true;
}

int usage() {
  std::fputs(
      "usage: kelvora-clap-timeline [--at X,Y] [--tracks N] FILE\n"
      "       kelvora-clap-timeline --frames DUMP [--sound KEY=SAMPLES[@SECONDS]]...\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, frames;
  std::vector<std::string> sounds;
  int x = clapper::ClapLayout::kDefaultX, y = clapper::ClapLayout::kDefaultY, tracks = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--at" && i + 1 < argc && std::sscanf(argv[i + 1], "%d,%d", &x, &y) == 2) {
      ++i;
    } else if (a == "--tracks" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      tracks = std::atoi(argv[++i]);
    } else if (a == "--frames" && i + 1 < argc) {
      frames = argv[++i];
    } else if (a == "--sound" && i + 1 < argc) {
      sounds.push_back(argv[++i]);
    } else if (file.empty() && !a.empty() && a[0] != '-') {
      file = a;
    } else {
      return usage();
    }
  }
  if (file.empty() == frames.empty()) return usage();

  clapper::RecordingClaps recording;
  if (!file.empty()) {
    std::vector<int> audio;
    for (int t = 0; t < tracks; ++t) audio.push_back(t);
    std::string error;
    auto scanned = clapper::scanRecording(file, audio, x, y, &error);
    if (!scanned) {
      std::fprintf(stderr, "kelvora-clap-timeline: %s\n", error.c_str());
      return 1;
    }
    recording = *scanned;
  } else {
    if (!readFrames(frames, recording)) {
      std::fprintf(stderr, "kelvora-clap-timeline: cannot read %s\n", frames.c_str());
      return 1;
    }
    for (const std::string& s : sounds)
      if (!readSound(s, recording)) {
        std::fprintf(stderr, "kelvora-clap-timeline: cannot read --sound %s\n", s.c_str());
        return 1;
      }
  }

  std::printf(
      "{\"event\":\"timeline\",\"video_frames\":%zu,\"frames_with_clap\":%zu,"
      "\"unreadable_frames\":%zu,\"flashes\":%zu}\n",
      recording.videoFrames, recording.framesWithClap, recording.unreadableFrames,
      recording.timeline.flashes.size());
  for (const clapper::Flash& f : recording.timeline.flashes)
    std::printf("{\"event\":\"flash\",\"clap\":%u,\"s\":%.6f}\n", f.index, f.seconds);
  for (const auto& [key, beeps] : recording.timeline.beeps) {
    // The same timeline on both sides: each clap's delay is its beep after its flash here.
    for (const clapper::ClapSync& c :
         clapper::matchClaps(recording.timeline.flashes, beeps, recording.timeline.flashes, beeps))
      std::printf(
          "{\"event\":\"clap\",\"clap\":%u,\"track\":\"%s\",\"flash_s\":%.6f,"
          "\"delay_ms\":%.3f}\n",
          c.index, key.c_str(), c.fileSeconds, c.fileDelayMs);
  }
  return 0;
}
