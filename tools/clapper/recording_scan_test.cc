// The scan of a recording against a file made here with known offsets: the flash onsets come out
// to a millisecond from the cells (not rounded to frames), and each beep onset is where it was
// put, over the background tones and through AAC's start-up delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <vector>

#include "beep.h"
#include "clap_events.h"
#include "clap_layout.h"
#include "recording_scan.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace clapper {
namespace {

constexpr int kWidth = 960, kHeight = 256, kFps = 30;
constexpr double kSeconds = 4.5;

struct Clap {
  double flash;     // seconds into the file
  double beepLate;  // beep after flash, seconds (negative: before)
};
const Clap kClaps[] = {{0.50, 0.040}, {1.737, -0.030}, {2.911, 0.100}, {3.862, 0.0}};

void writeVideo(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<unsigned char> frame(kWidth * kHeight);
  const int x0 = ClapLayout::kDefaultX, y0 = ClapLayout::kDefaultY;
  for (int i = 0; i < kSeconds * kFps; ++i) {
    const double t = static_cast<double>(i) / kFps;
    std::fill(frame.begin(), frame.end(), 90);  // grey around the window
    for (int y = 0; y < ClapLayout::kHeight; ++y)
      for (int x = 0; x < ClapLayout::kWidth; ++x) frame[(y0 + y) * kWidth + x0 + x] = 0;
    for (size_t k = 0; k < std::size(kClaps); ++k) {
      const double since = t - kClaps[k].flash;
      if (since < 0 || since >= ClapLayout::kFlashMs / 1000.0) continue;
      auto cells = clapCells(static_cast<uint32_t>(since * 1000), static_cast<uint32_t>(k + 7));
      for (int c = 0; c < ClapLayout::kCells; ++c)
        for (int y = 0; y < ClapLayout::kCell; ++y)
          for (int x = 0; x < ClapLayout::kCell; ++x)
            frame[(y0 + ClapLayout::kRowY + y) * kWidth + x0 + ClapLayout::cellX(c) + x] =
                cells[c] ? 255 : 0;
    }
    out.write(reinterpret_cast<const char*>(frame.data()), frame.size());
  }
}

// Tones at 440 Hz and 1 kHz all along, the beeps on top.
void writeAudio(const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  const auto frames = static_cast<int64_t>(kSeconds * Beep::kRate);
  for (int64_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / Beep::kRate;
    double v = 0.2 * std::sin(2 * std::numbers::pi * 440 * t) +
               0.2 * std::sin(2 * std::numbers::pi * 1000 * t);
    for (const Clap& c : kClaps)
      v += Beep::sample(n - std::llround((c.flash + c.beepLate) * Beep::kRate));
    const auto s = static_cast<int16_t>(std::lround(v * 32767));
    out.write(reinterpret_cast<const char*>(&s), 2);
    out.write(reinterpret_cast<const char*>(&s), 2);
  }
}

// The file made from the claps above (written once into `dir`), its timeline starting `start`
// seconds in (Matroska keeps such a start; MP4 readers move it to zero).
std::string writeRecording(const std::filesystem::path& dir, const char* extension, double start) {
  const std::string file =
      (dir / ("claps-" + std::to_string(static_cast<int>(start)) + "." + extension)).string();
  // Two audio tracks, as the engine's files have several: the beeps are on the second.
  std::string out;
  const int status = testing_support::runCommand(
      {"ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "rawvideo", "-pix_fmt", "gray", "-s",
       std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r", std::to_string(kFps), "-i",
       (dir / "video.gray").string(), "-f", "s16le", "-ar", "48000", "-ac", "2", "-i",
       (dir / "audio.s16").string(), "-f", "lavfi", "-i", "anullsrc=r=48000:cl=stereo", "-map",
       "0:v", "-map", "2:a", "-map", "1:a", "-shortest", "-c:v", "libx264", "-preset",
       "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "160k",
       "-output_ts_offset", std::to_string(start), file},
      &out);
  EXPECT_EQ(status, 0) << out;
  return file;
}

// Also past 1000 s, where ffmpeg's printed times have lost their milliseconds (a long soak's
// second half).
TEST(RecordingScan, FindsFlashAndBeepOnsetsToAMillisecond) {
  auto dir = testing_support::TempDir::create("kelvora-clap-scan-");
  ASSERT_TRUE(dir);
  writeVideo(dir->path() / "video.gray");
  writeAudio(dir->path() / "audio.s16");
  const struct {
    const char* extension;
    double start;
  } kCases[] = {{"mp4", 0.0}, {"mkv", 1000.0}, {"mkv", 3600.0}};
  for (const auto& [extension, start] : kCases) {
    SCOPED_TRACE(std::string(extension) + " starting at " + std::to_string(start) + " s");
    const std::string file = writeRecording(dir->path(), extension, start);

    std::string error;
    auto scan = scanRecording(file, {1}, ClapLayout::kDefaultX, ClapLayout::kDefaultY, &error);
    ASSERT_TRUE(scan) << error;
    EXPECT_EQ(scan->unreadableFrames, 0u);
    ASSERT_EQ(scan->timeline.flashes.size(), std::size(kClaps));
    const std::vector<double>& beeps = scan->timeline.beeps[trackKey(1)];
    ASSERT_EQ(beeps.size(), std::size(kClaps));
    for (size_t k = 0; k < std::size(kClaps); ++k) {
      SCOPED_TRACE("clap " + std::to_string(k));
      EXPECT_EQ(scan->timeline.flashes[k].index, k + 7);
      EXPECT_NEAR(scan->timeline.flashes[k].seconds, start + kClaps[k].flash, 0.0015);
      EXPECT_NEAR(beeps[k] - scan->timeline.flashes[k].seconds, kClaps[k].beepLate, 0.002);
    }

    // The silent track has no beeps.
    auto silent = scanRecording(file, {0}, ClapLayout::kDefaultX, ClapLayout::kDefaultY, &error);
    ASSERT_TRUE(silent) << error;
    EXPECT_TRUE(silent->timeline.beeps[trackKey(0)].empty());
  }
}

// What another player presented (whole pictures, sound as floats, each on that player's own
// timeline) is read as the file is: the band is where the cells are, a clap seen over two
// batches of frames keeps its earliest onset, and the beeps lie where the sound starts.
TEST(RecordingScan, ReadsAnotherPlayersFramesAndSoundAsItReadsAFile) {
  auto dir = testing_support::TempDir::create("kelvora-clap-scan-");
  ASSERT_TRUE(dir);
  writeVideo(dir->path() / "video.gray");
  writeAudio(dir->path() / "audio.s16");
  constexpr double kVideoStart = 2.5, kSoundStart = 0.25;

  std::ifstream video(dir->path() / "video.gray", std::ios::binary);
  std::vector<unsigned char> picture(kWidth * kHeight), band(kBandWidth * kBandHeight);
  std::vector<std::optional<ClapReading>> readings[2];
  std::vector<double> seconds[2];
  for (int i = 0; video.read(reinterpret_cast<char*>(picture.data()), picture.size()); ++i) {
    for (int row = 0; row < kBandHeight; ++row)
      std::copy_n(&picture[(bandY(ClapLayout::kDefaultY) + row) * kWidth +
                           bandX(ClapLayout::kDefaultX)],
                  kBandWidth, &band[row * kBandWidth]);
    // The second batch starts within a clap.
    const int batch = i < kFps * 3 ? 0 : 1;
    readings[batch].push_back(readBand(band.data()));
    seconds[batch].push_back(kVideoStart + static_cast<double>(i) / kFps);
  }
  RecordingClaps claps;
  for (int batch : {0, 1}) addFlashes(readings[batch], seconds[batch], claps);
  EXPECT_EQ(claps.videoFrames, static_cast<size_t>(kSeconds * kFps));
  EXPECT_EQ(claps.unreadableFrames, 0u);

  std::ifstream audio(dir->path() / "audio.s16", std::ios::binary);
  std::vector<float> mono;
  for (int16_t frame[2]; audio.read(reinterpret_cast<char*>(frame), sizeof frame);)
    mono.push_back(static_cast<float>(frame[0] + frame[1]) / 65536.0f);
  const std::vector<double> beeps = beepSeconds(mono.data(), mono.size(), kSoundStart);

  ASSERT_EQ(claps.timeline.flashes.size(), std::size(kClaps));
  ASSERT_EQ(beeps.size(), std::size(kClaps));
  for (size_t k = 0; k < std::size(kClaps); ++k) {
    SCOPED_TRACE("clap " + std::to_string(k));
    EXPECT_EQ(claps.timeline.flashes[k].index, k + 7);
    EXPECT_NEAR(claps.timeline.flashes[k].seconds, kVideoStart + kClaps[k].flash, 0.0015);
    EXPECT_NEAR(beeps[k], kSoundStart + kClaps[k].flash + kClaps[k].beepLate, 0.001);
  }
}

// A mix's clap is heard when the first of its devices beeps; a device that missed a clap leaves
// the other's onset.
TEST(ClapEvents, AMixHearsEachClapFromItsEarliestDevice) {
  const std::vector<double> mic = {1.010, 4.002, 7.030};
  const std::vector<double> desktop = {0.995, 4.020, 10.001};
  const std::vector<double> mix = earliestBeeps({&mic, &desktop});
  EXPECT_EQ(mix, (std::vector<double>{0.995, 4.002, 7.030, 10.001}));
  EXPECT_EQ(earliestBeeps({&mic}), mic);
}

}  // namespace
}  // namespace clapper
