// Faults that would lose a recording: a full disk, a stop before the first frames, the
// recording folder vanishing or turning read-only, the display server going away. Each ends
// with one correct recording_stopped, a file that plays wherever the format allows, and an
// engine that goes on.

#include <cstring>
#include <functional>
#include <future>
#include <iostream>

#include "e2e/colour_bars.h"
#include "e2e/media_probe.h"
#include "e2e/recording_fixture.h"
#include "e2e/small_disk.h"
#include "support/subprocess.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::runCommand;

// A start needs 1 GiB free, so a disk that a test fills starts that large and shrinks once the
// recording runs.
constexpr uint64_t kStartableDisk = 1100ull << 20;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

class RecordingFaultTest : public RecordingTest {
 protected:
  std::string startInto(const fs::path& dir) {
    Json command = startCommand();
    command["directory"] = dir.string();
    return startRecording(command).value("file", "");
  }

  // Lets `reports` stats go by, so that frames are in the file.
  void recordAWhile(int reports = 2) {
    for (int i = 0; i < reports; ++i) {
      auto stats = engine->waitFor("stats", 20s);
      ASSERT_TRUE(stats) << engine->stderrText();
      lastStats = *stats;
    }
  }

  // The writer makes the file once the first frames reach it; records until it is there.
  void recordUntilOnDisk(const std::string& file) {
    const auto deadline = Clock::now() + 60s;
    do {
      ASSERT_NO_FATAL_FAILURE(recordAWhile(1));
    } while (!fs::exists(file) && Clock::now() < deadline);
    ASSERT_TRUE(fs::exists(file)) << "the writer never made " << file;
    ASSERT_NO_FATAL_FAILURE(recordAWhile(1));
  }

  // The recording_stopped that the engine sends on its own; nothing but reports before it.
  Json waitForUnexpectedStop(std::chrono::milliseconds timeout = 60s) {
    std::vector<Json> skipped;
    auto stopped = engine->waitFor("recording_stopped", timeout, &skipped);
    EXPECT_TRUE(stopped) << "no recording_stopped; stderr:\n" << engine->stderrText();
    for (const Json& event : skipped) {
      EXPECT_TRUE(testing_support::isPeriodic(event)) << event.dump();
      if (event["event"] == "stats") lastStats = event;
    }
    if (!stopped) return Json::object();
    EXPECT_EQ((*stopped)["unexpected"], true) << stopped->dump();
    return *stopped;
  }

  // The file plays, with every frame that was reported before the stop. A stop that the engine
  // forces ends at the next packet: the packet that ends it, and a frame whose pictures before
  // it in display order never came, are not shown.
  static void expectPlayable(const std::string& file, int64_t framesBefore, bool forced = false) {
    Json streams = probeStreams(file);
    ASSERT_TRUE(streams.is_array()) << file << " does not play";
    EXPECT_EQ(streams.size(), 4u) << streams.dump();
    const int64_t lostAtTheEnd = forced ? 2 : 0;
    EXPECT_GE(countVideoFrames(file), std::max<int64_t>(framesBefore - lostAtTheEnd, 1)) << file;
  }

  int64_t framesReported() const { return lastStats.value("frames", int64_t{0}); }

  // The engine answers, and a new recording on the ordinary disk starts, stops and plays.
  void expectEngineGoesOn() {
    EXPECT_EQ(request({{"cmd", "ping"}}), Json({{"event", "pong"}}));
    const std::string file = startInto(recordings());
    ASSERT_NO_FATAL_FAILURE(recordAWhile(1));
    EXPECT_EQ(stopRecording()["reason"], "ok");
    expectPlayable(file, framesReported());
  }

  void TearDown() override {
    if (HasFailure() && engine) std::cout << "engine log:\n" << logText();
  }

  Json lastStats;
};

