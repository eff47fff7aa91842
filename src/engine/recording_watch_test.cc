#include "engine/recording_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kSecond = 1000000000;

TEST(RecordingWatchTest, TheReserveCoversWhatFinishingAFileNeedsAndStaysBelowTheStartRule) {
  const uint64_t fresh = finishingReserve(0, 0, 0);
  EXPECT_GE(fresh, 32 * kMiB);
  EXPECT_LT(fresh, 33 * kMiB);

  // Ten hours at 8 Mbit/s: the index alone, at the measured 1.6 kB a second, is 58 MB; a start
  // needs 1 GiB free, so a recording must not be stopped the moment it starts.
  const uint64_t tenHours = 36000 * kSecond, bytes = 36000ull * 1000000;
  const uint64_t longOne = finishingReserve(tenHours, bytes, bytes);
  EXPECT_GT(longOne, fresh + 2 * 58 * 1000000);
  EXPECT_LT(longOne, 1024 * kMiB);
  EXPECT_GT(finishingReserve(tenHours + kSecond, bytes, bytes), longOne) << "grows with time";

  // What the writer holds but has not put into the file is needed on top; an unknown file size
  // adds nothing.
  EXPECT_EQ(finishingReserve(10 * kSecond, 100 * kMiB, 36 * kMiB),
            finishingReserve(10 * kSecond, 100 * kMiB, 100 * kMiB) + 64 * kMiB);
  EXPECT_EQ(finishingReserve(10 * kSecond, 100 * kMiB, -1),
            finishingReserve(10 * kSecond, 100 * kMiB, 100 * kMiB));
}

TEST(RecordingWatchTest, JudgesTheLossOfSpaceBeforeTheLossOfTheFile) {
  const int64_t plenty = 10000 * kMiB, low = 16 * kMiB;
  auto look = [](int64_t free, int64_t file, bool folder = true) {
    RecordingSnapshot s;
    s.elapsedNs = 5 * kSecond;
    s.bytesSent = 1000;
    s.freeBytes = free;
    s.fileBytes = file;
    s.folderExists = folder;
    return s;
  };
  struct Case {
    const char* name;
    std::vector<RecordingSnapshot> looks;  // the verdict is the last one's
    int32_t code;                          // 0: the recording goes on
  } cases[] = {
      {"all well", {look(plenty, 1000)}, 0},
      {"file not made yet", {look(plenty, -1)}, 0},
      {"free space unknown", {look(-1, 1000)}, 0},
      {"disk nearly full", {look(low, 1000)}, -7},
      {"disk full and the file gone", {look(plenty, 0), look(0, -1)}, -7},
      {"file removed", {look(plenty, 1000), look(plenty, -1)}, -1},
      {"folder removed before the file was made", {look(plenty, -1, false)}, -1},
  };
  for (const Case& c : cases) {
    RecordingWatch watch;
    watch.begin("/rec", "/rec/a.mp4");
    std::optional<RecordingFault> verdict;
    for (const RecordingSnapshot& s : c.looks) verdict = watch.judge(s);
    EXPECT_EQ(verdict ? verdict->code : 0, c.code) << c.name;
    if (verdict) {
      EXPECT_FALSE(verdict->message.empty()) << c.name;
    }
  }
}

}  // namespace
