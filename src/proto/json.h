// Safe use of libobs's JSON record for untrusted text.
#pragma once

#include <obs.h>

#include <string>
#include <string_view>

namespace proto {

// Parses one JSON text into a record (the caller owns it), or nullptr. Nothing of the text
// reaches the log: libobs's reader would quote a fragment of whatever it rejects. A text with a
// NUL byte is refused, since the reader would silently stop at it.
obs_data_t* parseRecord(const std::string& text);

// Text as a record's writer can carry it: valid UTF-8 (U+FFFD for each invalid sequence) and
// no NUL bytes (also U+FFFD), since the writer drops invalid strings and stops at NUL.
std::string writableText(std::string_view text);

// obs_data_set_string with writableText, so a field is never lost on output.
void setText(obs_data_t* record, const char* key, std::string_view text);

}  // namespace proto
