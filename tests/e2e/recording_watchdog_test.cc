// The stop watchdog, with a fake output that ignores stop requests (a real output cannot be
// made to hang on demand).
#include "e2e/recording_fixture.h"

namespace e2e {
namespace {

class WatchdogTest : public RecordingTest {
 protected:
  void launchWithStuckOutput(const std::string& behaviour) {
    ASSERT_NO_FATAL_FAILURE(startServices());
    install = std::make_unique<Installation>(world->tempDir() / "install");
    // In place of the real module that holds the MP4 output.
    install->putModule("obs-outputs", KELVORA_FAKE_MODULE_PATH);
    ASSERT_NO_FATAL_FAILURE(
        launchConfigured({"KELVORA_FAKE_MODULES=obs-outputs=output:mp4_output:" + behaviour},
                         install->executable()));
    startRecording(startCommand());
    ASSERT_TRUE(engine->send(R"({"cmd":"stop"})"));
    ASSERT_EQ(engine->nextAnswer().value_or(Json()), Json({{"event", "recording_stopping"}}));
    stopSent = std::chrono::steady_clock::now();
  }

  double secondsSinceStop() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - stopSent).count();
  }

  std::unique_ptr<Installation> install;
  std::chrono::steady_clock::time_point stopSent;
};

TEST_F(WatchdogTest, AnOutputThatNeverStopsIsForcedOnceAndAPendingQuitGivesUpAfter25s) {
  ASSERT_NO_FATAL_FAILURE(launchWithStuckOutput("ignores_stop"));
  ASSERT_TRUE(engine->send(R"({"cmd":"quit"})"));
  // Nothing but periodic reports until the engine gives up.
  auto exited = engine->nextAnswer(60s);
  ASSERT_TRUE(exited);
  EXPECT_EQ(*exited, Json({{"event", "exited"}})) << "no recording_stopped";
  EXPECT_EQ(engine->waitExit(), 0);
  std::cout << "exited " << secondsSinceStop() << " s after the stop\n";
  EXPECT_GE(secondsSinceStop(), 24.0);

  const std::string log = logText();
  EXPECT_EQ(countLines(log, R"(.*\[warn\] output did not stop in 15 s, forcing)"), 1);
  EXPECT_EQ(countLines(log, R"(.*\[error\] output still not stopped, exiting anyway)"), 1);
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] kelvora-engine shut down)"));
  EXPECT_TRUE(hasLine(log, R"(.*\[info\] libobs allocations left after shutdown: 0)"));
}

TEST_F(WatchdogTest, TheForcedStopEndsARecordingThatIgnoredTheRequest) {
  ASSERT_NO_FATAL_FAILURE(launchWithStuckOutput("ignores_graceful_stop"));
  auto stopped = engine->nextAnswer(60s);
  ASSERT_TRUE(stopped);
  std::cout << "stopped " << secondsSinceStop() << " s after the stop\n";
  EXPECT_GE(secondsSinceStop(), 14.0);
  EXPECT_EQ((*stopped)["event"], "recording_stopped");
  EXPECT_EQ((*stopped)["code"], 0);
  EXPECT_EQ((*stopped)["unexpected"], false);
  // Without a quit the engine simply carries on.
  EXPECT_EQ(request({{"cmd", "ping"}}), Json({{"event", "pong"}}));
  quitCleanly();
  EXPECT_EQ(countLines(logText(), R"(.*\[warn\] output did not stop in 15 s, forcing)"), 1);
}

}  // namespace
}  // namespace e2e