TEST_F(RecordingFaultTest, AFillingDiskStopsTheRecordingWhileTheFileCanStillBeFinished) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  SmallDisk disk(world->tempDir() / "disk", kStartableDisk);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small file system here";
  ASSERT_NO_FATAL_FAILURE(launchConfigured());

  struct Case {
    const char* name;
    // 0: another program takes all but `leave` bytes at once.
    uint64_t fillerBytesPerSecond;
    uint64_t leave;
    // The disk fills faster than any watch can act: only the report is asked for.
    bool wall;
  } cases[] = {
      {"steady filler", 4 << 20, 0, false},
      {"all but 1 MB at once", 0, 1 << 20, false},
      {"all at once", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(disk.resize(kStartableDisk));
    const std::string file = startInto(disk.path() / "rec");
    ASSERT_NO_FATAL_FAILURE(recordUntilOnDisk(file));
    ASSERT_TRUE(disk.resize(disk.usedBytes() + (64 << 20)));

    const fs::path filler = disk.path() / "filler";
    std::future<std::optional<Clock::time_point>> steady;
    std::optional<Clock::time_point> wall;
    if (c.fillerBytesPerSecond) {
      steady = std::async(std::launch::async, fillDisk, filler, c.fillerBytesPerSecond,
                          std::chrono::milliseconds(120s));
    } else if (c.wall) {
      wall = fillDisk(filler, 0);
    } else {
      ASSERT_TRUE(takeAllBut(filler, c.leave));
      wall = Clock::now();
    }
    Json stopped = waitForUnexpectedStop();
    const auto stoppedAt = Clock::now();
    if (steady.valid()) wall = steady.get();
    ASSERT_TRUE(wall) << "the filler never filled the disk";

    EXPECT_EQ(stopped["code"], -7) << stopped.dump();
    EXPECT_EQ(stopped["reason"], "no_space");
    EXPECT_EQ(stopped["file"], file);
    EXPECT_NE(stopped["message"], "");
    const double afterWall = std::chrono::duration<double>(stoppedAt - *wall).count();
    std::cout << c.name << ": recording_stopped at " << afterWall
              << " s from the moment the disk was full\n";
    EXPECT_LT(afterWall, 8.0) << "reported long after the disk was full";
    if (!c.wall) expectPlayable(file, framesReported(), true);
    EXPECT_EQ(request({{"cmd", "ping"}}), Json({{"event", "pong"}}));
    fs::remove(filler);
  }
  expectEngineGoesOn();
  quitCleanly();
}

TEST_F(RecordingFaultTest, AStopTheInstantARecordingStartsLeavesAPlayableFileOrAFailure) {
  ASSERT_NO_FATAL_FAILURE(launchConfigured());
  const Json stop = {{"cmd", "stop"}};
  constexpr int kStops = 8;
  int ok = 0;
  for (int i = 0; i < kStops; ++i) {
    SCOPED_TRACE("stop " + std::to_string(i));
    std::string file;
    if (i % 2 == 0) {
      // Written together: the stop is queued before the start has been handled.
      ASSERT_TRUE(engine->sendRaw(startCommand().dump() + "\n" + stop.dump() + "\n"));
      Json started = engine->nextAnswer(60s).value_or(Json());
      ASSERT_EQ(started["event"], "recording_started") << started.dump();
      file = started.value("file", "");
    } else {
      file = startRecording(startCommand()).value("file", "");
      ASSERT_TRUE(engine->send(stop));
    }
    EXPECT_EQ(engine->nextAnswer().value_or(Json()), Json({{"event", "recording_stopping"}}));
    Json stopped = engine->nextAnswer(60s).value_or(Json());
    ASSERT_EQ(stopped["event"], "recording_stopped") << stopped.dump() << engine->stderrText();
    EXPECT_EQ(stopped["unexpected"], false);
    if (stopped["code"] == 0) {
      ++ok;
      expectPlayable(file, 1);
    } else {
      // Only when no frame came at all; never an "ok" for an empty file.
      EXPECT_EQ(stopped["reason"], "error") << stopped.dump();
      EXPECT_EQ(stopped["message"], "no video frame reached the file");
    }
  }
  std::cout << ok << " of " << kStops << " stops at once left a playable file\n";
  EXPECT_GT(ok, 0);
  EXPECT_TRUE(hasLine(logText(), R"(.*\[info\] no frame recorded yet; the stop waits for the first one)"))
      << "no stop came before the first frame";
  quitCleanly();
}

