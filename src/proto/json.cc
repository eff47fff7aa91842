/*
 * Guards both directions of the JSON record: parsing is muted and refuses NUL bytes, and text is
 * repaired before it is stored.
 */
#include "proto/json.h"

#include "util/logging.h"
#include "util/text.h"

namespace proto {

obs_data_t* parseRecord(const std::string& text) {
  if (text.find('\0') != std::string::npos) return nullptr;
  LogMute mute;
  return obs_data_create_from_json(text.c_str());
}

std::string writableText(std::string_view text) {
  std::string repaired = repairUtf8(text);
  if (repaired.find('\0') == std::string::npos) return repaired;
  std::string out;
  // Each NUL grows from one byte to three, so 8 spare bytes cover four of them.
  out.reserve(repaired.size() + 8);
  for (char c : repaired) {
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else
      out += c;
  }
  return out;
}

void setText(obs_data_t* record, const char* key, std::string_view text) {
  obs_data_set_string(record, key, writableText(text).c_str());
}

}  // namespace proto
