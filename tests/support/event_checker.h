// Holds every event that an end-to-end run reads against the protocol schema, so the schema
// and the engine cannot drift apart.
#pragma once

#include <optional>
#include <string>

namespace testing_support {

// What is wrong with `line` as an engine event, or none when the schema accepts it. One
// checker process serves the whole test program; it is started on first use.
std::optional<std::string> schemaProblem(const std::string& line);

}  // namespace testing_support
