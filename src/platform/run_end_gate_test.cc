#include "platform/run_end_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

using namespace std::chrono_literals;
using platform::RunEndGate;

std::atomic<int> quitsQueued{0};
void queueQuit() { ++quitsQueued; }

// Answers `type` on a thread of its own, as the system calls the handler.
std::future<bool> answerOnItsOwnThread(unsigned long type, RunEndGate& gate,
                                       std::chrono::milliseconds grace) {
  return std::async(std::launch::async, [type, &gate, grace] {
    return platform::answerConsoleControl(type, queueQuit, gate, grace);
  });
}

TEST(ConsoleControlTest, InterruptsQueueAQuitAndAnswerAtOnce) {
  for (unsigned long type : {platform::kControlC, platform::kControlBreak}) {
    SCOPED_TRACE(type);
    RunEndGate gate;  // never opened: an interrupt must not wait for it
    int before = quitsQueued;
    auto answer = answerOnItsOwnThread(type, gate, 1h);
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(answer.get());
    EXPECT_EQ(quitsQueued, before + 1);
  }
}

TEST(ConsoleControlTest, ACloseWaitsForTheEndOfTheRun) {
  RunEndGate gate;
  int before = quitsQueued;
  auto answer = answerOnItsOwnThread(platform::kControlClose, gate, 1h);
  // However slow the machine, the answer cannot come before the gate opens.
  EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(quitsQueued, before + 1) << "the quit is queued before the wait";
  gate.finish();
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(answer.get());
}

TEST(ConsoleControlTest, ACloseWaitsNoLongerThanTheSystemAllows) {
  RunEndGate gate;  // the run never ends
  auto answer = answerOnItsOwnThread(platform::kControlClose, gate, 100ms);
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(answer.get());
}

TEST(ConsoleControlTest, ACloseAfterTheEndOfTheRunAnswersAtOnce) {
  RunEndGate gate;
  gate.finish();
  auto answer = answerOnItsOwnThread(platform::kControlClose, gate, 1h);
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(answer.get());
}

TEST(ConsoleControlTest, OtherEventsAreLeftToTheNextHandler) {
  RunEndGate gate;
  int before = quitsQueued;
  // 5 and 6: log-off and system shutdown; 3 and 4 are not used by the system.
  for (unsigned long type : {3ul, 4ul, 5ul, 6ul, 100ul}) {
    SCOPED_TRACE(type);
    EXPECT_FALSE(platform::answerConsoleControl(type, queueQuit, gate, 1h));
  }
  EXPECT_EQ(quitsQueued, before);
}

}  // namespace
