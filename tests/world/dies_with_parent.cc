/*
 * Puts setpriv in front of a command; `--` ends setpriv's own options.
 */
#include "world/dies_with_parent.h"

namespace testing_world {

std::vector<std::string> diesWithParent(const std::vector<std::string>& argv) {
  std::vector<std::string> wrapped = {"setpriv", "--pdeathsig", "TERM", "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

}  // namespace testing_world
