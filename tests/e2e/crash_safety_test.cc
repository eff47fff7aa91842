// Recordings that survive the machine losing power or the engine being killed: what is on the
// disk afterwards plays up to a few seconds before that moment, on every track, whether the
// screen is still (a few kilobytes a second) or moving; and players read it as they read a
// finished recording, sound with the picture and the length of what was kept.
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "e2e/crash_window.h"
#include "e2e/loop_disk.h"
#include "e2e/recording_fixture.h"
#include "support/subprocess.h"
#include "world/dies_with_parent.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::Subprocess;
using testing_world::PulseWorld;

// A start needs 1 GiB free.
constexpr uint64_t kDiskBytes = 1200ull << 20;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

class CrashSafetyTest : public RecordingTest {
 protected:
  // Moving content on the world's screen until the test ends.
  void showMovingContent() {
    Subprocess::Options spawn;
    spawn.argv = {KELVORA_MOVING_PATTERN};
    spawn.env = world->xvfb().environment();
    spawn.quiet = true;
    std::string error;
    pattern = Subprocess::start(spawn, &error);
    ASSERT_NE(pattern, nullptr) << error;
  }

  // The clapper's flash on top of the screen and its beep on the desktop and the microphone,
  // every 2 s until the test ends.
  void startClapper() {
    Subprocess::Options spawn;
    spawn.argv = testing_world::diesWithParent({KELVORA_CLAPPER, "--period-ms", "2000", "--sink",
                                                PulseWorld::kDesktopSink, "--sink",
                                                PulseWorld::kMicFeedSink});
    world->applyTo(spawn);
    spawn.quiet = true;
    std::string error;
    clapper = Subprocess::start(spawn, &error);
    ASSERT_NE(clapper, nullptr) << error;
  }

  // Starts a recording into `directory`; the time it started and its file.
  std::pair<Clock::time_point, fs::path> startInto(const fs::path& directory) {
    Json command = startCommand();
    command["directory"] = directory.string();
    Json started = startRecording(command);
    return {Clock::now(), fs::path(started.value("file", ""))};
  }

  // Reads the engine's reports until `when`, as the app would.
  void recordUntil(Clock::time_point when) {
    while (Clock::now() < when) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now());
      engine->nextEvent(std::max(left, std::chrono::milliseconds(1)));
    }
  }

  // Records until `after`, and on until `file` has not grown for a second: half way between two
  // fragments, when the last one has long been committed.
  void recordUntilBetweenFragments(const fs::path& file, Clock::time_point after) {
    std::error_code error;
    uintmax_t size = 0;
    auto grew = Clock::now();
    for (auto until = after + 10s; Clock::now() < until;) {
      engine->nextEvent(50ms);
      const uintmax_t now = fs::file_size(file, error);
      if (!error && now != size) {
        size = now;
        grew = Clock::now();
      }
      if (Clock::now() >= after && size > 0 && Clock::now() - grew >= 1s) return;
    }
    FAIL() << file << " never stopped growing for a second";
  }

  // The engine's environment for a disk that takes 3 s to commit anything (a fake device).
  static std::vector<std::string> slowDiskEnvironment() {
    // An address-sanitized engine wants its runtime loaded first; the fake touches nothing of it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {std::string("LD_PRELOAD=") + KELVORA_FAKE_SLOW_STORAGE_PATH,
            "KELVORA_FAKE_COMMIT_MS=3000",
            "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan ? ":" : "") +
                "verify_asan_link_order=0"};
  }

  std::unique_ptr<Subprocess> pattern;
  std::unique_ptr<Subprocess> clapper;
};