TEST_F(RecordingFaultTest, ARecordingFolderThatVanishesIsReportedAsABadPath) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  SmallDisk drive(world->tempDir() / "drive", kStartableDisk);
  ASSERT_NO_FATAL_FAILURE(launchConfigured());

  struct Case {
    const char* name;
    fs::path folder;
    std::function<void()> vanish;
  };
  std::vector<Case> cases = {
      {"folder removed", recordings() / "gone", [&] { fs::remove_all(recordings() / "gone"); }}};
  if (drive.mounted())
    cases.push_back({"drive pulled", drive.path() / "rec", [&] { drive.detach(); }});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = startInto(c.folder);
    ASSERT_NO_FATAL_FAILURE(recordUntilOnDisk(file));
    c.vanish();
    const auto gone = Clock::now();
    Json stopped = waitForUnexpectedStop();
    std::cout << c.name << ": recording_stopped " << secondsSince(gone) << " s later\n";
    EXPECT_LT(secondsSince(gone), 8.0) << "the engine took long to notice";
    EXPECT_EQ(stopped["code"], -1) << stopped.dump();
    EXPECT_EQ(stopped["reason"], "bad_path");
    EXPECT_EQ(stopped["message"], "the recording file was removed: " + file);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(request({{"cmd", "ping"}}), Json({{"event", "pong"}}));
    // The same folder works again once it can be made.
    const std::string again = startInto(c.folder);
    ASSERT_NO_FATAL_FAILURE(recordAWhile(1));
    EXPECT_EQ(stopRecording()["reason"], "ok");
    expectPlayable(again, framesReported());
  }
  quitCleanly();
}

TEST_F(RecordingFaultTest, AFolderThatTurnsReadOnlyKeepsTheRecordingItAlreadyHolds) {
  ASSERT_NO_FATAL_FAILURE(launchConfigured());
  const fs::path folder = recordings() / "read-only";
  const std::string file = startInto(folder);
  ASSERT_NO_FATAL_FAILURE(recordUntilOnDisk(file));
  // Bound over itself and made read-only; as root, permissions alone would not stop a write.
  if (runCommand({"mount", "--bind", folder.string(), folder.string()}) != 0)
    GTEST_SKIP() << "no right to mount here";
  struct Unmount {
    fs::path at;
    ~Unmount() { runCommand({"umount", "-l", at.string()}); }
  } unmount{folder};
  ASSERT_EQ(runCommand({"mount", "-o", "remount,bind,ro", folder.string()}), 0);
  ASSERT_NE(runCommand({"touch", (folder / "probe").string()}), 0) << "the folder is still writable";

  // The open file goes on; the recording ends as asked and plays.
  const int64_t before = framesReported();
  ASSERT_NO_FATAL_FAILURE(recordAWhile());
  EXPECT_GT(framesReported(), before);
  Json stopped = stopRecording();
  EXPECT_EQ(stopped["code"], 0) << stopped.dump();
  expectPlayable(file, framesReported());

  // A new file cannot be made there: refused, and the engine goes on.
  Json into = startCommand();
  into["directory"] = folder.string();
  Json refused = request(into, 60s);
  EXPECT_EQ(refused["event"], "error") << refused.dump();
  EXPECT_EQ(refused["code"], "start_failed");
  EXPECT_TRUE(refused.value("message", "").starts_with("obs_x264: Unable to write to "))
      << refused.dump();
  expectEngineGoesOn();
  quitCleanly();
}

// The X server ends mid-recording (it crashed, or the session ended): the recording goes on with
// its sound, the screen counts as lost and the picture turns black instead of holding its last
// image, and the file ends well at the stop.
TEST_F(RecordingFaultTest, ARecordingOutlivesItsDisplayServer) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  auto bars = showColourBars(world->xvfb().environment());
  ASSERT_TRUE(bars);
  ASSERT_NO_FATAL_FAILURE(launchConfigured());
  const std::string file = startInto(recordings());
  ASSERT_NO_FATAL_FAILURE(recordUntilOnDisk(file));
  world->xvfb().stop();

  const int64_t before = framesReported();
  ASSERT_NO_FATAL_FAILURE(recordAWhile(3));
  EXPECT_GT(framesReported(), before + 30);
  auto levels = engine->waitFor("levels", 5s);
  ASSERT_TRUE(levels);
  EXPECT_EQ((*levels)["screen_ok"], false) << levels->dump();
  EXPECT_EQ(stopRecording()["reason"], "ok");
  quitCleanly();

  expectPlayable(file, framesReported());
  const std::vector<double> ends = streamEnds(file);
  ASSERT_EQ(ends.size(), 4u);
  for (double end : ends) EXPECT_GT(end, 4.0) << "every track goes on after the loss";
  auto first = recordedFrame(file, {}, 1.0);
  auto last = recordedFrame(file, {}, ends[0] - 0.5);
  ASSERT_TRUE(first && last);
  EXPECT_GT(first->mean(0, 0, 240).y, 150) << "the bars' white, before the loss";
  for (int x : {0, 960, 1680}) EXPECT_LT(last->mean(x, 400, 240).y, 20) << "black at " << x;
}

}  // namespace
}  // namespace e2e
