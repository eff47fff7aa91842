/*
 * Converts between UTF-8 and UTF-16 one code point at a time. Both readers of UTF-8 share
 * decodeOne(), and both writers of UTF-8 share appendUtf8(), so malformed text is treated alike
 * whichever function meets it. Errors travel as U+FFFD in the decoded value, not as a separate
 * status, which is why repairUtf8() has to look at the source bytes as well.
 */
#include "util/text.h"

#include <cstdint>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `pos`. On malformed input returns U+FFFD and advances past the
// maximal subpart of an ill-formed sequence (at least one byte), like the usual decoders.
char32_t decodeOne(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need;
  char32_t cp;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only start overlong forms; they fall to the last
  // branch, as do stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // A smaller second byte would be an overlong form of a shorter sequence. The F0 limit below
    // does the same, and the F4 limit stops at U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return kReplacement;
  }
  size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return kReplacement;
    }
    uint8_t b = byte(i);
    uint8_t l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte stays unread and starts the next decode: E2 82 "z" gives one U+FFFD,
      // then "z".
      pos = i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

// Expects a valid code point; surrogates are not checked here, so callers replace them first.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::u16string utf8ToWide(std::string_view text) {
  std::u16string out;
  // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = decodeOne(text, pos);
    if (cp >= 0x10000) {
      // U+1F3A5 leaves 0xF3A5, whose upper ten bits give D83C and lower ten DFA5.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string wideToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        // The low half is already used and must not be read again as a lone surrogate.
        ++i;
      } else {
        cp = kReplacement;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::string repairUtf8(std::string_view text) {
  // Fast path: most text is already valid and is returned as it is.
  bool valid = true;
  for (size_t pos = 0; pos < text.size() && valid;) {
    size_t before = pos;
    // A genuine U+FFFD in the text decodes to the same value as an error; only its three bytes
    // tell them apart.
    if (decodeOne(text, pos) == kReplacement && text.substr(before, pos - before) != "\xEF\xBF\xBD")
      valid = false;
  }
  if (valid) return std::string(text);

  std::string out;
  out.reserve(text.size() + 8);
  for (size_t pos = 0; pos < text.size();) appendUtf8(out, decodeOne(text, pos));
  return out;
}