TEST_F(CrashSafetyTest, APowerCutKeepsAllButTheLastSecondsOfEveryTrack) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  LoopDisk disk = LoopDisk::format(world->tempDir() / "disk.img", world->tempDir() / "disk",
                                   kDiskBytes);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a loop device here";
  ASSERT_NO_FATAL_FAILURE(launchConfigured());

  struct Cut {
    std::string what;
    fs::path image;
    fs::path file;
    double seconds;
    bool claps;
  };
  std::vector<Cut> cuts;
  for (bool moving : {false, true}) {
    if (moving) {
      ASSERT_NO_FATAL_FAILURE(showMovingContent());
      ASSERT_NO_FATAL_FAILURE(startClapper());
    }
    const auto [started, file] = startInto(disk.path() / (moving ? "moving" : "still"));
    for (double at : {8.0, 20.0}) {
      recordUntil(started + std::chrono::milliseconds(static_cast<int>(at * 1000)));
      // The engine is held while the image is copied, so the copy is the disk at one moment;
      // writes already under way finish first, as they would on the device.
      engine->signal(SIGSTOP);
      const double seconds = secondsBetween(started, Clock::now());
      std::this_thread::sleep_for(300ms);
      Cut cut{std::string(moving ? "moving" : "still") + " screen, power cut",
              world->tempDir() / ("cut-" + std::to_string(cuts.size()) + ".img"), file, seconds,
              moving};
      const bool copied = disk.copyImage(cut.image);
      engine->signal(SIGCONT);
      ASSERT_TRUE(copied);
      cuts.push_back(cut);
    }
    EXPECT_EQ(stopRecording()["code"], 0);
  }
  quitCleanly();

  for (size_t i = 0; i < cuts.size(); ++i) {
    const Cut& cut = cuts[i];
    LoopDisk after = LoopDisk::mount(cut.image, world->tempDir() / ("after-" + std::to_string(i)));
    ASSERT_TRUE(after.mounted()) << cut.image;
    const fs::path file = after.path() / fs::relative(cut.file, disk.path());
    ASSERT_TRUE(fs::exists(file)) << cut.what << ": the file is not on the disk";
    expectKeptUntil(file, cut.seconds, cut.what);
    // The recording went on to its end on the disk that did not lose power.
    expectPlaysAsRecorded(file, HeaderLength::kMayMissTheLastFragment, cut.what,
                          cut.claps ? cut.file : fs::path());
  }
}

// A slow disk, which takes seconds to commit each fragment, must hold back only the commits: what
// the engine wrote meanwhile is the system's, and a kill cannot take it back.
TEST_F(CrashSafetyTest, AKilledEngineLeavesAllButTheLastSecondsOnDisk) {
  ASSERT_NO_FATAL_FAILURE(startServices());
  struct Case {
    bool moving;
    bool slowDisk;
  };
  for (const Case& c : {Case{false, false}, Case{true, false}, Case{true, true}}) {
    if (c.moving && !pattern) {
      ASSERT_NO_FATAL_FAILURE(showMovingContent());
    }
    ASSERT_NO_FATAL_FAILURE(launchConfigured(c.slowDisk ? slowDiskEnvironment()
                                                        : std::vector<std::string>{}));
    const auto [started, file] = startInto(recordings());
    recordUntil(started + 8s);
    engine->signal(SIGKILL);
    const double seconds = secondsBetween(started, Clock::now());
    ASSERT_TRUE(engine->waitExit());
    engine.reset();
    const std::string what = std::string(c.moving ? "moving" : "still") + " screen" +
                             (c.slowDisk ? " on a slow disk" : "") + ", engine killed";
    expectKeptUntil(file, seconds, what);
    expectPlaysAsRecorded(file,
                          c.slowDisk ? HeaderLength::kBehind
                                     : HeaderLength::kMayMissTheLastFragment,
                          what);
  }
}

// Held by SIGSTOP, the engine's file is what a SIGKILL at that moment would leave: what the
// engine has handed to the system and no more. The recording then goes on to its end, so the
// finished file holds the same claps, and each is heard where it is heard there.
TEST_F(CrashSafetyTest, AKilledRecordingPlaysLikeTheFinishedOne) {
  if (libobsGeneration() < 32) GTEST_SKIP() << "libobs 30's fragmented header is not read so";
  ASSERT_NO_FATAL_FAILURE(startServices());
  ASSERT_NO_FATAL_FAILURE(showMovingContent());
  ASSERT_NO_FATAL_FAILURE(startClapper());
  ASSERT_NO_FATAL_FAILURE(launchConfigured());
  const auto [started, file] = startInto(recordings());
  ASSERT_NO_FATAL_FAILURE(recordUntilBetweenFragments(file, started + 11s));
  engine->signal(SIGSTOP);
  const double seconds = secondsBetween(started, Clock::now());
  const fs::path left = world->tempDir() / "left.mp4";
  std::error_code error;
  fs::copy_file(file, left, error);
  engine->signal(SIGCONT);
  ASSERT_FALSE(error) << error.message();
  recordUntil(Clock::now() + 3s);
  EXPECT_EQ(stopRecording()["code"], 0);
  quitCleanly();

  expectPlaysAsRecorded(left, HeaderLength::kCurrent,
                        "moving screen with claps, engine killed between fragments at " +
                            std::to_string(seconds) + " s",
                        file);
}

}  // namespace
}  // namespace e2e
