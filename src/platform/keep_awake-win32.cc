#include "platform/keep_awake.h"

#include <windows.h>

// The request is a state of the calling thread, the main thread here, which both requests and
// withdraws it.
KeepAwake::~KeepAwake() { withdraw(); }

void KeepAwake::request() {
  SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
}

void KeepAwake::withdraw() { SetThreadExecutionState(ES_CONTINUOUS); }
