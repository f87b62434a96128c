/*
 * Checks the conversions between UTF-8 and UTF-16 with literal byte sequences, good and malformed.
 * Bad input is not an error here: it becomes U+FFFD, and the computed length has to match the text
 * that the conversion really yields.
 */
#include "platform/charset.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, InvalidSequencesBecomeReplacementCharacters) {
  struct {
    const char* name;
    std::string in;
    std::u16string out;
  } cases[] = {
      {"ascii", "abc", u"abc"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE4\xB8\xAD", u"\u4E2D"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated at end", "a\xE4\xB8", u"a\uFFFD"},
      {"truncated before ascii", "\xE4\xB8z", u"\uFFFDz"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", "\xFF\xFE", u"\uFFFD\uFFFD"},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (auto& c : cases) {
    EXPECT_EQ(qx::Utf8ToUtf16(c.in), c.out) << c.name;
    // Length is counted in UTF-16 units, so U+1F600 counts 2 (a surrogate pair) and a replacement
    // counts 1.
    EXPECT_EQ(qx::Utf16Length(c.in), c.out.size()) << c.name;
  }
}

TEST(Utf16, RoundTripAndUnpairedSurrogates) {
  // U+0024, U+00A2, U+20AC and U+10348 cover one to four bytes; U+FFFF and U+10FFFF are the upper
  // edges of three and four.
  std::string text = "$\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88\xEF\xBF\xBF\xF4\x8F\xBF\xBF";
  EXPECT_EQ(qx::Utf16ToUtf8(qx::Utf8ToUtf16(text)), text);
  EXPECT_EQ(qx::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(qx::Utf16ToUtf8(std::u16string{char16_t(0xDC00), u'a'}), "\xEF\xBF\xBD" "a");
  EXPECT_EQ(qx::Utf16ToUtf8(u""), "");
}

}  // namespace
