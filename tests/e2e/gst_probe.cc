/*
 * Runs GStreamer programs and turns their text into values: one result per stream with all other
 * output gathered as problems, or a length in seconds. A failed run shows up in `problems` or as a
 * negative length.
 */
#include "e2e/gst_probe.h"

#include <cmath>
#include <cstdio>
#include <sstream>

#include "support/subprocess.h"

namespace e2e {

namespace {

// strtod would turn "none" into 0, which is a valid start time; NaN keeps the two apart.
double secondsOrNan(const std::string& text) {
  return text == "none" ? NAN : std::strtod(text.c_str(), nullptr);
}

}  // namespace

GstDecoding gstDecode(const std::filesystem::path& file, int audioTracks) {
  std::string out;
  const int status = testing_support::runCommand(
      {KELVORA_GST_READ, file.string(), std::to_string(audioTracks)}, &out, {},
      std::chrono::seconds(150));
  GstDecoding result;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "stream") {
      GstStream stream;
      // Read as text, because extracting "none" into a double would fail and leave the later
      // fields unread.
      std::string start, pts, shown;
      fields >> stream.name >> stream.buffers >> start >> pts >> shown;
      stream.segmentStart = secondsOrNan(start);
      stream.firstPts = secondsOrNan(pts);
      stream.firstShown = secondsOrNan(shown);
      result.streams.push_back(stream);
    } else {
      result.problems += line + "\n";
    }
  }
  if (status != 0) result.problems += "kelvora-gst-read exited with " + std::to_string(status) + "\n";
  return result;
}

double gstDuration(const std::filesystem::path& file) {
  std::string out;
  if (testing_support::runCommand({"gst-discoverer-1.0", file.string()}, &out) != 0) return -1;
  // "Duration: H:MM:SS.NNNNNNNNN"
  const size_t at = out.find("Duration: ");
  unsigned h = 0, m = 0;
  double s = 0;
  // The 10 skips "Duration: " itself; "0:01:05.500000000" then gives 0 + 60 + 5.5 = 65.5.
  if (at == std::string::npos || std::sscanf(out.c_str() + at + 10, "%u:%u:%lf", &h, &m, &s) != 3)
    return -1;
  return h * 3600.0 + m * 60.0 + s;
}

}  // namespace e2e
