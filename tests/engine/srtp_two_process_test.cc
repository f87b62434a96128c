// SRTP between two engines in two processes: each suite carries the tone with matching keys,
// and a wrong key decodes nothing (and crashes nothing).
#include "engine/two_process_call.h"

namespace {

using qxtest::CallResult;
using qxtest::Peer;
using qxtest::RunCall;

// 30 bytes (suites 1, 2) or 46 bytes (3, 4) of key and salt, base64.
const char kKey30[] = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNk";
const char kKey46[] = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWYwMTIzNDU2Nzg5YWJjZA==";
const char kOther30[] = "WFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFla";
const char kOther46[] = "WFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWFlaWA==";

class Srtp : public ::testing::TestWithParam<int> {};

TEST_P(Srtp, MatchingKeysCarryTheToneAWrongKeyDecodesNothing) {
  ASSERT_FALSE(Peer().empty());
  int suite = GetParam();
  const char* key = suite <= 2 ? kKey30 : kKey46;
  const char* other = suite <= 2 ? kOther30 : kOther46;
  CallResult good = RunCall("PCMU", 8000, 0, key, key, suite);
  EXPECT_NEAR(good.tone.hz, 440.0, 440.0 * 0.02);
  EXPECT_GT(good.decoder_packets, 50);
  EXPECT_EQ(good.srtp_failures, 0);
  CallResult bad = RunCall("PCMU", 8000, 0, key, other, suite);
  EXPECT_EQ(bad.decoder_packets, 0);
  EXPECT_GT(bad.srtp_failures, 50);
}

INSTANTIATE_TEST_SUITE_P(Suites, Srtp, ::testing::Values(1, 2, 3, 4));

}  // namespace
