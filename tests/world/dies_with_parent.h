// Keeps helper servers from outliving a test process that crashed or was killed.
#pragma once

#include <string>
#include <vector>

namespace testing_world {

// `argv` run through setpriv so the child gets SIGTERM when the thread that started it ends
// (the process keeps its pid: setpriv sets the signal and then execs). Start worlds from a
// thread that lives at least as long as they do, e.g. the test's own.
std::vector<std::string> diesWithParent(const std::vector<std::string>& argv);

}  // namespace testing_world
