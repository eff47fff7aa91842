// The private display: size, layout, parallel use and clean shutdown.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <regex>

#include "support/subprocess.h"
#include "world/screen_probe.h"
#include "world/xvfb.h"

namespace testing_world {
namespace {

bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

std::unique_ptr<Xvfb> startOrFail(const Xvfb::Options& options = {}) {
  std::string error;
  auto x = Xvfb::start(options, &error);
  EXPECT_NE(x, nullptr) << error;
  return x;
}

// Width and height of the default screen as a client sees them.
std::pair<int, int> screenSize(const std::string& display) {
  return defaultScreenSize(display).value_or(std::make_pair(0, 0));
}

TEST(WorldXvfb, DefaultDisplayIsFullHdAndAnswersClients) {
  auto x = startOrFail();
  ASSERT_TRUE(x);
  EXPECT_EQ(x->display(), ":" + std::to_string(x->displayNumber()));
  EXPECT_EQ(screenSize(x->display()), std::make_pair(1920, 1080));

  std::string info;
  ASSERT_EQ(testing_support::runCommand({"xdpyinfo", "-display", x->display()}, &info), 0);
  EXPECT_NE(info.find("dimensions:    1920x1080 pixels"), std::string::npos) << info;
  EXPECT_NE(info.find("depth of root window:    24 planes"), std::string::npos) << info;
  // A single screen keeps RandR, as on an ordinary desktop.
  EXPECT_NE(info.find("RANDR"), std::string::npos);
}

TEST(WorldXvfb, ScreenSizeIsTheTestsChoice) {
  auto x = startOrFail(Xvfb::Options::singleScreen(1280, 720));
  ASSERT_TRUE(x);
  EXPECT_EQ(screenSize(x->display()), std::make_pair(1280, 720));
}

TEST(WorldXvfb, ParallelDisplaysGetDifferentNumbers) {
  auto a = startOrFail();
  auto b = startOrFail(Xvfb::Options::singleScreen(640, 480));
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->display(), b->display());
  EXPECT_EQ(screenSize(a->display()), std::make_pair(1920, 1080));
  EXPECT_EQ(screenSize(b->display()), std::make_pair(640, 480));
}

TEST(WorldXvfb, DualScreenLayoutShowsTwoXineramaHeads) {
  auto x = startOrFail(Xvfb::Options::dualScreen());
  ASSERT_TRUE(x);
  std::string info;
  ASSERT_EQ(testing_support::runCommand(
                {"xdpyinfo", "-display", x->display(), "-ext", "XINERAMA"}, &info),
            0);
  std::regex head(R"(head #(\d+): (\d+)x(\d+) @ (\d+),(\d+))");
  std::vector<std::string> heads;
  for (std::sregex_iterator it(info.begin(), info.end(), head), end; it != end; ++it)
    heads.push_back(it->str());
  EXPECT_EQ(heads, (std::vector<std::string>{"head #0: 1920x1080 @ 0,0", "head #1: 1280x720 @ 0,0"}))
      << info;
  // With RandR on, the screen capture would list a single screen instead of one per head.
  std::string extensions = info.substr(0, info.find("XINERAMA version"));
  EXPECT_EQ(extensions.find("RANDR"), std::string::npos) << info;
}

TEST(WorldXvfb, EnvironmentNamesTheDisplay) {
  auto x = startOrFail();
  ASSERT_TRUE(x);
  auto env = x->environment();
  EXPECT_NE(std::find(env.begin(), env.end(), "DISPLAY=" + x->display()), env.end());
  std::string out;
  EXPECT_EQ(testing_support::runCommand({"xdpyinfo"}, &out, env), 0);
  EXPECT_NE(out.find("name of display:    " + x->display()), std::string::npos) << out;
}

TEST(WorldXvfb, DestructionStopsTheServer) {
  auto x = startOrFail();
  ASSERT_TRUE(x);
  const pid_t pid = x->pid();
  EXPECT_FALSE(processGone(pid));
  x.reset();
  // Only the process is checked: a parallel test may already own the display number again.
  EXPECT_TRUE(processGone(pid));
}

TEST(WorldXvfb, ImpossibleScreenFailsWithAReason) {
  std::string error;
  auto x = Xvfb::start(Xvfb::Options::singleScreen(100000, 100000, 7), &error);
  EXPECT_EQ(x, nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace testing_world
