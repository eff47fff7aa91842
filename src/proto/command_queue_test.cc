/*
 * Checks order, time-out, wake-up and draining on the process-wide queue. Both tests use that one
 * instance, so each has to leave it empty for the other.
 */
#include "proto/command_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

obs_data_t* record(int n) {
  obs_data_t* r = obs_data_create();
  obs_data_set_int(r, "n", n);
  return r;
}

TEST(CommandQueueTest, HandsRecordsOutInOrderAndWakesAWaitingPop) {
  CommandQueue& queue = CommandQueue::instance();
  EXPECT_EQ(queue.pop(20), nullptr) << "an empty queue gives nothing after the time-out";

  for (int n = 1; n <= 3; ++n) queue.push(record(n));
  for (int n = 1; n <= 3; ++n) {
    // A time-out of 0 still returns a record that is already waiting.
    obs_data_t* r = queue.pop(0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(obs_data_get_int(r, "n"), n);
    obs_data_release(r);
  }

  // A pop with a long time-out returns as soon as another thread pushes.
  std::thread pusher([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue.push(record(7));
  });
  // The minute is only an upper limit; the push after about 20 ms ends the wait.
  obs_data_t* r = queue.pop(60000);
  pusher.join();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(obs_data_get_int(r, "n"), 7);
  obs_data_release(r);
}

TEST(CommandQueueTest, DrainReleasesWhatIsLeft) {
  CommandQueue& queue = CommandQueue::instance();
  queue.push(record(1));
  queue.push(record(2));
  queue.drain();
  EXPECT_EQ(queue.pop(0), nullptr);
}

}  // namespace
