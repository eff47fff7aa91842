// The console control handler's logic, apart from the system call that installs it. Windows
// ends the process as soon as the handler has answered a console close, which would cut off a
// recording mid-file; so a close waits until the run has finished, within the time Windows
// allows.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// Opens once the run is over: the media host is shut down and the last event written.
class RunEndGate {
 public:
  void finish();
  // True when the gate opened within `limit`.
  bool waitFinished(std::chrono::milliseconds limit);

 private:
  std::mutex lock_;
  std::condition_variable opened_;
  bool finished_ = false;
};

// The process's gate.
RunEndGate& runEndGate();

// Console control types.
constexpr unsigned long kControlC = 0;
constexpr unsigned long kControlBreak = 1;
constexpr unsigned long kControlClose = 2;

// Answers one console control event: Ctrl+C, Ctrl+Break and a close call `onControl` (which
// queues the quit) and are handled; a close first waits on `gate` for at most `grace`. Any
// other type is left to the next handler (false) and queues nothing.
bool answerConsoleControl(unsigned long type, void (*onControl)(), RunEndGate& gate,
                          std::chrono::milliseconds grace);

}  // namespace platform
