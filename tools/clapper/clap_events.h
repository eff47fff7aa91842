// Claps as the probe saw them on the devices and as a recording holds them, and the engine's
// own audio/video error per clap: how much later the beep follows the flash in the file than on
// the devices. Positive means the sound comes after the picture.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace clapper {

// The onset of clap `index`'s flash, in seconds on some timeline (the probe's monotonic clock,
// or the recording's presentation time).
struct Flash {
  uint32_t index = 0;
  double seconds = 0;
};

// Everything on one timeline: the flashes, and the beep onsets heard on each device or track.
struct ClapTimeline {
  std::vector<Flash> flashes;
  std::map<std::string, std::vector<double>> beeps;
};

// The probe's lines: "flash <index> <monotonic ns>" and "beep <source> <monotonic ns> <level>".
std::string probeFlashLine(uint32_t index, int64_t ns);
std::string probeBeepLine(const std::string& source, int64_t ns, double level);
// Reads a probe log; lines it does not know are skipped.
ClapTimeline readProbeLog(std::istream& in);

// The beeps of a mix of several devices: each clap's earliest onset among them, since a mix's
// beep starts with whichever device's beep came first. Onsets within `windowSeconds` of a
// cluster's first are the same clap.
std::vector<double> earliestBeeps(const std::vector<const std::vector<double>*>& devices,
                                  double windowSeconds = 0.5);

struct ClapSync {
  uint32_t index = 0;
  double fileSeconds = 0;     // the flash's time in the recording
  double deviceDelayMs = 0;   // beep after flash on the devices
  double fileDelayMs = 0;     // beep after flash in the recording
  double errorMs = 0;         // fileDelayMs - deviceDelayMs
};

// Pairs each flash with the nearest beep within `windowSeconds` on each side, and claps by
// number; claps missing on either side are left out.
std::vector<ClapSync> matchClaps(const std::vector<Flash>& deviceFlashes,
                                 const std::vector<double>& deviceBeeps,
                                 const std::vector<Flash>& fileFlashes,
                                 const std::vector<double>& fileBeeps,
                                 double windowSeconds = 0.9);

struct SyncSummary {
  size_t claps = 0;
  double medianMs = 0, minMs = 0, maxMs = 0;
  // Least-squares slope of the error over the recording's time, in ms per hour.
  double driftMsPerHour = 0;
};
SyncSummary summarize(const std::vector<ClapSync>& claps);

}  // namespace clapper
