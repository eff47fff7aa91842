// Fuzz target: the UTF-8 / UTF-16 helpers. The input is read both as UTF-8 bytes and as UTF-16
// units. Besides crashes and sanitizer reports it stops when:
// - repaired text is not well-formed UTF-8 (judged by the table of well-formed byte sequences of
//   the Unicode standard, not by the helpers' decoder), or repairing changes valid text;
// - UTF-8 to UTF-16 and back differs from repairing;
// - UTF-16 to UTF-8 and back differs from the input with each lone surrogate made U+FFFD.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/text.h"

namespace {

void check(bool ok, const char* broken) {
  if (ok) return;
  fprintf(stderr, "text: %s\n", broken);
  abort();
}

// Well-formed UTF-8 after Unicode's table 3-7: per lead byte, the allowed range of the second
// byte; later bytes are 80..BF.
bool isWellFormed(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    size_t length;
    uint8_t low = 0x80, high = 0xBF;
    if (b <= 0x7F) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b == 0xE0) {
      length = 3, low = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      length = 3;
    } else if (b == 0xED) {
      length = 3, high = 0x9F;
    } else if (b == 0xF0) {
      length = 4, low = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      length = 4;
    } else if (b == 0xF4) {
      length = 4, high = 0x8F;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const uint8_t c = static_cast<uint8_t>(text[i + k]);
      if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::u16string withoutLoneSurrogates(std::u16string_view wide) {
  std::u16string out(wide);
  for (size_t i = 0; i < out.size(); ++i) {
    if (isHigh(out[i]) && i + 1 < out.size() && isLow(out[i + 1]))
      ++i;
    else if (isHigh(out[i]) || isLow(out[i]))
      out[i] = 0xFFFD;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string repaired = repairUtf8(bytes);
  check(isWellFormed(repaired), "repaired text is not well-formed UTF-8");
  if (isWellFormed(bytes)) check(repaired == bytes, "repairing changed well-formed text");
  check(repairUtf8(repaired) == repaired, "repairing twice differs from repairing once");
  check(wideToUtf8(utf8ToWide(bytes)) == repaired, "UTF-8 to UTF-16 and back differs from repairing");

  std::u16string wide(size / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  const std::string narrow = wideToUtf8(wide);
  check(isWellFormed(narrow), "UTF-16 gave ill-formed UTF-8");
  check(utf8ToWide(narrow) == withoutLoneSurrogates(wide), "UTF-16 to UTF-8 and back lost text");
  return 0;
}
