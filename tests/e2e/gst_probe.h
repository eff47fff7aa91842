// Looks into recorded files with GStreamer, as players built on it (GNOME's and others) read
// them: the length its discoverer reports, and how it presents each stream as it decodes them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// One stream as GStreamer presents it, in seconds (NaN when it gave none): the first decoded
// buffer's media time, the start of the segment it is played in, and when it is shown.
struct GstStream {
  std::string name;  // the demuxer's pad: "video_0", "audio_0", ...
  size_t buffers = 0;
  double segmentStart;
  double firstPts;
  double firstShown;
};

struct GstDecoding {
  std::vector<GstStream> streams;
  // GStreamer's errors and warnings, and how the reader ended when it failed; empty when clean.
  std::string problems;
};

// Decodes the file's H.264 video and its `audioTracks` AAC tracks to the end.
GstDecoding gstDecode(const std::filesystem::path& file, int audioTracks);

// The length gst-discoverer-1.0 reports, in seconds; negative when it reports none.
double gstDuration(const std::filesystem::path& file);

}  // namespace e2e
