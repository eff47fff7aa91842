/*
 * Lets a console close hold its handler thread until another thread reports the end of the run, or
 * until the grace time is over. Once open, a gate stays open.
 */
#include "platform/run_end_gate.h"

namespace platform {

void RunEndGate::finish() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    finished_ = true;
  }
  opened_.notify_all();
}

bool RunEndGate::waitFinished(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> guard(lock_);
  // Returns at once when finish() came first, since the flag is tested before sleeping.
  return opened_.wait_for(guard, limit, [this] { return finished_; });
}

RunEndGate& runEndGate() {
  // Never destroyed: a handler thread may still wait on it while the process exits.
  static RunEndGate* gate = new RunEndGate();
  return *gate;
}

bool answerConsoleControl(unsigned long type, void (*onControl)(), RunEndGate& gate,
                          std::chrono::milliseconds grace) {
  if (type != kControlC && type != kControlBreak && type != kControlClose) return false;
  if (onControl) onControl();
  if (type == kControlClose) gate.waitFinished(grace);
  return true;
}

}  // namespace platform
