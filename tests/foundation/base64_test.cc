/*
 * Checks the Base64 encoder and its two decoders against one table of plain and encoded pairs,
 * then on input where the decoders differ. The lenient decoder stops at the first character it
 * cannot use and keeps what it has so far; the checked one skips some white space but returns null
 * for malformed text. The last test covers the string forms, where a text result ends at its first
 * NUL and a binary result keeps it.
 */
#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Vector {
  const char* plain;
  const char* encoded;
};
// RFC 4648, section 10.
const Vector kRfc4648[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                           {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                           {"foobar", "Zm9vYmFy"}};

TEST(Base64, EncoderVectorsAndSizes) {
  for (const Vector& v : kRfc4648) {
    int n = int(strlen(v.plain));
    // The '#' fill would show through in the string comparison if the encoder left out its
    // terminator.
    std::string out(size_t(Base64EncodedSize(n)), '#');
    // The returned count includes the NUL: "foob" encodes to 8 characters and returns 9.
    EXPECT_EQ(Base64Encode(&out[0], v.plain, n), int(strlen(v.encoded)) + 1);
    EXPECT_STREQ(out.c_str(), v.encoded);
    EXPECT_EQ(Base64EncodeString(v.plain), v.encoded);
  }
  // Each started group of three bytes takes four characters, plus one for the NUL: 4 bytes are two
  // groups, 2 * 4 + 1 = 9.
  struct {
    int n, size;
  } sizes[] = {{0, 1}, {1, 5}, {2, 5}, {3, 5}, {4, 9}, {6, 9}, {7, 13}};
  for (auto s : sizes) EXPECT_EQ(Base64EncodedSize(s.n), s.size) << s.n;
}

TEST(Base64, LenientDecoder) {
  for (const Vector& v : kRfc4648) {
    char out[16];
    ASSERT_GE(Base64DecodedSize(v.encoded), int(strlen(v.plain)) + 1);
    EXPECT_EQ(Base64Decode(out, sizeof out, v.encoded), int(strlen(v.plain)));
    EXPECT_STREQ(out, v.plain);
  }
  // The size is an upper bound taken from the run before the stop, rounded up to groups of four:
  // "YWJjZA" has 6 characters, so 2 * 3 + 1 = 7, though only 4 bytes and a NUL come out.
  struct {
    const char* text;
    const char* decoded;
    int size;  // Base64DecodedSize
  } cases[] = {
      {"YWJj\nZGVm", "abc", 4},     // stops at the line break
      {"YWJjZA", "abcd", 7},        // final group of 2 gives one byte
      {"YWJjZGU", "abcde", 7},      // of 3 gives two
      {"YWJjZ", "abc", 7},          // a single leftover character gives nothing
      {"YW=Jj", "a", 4},            // "=" ends the run
      {"", "", 1},
  };
  for (auto& c : cases) {
    char out[32];
    EXPECT_EQ(Base64DecodedSize(c.text), c.size) << c.text;
    EXPECT_EQ(Base64Decode(out, sizeof out, c.text), int(strlen(c.decoded))) << c.text;
    EXPECT_STREQ(out, c.decoded) << c.text;
  }
  char small[4];
  EXPECT_EQ(Base64Decode(small, sizeof small, "YWJjZA"), -1);  // 4 bytes and a NUL do not fit
  EXPECT_EQ(Base64Decode(small, sizeof small, "YWJj"), 3);
}

TEST(Base64, CheckedDecoder) {
  for (const Vector& v : kRfc4648) {
    // The checked decoder returns null for empty text, so that vector cannot pass the assertion
    // below.
    if (!*v.encoded) continue;
    unsigned char out[16];
    size_t len = 99;
    ASSERT_EQ(Base64DecodeChecked(v.encoded, out, sizeof out, &len), out) << v.encoded;
    EXPECT_EQ(len, strlen(v.plain));
    EXPECT_STREQ(reinterpret_cast<char*>(out), v.plain);
  }
  // White space may stand around and between groups of four but not inside one, and decoding goes
  // on after a padded group.
  struct {
    const char* text;
    const char* decoded;  // null: rejected
  } cases[] = {
      {"YWJj\n", "abc"},         {"YWJj ZGVm", "abcdef"},    {" \tYWJj\r\n", "abc"},
      {"YWJjZ", nullptr},        {"Y=Jj", nullptr},          {"=WJj", nullptr},
      {"YW Jj", nullptr},        {"YWJ", nullptr},           {"YWJ\xC3", nullptr},
      {"YWJ*", nullptr},         {"YQ==YWJj", "aabc"},       {"YQ=x", "a"},
      {"", nullptr},             {"   ", ""},
  };
  for (auto& c : cases) {
    unsigned char out[32];
    size_t len = 12345;
    unsigned char* r = Base64DecodeChecked(c.text, out, sizeof out, &len);
    if (!c.decoded) {
      EXPECT_EQ(r, nullptr) << c.text;
      continue;
    }
    ASSERT_EQ(r, out) << c.text;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), c.decoded) << c.text;
  }
  // Three bytes would hold "abc" but not a terminator as well, so the call is refused.
  unsigned char tiny[3];
  EXPECT_EQ(Base64DecodeChecked("YWJj", tiny, sizeof tiny, nullptr), nullptr);
}

TEST(Base64, TextAndBinaryValues) {
  EXPECT_EQ(Base64DecodeString(""), "");
  // Bad input and empty input both give "" here; only the bool of Base64DecodeBytes tells them
  // apart.
  EXPECT_EQ(Base64DecodeString("Zm9v!"), "");
  EXPECT_EQ(Base64DecodeString("Zm9vYmFy"), "foobar");
  // The explicit length is needed, as the constructor would otherwise stop at the inner NUL.
  std::string with_nul("ab\0cd", 5);
  std::string encoded = Base64EncodeString(with_nul);
  EXPECT_EQ(Base64DecodeString(encoded), "ab");  // a text value ends at its NUL
  std::string bytes;
  ASSERT_TRUE(Base64DecodeBytes(encoded, &bytes));
  EXPECT_EQ(bytes, with_nul);  // a binary value keeps it
  EXPECT_FALSE(Base64DecodeBytes("Zm9", &bytes));
  EXPECT_TRUE(Base64DecodeBytes("", &bytes));
  EXPECT_EQ(bytes, "");
  // Every byte value, including those that are negative as a signed char.
  std::string all;
  for (int i = 0; i < 256; ++i) all += char(i);
  ASSERT_TRUE(Base64DecodeBytes(Base64EncodeString(all), &bytes));
  EXPECT_EQ(bytes, all);
}

}  // namespace
