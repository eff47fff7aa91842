// kelvora-moving-pattern on a private display: it moves, counts frames readably, and shows
// piped frames with the right colours.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "moving-pattern/counter_layout.h"
#include "support/subprocess.h"
#include "world/screen_probe.h"
#include "world/xvfb.h"

namespace testing_world {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The counter the pattern shows, read from one snapshot so all its bits are of one frame.
std::optional<uint32_t> counterOn(const ScreenProbe& screen, int windowHeight) {
  using Layout = moving_pattern::CounterLayout;
  // The panel's position is used directly as a screen position, so this fits a window placed at
  // the screen's top left corner.
  auto shot = screen.grab(Layout::panelX(), Layout::panelY(windowHeight), Layout::panelWidth(),
                          Layout::panelHeight());
  if (!shot) return std::nullopt;
  return moving_pattern::readCounter([&](int x, int y) { return shot->brightness(x, y); },
                                     windowHeight);
}

// Gives each test its own 1280x720 X server, so windows of one test cannot show up in another's
// snapshots.
class WorldMovingPattern : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also keeps the test body from running, so a build without the pattern program
    // reports a skip rather than a failure.
    if (!std::filesystem::exists(KELVORA_MOVING_PATTERN))
      GTEST_SKIP() << KELVORA_MOVING_PATTERN << " is not built";
    std::string error;
    xvfb_ = Xvfb::start(Xvfb::Options::singleScreen(1280, 720), &error);
    ASSERT_NE(xvfb_, nullptr) << error;
  }

  // Starts the pattern program on the private display. EXPECT is used because ASSERT needs a
  // function returning void; callers therefore assert the pointer themselves.
  std::unique_ptr<testing_support::Subprocess> run(const std::vector<std::string>& args,
                                                   bool pipeStdin = false) {
    testing_support::Subprocess::Options spawn;
    spawn.argv = {KELVORA_MOVING_PATTERN};
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.env = xvfb_->environment();
    spawn.pipeStdin = pipeStdin;
    std::string error;
    auto p = testing_support::Subprocess::start(spawn, &error);
    EXPECT_NE(p, nullptr) << error;
    return p;
  }

  // Polls until `done` holds, for at most a generous deadline.
  template <class Predicate>
  static bool eventually(Predicate done) {
    // The condition is tested before the clock, so it gets at least one try, and one that already
    // holds returns without sleeping.
    auto deadline = Clock::now() + 15s;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Outlives the locals of a test body, so the pattern process and the probe are gone before the
  // display is.
  std::unique_ptr<Xvfb> xvfb_;
};

TEST_F(WorldMovingPattern, AnimationMovesAndCountsFrames) {
  auto pattern = run({});
  ASSERT_TRUE(pattern);
  std::string error;
  auto probe = ScreenProbe::open(xvfb_->display(), &error);
  ASSERT_NE(probe, nullptr) << error;
  const ScreenProbe& screen = *probe;

  std::optional<uint32_t> first, later;
  // The window may not be drawn yet, so reading is retried; the assignment inside the lambda keeps
  // the value that ended the wait.
  ASSERT_TRUE(eventually([&] { return (first = counterOn(screen, 720)).has_value(); }));
  // An unreadable counter counts as 0 and so does not pass. With a first reading of 3, the later
  // one must be at least 9.
  ASSERT_TRUE(eventually([&] { return (later = counterOn(screen, 720)).value_or(0) > *first + 5; }))
      << *first << " then " << later.value_or(0);
  // The background scrolls, so a spot away from the boxes' paths changes too.
  const auto before = screen.pixel(1270, 10);
  EXPECT_TRUE(eventually([&] { return screen.pixel(1270, 10) != before; }));
  EXPECT_TRUE(pattern->running());
}

TEST_F(WorldMovingPattern, StopsAfterTheRequestedFrames) {
  // 15 frames at 60 per second take about a quarter of a second; the 20 s wait leaves room for a
  // slow machine.
  auto pattern = run({"--frames", "15", "--fps", "60", "--light"});
  ASSERT_TRUE(pattern);
  EXPECT_EQ(pattern->wait(20s), 0);
  std::string error;
  auto probe = ScreenProbe::open(xvfb_->display(), &error);
  ASSERT_NE(probe, nullptr) << error;
  const ScreenProbe& screen = *probe;
  // Its window went with it: the last frame (number 14) is no longer on screen.
  EXPECT_NE(counterOn(screen, 720), std::optional<uint32_t>(14));
}

TEST_F(WorldMovingPattern, ShowsPipedBgraFrames) {
  auto pattern = run({"--stdin", "320x240", "--geometry", "320x240+0+0"}, true);
  ASSERT_TRUE(pattern);
  std::string error;
  auto probe = ScreenProbe::open(xvfb_->display(), &error);
  ASSERT_NE(probe, nullptr) << error;
  const ScreenProbe& screen = *probe;
  // One solid frame of 320 * 240 * 4 = 307200 bytes, in the order blue, green, red, alpha.
  auto frame = [](uint8_t b, uint8_t g, uint8_t r) {
    std::string bytes;
    for (int i = 0; i < 320 * 240; ++i) bytes += {char(b), char(g), char(r), char(255)};
    return bytes;
  };
  ASSERT_TRUE(pattern->write(frame(0x20, 0x40, 0xc0)));
  // The probe reports 0xRRGGBB, the reverse of the byte order written: 0x20, 0x40, 0xc0 reads as
  // 0xc04020.
  EXPECT_TRUE(eventually([&] { return screen.pixel(100, 100) == 0xc04020u; }))
      << std::hex << screen.pixel(100, 100).value_or(0);
  ASSERT_TRUE(pattern->write(frame(0xe0, 0x10, 0x00)));
  // A second colour proves the picture is replaced, and the bottom right pixel that the frame
  // fills its window to the corner.
  EXPECT_TRUE(eventually([&] { return screen.pixel(319, 239) == 0x0010e0u; }))
      << std::hex << screen.pixel(319, 239).value_or(0);
  // Outside its 320x240 window the screen is untouched.
  EXPECT_NE(screen.pixel(400, 300), std::optional<uint32_t>(0x0010e0u));
  // End of input is what ends the program here, with status 0.
  pattern->closeStdin();
  EXPECT_EQ(pattern->wait(10s), 0);
}

TEST_F(WorldMovingPattern, RejectsBadArguments) {
  auto pattern = run({"--stdin", "wide"});
  ASSERT_TRUE(pattern);
  // A size that is not WIDTHxHEIGHT must end the program with status 2 instead of opening a window
  // and running on.
  EXPECT_EQ(pattern->wait(10s), 2);
}

}  // namespace
}  // namespace testing_world
