/*
 * Passes records from any thread to the one that pops, oldest first. A record's reference moves
 * with it: from the pusher to the queue, then to the popper, or to drain(), which releases it.
 */
#include "proto/command_queue.h"

#include <chrono>

CommandQueue& CommandQueue::instance() {
  // Never destroyed: threads that outlive main may still push.
  static CommandQueue* queue = new CommandQueue();
  return *queue;
}

void CommandQueue::push(obs_data_t* record) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    items_.push_back(record);
  }
  wake_.notify_one();
}

obs_data_t* CommandQueue::pop(unsigned timeoutMs) {
  std::unique_lock<std::mutex> guard(lock_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!wake_.wait_until(guard, deadline, [this] { return !items_.empty(); })) return nullptr;
  obs_data_t* record = items_.front();
  items_.pop_front();
  return record;
}

void CommandQueue::drain() {
  std::deque<obs_data_t*> items;
  {
    std::lock_guard<std::mutex> guard(lock_);
    items.swap(items_);
  }
  // Released outside the lock, so pushing threads are not held up meanwhile.
  for (obs_data_t* record : items) obs_data_release(record);
}
