// Looks into recorded files with ffprobe and ffmpeg: their streams, and how much of a given
// frequency each audio track holds.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace e2e {

// ffprobe's "streams" array of the file; null when ffprobe fails.
nlohmann::json probeStreams(const std::filesystem::path& file);

// Video frames that ffprobe decodes from the file's first video stream; -1 when it cannot.
int64_t countVideoFrames(const std::filesystem::path& file);

// Where each stream of the file ends, in seconds of media, from the packets ffprobe can read
// (a file cut short mid-fragment included); in stream order, empty when ffprobe cannot read it.
std::vector<double> streamEnds(const std::filesystem::path& file);
// ffprobe's start time of each stream, in stream order; empty when ffprobe cannot read the file.
std::vector<double> streamStarts(const std::filesystem::path& file);
// When the first video stream's last key frame is shown, in seconds; -1 when there is none.
double lastVideoKeyFrame(const std::filesystem::path& file);
// How much of the file its whole top-level boxes hold, up to the last fragment whose data is all
// there: a crash may leave the last one cut short.
uintmax_t wholeFragmentsLength(const std::filesystem::path& file);
// What ffmpeg reports while it decodes every stream of the file's first `length` bytes (all of
// it when 0) to the end: empty when it has nothing to say.
std::string ffmpegDecodeErrors(const std::filesystem::path& file, uintmax_t length = 0);
// The file's audio track `track` (0-based among audio streams) as 48 kHz mono samples.
std::vector<int16_t> decodeAudioTrack(const std::filesystem::path& file, int track);

// Level of the `hz` component of `samples`, in dB relative to a full-scale sine (Goertzel).
double toneLevelDb(std::span<const int16_t> samples, double hz, int rate = 48000);
// toneLevelDb of each whole block of `blockFrames` samples, in order.
std::vector<double> toneBlocksDb(std::span<const int16_t> samples, double hz, size_t blockFrames,
                                 int rate = 48000);

}  // namespace e2e
