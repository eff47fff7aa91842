// Runs a program to its end while handing its standard output and error to the caller as they
// come, so large outputs (decoded video) never sit in memory whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace clapper {

// The exit status (128 + signal when killed), or -1 when it cannot start. stdin is /dev/null.
int runReading(const std::vector<std::string>& argv,
               const std::function<void(const char*, size_t)>& onStdout,
               const std::function<void(const std::string&)>& onStderrLine);

}  // namespace clapper
