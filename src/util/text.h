// UTF-8 / UTF-16 conversion and UTF-8 repair. Malformed input never fails: each invalid
// sequence becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

std::u16string utf8ToWide(std::string_view text);
std::string wideToUtf8(std::u16string_view text);

// Returns `text` as valid UTF-8: every maximal invalid subsequence is replaced by U+FFFD.
std::string repairUtf8(std::string_view text);
