#include "engine/recording_watch.h"

#include <obs-defs.h>
#include <util/platform.h>

#include "platform/platform.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Finishing an MP4 file writes the media still on its way and then the full index (moov), which
// holds a few table entries for every sample and is only written at the end:
// - The index grows with the duration. The MP4 writer keeps its samples in one chunk per track
//   and fragment (about 2 s), so its index is smaller than one chunk per sample: 13 KiB after
//   12 s here. One chunk per sample (1.6 kB/s at 30 fps with three AAC tracks), 64-bit chunk
//   offsets (files past 4 GB) and 60 fps would raise it to about 5.5 kB/s; 8 KiB a second
//   covers any of them: 282 MiB for 10 hours.
// - The media still on its way: what the writer has been handed but not yet put into the file
//   (its buffer and the fragment it is collecting), plus what arrives between this look and the
//   end of the stop (the next look, the encoder's delay and the stop itself: 4 s at the
//   recording's own rate are plenty).
// - A floor for the writer's own buffers and bursts above the average rate (key frames, scene
//   changes): 32 MiB.
// A ten-hour recording at 8 Mbit/s thus stops with about 320 MiB left, far below the 1 GiB
// that a start requires.
constexpr uint64_t kIndexBytesPerSecond = 8 * 1024;
constexpr uint64_t kTailSeconds = 4;
constexpr uint64_t kFloorBytes = 32 * kMiB;

std::string megabytes(uint64_t bytes) { return std::to_string(bytes / 1000000) + " MB"; }

}  // namespace

uint64_t finishingReserve(uint64_t elapsedNs, uint64_t bytesSent, int64_t fileBytes) {
  const uint64_t seconds = elapsedNs / 1000000000 + 1;
  const uint64_t backlog =
      fileBytes >= 0 && bytesSent > static_cast<uint64_t>(fileBytes) ? bytesSent - fileBytes : 0;
  return kFloorBytes + backlog + bytesSent / seconds * kTailSeconds + seconds * kIndexBytesPerSecond;
}

void RecordingWatch::begin(const std::string& dir, const std::string& path) {
  directory = dir;
  file = path;
  fileSeen = false;
}

bool RecordingWatch::fileExists() const { return os_file_exists(file.c_str()); }

RecordingSnapshot RecordingWatch::observe(uint64_t elapsedNs, uint64_t bytesSent) {
  RecordingSnapshot seen;
  seen.elapsedNs = elapsedNs;
  seen.bytesSent = bytesSent;
  seen.freeBytes = platform::freeBytesAt(directory);
  seen.fileBytes = fileExists() ? os_get_file_size(file.c_str()) : -1;
  seen.folderExists = seen.fileBytes >= 0 || os_file_exists(directory.c_str());
  return seen;
}

std::optional<RecordingFault> RecordingWatch::judge(const RecordingSnapshot& seen) {
  const uint64_t reserve = finishingReserve(seen.elapsedNs, seen.bytesSent, seen.fileBytes);
  if (seen.freeBytes >= 0 && static_cast<uint64_t>(seen.freeBytes) < reserve)
    return RecordingFault{OBS_OUTPUT_NO_SPACE,
                          "the target disk is nearly full: " + megabytes(seen.freeBytes) +
                              " free, " + megabytes(reserve) + " needed to finish the file"};
  if (seen.fileBytes >= 0) {
    fileSeen = true;
  } else if (fileSeen || !seen.folderExists) {
    // A folder gone before the file is seen leaves the writer nowhere to write.
    return RecordingFault{OBS_OUTPUT_BAD_PATH, "the recording file was removed: " + file};
  }
  return std::nullopt;
}

std::optional<RecordingFault> RecordingWatch::check(uint64_t elapsedNs, uint64_t bytesSent) {
  return judge(observe(elapsedNs, bytesSent));
}
