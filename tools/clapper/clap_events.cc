/*
 * Writes and reads the probe's text log, then compares claps between the devices and a recording.
 * readProbeLog turns nanoseconds into seconds, earliestBeeps can merge several devices' onsets
 * into one list, matchClaps computes an error per clap, and summarize condenses those errors. The
 * two timelines may have different zero points, because only beep-minus-flash differences within
 * one timeline are ever compared.
 */
#include "clap_events.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace clapper {

std::string probeFlashLine(uint32_t index, int64_t ns) {
  return "flash " + std::to_string(index) + " " + std::to_string(ns);
}

std::string probeBeepLine(const std::string& source, int64_t ns, double level) {
  char levelText[32];
  std::snprintf(levelText, sizeof levelText, "%.4f", level);
  return "beep " + source + " " + std::to_string(ns) + " " + levelText;
}

ClapTimeline readProbeLog(std::istream& in) {
  ClapTimeline timeline;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "flash") {
      uint32_t index;
      int64_t ns;
      // A line whose numbers do not parse is dropped like an unknown one. The level at the end of
      // a beep line is not read.
      if (words >> index >> ns) timeline.flashes.push_back(Flash{index, ns / 1e9});
    } else if (kind == "beep") {
      std::string source;
      int64_t ns;
      if (words >> source >> ns) timeline.beeps[source].push_back(ns / 1e9);
    }
  }
  return timeline;
}

namespace {

// Needs no sorted input; of two equally near times the earlier in the list wins, and none is
// returned when all lie outside the window.
std::optional<double> nearest(const std::vector<double>& times, double at, double window) {
  std::optional<double> best;
  for (double t : times)
    if (std::abs(t - at) <= window && (!best || std::abs(t - at) < std::abs(*best - at))) best = t;
  return best;
}

}  // namespace

std::vector<double> earliestBeeps(const std::vector<const std::vector<double>*>& devices,
                                  double windowSeconds) {
  std::vector<double> all;
  for (const std::vector<double>* beeps : devices)
    all.insert(all.end(), beeps->begin(), beeps->end());
  // Sorting lets one pass form the clusters. Distance counts from the cluster's first onset, not
  // the previous one: with a 0.5 s window, 1.0, 1.4 and 1.6 give 1.0 and 1.6.
  std::sort(all.begin(), all.end());
  std::vector<double> first;
  for (double t : all)
    if (first.empty() || t - first.back() > windowSeconds) first.push_back(t);
  return first;
}

std::vector<ClapSync> matchClaps(const std::vector<Flash>& deviceFlashes,
                                 const std::vector<double>& deviceBeeps,
                                 const std::vector<Flash>& fileFlashes,
                                 const std::vector<double>& fileBeeps, double windowSeconds) {
  std::vector<ClapSync> out;
  for (const Flash& file : fileFlashes) {
    auto device = std::find_if(deviceFlashes.begin(), deviceFlashes.end(),
                               [&](const Flash& f) { return f.index == file.index; });
    if (device == deviceFlashes.end()) continue;
    auto deviceBeep = nearest(deviceBeeps, device->seconds, windowSeconds);
    auto fileBeep = nearest(fileBeeps, file.seconds, windowSeconds);
    if (!deviceBeep || !fileBeep) continue;
    ClapSync c;
    c.index = file.index;
    c.fileSeconds = file.seconds;
    // A beep ahead of its flash gives a negative delay. Example: device flash 10.00 and beep 10.05
    // make 50 ms, file flash 2.00 and beep 2.07 make 70 ms, so the error is 20 ms.
    c.deviceDelayMs = (*deviceBeep - device->seconds) * 1000;
    c.fileDelayMs = (*fileBeep - file.seconds) * 1000;
    c.errorMs = c.fileDelayMs - c.deviceDelayMs;
    out.push_back(c);
  }
  return out;
}

SyncSummary summarize(const std::vector<ClapSync>& claps) {
  SyncSummary s;
  s.claps = claps.size();
  if (claps.empty()) return s;
  std::vector<double> errors;
  for (const ClapSync& c : claps) errors.push_back(c.errorMs);
  std::sort(errors.begin(), errors.end());
  const size_t n = errors.size();
  // An even count averages the middle two: 10, 20, 30, 50 gives 25.
  s.medianMs = n % 2 ? errors[n / 2] : (errors[n / 2 - 1] + errors[n / 2]) / 2;
  s.minMs = errors.front();
  s.maxMs = errors.back();
  if (n >= 2) {
    double mt = 0, me = 0;
    for (const ClapSync& c : claps) {
      mt += c.fileSeconds;
      me += c.errorMs;
    }
    mt /= n;
    me /= n;
    double num = 0, den = 0;
    for (const ClapSync& c : claps) {
      num += (c.fileSeconds - mt) * (c.errorMs - me);
      den += (c.fileSeconds - mt) * (c.fileSeconds - mt);
    }
    // The slope is in ms per second, hence the 3600: errors of 0 ms at 0 s and 1 ms at 1800 s give
    // 2 ms per hour. When all flashes share one time, den is 0 and the drift stays 0.
    if (den > 0) s.driftMsPerHour = num / den * 3600;
  }
  return s;
}

}  // namespace clapper
