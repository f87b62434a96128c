#include "foundation/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/charset.h"

namespace {

// A UTF-8 text of exactly `units` UTF-16 units (each character one unit, two bytes).
std::string Units(size_t units) {
  std::string s;
  for (size_t i = 0; i < units; ++i) s += "\xC3\xA9";
  return s;
}

TEST(CharsetBuffers, UnitLimitAndBufferSizes) {
  std::vector<char> out(20000);
  EXPECT_EQ(AnsiToUtf8Buffer(Units(5119).c_str(), out.data(), int(out.size())), 10238);
  EXPECT_EQ(AnsiToUtf8Buffer(Units(5120).c_str(), out.data(), int(out.size())), -1);
  EXPECT_EQ(Utf8ToAnsiBuffer(Units(5119).c_str(), out.data(), int(out.size())), 10238);
  EXPECT_EQ(Utf8ToAnsiBuffer(Units(5120).c_str(), out.data(), int(out.size())), -1);

  char small[8];
  memset(small, '#', sizeof small);
  EXPECT_EQ(AnsiToUtf8Buffer("abc", small, 3), -4);  // the size it would need, negated
  EXPECT_EQ(small[0], '#');
  EXPECT_EQ(AnsiToUtf8Buffer("abc", small, 4), 3);
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(Utf8ToAnsiBuffer("abc", small, 3), -1);
  EXPECT_EQ(Utf8ToAnsiBuffer("", small, 1), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(AnsiToUtf8Buffer(nullptr, small, 8), -1);
}

TEST(CharsetBuffers, OtherCodePage) {
  ASSERT_TRUE(qx::SetAnsiCodePage("ISO-8859-1"));
  char out[16];
  EXPECT_EQ(AnsiToUtf8Buffer("caf\xE9", out, sizeof out), 5);
  EXPECT_STREQ(out, "caf\xC3\xA9");
  EXPECT_EQ(Utf8ToAnsiBuffer("caf\xC3\xA9", out, sizeof out), 4);
  EXPECT_STREQ(out, "caf\xE9");
  EXPECT_EQ(UTF8ToANSI("\xE4\xB8\xAD"), "?");  // not in the code page
  EXPECT_EQ(ANSIToUTF8("\xE9"), "\xC3\xA9");
  if (qx::SetAnsiCodePage("GBK")) {
    EXPECT_EQ(UTF8ToANSI("\xE4\xB8\xAD"), "\xD6\xD0");
    EXPECT_EQ(ANSIToUTF8("\xD6\xD0"), "\xE4\xB8\xAD");
  }
  EXPECT_FALSE(qx::SetAnsiCodePage("NO-SUCH-CODE-PAGE"));
  ASSERT_TRUE(qx::SetAnsiCodePage("utf-8"));
  EXPECT_EQ(qx::AnsiCodePage(), "UTF-8");
}

TEST(Charset, StringConversions) {
  std::string with_nul("a\0b", 3);
  EXPECT_EQ(Utf8ToWide(with_nul).size(), 3u);  // carried along
  EXPECT_EQ(AnsiToWide(with_nul), u"a");       // up to the NUL
  EXPECT_EQ(WideToAnsi(std::u16string(u"x\0y", 3)), "x");
  EXPECT_EQ(WideToUtf8(Utf8ToWide("\xF0\x9F\x98\x80 ok")), "\xF0\x9F\x98\x80 ok");
  EXPECT_EQ(Utf8ToWide(""), u"");
  EXPECT_EQ(UTF8ToANSI("plain"), "plain");
}

TEST(Numbers, ParsingClampsAndStops) {
  struct {
    const char* text;
    int32_t value;
  } ints[] = {{"", 0},           {"  42abc", 42},         {"-17", -17},      {"+5", 5},
              {"x1", 0},         {"2147483647", INT_MAX}, {"2147483648", INT_MAX},
              {"-2147483649", INT_MIN}, {"99999999999999999999999", INT_MAX}};
  for (auto& c : ints) EXPECT_EQ(StringToInt(c.text), c.value) << c.text;
  struct {
    const char* text;
    uint64_t value;
  } u64s[] = {{"", 0},
              {"18446744073709551615", UINT64_MAX},
              {"18446744073709551616", UINT64_MAX},
              {"123 456", 123},
              {"-1", 0},
              {" 7", 7}};
  for (auto& c : u64s) EXPECT_EQ(StringToUInt64(c.text), c.value) << c.text;
  EXPECT_EQ(StringToInt64("-9223372036854775809"), INT64_MIN);
  EXPECT_EQ(StringToInt64("12"), 12);
  EXPECT_EQ(StringToInt64(nullptr), 0);
  EXPECT_EQ(IntToString(-5), "-5");
  EXPECT_EQ(UIntToString(4294967295u), "4294967295");
  EXPECT_EQ(UInt64ToString(UINT64_MAX), "18446744073709551615");
  EXPECT_EQ(NetToHost16(0x3412), 0x1234);
  EXPECT_EQ(NetToHost32(0x78563412u), 0x12345678u);
  const unsigned char a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 4}, c[4] = {9, 2, 3, 4};
  EXPECT_EQ(Equal4(a, b), 1);
  EXPECT_EQ(Equal4(a, c), 0);
}

TEST(Strings, CopyIntoFixedBuffers) {
  char buf[4];
  memset(buf, 'x', sizeof buf);
  EXPECT_TRUE(CopyStringToBuffer(buf, "abcdef", sizeof buf));
  EXPECT_EQ(std::string(buf, 4), std::string("abc\0", 4));
  memset(buf, 'x', sizeof buf);
  EXPECT_FALSE(CopyStringToBuffer(buf, "", sizeof buf));
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  EXPECT_FALSE(CopyStringToBuffer(buf, "a", 1));
  EXPECT_FALSE(CopyStringToBuffer(nullptr, "a", 4));
}

TEST(Strings, ReplaceAndSplit) {
  struct {
    std::string text, from, to, result;
  } replaces[] = {{"it's Bob's", "'", "\"", "it\"s Bob\"s"},
                  {"aaa", "a", "aa", "aaaaaa"},
                  {"abc", "", "x", "abc"},
                  {"xyxy", "xy", "", ""}};
  for (auto& c : replaces) {
    std::string t = c.text;
    EXPECT_EQ(StringReplaceAll(t, c.from, c.to), c.result);
  }
  struct {
    std::string text, sep;
    int count;
    std::vector<std::string> pieces;
  } splits[] = {{"a,,b", ",", 2, {"a", "b"}},
                {",a,", ",", 2, {"a"}},
                {"", ",", 0, {}},
                {"abc", "", 0, {"abc"}},
                {"one\x07two", "\x07", 1, {"one", "two"}},
                {"a::b::", "::", 2, {"a", "b"}}};
  for (auto& c : splits) {
    std::vector<std::string> pieces;
    EXPECT_EQ(SplitString(c.text, c.sep, &pieces), c.count) << c.text;
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
  EXPECT_EQ(SplitString("a,b", ",", nullptr), 1);
}

TEST(Strings, IdsAndSmallRules) {
  std::string id30 = "0123456789abcdefghijklmnopqrst";
  EXPECT_EQ(ShortenId(id30), "efghijklmnopqrst");
  EXPECT_EQ(ShortenId(id30.substr(0, 22)), "efghijkl");
  EXPECT_EQ(ShortenId(id30.substr(0, 21)), id30.substr(0, 21));
  EXPECT_EQ(ShortenId(id30.substr(0, 29)), "efghijkl");
  EXPECT_EQ(TruncateString30(id30 + "uvw"), id30);
  EXPECT_EQ(TruncateString30("short"), "short");
  EXPECT_TRUE(IsGroupId("g123"));
  EXPECT_TRUE(IsGroupId("G1"));
  EXPECT_FALSE(IsGroupId("user_g"));
  EXPECT_FALSE(IsGroupId(""));
  const int map[][2] = {{2, 1}, {4, 3}, {5, 4}, {6, 5}, {1, 0}, {3, 0}, {7, 0}, {-1, 0}};
  for (auto& m : map) EXPECT_EQ(MapTypeCode(m[0]), m[1]) << m[0];
  EXPECT_EQ(StringAfterBar("v1|id|x"), "id|x");
  EXPECT_EQ(StringAfterBar("none"), "none");
  EXPECT_EQ(FormatString("%d-%s", 7, "x"), "7-x");
  EXPECT_EQ(FormatString("%s", std::string(5000, 'a').c_str()).size(), 5000u);
  const char* text = "a/b/c";
  EXPECT_EQ(FindLastChar(text, '/'), text + 3);
  EXPECT_EQ(FindString(text, "b/"), text + 2);
  EXPECT_EQ(FindString(text, "zz"), nullptr);
}

TEST(Strings, TrimSpaces) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"\t\t inner text  \n\r", "inner text"}, {"     ", ""}, {"", ""},
               {"\x01x\x20", "x"}, {"\xA0y\xA0", "\xA0y\xA0"}, {"a b", "a b"}};
  for (auto& c : cases) {
    char buf[64];
    strcpy(buf, c.in);
    TrimSpaces(buf);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
  TrimSpaces(nullptr);
}

}  // namespace
