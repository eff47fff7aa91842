/*
 * Parses without exceptions, so malformed JSON, a non-object, or a missing, non-string or empty
 * "id" all yield false.
 */
#include "json_oracle.h"

#include <nlohmann/json.hpp>

bool namesUser(std::string_view body) {
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return false;
  const auto id = parsed.find("id");
  return id != parsed.end() && id->is_string() && !id->get_ref<const std::string&>().empty();
}
