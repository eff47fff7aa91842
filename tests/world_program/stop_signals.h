// SIGTERM and SIGINT for the world programs, which take their world down before they exit.
#pragma once

namespace world_program {

// Blocks SIGTERM and SIGINT (call before any thread starts, so that every thread has them
// blocked) and gives a descriptor that becomes readable when one arrives; -1 on failure.
int stopSignalDescriptor();

}  // namespace world_program
