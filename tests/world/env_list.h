// "KEY=VALUE" lists as handed to child processes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testing_world {

// Sets `key` in the list, replacing an earlier entry of the same name.
void setVar(std::vector<std::string>& env, const std::string& key, const std::string& value);

// Adds every entry of `more`, each replacing an entry of the same name.
void mergeVars(std::vector<std::string>& env, const std::vector<std::string>& more);

// The value of `key` in the list, if present.
std::optional<std::string> findVar(const std::vector<std::string>& env, const std::string& key);

}  // namespace testing_world
