/*
 * Edits and searches environment lists by linear scan; mergeVars goes through setVar, and lookups
 * share hasKey.
 */
#include "world/env_list.h"

namespace testing_world {

namespace {

// The '=' check keeps HOME from matching "HOMEPAGE=x".
bool hasKey(const std::string& entry, const std::string& key) {
  return entry.size() > key.size() && entry.compare(0, key.size(), key) == 0 &&
         entry[key.size()] == '=';
}

}  // namespace

void setVar(std::vector<std::string>& env, const std::string& key, const std::string& value) {
  for (auto& entry : env) {
    if (hasKey(entry, key)) {
      entry = key + "=" + value;
      return;
    }
  }
  env.push_back(key + "=" + value);
}

void mergeVars(std::vector<std::string>& env, const std::vector<std::string>& more) {
  for (const auto& entry : more) {
    auto eq = entry.find('=');
    // Entries without '=' are skipped.
    if (eq == std::string::npos) continue;
    // Splits at the first '=': "A=b=c" sets A to "b=c".
    setVar(env, entry.substr(0, eq), entry.substr(eq + 1));
  }
}

std::optional<std::string> findVar(const std::vector<std::string>& env, const std::string& key) {
  for (const auto& entry : env)
    if (hasKey(entry, key)) return entry.substr(key.size() + 1);
  return std::nullopt;
}

}  // namespace testing_world
