/*
 * Pins down the UTF-8 and UTF-16 conversions on empty, valid and malformed text, including the
 * exact number of replacement characters each broken sequence produces.
 */
#include "util/text.h"

#include <gtest/gtest.h>

TEST(TextTest, EmptyStaysEmpty) {
  EXPECT_EQ(utf8ToWide(""), u"");
  EXPECT_EQ(wideToUtf8(u""), "");
  EXPECT_EQ(repairUtf8(""), "");
}

TEST(TextTest, NonAsciiRoundTrips) {
  using namespace std::string_literals;
  // The "s" suffix keeps the length, so the text after the embedded null is tested too.
  const std::string withNul = "Grüße, 東京, emoji \xF0\x9F\x8E\xA5, nul\0inside"s;
  std::u16string wide = utf8ToWide(withNul);
  EXPECT_EQ(wide, u"Grüße, 東京, emoji \U0001F3A5, nul\0inside"s);
  EXPECT_EQ(wideToUtf8(wide), withNul);
}

TEST(TextTest, MalformedInputBecomesReplacementCharacter) {
  struct Case {
    std::string in, repaired;
  } cases[] = {
      {"a\x80z", "a\xEF\xBF\xBDz"},                       // stray continuation byte
      {"a\xC3", "a\xEF\xBF\xBD"},                         // truncated at the end
      {"\xE2\x82z", "\xEF\xBF\xBDz"},                     // truncated inside: one U+FFFD
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xF5\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // beyond U+10FFFF
      {"ok \xEF\xBF\xBD kept", "ok \xEF\xBF\xBD kept"},   // a real U+FFFD is valid text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(repairUtf8(c.in), c.repaired) << c.in;
    // Going through UTF-16 must give the same result as a direct repair, so one expected value
    // serves both checks.
    EXPECT_EQ(wideToUtf8(utf8ToWide(c.in)), c.repaired) << c.in;
  }
}

TEST(TextTest, LoneSurrogatesBecomeReplacementCharacter) {
  // The "x" after the high surrogate must survive: an unpaired half may not swallow the unit that
  // follows it.
  EXPECT_EQ(wideToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(wideToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}
