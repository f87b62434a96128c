// The first offer of a call: codec orders by policy, RED, NACK, telephone-event, SRTP keys and
// the video and slides sections.
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "sdp_fixture.h"

namespace sdptest {
namespace {

using Strings = std::vector<std::string>;

// The whole audio section is compared as one list, so a line added, dropped or moved fails the
// test. The formats run codecs first, then red 116, then telephone-event 106. The rtpmap lines
// keep that order, the fmtp and nack lines follow the direction, and the call id and caller close
// the section.
TEST(SdpOffer, VoiceCallWithPolicyOneRedAndNack) {
  SdpCall c;
  SdpSession sdp;
  ASSERT_EQ(0, c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio, c.s.get()));
  const Strings expected = {
      "m=audio 9080 RTP/AVP 122 121 0 18 116 106",
      // Opus in RFC 7587's form: its RTP clock is 48 kHz whatever rate the entry stands for.
      "a=rtpmap:122 opus/48000/2",
      "a=rtpmap:121 opus/48000/2",
      "a=rtpmap:0 PCMU/8000",
      "a=rtpmap:18 G729/8000",
      "a=rtpmap:116 red/8000",
      "a=rtpmap:106 telephone-event/8000",
      "a=sendrecv",
      "a=fmtp:122 maxplaybackrate=16000;sprop-maxcapturerate=16000",
      "a=rtcp-fb:122 nack",
      "a=fmtp:121 maxplaybackrate=8000;sprop-maxcapturerate=8000",
      "a=rtcp-fb:121 nack",
      "a=rtcp-fb:0 nack",
      "a=rtcp-fb:18 nack",
      "a=fmtp:116 122/121",
      "a=callid:call-1",
      "a=caller:alice",
  };
  EXPECT_EQ(expected, Section(sdp, 0));
  EXPECT_EQ(1u, SectionCount(sdp));
  // The session must remember what the offer said about RED: the same number and the same list as
  // the line a=fmtp:116 122/121.
  EXPECT_EQ(116, c.s->m_RedSendPayload);
  EXPECT_EQ("122/121", c.s->m_RedSendDesc);
  const Strings lines = Lines(sdp);
  EXPECT_EQ("o=alice", lines[1].substr(0, 7));
  // The session id between the user name and the version is not pinned, so the line is checked by
  // its start and its tail.
  EXPECT_NE(std::string::npos, lines[1].find(" 0 IN IP4 10.0.0.1")) << "session version 0";
  EXPECT_EQ("s=QXMedia", lines[2]);
  EXPECT_EQ("c=IN IP4 10.0.0.1", lines[3]);
}

// One policy and network, with the format list expected after RTP/AVP and the expected fmtp value
// of red, its own number 116 included.
struct PolicyRow {
  int policy;
  bool wifi;
  const char* formats;
  const char* red;
};

// Policies 1 and 2 name an order outright, while policy 0 picks by network: the order of policy 1
// on wifi, that of policy 2 off it. The first two rows pair each fixed policy with the network
// that would give the opposite order under policy 0, which shows that the network is ignored
// there. The RED list turns round with the codecs, 122/121 against 121/122.
TEST(SdpOffer, CodecOrderFollowsThePolicy) {
  // Opus 48 kHz on, so all five head codecs show.
  const PolicyRow rows[] = {
      {1, false, "124 122 121 0 18 116 106", "116 122/121"},
      {2, true, "121 18 122 124 0 116 106", "116 121/122"},
      {0, true, "124 122 121 0 18 116 106", "116 122/121"},
      {0, false, "121 18 122 124 0 116 106", "116 121/122"},
      // A policy outside 0..2 is refused: the fixture's policy 1 stays.
      {7, true, "124 122 121 0 18 116 106", "116 122/121"},
  };
  for (const PolicyRow& r : rows) {
    SdpCall c;
    c.machine.settings().setCodecEnabledPolicy(r.policy);
    c.machine.m_bWifi = r.wifi;
    c.s->m_HasOpus48k = true;
    SdpSession sdp;
    c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio, c.s.get());
    const Strings a = Section(sdp, 0);
    EXPECT_EQ(std::string("m=audio 9080 RTP/AVP ") + r.formats, a[0]) << "policy " << r.policy << " wifi " << r.wifi;
    EXPECT_NE(a.end(), std::find(a.begin(), a.end(), std::string("a=fmtp:") + r.red)) << "policy " << r.policy;
  }
}

// With Opus and G.729 off, PCMU is all that is left of the head. The others follow as 113, 111,
// 97, 8, 105 whatever order their switches were set in, and telephone-event still comes last.
TEST(SdpOffer, TailCodecsFollowTheHeadInTableOrder) {
  SdpCall c;
  c.s->m_HasIlbc = c.s->m_HasPCMA = c.s->m_HasSilk8k = c.s->m_HasSilk16k = c.s->m_HasAMR = true;
  c.s->m_HasOpus16k = c.s->m_HasOpus8k = c.s->m_HasG729 = false;
  c.s->m_bRed = false;
  SdpSession sdp;
  c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio, c.s.get());
  const Strings a = Section(sdp, 0);
  EXPECT_EQ("m=audio 9080 RTP/AVP 0 113 111 97 8 105 106", a[0]);
  EXPECT_TRUE(Has(a, "a=rtpmap:113 SILK/16000"));
  EXPECT_TRUE(Has(a, "a=rtpmap:97 iLBC/8000"));
  // The Opus entries would write fmtp lines of their own, so this check needs them off as well as
  // RED.
  EXPECT_EQ("(none)", Attr(a, "fmtp")) << "RED off";
}

