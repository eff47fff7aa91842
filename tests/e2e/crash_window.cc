#include "e2e/crash_window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <vector>

#include "clap_events.h"
#include "clap_layout.h"
#include "e2e/engine_fixture.h"
#include "e2e/gst_probe.h"
#include "e2e/media_probe.h"
#include "recording_scan.h"

namespace e2e {

namespace {

constexpr int kAudioTracks = 3;
// Streams start together, and a file presents them as another does, within this.
constexpr double kSameMomentSeconds = 0.001;
constexpr double kSameClapMs = 5;
// GStreamer's length against the video kept.
constexpr double kLengthSeconds = 0.5;

void expectHeaderLength(const std::filesystem::path& file, HeaderLength header, double kept,
                        const std::string& what) {
  const double length = gstDuration(file);
  std::printf("%s: GStreamer's length %.3f s, %.3f s of video kept\n", what.c_str(), length, kept);
  EXPECT_LE(length, kept + kLengthSeconds) << what << ": the header counts what is not there";
  switch (header) {
    case HeaderLength::kCurrent:
      EXPECT_GE(length, kept - kLengthSeconds) << what;
      break;
    case HeaderLength::kMayMissTheLastFragment: {
      // The last fragment starts at the last key frame.
      const double before = lastVideoKeyFrame(file);
      EXPECT_TRUE(length >= kept - kLengthSeconds || std::abs(length - before) <= kLengthSeconds)
          << what << ": " << length << " s is neither the video kept nor all but its last "
          << "fragment (" << before << " s)";
      break;
    }
    case HeaderLength::kBehind:
      EXPECT_GE(length, 0) << what;
      break;
  }
}

// Each clap's sound against its flash in `file`, as in `finished`.
void expectClapsAsIn(const std::filesystem::path& file, const std::filesystem::path& finished,
                     const std::string& what) {
  const std::vector<int> tracks = {0, 1, 2};
  std::string error;
  auto left = clapper::scanRecording(file.string(), tracks, clapper::ClapLayout::kDefaultX,
                                     clapper::ClapLayout::kDefaultY, &error);
  ASSERT_TRUE(left) << what << ": " << error;
  auto whole = clapper::scanRecording(finished.string(), tracks, clapper::ClapLayout::kDefaultX,
                                      clapper::ClapLayout::kDefaultY, &error);
  ASSERT_TRUE(whole) << what << ": " << error;
  for (int track : tracks) {
    const std::string key = clapper::trackKey(track);
    // The finished file stands where the devices would: each clap's error is how much later its
    // sound follows its picture in the left file than in the finished one.
    const auto claps = clapper::matchClaps(whole->timeline.flashes, whole->timeline.beeps[key],
                                           left->timeline.flashes, left->timeline.beeps[key]);
    std::printf("%s, audio track %d: %zu claps, left against finished (ms):", what.c_str(),
                track + 1, claps.size());
    for (const clapper::ClapSync& c : claps) std::printf(" %+.1f", c.errorMs);
    std::printf("\n");
    // A clap every 2 s, of which a starved capture may miss some.
    EXPECT_GE(claps.size(), 2u) << what << ", audio track " << track + 1;
    for (const clapper::ClapSync& c : claps)
      EXPECT_LE(std::abs(c.errorMs), kSameClapMs)
          << what << ", audio track " << track + 1 << ", clap " << c.index << " at "
          << c.fileSeconds << " s";
  }
}

}  // namespace

void expectKeptUntil(const std::filesystem::path& file, double seconds, const std::string& what) {
  const std::vector<double> ends = streamEnds(file);
  std::cout << what << " at " << seconds << " s: kept";
  for (double end : ends) std::cout << " " << end;
  std::cout << " s (video, mixed, microphone, desktop)\n";
  // Cut at 8 s, each stream must reach at least 5 s.
  ASSERT_EQ(ends.size(), 4u) << what << ": " << file << " does not hold four readable streams";
  for (size_t stream = 0; stream < ends.size(); ++stream)
    EXPECT_GE(ends[stream], seconds - kMayLoseSeconds) << what << ", stream " << stream;
}

void expectPlaysAsRecorded(const std::filesystem::path& file, HeaderLength header,
                           const std::string& what, const std::filesystem::path& finished) {
  if (libobsGeneration() < 32) {
    std::printf("%s: not read as a finished recording: the fragmented header of libobs 30 says "
                "neither where the tracks start nor how long the file is\n",
                what.c_str());
    return;
  }
  const std::vector<double> starts = streamStarts(file);
  ASSERT_EQ(starts.size(), 1u + kAudioTracks) << what << ": " << file;
  for (size_t stream = 1; stream < starts.size(); ++stream)
    EXPECT_NEAR(starts[stream], starts[0], kSameMomentSeconds)
        << what << ": ffprobe's start of stream " << stream;
  // A crash may leave the last fragment cut short, and no player decodes what is not there.
  EXPECT_EQ(ffmpegDecodeErrors(file, wholeFragmentsLength(file)), "")
      << what << ": ffmpeg's decoding of the whole fragments";

  const GstDecoding gst = gstDecode(file, kAudioTracks);
  EXPECT_EQ(gst.problems, "") << what << ": GStreamer's decoding";
  ASSERT_EQ(gst.streams.size(), 1u + kAudioTracks) << what;
  std::printf("%s: GStreamer shows", what.c_str());
  for (const GstStream& stream : gst.streams) {
    std::printf(" %s from %.6f s (%zu buffers, the first at %.6f s)", stream.name.c_str(),
                stream.firstShown, stream.buffers, stream.firstPts);
    EXPECT_GT(stream.buffers, 0u) << what << ": GStreamer's " << stream.name;
    EXPECT_NEAR(stream.firstShown, gst.streams[0].firstShown, kSameMomentSeconds)
        << what << ": when GStreamer shows " << stream.name;
  }
  std::printf("\n");

  const std::vector<double> ends = streamEnds(file);
  ASSERT_FALSE(ends.empty()) << what;
  expectHeaderLength(file, header, ends[0], what);

  if (finished.empty()) return;
  const GstDecoding whole = gstDecode(finished, kAudioTracks);
  EXPECT_EQ(whole.problems, "") << what << ": GStreamer's decoding of the finished file";
  ASSERT_EQ(whole.streams.size(), gst.streams.size());
  for (size_t i = 0; i < gst.streams.size(); ++i) {
    // The same media shown at the same moment: sound and picture as they are in the finished file.
    EXPECT_NEAR(gst.streams[i].firstPts, whole.streams[i].firstPts, kSameMomentSeconds)
        << what << ": GStreamer's first media time of " << gst.streams[i].name;
    EXPECT_NEAR(gst.streams[i].firstShown, whole.streams[i].firstShown, kSameMomentSeconds)
        << what << ": when GStreamer shows " << gst.streams[i].name;
  }
  expectClapsAsIn(file, finished, what);
}

}  // namespace e2e
