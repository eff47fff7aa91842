// The process-wide FIFO through which every thread hands message records to the main loop.
#pragma once

#include <obs.h>

#include <condition_variable>
#include <deque>
#include <mutex>

class CommandQueue {
 public:
  static CommandQueue& instance();

  // Takes over the caller's reference. Never blocks beyond the lock, never refuses.
  void push(obs_data_t* record);

  // The oldest record (the caller owns it), or nullptr when none arrived within timeoutMs.
  obs_data_t* pop(unsigned timeoutMs);

  // Releases every waiting record; for the end of the run, so nothing is left allocated.
  void drain();

 private:
  CommandQueue() = default;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<obs_data_t*> items_;
};
