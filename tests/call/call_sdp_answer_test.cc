// The answer to the peer's first offer: the audio choice by policy and the peer-order mark,
// RED, SRTP, the video codec, conference payload types, slides and declined video.
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "sdp_fixture.h"

namespace sdptest {
namespace {

using Strings = std::vector<std::string>;

// A key that decodes to 30 bytes, and one that decodes to 46.
const std::string kKey30 = ::Base64EncodeString(std::string(30, 'k'));
// SRTP key material is the master key plus a 14-byte salt: 16 + 14 = 30 bytes for the AES-128
// suites and 32 + 14 = 46 for AES-256. In base64 that is 40 and 64 characters.
const std::string kKey46 = ::Base64EncodeString(std::string(46, 'K'));

// Reads `offer`, answers it and returns the answer.
std::unique_ptr<SdpSession> Answer(SdpCall& c, const std::string& offer, int flags = kSdpFlagAudio,
                                   bool* built = nullptr) {
  // The offer must be read into the session first, because the response builder gets only the
  // session and never sees the offer text.
  c.Read(offer, true);
  auto sdp = std::make_unique<SdpSession>();
  const bool ok = c.builder.BuilderSdpResponse(sdp.get(), flags, c.s.get());
  // The session object is returned even when the builder refuses, so a test that expects failure
  // has to pass `built`; a non-null pointer proves nothing.
  if (built) *built = ok;
  return sdp;
}

// One offer and the payload numbers expected from it. `peer` is the number the peer gave the
// chosen codec and goes on the wire; `own` is our number for the same codec. They differ when the
// peer numbers it otherwise: Opus 16 kHz offered as 100 gives peer 100, own 122.
struct ChoiceRow {
  const char* what;
  // 0 means automatic. With wifi set, the rows expect it to act as policy 1, unless the peer lists
  // 121 before 122, which turns it into 2.
  int policy;
  bool wifi;
  const char* offer;
  int peer;  // -1: no answer
  int own;
};

TEST(SdpAnswer, AudioChoice) {
  const ChoiceRow rows[] = {
      {"policy 2 prefers G.729 to PCMU", 2, false, "m=audio 5000 RTP/AVP 0 18\na=sendrecv\n", 18, 18},
      {"policy 1 without Opus takes PCMU", 1, false, "m=audio 5000 RTP/AVP 0 18\na=sendrecv\n", 0, 0},
      {"policy 1 takes Opus 16 kHz first", 1, false,
       "m=audio 5000 RTP/AVP 121 122\na=rtpmap:121 opus/8000\na=rtpmap:122 opus/16000\n", 122, 122},
      {"the peer's order mark turns automatic policy 1 into 2", 0, true,
       "m=audio 5000 RTP/AVP 121 122\na=rtpmap:121 opus/8000\na=rtpmap:122 opus/16000\n", 121, 121},
      {"automatic policy 1 without the mark", 0, true,
       "m=audio 5000 RTP/AVP 122 121\na=rtpmap:122 opus/16000\na=rtpmap:121 opus/8000\n", 122, 122},
      {"a dynamic number keeps the peer's", 1, false, "m=audio 5000 RTP/AVP 100\na=rtpmap:100 OPUS/16000\n", 100, 122},
      // Opus at 48 kHz is off by default; RFC 7587's opus plays back every rate up to 48 kHz.
      {"opus/48000: our 16 kHz opus under its number", 1, false,
       "m=audio 5000 RTP/AVP 124 0\na=rtpmap:124 opus/48000\n", 124, 122},
      {"opus/48000/2 at a dynamic type", 2, false, "m=audio 5000 RTP/AVP 111\na=rtpmap:111 opus/48000/2\n", 111, 121},
      {"an opus that plays back 8 kHz only", 1, false,
       "m=audio 5000 RTP/AVP 111\na=rtpmap:111 opus/48000/2\na=fmtp:111 maxplaybackrate=8000\n", 111, 121},
      {"PCMA and iLBC stay off", 1, false,
       "m=audio 5000 RTP/AVP 97 8\na=rtpmap:97 iLBC/8000\n", -1, -1},
  };
  for (const ChoiceRow& r : rows) {
    // A fresh call for each row, so that a codec choice or peer number stored by one row cannot
    // leak into the next.
    SdpCall c;
    c.machine.settings().setCodecEnabledPolicy(r.policy);
    c.machine.m_bWifi = r.wifi;
    bool built = false;
    auto sdp = Answer(c, r.offer, kSdpFlagAudio, &built);
    EXPECT_EQ(r.peer >= 0, built) << r.what;
    // Without an answer there is no chosen codec and no media line to compare; the refusal itself
    // was checked just above.
    if (r.peer < 0) continue;
    EXPECT_EQ(r.peer, c.s->m_audio.peerPayload) << r.what;
    EXPECT_EQ(r.own, c.s->m_audio.ownPayload) << r.what;
    // The full line is compared, so the answer must list exactly one codec, under the peer's
    // number and not ours.
    EXPECT_EQ("m=audio 9080 RTP/AVP " + std::to_string(r.peer), MLine(*sdp, 0)) << r.what;
  }
}

TEST(SdpAnswer, TailCodecsWhenSwitchedOn) {
  SdpCall c;
  // Both codecs are off by default, as the last row of AudioChoice shows with this same offer, so
  // they are switched on in the session before the answer is built.
  c.s->m_HasPCMA = c.s->m_HasIlbc = true;
  auto sdp = Answer(c, "m=audio 5000 RTP/AVP 97 8\na=rtpmap:97 iLBC/8000\n");
  EXPECT_EQ(8, c.s->m_audio.ownPayload) << "8 comes before 97 in the answer";
  EXPECT_TRUE(Has(Section(*sdp, 0), "a=rtpmap:8 PCMA/8000"));
}

TEST(SdpAnswer, AnswerLinesNackTelephoneEventAndCallId) {
  SdpCall c;
  auto sdp = Answer(c,
                    "m=audio 5000 RTP/AVP 0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n"
                    "a=rtcp-fb:0 nack\na=callid:peer-call\na=caller:bob\n");
  // The whole section is compared, which fixes the line order too. The call id is our own, not the
  // peer's `peer-call`, and the peer's caller line is not echoed.
  const Strings expected = {"m=audio 9080 RTP/AVP 0 101", "a=rtpmap:0 PCMU/8000",
                            "a=rtpmap:101 telephone-event/8000", "a=sendrecv", "a=rtcp-fb:0 nack",
                            "a=callid:call-1"};
  EXPECT_EQ(expected, Section(*sdp, 0));
  EXPECT_TRUE(c.s->m_bAudioNackNegotiated);
  EXPECT_EQ(101, c.s->m_TelephoneEventPayload);
}

// `fmtp` is the value expected in the answer, and is ignored when `answered` is false.
struct RedRow {
  const char* offer;
  bool answered;
  const char* fmtp;
};

// RED is answered only if its fmtp list names the audio codec that was chosen, and the answer then
// names that codec alone: 122/121 with 121 chosen becomes "116 121". With PCMU chosen, the same
// list gives no RED.
TEST(SdpAnswer, RedAnsweredOnlyForAListedCodec) {
  const RedRow rows[] = {
      {"m=audio 5000 RTP/AVP 0 116\na=rtpmap:116 red/8000\na=fmtp:116 122/121\n", false, ""},
      {"m=audio 5000 RTP/AVP 121 116\na=rtpmap:121 opus/8000\na=rtpmap:116 red/8000\na=fmtp:116 122/121\n", true,
       "116 121"},
      // A number inside another one does not count.
      {"m=audio 5000 RTP/AVP 121 116\na=rtpmap:121 opus/8000\na=rtpmap:116 red/8000\na=fmtp:116 1210/122\n", false,
       ""},
      {"m=audio 5000 RTP/AVP 121 99\na=rtpmap:121 opus/8000\na=rtpmap:99 red/8000\na=fmtp:99 121\n", true, "99 121"},
  };
  for (const RedRow& r : rows) {
    SdpCall c;
    c.machine.settings().setCodecEnabledPolicy(2);
    auto sdp = Answer(c, r.offer);
    const Strings a = Section(*sdp, 0);
    EXPECT_EQ(r.answered ? r.fmtp : "(none)", Attr(a, "fmtp")) << r.offer;
    if (r.answered) {
      // This is our own RED number, so it stays 116 even in the row where the peer calls RED 99
      // and the answer says 99.
      EXPECT_EQ(116, c.s->m_RedSendPayload);
      EXPECT_EQ("121", c.s->m_RedSendDesc);
    } else {
      EXPECT_EQ(-1, c.s->m_RedSendPayload);
    }
  }
}

// `crypto` is the whole attribute value: tag, suite and inline key. PCMU is the only codec, so the
// tests using this differ only in their SRTP part.
std::string SrtpOffer(const std::string& crypto) {
  return "m=audio 5000 RTP/SAVP 0\na=rtpmap:0 PCMU/8000\na=crypto:" + crypto + "\n";
}

TEST(SdpAnswer, SrtpNamesThePeersSuiteWithAKeyOfItsLength) {
  SdpCall c;
  // Our own suite is 1 here, but the peer offers only the AES-256 one, numbered 3, so the answer
  // has to follow the peer.
  c.machine.settings().setSRTP(1, 1);
  auto sdp = Answer(c, SrtpOffer("1 AES_CM_256_HMAC_SHA1_80 inline:" + kKey46 + "|2^20|1:1"));
  const Strings a = Section(*sdp, 0);
  EXPECT_EQ("m=audio 9080 RTP/SAVP 0", a[0]);
  const std::string crypto = Attr(a, "crypto");
  // This has to stop the test on failure: if "inline:" were missing, the npos from find() plus 7
  // would wrap to a small offset and cut out a meaningless key.
  ASSERT_EQ(0u, crypto.find("1 AES_CM_256_HMAC_SHA1_80 inline:"));
  const std::string own = crypto.substr(crypto.find("inline:") + 7);
  // A 46-byte key pads to 48 bytes in base64, and 48 / 3 * 4 = 64 characters. A 30-byte key would
  // give 40.
  EXPECT_EQ(64u, own.size());
  EXPECT_EQ(3, c.s->m_audio.localSuite);
  EXPECT_EQ(3, c.s->m_audio.remoteSuite);
  EXPECT_EQ(own, c.s->m_audio.localKey);
  EXPECT_EQ(kKey46, c.s->m_audio.remoteKey) << "cut at the first |";
  EXPECT_EQ("RTP/SAVP", c.s->m_audio.localProtocol);
  EXPECT_EQ("RTP/SAVP", c.s->m_audio.remoteProtocol);
  // The redacted text is meant for output such as logs, so our key must not appear anywhere in it.
  EXPECT_EQ(std::string::npos, sdp->toRedactedString().find(own));
}

TEST(SdpAnswer, OwnSuiteWinsWhenThePeerOffersIt) {
  SdpCall c;
  // Suite 2 is AES_CM_128_HMAC_SHA1_32, which the peer lists second; the order of the peer's
  // crypto lines does not decide.
  c.machine.settings().setSRTP(1, 2);
  auto sdp = Answer(c, "m=audio 5000 RTP/SAVP 0\na=rtpmap:0 PCMU/8000\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" +
                           kKey30 + "\na=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:" + kKey30 + "\n");
  EXPECT_EQ(0u, Attr(Section(*sdp, 0), "crypto").find("1 AES_CM_128_HMAC_SHA1_32 inline:"));
  EXPECT_EQ(2, c.s->m_audio.remoteSuite);
}

// A crypto line that cannot be used does not make the answer fail: the audio is answered as
// RTP/AVP with no crypto line, and the local protocol stays empty.
TEST(SdpAnswer, UnusableSrtpOffersAreAnsweredPlain) {
  const std::string bad[] = {
      "1 AES_CM_128_HMAC_SHA1_80 " + kKey30,                          // no inline:
      "1 AES_CM_999 inline:" + kKey30,                                // no known suite
      "1 AES_CM_128_HMAC_SHA1_80 inline:" + ::Base64EncodeString("short"),  // 5 bytes
      "1 AES_CM_128_HMAC_SHA1_80 inline:!!!notbase64",
      "1 AES_CM_128_HMAC_SHA1_80 inline:",
      "1 AES_CM_256_HMAC_SHA1_80 inline:" + kKey30,  // a key too short for its suite
  };
  for (const std::string& crypto : bad) {
    SdpCall c;
    c.machine.settings().setSRTP(1, 1);
    auto sdp = Answer(c, SrtpOffer(crypto));
    const Strings a = Section(*sdp, 0);
    EXPECT_EQ("m=audio 9080 RTP/AVP 0", a[0]) << crypto;
    EXPECT_EQ(0, CountAttr(a, "crypto")) << crypto;
    EXPECT_TRUE(c.s->m_audio.localProtocol.empty()) << crypto;
  }
  SdpCall plain;  // this end does not use SRTP at all
  auto sdp = Answer(plain, SrtpOffer("1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30));
  EXPECT_EQ("m=audio 9080 RTP/AVP 0", MLine(*sdp, 0));
}

// NACK is offered for H264 (100) only, so it may appear in an H264 answer but not in a VP8 one.
const char* kVideoOffer =
    "m=audio 5000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"
    "m=video 5002 RTP/AVP 100 101\na=rtpmap:100 H264/90000\na=rtpmap:101 VP8/90000\na=rtcp-fb:100 nack\n";

TEST(SdpAnswer, VideoPrefersVp8ThenH264) {
  {
    SdpCall c;
    auto sdp = Answer(c, kVideoOffer, kSdpFlagAudio | kSdpFlagVideo);
    const Strings expected = {"m=video 9082 RTP/AVP 101", "a=rtpmap:101 VP8/90000", "a=sendrecv"};
    EXPECT_EQ(expected, Section(*sdp, 1));
    EXPECT_EQ(120, c.s->m_video.ownPayload);
    EXPECT_EQ(101, c.s->m_video.peerPayload);
    EXPECT_TRUE(c.s->IsVideoCall());
  }
  {
    SdpCall c;
    // With VP8 off the choice falls to H264, the first format in the peer's list.
    c.s->m_HasVP8 = false;
    auto sdp = Answer(c, kVideoOffer, kSdpFlagAudio | kSdpFlagVideo);
    const Strings expected = {"m=video 9082 RTP/AVP 100", "a=rtpmap:100 H264/90000", "a=sendrecv",
                              "a=fmtp:100 profile-level-id=42C01F; packetization-mode=1", "a=rtcp-fb:100 nack"};
    EXPECT_EQ(expected, Section(*sdp, 1));
    EXPECT_EQ(96, c.s->m_video.ownPayload);
    EXPECT_TRUE(c.s->m_bVideoNackNegotiated);
  }
  {
    SdpCall c;  // a conference gets our own number
    c.s->m_HasVP8 = false;
    // A non-empty conference number changes the number written in the answer from the peer's 100
    // to our 96, in the media line and the fmtp alike. The peer's number is still kept in the
    // session.
    c.s->m_ConfNumber = "conf100";
    auto sdp = Answer(c, kVideoOffer, kSdpFlagAudio | kSdpFlagVideo);
    EXPECT_EQ("m=video 9082 RTP/AVP 96", MLine(*sdp, 1));
    EXPECT_EQ("96 profile-level-id=42C01F; packetization-mode=1", Attr(Section(*sdp, 1), "fmtp"));
    EXPECT_EQ(100, c.s->m_video.peerPayload);
  }
  {
    SdpCall c;  // no video codec to answer with
    c.s->m_HasVP8 = false;
    // Starts as true so that the false checked below can only come from the builder. The audio
    // here could be answered, yet the missing video codec fails the whole answer.
    bool built = true;
    Answer(c, "m=audio 5000 RTP/AVP 0\na=sendrecv\nm=video 5002 RTP/AVP 120\na=rtpmap:120 VP8/90000\n",
           kSdpFlagAudio | kSdpFlagVideo, &built);
    EXPECT_FALSE(built);
  }
}

TEST(SdpAnswer, SlidesTakeTheSecondH264) {
  SdpCall c;
  // With VP8 off, both video sections have to be answered with H264, and the content attribute
  // tells main video from slides.
  c.s->m_HasVP8 = false;
  c.s->m_CallType = 7;
  auto sdp = Answer(c,
                    "m=audio 5000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"
                    "m=video 5002 RTP/AVP 100\na=rtpmap:100 H264/90000\na=content:main\n"
                    "m=video 5004 RTP/AVP 104\na=rtpmap:104 H264/90000\na=content:slides\n",
                    kSdpFlagAudio | kSdpFlagVideo);
  // Later checks index section 2, so the test stops here if the slides were not answered.
  ASSERT_EQ(3u, SectionCount(*sdp));
  EXPECT_EQ("main", Attr(Section(*sdp, 1), "content"));
  const Strings slides = {"m=video 9084 RTP/AVP 104", "a=rtpmap:104 H264/90000", "a=sendrecv", "a=content:slides",
                          "a=fmtp:104 profile-level-id=42C01F; packetization-mode=1"};
  EXPECT_EQ(slides, Section(*sdp, 2));
  EXPECT_EQ(104, c.s->m_share.peerPayload);
  EXPECT_EQ(5004, c.s->m_share.remotePort);
}

// The declined section is kept with port 0, since an SDP answer must have as many media sections
// as the offer, in the same order. The peer's formats are repeated unchanged; no codec is chosen.
TEST(SdpAnswer, VoiceCallDeclinesVideoWithPortZero) {
  SdpCall c;
  c.s->m_video.localPort = 0;
  auto sdp = Answer(c, kVideoOffer, kSdpFlagAudio);
  ASSERT_EQ(2u, SectionCount(*sdp));
  const Strings v = Section(*sdp, 1);
  const Strings expected = {"m=video 0 RTP/AVP 100 101", "a=rtpmap:100 H264/90000", "a=rtpmap:101 VP8/90000",
                            "a=sendrecv", "a=rtcp-fb:100 nack"};
  EXPECT_EQ(expected, v);
}

TEST(SdpAnswer, NothingToAnswerFails) {
  SdpCall c;
  bool built = true;
  // Only red: no audio codec, and no video.
  Answer(c, "m=audio 5000 RTP/AVP 116\na=rtpmap:116 red/8000\n", kSdpFlagAudio, &built);
  EXPECT_FALSE(built);
  SdpCall longId;
  // The offer below is plain PCMU, which other tests show is answerable, so the refusal can only
  // come from the 128-character id.
  longId.s->m_callId = std::string(128, 'c');
  Answer(longId, "m=audio 5000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n", kSdpFlagAudio, &built);
  EXPECT_FALSE(built) << "a call id that does not fit is refused";
}

// Runs a full exchange between two sessions: one builds the offer, the other decodes and answers
// it, and the first decodes the answer. Each end's local key must turn up as the other end's
// remote key, for audio and for video.
TEST(SdpAnswer, TwoEndsAgreeOnCodecsAndCrossTheirKeys) {
  for (int suite : {1, 4}) {
    SdpCall a, b;
    for (SdpCall* c : {&a, &b}) {
      c->machine.settings().setSRTP(1, suite);
      c->machine.settings().setCodecEnabledPolicy(2);
      c->s->SetVideoCall(true);
      c->s->m_CallType = 1;
    }
    a.s->m_bCaller = true;
    b.s->m_bCaller = false;
    SdpSession offer, answer;
    a.builder.BuilderSdpRequest(&offer, kSdpFlagAudio | kSdpFlagVideo, a.s.get());
    // The answering end must decode before it builds, and the offering end must keep its session
    // from the request, since the keys it put in the offer are compared later.
    b.builder.DecodeSdpToSession(&offer, b.s.get());
    ASSERT_TRUE(b.builder.BuilderSdpResponse(&answer, kSdpFlagAudio | kSdpFlagVideo, b.s.get()));
    a.builder.DecodeSdpToSession(&answer, a.s.get());
    EXPECT_EQ(121, a.s->m_audio.ownPayload) << "policy 2 puts Opus 8 kHz first";
    EXPECT_EQ(121, b.s->m_audio.ownPayload);
    EXPECT_EQ(120, a.s->m_video.ownPayload);
    EXPECT_EQ(120, b.s->m_video.ownPayload);
    EXPECT_EQ(suite, a.s->m_audio.remoteSuite);
    EXPECT_EQ(a.s->m_audio.localKey, b.s->m_audio.remoteKey);
    EXPECT_EQ(b.s->m_audio.localKey, a.s->m_audio.remoteKey);
    EXPECT_EQ(a.s->m_video.localKey, b.s->m_video.remoteKey);
    EXPECT_EQ(b.s->m_video.localKey, a.s->m_video.remoteKey);
    // Without this, an answer that merely echoed the offered key would pass the crossing checks
    // above.
    EXPECT_NE(a.s->m_audio.localKey, b.s->m_audio.localKey);
    EXPECT_EQ("RTP/SAVP", a.s->m_audio.remoteProtocol);
    EXPECT_EQ("RTP/SAVP", a.s->m_video.remoteProtocol);
    // Both ends come from the same fixture, so this port and address are the answering end's local
    // ones as learned from its answer.
    EXPECT_EQ(9080, a.s->m_audio.remotePort);
    EXPECT_EQ("10.0.0.1", a.s->m_audio.remoteIp);
  }
}

}  // namespace
}  // namespace sdptest
