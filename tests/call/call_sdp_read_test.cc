// Reading the peer's first offer or answer into the session.
#include <string>
#include <vector>

#include "call/call_codes.h"
#include "call_fixture.h"
#include "foundation/base64.h"
#include "sdp_fixture.h"

namespace sdptest {
namespace {

// 30 raw bytes are what a 128-bit suite takes, and they encode to 40 characters without padding.
// The same key is too short for a 256-bit suite, which needs 46 bytes, and the tests below use it
// both ways.
const std::string kKey30 = ::Base64EncodeString(std::string(30, 'k'));

TEST(SdpRead, AnswerDetails) {
  SdpCall c;
  // An answer is judged against what was offered, so these two fields have to be set before
  // reading. Suite 2 is AES_CM_128_HMAC_SHA1_32, the one the answer below names.
  c.s->m_audio.localProtocol = "RTP/SAVP";
  c.s->m_audio.localSuite = 2;  // the suite the offer made
  c.Read("m=audio 5000 RTP/SAVP 0 101 116\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n"
         "a=rtpmap:116 red/8000\na=rtcp-fb:* nack\na=callid:peer-1\n"
         "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" + kKey30 + "|2^31\n"
         "m=video 5002 RTP/AVP 100 120\na=rtpmap:100 H264/90000\na=rtpmap:120 VP8/90000\n",
         false);
  EXPECT_TRUE(c.s->m_bAudioNackNegotiated) << "* nack";
  EXPECT_EQ(101, c.s->m_TelephoneEventPayload);
  EXPECT_EQ("peer-1", c.s->m_PeerCallIdAttr);
  EXPECT_EQ(2, c.s->m_audio.remoteSuite);
  EXPECT_EQ(kKey30, c.s->m_audio.remoteKey) << "the key without the lifetime";
  EXPECT_EQ("RTP/SAVP", c.s->m_audio.remoteProtocol);
  EXPECT_EQ(116, c.s->m_RedRecvPayload);
  // The answer has no fmtp line for 116, so this list does not come from the peer's text.
  EXPECT_EQ("0", c.s->m_RedRecvDesc);
  // The answer lists H.264 first, so for video the peer's order does not decide.
  EXPECT_EQ(120, c.s->m_video.ownPayload) << "VP8 wins over H.264";
  EXPECT_EQ(120, c.s->m_video.peerPayload);
  EXPECT_EQ(5002, c.s->m_video.remotePort);
  // The wildcard nack stands in the audio section and must not spread to the video.
  EXPECT_FALSE(c.s->m_bVideoNackNegotiated);
}

// Port 0 and a=inactive are two ways to turn the video down, and both must end the same way.
TEST(SdpRead, AnswerWithInactiveOrClosedVideoMakesAVoiceCall) {
  const char* answers[] = {
      "m=audio 5000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\nm=video 0 RTP/AVP 120\na=rtpmap:120 VP8/90000\n",
      "m=audio 5000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\nm=video 5002 RTP/AVP 120\na=rtpmap:120 VP8/90000\na=inactive\n",
  };
  for (const char* a : answers) {
    SdpCall c;
    // Starting from 1 makes sure that the 0 read back was set by the answer.
    c.s->m_CallType = 1;
    c.Read(a, false);
    EXPECT_EQ(0, c.s->m_CallType) << a;
  }
}

// remoteProtocol is filled only when the answer brings a usable key, so an empty value covers both
// a plain answer and an SRTP answer whose key has the wrong length.
TEST(SdpRead, PlainAnswerToAnSrtpOfferLeavesThePeerPlain) {
  SdpCall c;
  c.s->m_audio.localProtocol = "RTP/SAVP";
  c.Read("m=audio 5000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n", false);
  EXPECT_TRUE(c.s->m_audio.remoteProtocol.empty()) << "the talking state ends such a call";
  SdpCall bad;
  bad.s->m_audio.localProtocol = "RTP/SAVP";
  bad.Read("m=audio 5000 RTP/SAVP 0\na=rtpmap:0 PCMU/8000\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:c2hvcnQ=\n",
           false);
  EXPECT_TRUE(bad.s->m_audio.remoteProtocol.empty()) << "a key of 5 bytes is no key";
  EXPECT_TRUE(bad.s->m_audio.remoteKey.empty());
  SdpCall shortKey;
  shortKey.s->m_audio.localProtocol = "RTP/SAVP";
  // The length is checked against the suite named in the line: these 30 bytes would do for a
  // 128-bit suite, but suite 4 needs 46.
  shortKey.Read("m=audio 5000 RTP/SAVP 0\na=rtpmap:0 PCMU/8000\na=crypto:1 AES_CM_256_HMAC_SHA1_32 inline:" + kKey30 +
                    "\n",
                false);
  EXPECT_TRUE(shortKey.s->m_audio.remoteProtocol.empty()) << "30 bytes do not key a 256-bit suite";
}

// The mark is 2 when 121 stands before 122 or 18 before 0, as they do in our own offer under
// policy 2. In "121 0 18" there is no 122 to compare with and 0 leads 18, so no mark is set.
TEST(SdpRead, PeerOrderMark) {
  struct Row {
    const char* formats;
    bool mark;
  };
  const Row rows[] = {{"121 122 0", true}, {"122 121 0", false}, {"18 0", true},
                      {"0 18", false},     {"122 18 0", true},   {"121 0 18", false}};
  for (const Row& r : rows) {
    SdpCall c;
    c.Read(std::string("m=audio 5000 RTP/AVP ") + r.formats + "\na=sendrecv\n", true);
    EXPECT_EQ(r.mark ? 2 : 0, c.s->m_PeerCodePolicy) << r.formats;
  }
}

// Codecs with an rtpmap line enter the list first, and static types without one are added at the
// end. PCMU therefore comes last here although the m= line names it first.
TEST(SdpRead, OfferCodecList) {
  SdpCall c;
  c.Read("m=audio 5000 RTP/AVP 0 122 116 101 200\na=rtpmap:122 opus/16000\na=rtpmap:116 red/8000\n"
         "a=rtpmap:101 telephone-event/8000\na=rtpmap:200 bogus/8000\na=fmtp:116 122/121\na=rtcp-fb:122 nack\n"
         "a=callid:peer-1\na=caller:bob\n",
         true);
  const auto& list = c.s->m_RemoteCodeclist;
  ASSERT_EQ(3u, list.size()) << "opus, telephone-event, then the static PCMU; red and 200 are no codecs";
  EXPECT_EQ("opus", list[0].name);
  EXPECT_EQ(16000, list[0].clockRate);
  EXPECT_TRUE(list[0].nack);
  EXPECT_EQ(101, list[1].payloadType);
  // With no rtpmap for 0, the name and the clock rate are filled in from the static payload
  // number.
  EXPECT_EQ("PCMU", list[2].name);
  EXPECT_EQ(8000, list[2].clockRate);
  EXPECT_EQ(0, list[2].payloadType);
  EXPECT_EQ(116, c.s->m_RedRecvPayload);
  // The received list keeps its leading blank, unlike m_RedSendDesc, which holds "122/121" alone.
  // Code that compares or splits the two has to allow for that.
  EXPECT_EQ(" 122/121", c.s->m_RedRecvDesc) << "with the blank after the number";
  EXPECT_EQ("peer-1", c.s->m_PeerCallIdAttr);
  EXPECT_EQ("bob", c.s->m_PeerCallerAttr);
  EXPECT_TRUE(c.s->m_bAudioNegotiated);
}

// RED only wraps other codecs, so without one of them there is no audio to agree on.
TEST(SdpRead, OfferOfOnlyRedNegotiatesNoAudio) {
  SdpCall c;
  c.Read("m=audio 5000 RTP/AVP 116\na=rtpmap:116 red/8000\n", true);
  EXPECT_FALSE(c.s->m_bAudioNegotiated);
}

// The first video section feeds m_video and the second m_share, while the codecs of all sections
// share one list.
TEST(SdpRead, OfferVideoSections) {
  {
    SdpCall c;
    c.Read("m=audio 5000 RTP/AVP 0\na=sendrecv\n"
           "m=video 5002 RTP/AVP 100 96\nc=IN IP4 10.0.0.9\na=rtpmap:100 H264/90000\n"
           "m=video 5004 RTP/AVP 104\na=rtpmap:104 H264/90000\n",
           true);
    // PCMU (static), H.264 100, H.264 104, then the static 96 of the first video section.
    ASSERT_EQ(4u, c.s->m_RemoteCodeclist.size());
    // Neither section has an fmtp line, so the mode comes from the section's position: 0 in the
    // first, 1 in the second. The static 96 is added last but still counts as part of the first.
    EXPECT_EQ(0, c.s->m_RemoteCodeclist[1].packetizationMode) << "first video section";
    EXPECT_EQ(1, c.s->m_RemoteCodeclist[2].packetizationMode) << "second video section";
    EXPECT_EQ(96, c.s->m_RemoteCodeclist[3].payloadType);
    EXPECT_EQ(0, c.s->m_RemoteCodeclist[3].packetizationMode);
    std::vector<int> formats = {100, 96};
    // Only the first video section's formats are kept here, in the order of its m= line, so 104 is
    // absent.
    EXPECT_EQ(formats, c.s->m_VideoFormatlist);
    EXPECT_TRUE(c.s->IsVideoCall());
    EXPECT_EQ(5004, c.s->m_share.remotePort);
    EXPECT_EQ(5002, c.s->m_video.remotePort);
    EXPECT_EQ("10.0.0.9", c.s->m_video.remoteIp);
    EXPECT_EQ("10.0.0.2", c.s->m_audio.remoteIp);
  }
  {
    SdpCall c;  // static H.264 and VP8 without rtpmap lines
    c.Read("m=audio 5000 RTP/AVP 0\na=sendrecv\nm=video 5002 RTP/AVP 120 96\na=sendrecv\n", true);
    ASSERT_EQ(3u, c.s->m_RemoteCodeclist.size());
    // The m= line names 120 before 96, but static video types are added with H.264 ahead of VP8.
    EXPECT_EQ("H264", c.s->m_RemoteCodeclist[1].name);
    EXPECT_EQ("VP8", c.s->m_RemoteCodeclist[2].name);
    EXPECT_EQ(90000, c.s->m_RemoteCodeclist[2].clockRate);
  }
  {
    SdpCall c;  // a closed second section clears the video flag
    // The first video section is open on port 5002, yet the refused second one decides the flag.
    c.Read("m=audio 5000 RTP/AVP 0\na=sendrecv\nm=video 5002 RTP/AVP 100\na=rtpmap:100 H264/90000\n"
           "m=video 0 RTP/AVP 104\na=rtpmap:104 H264/90000\n",
           true);
    EXPECT_FALSE(c.s->IsVideoCall());
  }
}

// Reading an offer does not settle on a suite: remoteSuite stays 0 and remoteKey holds the full
// crypto value with a semicolon added. After an answer the same field holds the bare key, so its
// meaning depends on which side is reading.
TEST(SdpRead, OfferSrtpKeepsTheWholeCryptoTextForTheAnswer) {
  SdpCall c;
  c.Read("m=audio 5000 RTP/SAVP 0\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30 + "\n", true);
  EXPECT_EQ("RTP/SAVP", c.s->m_audio.remoteProtocol);
  EXPECT_EQ(0, c.s->m_audio.remoteSuite);
  EXPECT_EQ("1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30 + ";", c.s->m_audio.remoteKey);
}

// The self mark gives the local SSRC and the partner mark the remote one, in either order. Numbers
// follow C prefixes: 0x7B is 7 * 16 + 11 = 123, and 0710 is octal, 7 * 64 + 8 = 456.
TEST(SdpRead, VideoSsrcMarks) {
  const char* bodies[] = {"a=ssrc:123 self=1\na=ssrc:456 partner=1\n", "a=ssrc:456 partner=1\na=ssrc:123 self=1\n",
                          "a=ssrc:0x7B self=1\na=ssrc:0710 partner=1\n"};
  for (const char* b : bodies) {
    SdpCall c;
    c.Read(std::string("m=audio 5000 RTP/AVP 0\na=sendrecv\nm=video 5002 RTP/AVP 96\n") + b, false);
    EXPECT_EQ(123u, c.s->m_LocalSsrc) << b;
    EXPECT_EQ(456u, c.s->m_RemoteSsrc) << b;
  }
  SdpCall c;
  c.Read("m=video 5002 RTP/AVP 96\na=ssrc:self=1\n", false);
  EXPECT_EQ(0u, c.s->m_LocalSsrc) << "a mark without a number";
}

// RFC 4566 5.7: a media-level c= line overrides the session's, for the section it stands in.
TEST(SdpRead, MediaLevelAddressesOverrideTheSessionsAddress) {
  struct Row {
    const char* body;
    const char *audio, *video;
  };
  const Row rows[] = {
      {"m=audio 5000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"
       "m=video 5002 RTP/AVP 100\na=rtpmap:100 H264/90000\n",
       "10.0.0.2", "10.0.0.2"},
      {"m=audio 5000 RTP/AVP 0\nc=IN IP4 10.0.0.9\na=rtpmap:0 PCMU/8000\n"
       "m=video 5002 RTP/AVP 100\na=rtpmap:100 H264/90000\n",
       "10.0.0.9", "10.0.0.2"},
      {"m=audio 5000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n"
       "m=video 5002 RTP/AVP 100\nc=IN IP4 10.0.0.7\na=rtpmap:100 H264/90000\n",
       "10.0.0.2", "10.0.0.7"},
  };
  for (const Row& r : rows) {
    // Offers and answers have to give the same addresses, so each body is read both ways.
    for (bool offer : {true, false}) {
      SdpCall c;
      c.Read(r.body, offer);
      EXPECT_EQ(r.audio, c.s->m_audio.remoteIp) << r.body << (offer ? " (offer)" : " (answer)");
      EXPECT_EQ(r.video, c.s->m_video.remoteIp) << r.body << (offer ? " (offer)" : " (answer)");
    }
  }
}

// Without a session there is nowhere to store the result, so the reader must return an error
// instead of using the pointer.
TEST(SdpRead, NoCallIsRefused) {
  QXCallSdp builder;
  SdpSession sdp;
  EXPECT_NE(0, builder.DecodeSdpToSession(&sdp, nullptr));
}

}  // namespace

// An answer that cannot carry the call's audio is marked, whatever else it holds.
TEST(SdpRead, AnswersThatCannotCarryTheAudioAreMarked) {
  // Both lines carry a key of the right length, so only the suite can make the difference between
  // them.
  const std::string crypto80 = "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" + kKey30 + "\n";
  const std::string crypto32 = "a=crypto:1 AES_CM_128_HMAC_SHA1_32 inline:" + kKey30 + "\n";
  struct Row {
    const char* what;
    std::string body;
    bool usable;
  } rows[] = {
      {"a plain answer", "m=audio 5000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n", true},
      {"port 0: audio refused", "m=audio 0 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n", false},
      {"port 65536", "m=audio 65536 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n", false},
      {"no audio at all", "m=video 5002 RTP/AVP 120\na=rtpmap:120 VP8/90000\n", false},
      {"the offered suite", "m=audio 5000 RTP/SAVP 0\na=rtpmap:0 PCMU/8000\n" + crypto32, true},
      {"a suite never offered", "m=audio 5000 RTP/SAVP 0\na=rtpmap:0 PCMU/8000\n" + crypto80, false},
      {"an unknown suite", "m=audio 5000 RTP/SAVP 0\na=rtpmap:0 PCMU/8000\na=crypto:1 F8_128_HMAC_SHA1_80 inline:" +
           kKey30 + "\n", false},
  };
  for (const Row& r : rows) {
    SdpCall c;
    // The offer is taken to have been SRTP with suite 2, which is why crypto32 fits and crypto80
    // does not. A plain answer is not marked as a fault here; it shows only in the empty
    // remoteProtocol.
    c.s->m_audio.localProtocol = "RTP/SAVP";
    c.s->m_audio.localSuite = 2;
    c.Read(r.body, false);
    EXPECT_EQ(r.usable, c.s->m_AnswerFault.empty()) << r.what << ": " << c.s->m_AnswerFault;
  }
  // The session-wide address is a host name.
  SdpCall named;
  // This description is parsed directly because its session-level c= line has to hold a name. The
  // parser accepts it, so the fault must come from reading it into the session.
  auto sdp = std::make_unique<SdpSession>();
  ASSERT_TRUE(sdp->parse("v=0\r\no=- 1 1 IN IP4 10.0.0.2\r\ns=p\r\nc=IN IP4 media.example\r\nt=0 0\r\n"
                         "m=audio 5000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"));
  // A caller reads the peer's description as the answer to its own offer, and only an answer is
  // given a fault.
  named.s->m_bCaller = true;
  named.builder.DecodeSdpToSession(sdp.get(), named.s.get());
  EXPECT_FALSE(named.s->m_AnswerFault.empty());
}

}  // namespace sdptest

// ---- through the call machine ----

namespace sdptest {
namespace {

// An outgoing SRTP call (suite 1) whose peer answers with `answer`; returns the release
// reasons reported and fills `srtpKeys` with the keys the engine was given.
std::vector<int> SrtpCall(std::unique_ptr<SdpSession> answer, std::vector<std::string>* srtpKeys) {
  // The machine keeps a pointer to the host, so the host is declared first and outlives it.
  calltest::RecordingHost host;
  auto media = std::make_unique<calltest::RecordingMedia>();
  // Ownership of the engine moves into the machine on the next line. This plain pointer is kept to
  // read the recorded calls and is valid only while the machine lives.
  calltest::RecordingMedia* engine = media.get();
  QXCallStateMachine m(&host, std::move(media));
  m.SetInlineEvents(true);
  m.setLocalUserId("alice");
  m.SetLocalIP("10.0.0.1");
  m.InitManual();
  // SRTP has to be switched on before the call is made, since the offer takes its suite and keys
  // from the settings.
  m.settings().setSRTP(1, 1);
  m.makeCall("c1", 0, "bob", 0);
  m.RunQueue();
  // The answer travels from bob to alice, so the two names are swapped compared with the call, and
  // the call id must be that of the call made above.
  CallMsg ok(CallMsg_User_200OK);
  ok.m_callId = "c1";
  ok.m_Caller = "bob";
  ok.m_Called = "alice";
  ok.m_pData = std::move(answer);
  const std::string f = calltest::PeerFrame(ok);
  m.TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
  // The second run gives a turn to anything queued while the first was handling the answer.
  m.RunQueue();
  m.RunQueue();
  // Send and receive keys go into one list in the order the engine got them, so the tests can tell
  // them apart by position.
  for (const auto& c : engine->calls())
    if (c.what == "srtpsend" || c.what == "srtprecv") srtpKeys->push_back(c.text);
  std::vector<int> reasons;
  for (const auto& e : host.EventsOf(kEvtHangup)) reasons.push_back(e.param1);
  return reasons;
}

TEST(SdpThroughTheMachine, SrtpAnswerWithAnUnusableKeyEndsTheCall) {
  std::vector<std::string> keys;
  // An answer that cannot carry the call's media.
  EXPECT_EQ(std::vector<int>{ERR_CALL_SIGNAL_SDP}, SrtpCall(calltest::PeerSdp(20000, true, "c2hvcnQ="), &keys));
  // The answer is refused before SRTP starts, so the engine is not even given our own key.
  EXPECT_TRUE(keys.empty());
}

TEST(SdpThroughTheMachine, SrtpAnswerWithASoundKeyStartsSrtp) {
  std::vector<std::string> keys;
  // The text after the key holds a lifetime and a key identifier, each behind its own bar, so
  // cutting at the first bar drops both. An empty result means that no hangup was reported.
  EXPECT_TRUE(SrtpCall(calltest::PeerSdp(20000, true, kKey30 + "|2^20|1:1"), &keys).empty());
  ASSERT_EQ(2u, keys.size());
  EXPECT_EQ(40u, keys[0].size()) << "our own key";
  EXPECT_EQ(kKey30, keys[1]) << "the peer's, cut at the first |";
}

}  // namespace
}  // namespace sdptest
