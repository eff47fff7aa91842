// What a crash of the engine or of the machine may take from a recording, the check that a file
// kept the rest, and the check that players read what it kept as they read a finished recording.
#pragma once

#include <filesystem>
#include <string>

namespace e2e {

// The fragment being written (fragments end at key frames, every 2 s) and what is still inside
// the encoders (about a second here). Cut at a whole even second, the fragment before the last
// has just reached the disk.
constexpr double kMayLoseSeconds = 3.0;

// Every one of the four streams of `file` plays up to `seconds` minus what a crash may take;
// prints what each kept, under `what`.
void expectKeptUntil(const std::filesystem::path& file, double seconds, const std::string& what);

// How far the length in a left file's header may be behind the video it kept. It is never ahead.
enum class HeaderLength {
  // It counts every fragment kept: the crash came between fragments.
  kCurrent,
  // It may leave out the last fragment kept: a crash after that fragment was written but before
  // its commit and the header's leaves the header as it was after the fragment before.
  kMayMissTheLastFragment,
  // It may be further behind: a disk that takes seconds to commit.
  kBehind,
};

// Players read `file`, which a crash left, as they read a finished recording: ffprobe and
// GStreamer start its four streams at the same moment, ffmpeg and GStreamer decode all of them
// without an error, and GStreamer, which takes the length from the header, gives the length of
// the video kept, as far as `header` allows. With `finished`, the file that the same recording
// ended in: GStreamer starts each stream at the same media time as there, and each clap of the
// clapper (at its default place) is heard as far from its flash as there, within 5 ms. Prints
// what they read, under `what`.
void expectPlaysAsRecorded(const std::filesystem::path& file, HeaderLength header,
                           const std::string& what, const std::filesystem::path& finished = {});

}  // namespace e2e
