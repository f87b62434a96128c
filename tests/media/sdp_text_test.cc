// The field splitters decide how every SDP line is cut; an off-by-one here shifts fields.
#include "media/sdp_text.h"

#include <gtest/gtest.h>

#include <climits>

namespace qx {
namespace {

// A hit returns the text before the delimiter and removes both from the input. A miss returns an
// empty piece and leaves the input whole, so the flag is what tells "ab" from ":b".
TEST(SdpText, NextTokenCutsAtTheFirstDelimiterOrReportsNotFound) {
  struct Case {
    std::string text, delimiters, piece, rest;
    bool notFound;
  } cases[] = {
      {"a:b", ":", "a", "b", false},
      {"ab", ":", "", "ab", true},
      {":b", ":", "", "b", false},
      {"a b:c", ":x ", "a", "b:c", false},   // the earliest position wins, not the first delimiter
      {"", ":", "", "", true},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // Starts as the opposite of the expected value, so the check fails if nextToken does not write
    // the flag.
    bool notFound = !c.notFound;
    EXPECT_EQ(nextToken(text, c.delimiters, &notFound), c.piece) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
    EXPECT_EQ(notFound, c.notFound) << c.text;
  }
  std::string text = "x/y";
  EXPECT_EQ(nextToken(text, "/", nullptr), "x");
}

// The number of pieces is one more than the number of delimiters, which is why an empty text still
// gives one empty piece.
TEST(SdpText, SplitTokensKeepsEmptyPiecesAndAppends) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a::b", {"a", "", "b"}},
      {"", {""}},
      {"a:", {"a", ""}},
      {"a", {"a"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    splitTokens(out, c.text, ":");
    EXPECT_EQ(out, c.pieces) << c.text;
  }
  std::vector<std::string> out{"kept"};
  splitTokens(out, "x y", " ");
  EXPECT_EQ(out, (std::vector<std::string>{"kept", "x", "y"}));
}

// In the "aaa" row the replacement contains the pattern; searching it again would never finish.
TEST(SdpText, ReplaceAllNeverRescansReplacements) {
  struct Case {
    std::string text, pattern, replacement, result;
  } cases[] = {
      {"a\r\nb\r\n", "\r\n", "\n", "a\nb\n"},
      {"a\rb\r\r\n", "\r\n", "\n", "a\rb\r\n"},  // lone CRs stay
      {"aaa", "a", "aa", "aaaaaa"},
      {"none", "\r\n", "\n", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(replaceAll(c.text, c.pattern, c.replacement), c.result);
}

// Trimming works on the ends alone, while collapsing also turns each inner run of white space into
// one blank.
TEST(SdpText, WhiteSpaceHelpers) {
  struct Case {
    std::string text, trimmed, collapsed;
  } cases[] = {
      {"\t  \t", "", ""},
      {"\tword ", "word", "word"},
      {" \t one \t\t two \v", "one \t\t two", "one two"},
      {"", "", ""},
      {"x", "x", "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trimWhitespace(c.text), c.trimmed) << c.text;
    EXPECT_EQ(collapseSpaces(c.text), c.collapsed) << c.text;
  }
  // Goes through all byte values because char may be signed: those above 127 can arrive negative
  // and must not count as white space.
  for (int ch = 0; ch < 256; ++ch) {
    bool expected = ch == 9 || ch == 10 || ch == 11 || ch == 12 || ch == 13 || ch == 32;
    EXPECT_EQ(isSpaceChar(static_cast<char>(ch)), expected) << ch;
  }
}

TEST(SdpText, CountOccurrencesAndCaseCopies) {
  EXPECT_EQ(countOccurrences("aXbx", 'x', true), 1);
  EXPECT_EQ(countOccurrences("aXbx", 'x', false), 2);
  EXPECT_EQ(countOccurrences("xxx", 'x', true), 3);
  // The explicit length keeps the embedded NUL in the string; a plain literal would end there and
  // prove nothing.
  EXPECT_EQ(countOccurrences(std::string("x\0x", 3), 'x', true), 1);  // stops at the NUL
  // Bytes outside ASCII pass through case conversion unchanged.
  EXPECT_EQ(toLowerCopy("AbC-\xC4"), "abc-\xC4");
  EXPECT_EQ(toUpperCopy("aBc-\xE4"), "ABC-\xE4");
  EXPECT_EQ(toUpperCopy(""), "");
  EXPECT_TRUE(equalsNoCase("NaCk", "nack"));
  EXPECT_FALSE(equalsNoCase("nack ", "nack"));
}

// The consumed count includes leading blanks and the sign, so "  -7x" gives 4. It is 0 when no
// digit follows, even after a sign. Clamped numbers still consume all their digits.
TEST(SdpText, NumbersAreDecimalPrefixesClampedTo32Bits) {
  struct Case {
    std::string text;
    int32_t value;
    size_t consumed;
  } cases[] = {
      {"96", 96, 2},
      {"  -7x", -7, 4},
      {"+12", 12, 3},
      {"abc", 0, 0},
      {"-", 0, 0},
      {"", 0, 0},
      {"2147483647", INT32_MAX, 10},
      {"2147483648", INT32_MAX, 10},
      {"-2147483648", INT32_MIN, 11},
      {"-99999999999999999999", INT32_MIN, 21},
      {"99999999999999999999999", INT32_MAX, 23},
  };
  for (const Case& c : cases) {
    // The odd starting value shows that readInt stores 0 when it finds no number.
    size_t consumed = 99;
    EXPECT_EQ(readInt(c.text, &consumed), c.value) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
  EXPECT_EQ(readUInt32("4294967295"), 4294967295u);
  EXPECT_EQ(readUInt32("4294967296"), 4294967295u);
  // Above the signed maximum, so this would be clamped if it went through readInt.
  EXPECT_EQ(readUInt32("3600000000"), 3600000000u);
  EXPECT_EQ(readUInt32("-5"), 0u);
  EXPECT_EQ(readUInt32("x"), 0u);
}

}  // namespace
}  // namespace qx
