/*
 * Turns stop signals into input for a poll loop.
 */
#include "world_program/stop_signals.h"

#include <signal.h>
#include <sys/signalfd.h>

namespace world_program {

int stopSignalDescriptor() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Left unblocked, either signal would by default kill the process despite the signalfd.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return signalfd(-1, &stopSignals, SFD_CLOEXEC);
}

}  // namespace world_program
