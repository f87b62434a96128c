/*
 * Checks MD5 digests through the one-call helper, the stream output and an object fed piece by
 * piece. Such an object takes bytes through update, is closed by finalize and only then yields a
 * hex digest, in upper or lower case by a flag.
 */
#include "foundation/md5.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// RFC 1321, appendix A.5.
const struct {
  const char* text;
  const char* digest;
} kRfc1321[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E"},
    {"a", "0CC175B9C0F1B6A831C399E269772661"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "D174AB98D277D9F5A5611C2C9F419D9F"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57EDF4A22BE3C955AC49DA2E2107B67A"},
};

TEST(Md5, Rfc1321Vectors) {
  for (auto& v : kRfc1321) {
    EXPECT_EQ(Md5HexDigest(v.text, true), v.digest) << v.text;
    std::string lower = v.digest;
    for (char& c : lower) c = char(tolower(c));
    EXPECT_EQ(Md5HexDigest(v.text, false), lower);
  }
  std::ostringstream out;
  out << MD5("abc");
  EXPECT_EQ(out.str(), "900150983CD24FB0D6963F7D28E17F72");
}

// Digests of n bytes 'a' (as md5sum gives them); feeding the bytes in pieces
// that cross the 56- and 64-byte edges must agree.
TEST(Md5, PiecewiseUpdatesAcrossBlockEdges) {
  // Padding adds one byte and an 8-byte length: 55 + 1 + 8 = 64 just fills a block, while 56 bytes
  // need a second one.
  const struct {
    size_t n;
    const char* digest;
  } known[] = {
      {55, "EF1772B6DFF9A122358552954AD0DF65"},
      {56, "3B0C8AC703F828B04C6C197006D17218"},
      {63, "B06521F39153D618550606BE297466D5"},
      {64, "014842D480B571495A4A0363793F7367"},
      {65, "C743A45E0D2E6A95CB859ADAE0248435"},
  };
  for (auto& k : known) {
    std::string text(k.n, 'a');
    EXPECT_EQ(Md5HexDigest(text, true), k.digest) << k.n;
    // A step of 55 feeds 65 bytes as 55 and 10, so the second piece crosses the block edge;
    // std::min shortens the last piece.
    for (size_t step : {1u, 3u, 55u, 56u, 63u, 64u}) {
      MD5 md5;
      for (size_t at = 0; at < text.size(); at += step)
        md5.update(text.data() + at, std::min(step, text.size() - at));
      EXPECT_EQ(md5.finalize().hexdigest(true), k.digest) << k.n << " step " << step;
    }
  }
}

TEST(Md5, FinalizeOnceAndEmptyBefore) {
  MD5 md5;
  EXPECT_EQ(md5.hexdigest(true), "");
  md5.update("abc", 3);
  std::string once = md5.finalize().hexdigest(true);
  // Once finalized, the object must ignore further bytes, and a second finalize must leave the
  // digest as it was.
  md5.update("more", 4);
  EXPECT_EQ(md5.finalize().hexdigest(true), once);
}

}  // namespace
