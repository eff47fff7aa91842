#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits up to 10 s for `done`.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 200; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

TEST(ChildProcessTest, FindsAProgramStartedThroughAShellAndSeesItEnd) {
  // popen runs the command through a shell, which stays between us and the program.
  FILE* pipe = popen("sleep 60; exit 0", "w");
  ASSERT_NE(pipe, nullptr);
  int64_t pid = 0;
  EXPECT_TRUE(eventually([&] { return (pid = platform::findChildProcess("sleep")) != 0; }));
  EXPECT_TRUE(platform::processRunning(pid, "sleep"));
  EXPECT_FALSE(platform::processRunning(pid, "obs-ffmpeg-mux")) << "another program's name";

  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
  // The shell collects it and ends too, but stays uncollected until pclose.
  EXPECT_TRUE(eventually([&] { return !platform::processRunning(pid, "sleep"); }));
  EXPECT_EQ(platform::findChildProcess("sleep"), 0);
  pclose(pipe);
}

TEST(ChildProcessTest, FindsNothingThatIsNotThere) {
  EXPECT_EQ(platform::findChildProcess("kelvora-no-such-program"), 0);
  EXPECT_FALSE(platform::processRunning(0, "sleep"));
  EXPECT_FALSE(platform::processRunning(-1, "sleep"));
}

}  // namespace
