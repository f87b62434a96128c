// The decoders' questions about a peer's description, asked of parsed texts; the trace lines
// the lookups write must never carry an SRTP key.
#include "media/sdp_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/trace_capture.h"

namespace qx {
namespace {

// Parses short SDP texts into a session, asks the lookup functions about them, and checks both the
// answers and the trace lines the lookups write. The helper puts a valid session head in front of
// each body, so a test spells out only the sections it is about. Media are passed as numbers, 1
// for audio and 2 for video. Each test gets its own trace capture, and some checks read the last
// line or a line count, so the order of the lookups matters.
class SdpLookup : public ::testing::Test {
 protected:
  std::vector<std::string> lines() const { return trace_.Lines(); }
  qxtest::TraceCapture trace_;
  // EXPECT rather than ASSERT, because a gtest ASSERT needs a function returning void. A body that
  // is refused marks the test failed, and the test goes on with whatever was read.
  static SdpSession parsed(const std::string& body) {
    SdpSession s;
    EXPECT_TRUE(s.parse("v=0\no=- 1 1 IN IP4 0.0.0.0\ns=\nt=0 0\n" + body));
    return s;
  }
};

TEST_F(SdpLookup, NackFeedback) {
  // Every case asks for payload 96 in video. The value must be "96 nack" or "* nack" as a whole,
  // ignoring case: "96 nack pli" and a doubled blank do not match. A section with port 0 is passed
  // over. In the case with two sections the search goes on past that section and past "nack pli"
  // to the plain "nack".
  struct Case {
    const char* body;
    bool nack;
  } cases[] = {
      {"m=video 9 RTP/AVP 96\na=rtcp-fb:96 nack\n", true},
      {"m=video 9 RTP/AVP 96\na=rtcp-fb:96 NACK\n", true},
      {"m=video 9 RTP/AVP 96\na=RTCP-FB:96 nack\n", true},
      {"m=video 9 RTP/AVP 96\na=rtcp-fb:* nack\n", true},
      {"m=video 9 RTP/AVP 96\na=rtcp-fb:96 nack pli\n", false},
      {"m=video 9 RTP/AVP 96\na=rtcp-fb:96  nack\n", false},
      {"m=video 9 RTP/AVP 97\na=rtcp-fb:97 nack\n", false},
      {"m=video 0 RTP/AVP 96\na=rtcp-fb:96 nack\n", false},
      {"m=audio 9 RTP/AVP 96\na=rtcp-fb:96 nack\n", false},
      {"m=video 9 RTP/AVP 96\na=fb:96 nack\n", false},
      {"m=video 0 RTP/AVP 96\na=rtcp-fb:96 nack\nm=video 9 RTP/AVP 96\na=rtcp-fb:96 nack pli\na=rtcp-fb:96 nack\n", true},
      {"", false},
  };
  for (const Case& c : cases) {
    SdpSession s = parsed(c.body);
    EXPECT_EQ(GetFeedBack(s, 96, 2), c.nack) << c.body;
  }
  // Drops the lines of the loop above, so that the count of two below belongs to a single lookup:
  // fmtp and rtcp-fb are traced, content is not reached.
  trace_.Clear();
  SdpSession s = parsed("m=video 9 RTP/AVP 96\na=fmtp:96 x=1\na=rtcp-fb:96 nack\na=content:main\n");
  EXPECT_TRUE(GetFeedBack(s, 96, 2));
  ASSERT_EQ(lines().size(), 2u);  // the walk stops at the match
  EXPECT_NE(lines()[0].find("attr=fmtp,attrValue=96 x=1"), std::string::npos);
  EXPECT_NE(lines()[1].find("<QXCallStateMachine:"), std::string::npos);
  EXPECT_NE(lines()[1].find(" GetFeedBack,INFO> attr=rtcp-fb,attrValue=96 nack"), std::string::npos);
}

TEST_F(SdpLookup, FeedbackWithParameterAndNamedValues) {
  SdpSession s = parsed(
      "m=audio 9 RTP/AVP 0\na=candidate:a1\n"
      "m=video 9 RTP/AVP 96\na=rtcp-fb:96 nack pli\na=candidate:1 1 UDP 1 10.0.0.1 9 typ host\na=ssrc:5 cname:x\n"
      "m=video 0 RTP/AVP 96\na=rtcp-fb:96 ccm fir\na=CANDIDATE:2 1 UDP 1 10.0.0.2 9 typ srflx\n");
  // The parameter is compared whole and without regard to case, so "nack" does not find "nack
  // pli".
  EXPECT_TRUE(FindSdpFeedBack(s, 96, 2, "nack pli"));
  EXPECT_TRUE(FindSdpFeedBack(s, 96, 2, "NACK PLI"));
  EXPECT_FALSE(FindSdpFeedBack(s, 96, 2, "nack"));
  EXPECT_FALSE(FindSdpFeedBack(s, 96, 2, "ccm fir"));  // only in the section with port 0
  EXPECT_FALSE(FindSdpFeedBack(s, 97, 2, "nack pli"));

  // The caller passes the complete value, payload included. Name and value ignore case, but a
  // leading part such as "96 ccm" is not enough.
  EXPECT_TRUE(HasSdpAttr(s, 2, "Rtcp-Fb", "96 CCM FIR"));  // any port
  EXPECT_FALSE(HasSdpAttr(s, 1, "rtcp-fb", "96 ccm fir"));
  EXPECT_FALSE(HasSdpAttr(s, 2, "rtcp-fb", "96 ccm"));

  // The old text shows that the result is overwritten, not appended to. Values of all video
  // sections are joined in order, each followed by ";", so even a single match ends in one, and no
  // match leaves the string empty.
  std::string values = "stale";
  EXPECT_TRUE(FindSdpAttrName(s, 2, "candidate", &values));
  EXPECT_EQ(values, "1 1 UDP 1 10.0.0.1 9 typ host;2 1 UDP 1 10.0.0.2 9 typ srflx;");
  EXPECT_NE(lines().back().find("ret=1,mediaType=2,attrName=candidate,attrValues=1 1 UDP 1 10.0.0.1 9 typ host;2 1"),
            std::string::npos);
  EXPECT_TRUE(FindSdpAttrName(s, 1, "candidate", &values));
  EXPECT_EQ(values, "a1;");
  EXPECT_FALSE(FindSdpAttrName(s, 2, "callid", &values));
  EXPECT_EQ(values, "");
  EXPECT_NE(lines().back().find("ret=0,mediaType=2,attrName=callid,attrValues="), std::string::npos);
}

TEST_F(SdpLookup, Directions) {
  SdpSession s = parsed(
      "m=video 9 RTP/AVP 96\na=sendrecv\n"
      "m=video 9 RTP/AVP 97\na=sendonly\n"
      "m=audio 9 RTP/AVP 0\na=inactive\n");
  // Any section of the medium may supply the direction: sendonly is found in the second video
  // section although the first says sendrecv. An unknown or empty direction word answers false.
  struct Case {
    int media;
    const char* direction;
    bool found;
  } cases[] = {
      {2, "sendonly", true}, {2, "sendrecv", true}, {2, "SendOnly", true}, {2, "recvonly", false},
      {2, "inactive", false}, {1, "inactive", true}, {1, "sendonly", false}, {2, "both", false},
      {2, "", false}, {3, "sendonly", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FindSdpDirection(s, c.media, c.direction), c.found) << c.direction;
}

TEST_F(SdpLookup, NoSectionOfTheMediumAnswersFalseEverywhere) {
  // The matching attributes sit in the audio section, and the video section has none. The last
  // check finds the same feedback under medium 1, which shows that the false answers come from the
  // medium and not from the attribute text.
  SdpSession s = parsed("m=audio 9 RTP/AVP 0\na=rtcp-fb:* nack\na=sendonly\nm=video 9 RTP/AVP 96\n");
  std::string values = "x";
  EXPECT_FALSE(GetFeedBack(s, 0, 2));
  EXPECT_FALSE(FindSdpFeedBack(s, 0, 2, "nack"));
  EXPECT_FALSE(HasSdpAttr(s, 2, "rtcp-fb", "* nack"));
  EXPECT_FALSE(FindSdpAttrName(s, 2, "rtcp-fb", &values));
  EXPECT_EQ(values, "");
  EXPECT_FALSE(FindSdpDirection(s, 2, "sendonly"));
  EXPECT_TRUE(GetFeedBack(s, 0, 1));
}

TEST_F(SdpLookup, KeysNeverReachTheTrace) {
  SdpSession s = parsed(
      "k=base64:U0VTU0lPTktFWQ==\n"
      "m=audio 9 RTP/SAVP 0\n"
      "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:S3CR3TS3CR3TS3CR3TS3CR3TS3CR3TS3CR3TS3CR3T|2^20|1:4\n"
      "a=Crypto:2 AES_CM_256_HMAC_SHA1_32 inline:0THERK3Y\n");
  // The answer is false, but the search walks over both crypto attributes and traces them, which
  // gives the first masked line checked below.
  EXPECT_FALSE(GetFeedBack(s, 0, 1));
  std::string values;
  EXPECT_TRUE(FindSdpAttrName(s, 1, "crypto", &values));
  // The caller receives the keys unmasked. Only the trace hides them.
  EXPECT_EQ(values,
            "1 AES_CM_128_HMAC_SHA1_80 inline:S3CR3TS3CR3TS3CR3TS3CR3TS3CR3TS3CR3TS3CR3T|2^20|1:4;"
            "2 AES_CM_256_HMAC_SHA1_32 inline:0THERK3Y;");
  LogSdpSession("source/call/QXProtolBufCallLayer", 42, "sendCallEvent", "call-7", s);
  // Taken after all three calls, so the search for key fragments covers the lines of each. Masking
  // keeps the crypto tag and suite, or the k= method, and replaces the rest with "***".
  std::string all = trace_.All();
  EXPECT_NE(all.find("attr=crypto,attrValue=1 AES_CM_128_HMAC_SHA1_80 ***"), std::string::npos);
  EXPECT_NE(all.find("attrValues=1 AES_CM_128_HMAC_SHA1_80 ***;2 AES_CM_256_HMAC_SHA1_32 ***;"), std::string::npos);
  EXPECT_NE(all.find("<call-7>sdp: v=0\r\n"), std::string::npos);
  EXPECT_NE(all.find("k=base64:***\r\n"), std::string::npos);
  EXPECT_NE(all.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 ***\r\n"), std::string::npos);
  for (const char* secret : {"S3CR3T", "0THERK3Y", "U0VTU0lPTktFWQ"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace qx
