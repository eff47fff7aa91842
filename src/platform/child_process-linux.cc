/*
 * Finds a helper process through /proc and tells whether it still runs. The search reads the
 * processes once, noting the parent of each, and then climbs from those with the wanted name
 * towards this process. The later check reads a single process afresh, so nothing is kept between
 * calls.
 */
#include "platform/child_process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

// The kernel keeps at most 15 bytes of a program's name.
constexpr size_t kCommLength = 15;

struct ProcessInfo {
  int64_t pid = 0;
  int64_t parent = 0;
  char state = '?';
  std::string name;
};

// A zombie (Z) keeps its /proc entry until its parent collects it, so an entry alone does not
// prove that the process runs.
bool ended(const ProcessInfo& p) { return p.state == 'Z' || p.state == 'X'; }

std::optional<ProcessInfo> readProcess(int64_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "re");
  if (!f) return std::nullopt;
  char buffer[512];
  const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[n] = '\0';
  // "pid (name) state parent ..."; the name may itself hold blanks and parentheses.
  const std::string_view text(buffer, n);
  const size_t open = text.find('(');
  const size_t close = text.rfind(')');
  // In "42 (sleep) S 7" the last parenthesis is at 9, the state at 11 and the parent's id starts
  // at 13; the length check keeps both reads inside the text.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open ||
      close + 4 > text.size())
    return std::nullopt;
  ProcessInfo info;
  info.pid = pid;
  info.name.assign(text.substr(open + 1, close - open - 1));
  info.state = text[close + 2];
  info.parent = std::strtoll(buffer + close + 4, nullptr, 10);
  return info;
}

}  // namespace

int64_t findChildProcess(std::string_view program) {
  const std::string_view wanted = program.substr(0, kCommLength);
  const int64_t self = getpid();
  std::unordered_map<int64_t, int64_t> parents;
  std::vector<int64_t> candidates;
  std::error_code ec;
  // Processes come and go while the list is read; nothing here throws.
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A number of at most 18 digits fits an int64_t.
    if (name.empty() || name.size() > 18 || name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    auto info = readProcess(std::strtoll(name.c_str(), nullptr, 10));
    if (!info) continue;
    // Noted whatever the name or state, since the climb below passes through shells, which may be
    // listed after the program they run.
    parents[info->pid] = info->parent;
    if (info->name == wanted && !ended(*info)) candidates.push_back(info->pid);
  }
  for (int64_t pid : candidates) {
    // The process itself, or a shell that runs it, is our child.
    int64_t up = pid;
    // The levels test the parent, the grandparent and the great-grandparent, so at most two
    // processes may stand in between.
    for (int level = 0; level < 3; ++level) {
      auto it = parents.find(up);
      if (it == parents.end()) break;
      if (it->second == self) return pid;
      up = it->second;
    }
  }
  return 0;
}

bool processRunning(int64_t pid, std::string_view program) {
  if (pid <= 0) return false;
  auto info = readProcess(pid);
  // The name is compared again because the system may have given the id to another program since.
  return info && info->name == program.substr(0, kCommLength) && !ended(*info);
}

}  // namespace platform