// RED stays in the offer even when it has nothing to protect. Its fmtp value is then the number
// and a blank with no list after it.
TEST(SdpOffer, RedListHoldsOnlyOpusEightAndSixteen) {
  {
    SdpCall c;  // no Opus 8 or 16 kHz: the list is empty
    c.s->m_HasOpus16k = c.s->m_HasOpus8k = false;
    SdpSession sdp;
    c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio, c.s.get());
    EXPECT_EQ("116 ", Attr(Section(sdp, 0), "fmtp"));
  }
  {
    SdpCall c;  // Opus 48 kHz alone is not protected
    c.s->m_HasOpus16k = c.s->m_HasOpus8k = false;
    c.s->m_HasOpus48k = true;
    SdpSession sdp;
    c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio, c.s.get());
    const Strings a = Section(sdp, 0);
    EXPECT_EQ("m=audio 9080 RTP/AVP 124 0 18 116 106", a[0]);
    EXPECT_EQ("116 ", Attr(a, "fmtp"));
    EXPECT_EQ(3, CountAttr(a, "rtcp-fb")) << "124, 0 and 18 only: no NACK for red or telephone-event";
  }
  {
    SdpCall c;  // a codec missing from the engine's list is left out silently
    c.s->m_HasOpus16k = c.s->m_HasOpus8k = c.s->m_HasPCMU = c.s->m_HasG729 = false;
    c.s->m_bRed = false;
    SdpSession sdp;
    c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio, c.s.get());
    // The audio section is still written when no codec is left, because telephone-event does not
    // depend on the codec switches.
    EXPECT_EQ("m=audio 9080 RTP/AVP 106", MLine(sdp, 0)) << "telephone-event alone";
  }
}

// The peer's entry is found without regard to case, and its number 101 replaces our default 106.
// The name is still written in lower case. The entry has to be in the list before the offer is
// built.
TEST(SdpOffer, TelephoneEventTakesThePeersPayloadType) {
  SdpCall c;
  RemoteCodec te;
  te.name = "TELEPHONE-EVENT";
  te.clockRate = 8000;
  te.payloadType = 101;
  c.s->m_RemoteCodeclist.push_back(te);
  SdpSession sdp;
  c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio, c.s.get());
  EXPECT_TRUE(Has(Section(sdp, 0), "a=rtpmap:101 telephone-event/8000"));
}

// The key of a crypto value "1 <suite> inline:<key>".
std::string KeyOf(const std::string& crypto) { return crypto.substr(crypto.find("inline:") + 7); }

// A key is master key and salt in one base64 text: 16 + 14 = 30 bytes give 40 characters, and 32 +
// 14 = 46 bytes give 64.
TEST(SdpOffer, SrtpSuitesAndKeys) {
  struct Row {
    int suite;
    const char* name;
    size_t raw;
    size_t text;
  };
  const Row rows[] = {{1, "AES_CM_128_HMAC_SHA1_80", 30, 40},
                      {2, "AES_CM_128_HMAC_SHA1_32", 30, 40},
                      {3, "AES_CM_256_HMAC_SHA1_80", 46, 64},
                      {4, "AES_CM_256_HMAC_SHA1_32", 46, 64}};
  for (const Row& r : rows) {
    SdpCall c;
    c.machine.settings().setSRTP(1, r.suite);
    c.s->SetVideoCall(true);
    c.s->m_CallType = 7;
    SdpSession sdp;
    c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio | kSdpFlagVideo, c.s.get());
    // The three sections are read by index next, so a wrong count has to stop the test here.
    ASSERT_EQ(3u, SectionCount(sdp));
    const Strings a = Section(sdp, 0), v = Section(sdp, 1), slides = Section(sdp, 2);
    EXPECT_EQ("m=audio 9080 RTP/SAVP", a[0].substr(0, 21));
    const std::string ac = Attr(a, "crypto"), vc = Attr(v, "crypto");
    // The comparison ends after "inline:", which pins the tag and the suite name but leaves out
    // the key, which differs from one section to another.
    EXPECT_EQ(std::string("1 ") + r.name + " inline:", ac.substr(0, ac.find("inline:") + 7));
    const std::string ak = KeyOf(ac), vk = KeyOf(vc);
    EXPECT_EQ(r.text, ak.size());
    std::string raw;
    ASSERT_TRUE(::Base64DecodeBytes(ak, &raw));
    EXPECT_EQ(r.raw, raw.size());
    // 46 bytes are 15 groups of three and one byte over, so the last group of four characters ends
    // in two padding signs. 30 bytes divide evenly and need none.
    if (r.raw == 46) {
      EXPECT_EQ("==", ak.substr(ak.size() - 2));
    }
    EXPECT_NE(ak, vk) << "each section has a key of its own";
    EXPECT_EQ(0, CountAttr(slides, "crypto"));
    // The session holds the base64 text exactly as offered, not the raw bytes. The suite is kept
    // beside it because the answer is later matched against it.
    EXPECT_EQ(ak, c.s->m_audio.localKey);
    EXPECT_EQ(vk, c.s->m_video.localKey);
    EXPECT_EQ(r.suite, c.s->m_audio.localSuite);
    EXPECT_EQ("RTP/SAVP", c.s->m_audio.localProtocol);
    EXPECT_EQ("RTP/SAVP", c.s->m_video.localProtocol);
    // The text meant for the log must contain neither key, although the description itself still
    // carries both.
    const std::string logged = sdp.toRedactedString();
    EXPECT_EQ(std::string::npos, logged.find(ak));
    EXPECT_EQ(std::string::npos, logged.find(vk));
  }
}

