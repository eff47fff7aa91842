/*
 * Collects the candidates first and deletes afterwards, so nothing is removed while the directory
 * is still being read. The filesystem queries report through error codes, so an entry whose type
 * or time cannot be read is skipped and a missing folder yields no candidates.
 */
#include "util/log_retention.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

void pruneLogs(const fs::path& dir, unsigned keep) {
  struct Candidate {
    fs::path path;
    fs::file_time_type written;
  };
  std::vector<Candidate> candidates;

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code entryEc;
    // The extension test is case-sensitive on purpose, and a name that is only ".txt" has no
    // extension at all.
    if (!entry.is_regular_file(entryEc) || entryEc) continue;
    if (entry.path().filename().extension() != ".txt") continue;
    fs::file_time_type written = entry.last_write_time(entryEc);
    if (entryEc) continue;
    candidates.push_back({entry.path(), written});
  }

  // This return also keeps the unsigned subtraction below from wrapping. With 25 candidates and
  // keep at 20, the five oldest go.
  if (candidates.size() <= keep) return;
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.written < b.written; });
  for (size_t i = 0; i < candidates.size() - keep; ++i) {
    std::error_code removeEc;
    fs::remove(candidates[i].path, removeEc);
  }
}
