// Helper processes that libraries start on the engine's behalf (the media library's file
// writer, for one), found by their program name and watched until they end.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Id of a running process named `program` (without extension) that this process started,
// directly or through a shell; 0 when there is none.
int64_t findChildProcess(std::string_view program);

// True while process `pid` is still `program` and has not ended. A process that has ended but
// was not yet collected by its parent counts as ended.
bool processRunning(int64_t pid, std::string_view program);

}  // namespace platform