// An empty localProtocol is how the session says that plain RTP was offered.
TEST(SdpOffer, PlainRtpLeavesNoSrtpInTheSession) {
  SdpCall c;
  SdpSession sdp;
  c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio, c.s.get());
  EXPECT_EQ(0, CountAttr(Section(sdp, 0), "crypto"));
  EXPECT_TRUE(c.s->m_audio.localProtocol.empty());
}

// The main video offers VP8 ahead of H.264, the slides H.264 alone. Only H.264 has an fmtp line,
// and each codec's nack line comes after its own fmtp.
TEST(SdpOffer, VideoAndSlidesSections) {
  SdpCall c;
  c.s->SetVideoCall(true);
  c.s->m_CallType = 7;
  SdpSession sdp;
  c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio | kSdpFlagVideo, c.s.get());
  const Strings video = {
      "m=video 9082 RTP/AVP 120 96",
      "a=rtpmap:120 VP8/90000",
      "a=rtpmap:96 H264/90000",
      "a=sendrecv",
      "a=content:main",
      "a=rtcp-fb:120 nack",
      "a=fmtp:96 profile-level-id=42C01F; packetization-mode=1",
      "a=rtcp-fb:96 nack",
  };
  EXPECT_EQ(video, Section(sdp, 1));
  const Strings slides = {
      "m=video 9084 RTP/AVP 96",
      "a=rtpmap:96 H264/90000",
      "a=sendrecv",
      "a=content:slides",
      "a=fmtp:96 profile-level-id=42C01F; packetization-mode=1",
      "a=rtcp-fb:96 nack",
  };
  EXPECT_EQ(slides, Section(sdp, 2));
}

// The slides section keeps its place and port without a codec. Its m= line then ends right after
// the protocol with no trailing blank, and no rtpmap, fmtp or nack line is written.
TEST(SdpOffer, SlidesWithoutH264CarryNoFormat) {
  SdpCall c;
  c.s->SetVideoCall(true);
  c.s->m_CallType = 7;
  c.s->m_HasX264 = false;
  c.machine.settings().setSDPProfile(100, -1);
  SdpSession sdp;
  c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio | kSdpFlagVideo, c.s.get());
  EXPECT_EQ("m=video 9082 RTP/AVP 120", MLine(sdp, 1));
  const Strings slides = {"m=video 9084 RTP/AVP", "a=sendrecv", "a=content:slides"};
  EXPECT_EQ(slides, Section(sdp, 2));
}

TEST(SdpOffer, OriginUserStaysDashWithoutALogin) {
  SdpCall c;
  c.machine.setLocalUserId("");
  SdpSession sdp;
  c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio, c.s.get());
  // The dash is SDP's placeholder for a missing user name. The blank after it is checked too, so
  // nothing else can have been joined to it.
  EXPECT_EQ("o=- ", Lines(sdp)[1].substr(0, 4));
}

// Both fields may hold up to 127 characters. The loop puts 128 into the call id first and then
// into the caller, and each alone must stop the offer before a section is written.
TEST(SdpOffer, OverlongCallIdOrCallerEndsTheCall) {
  for (int which = 0; which < 2; ++which) {
    SdpCall c;
    (which == 0 ? c.s->m_callId : c.s->m_Caller) = std::string(128, 'x');
    SdpSession sdp;
    EXPECT_NE(0, c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio, c.s.get()));
    EXPECT_EQ(0u, SectionCount(sdp)) << "nothing written";
    EXPECT_EQ(1u, c.machine.QueueSize()) << "the internal error is queued";
  }
  SdpCall c;
  // One character below the refused length, the caller must go out whole and not cut.
  c.s->m_Caller = std::string(127, 'y');
  SdpSession sdp;
  EXPECT_EQ(0, c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio, c.s.get()));
  EXPECT_EQ(std::string(127, 'y'), Attr(Section(sdp, 0), "caller"));
}

}  // namespace
}  // namespace sdptest
