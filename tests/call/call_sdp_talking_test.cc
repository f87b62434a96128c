// The re-offers and answers of a talk, their reading, and the INFO bodies.
#include <string>
#include <vector>

#include "foundation/base64.h"
#include "sdp_fixture.h"

namespace sdptest {
namespace {

using Strings = std::vector<std::string>;

// A talking call: PCMU (own 0, peer 0), telephone-event 106, H.264 own 96 / peer 100.
void Talking(SdpCall& c, bool offerer) {
  // This flag decides whose payload numbers the builders write: with true the own ones, audio 0
  // and video 96, with false the peer's, 8 and 100, unless the session has a conference number.
  c.s->m_bCaller = offerer;
  c.s->m_audio.ownPayload = 0;
  // Own and peer numbers differ on both media, so an m= line shows at once which side's number a
  // builder took.
  c.s->m_audio.peerPayload = 8;
  c.s->m_TelephoneEventPayload = 106;
  c.s->m_video.ownPayload = 96;
  c.s->m_video.peerPayload = 100;
  // The two nack flags differ on purpose of telling sections apart: an audio section shows nack
  // because of this flag, while a video section with nack, as in the switch to video, did not get
  // it from the negotiated one.
  c.s->m_bAudioNackNegotiated = true;
  c.s->m_bVideoNackNegotiated = false;
  c.s->m_audio.localPort = 7078;
  c.s->m_video.localPort = 9078;
}

// The call is still a voice call here, since SetVideoCall was not called, yet kind 1 must add a
// video section. Whole sections are compared, so the order of the lines counts as much as their
// text.
TEST(SdpTalking, SwitchOfferToVideo) {
  SdpCall c;
  Talking(c, true);
  SdpSession sdp;
  c.builder.BuilderTalkingSwitchCallMediaSdpRequest(&sdp, 1, c.s.get());
  const Strings audio = {"m=audio 7078 RTP/AVP 0 106", "a=rtpmap:0 PCMU/8000", "a=rtpmap:106 telephone-event/8000",
                         "a=sendrecv", "a=rtcp-fb:0 nack", "a=CallSecondTalk:Audio2Video"};
  const Strings video = {"m=video 9078 RTP/AVP 96", "a=rtpmap:96 H264/90000", "a=sendrecv",
                         "a=fmtp:96 profile-level-id=428014", "a=rtcp-fb:96 nack"};
  EXPECT_EQ(audio, Section(sdp, 0));
  EXPECT_EQ(video, Section(sdp, 1));
}

TEST(SdpTalking, SwitchToVoiceClosesVideo) {
  // Request and response share one set of expectations. Each pass builds its own call, so nothing
  // that the first builder may leave in a session reaches the second.
  for (bool answer : {false, true}) {
    SdpCall c;
    Talking(c, true);
    SdpSession sdp;
    if (answer)
      c.builder.BuilderTalkingSwitchCallMediaSdpResponse(&sdp, 0, c.s.get());
    else
      c.builder.BuilderTalkingSwitchCallMediaSdpRequest(&sdp, 0, c.s.get());
    // Offer/answer keeps a media section in its place once it was agreed, so the closed video
    // stays listed instead of being dropped. The assertion also guards the reads of section 1 and
    // v[0] below.
    ASSERT_EQ(2u, SectionCount(sdp));
    EXPECT_EQ("Video2Audio", Attr(Section(sdp, 0), "CallSecondTalk"));
    const Strings v = Section(sdp, 1);
    // Port 0 closes the stream. The payload number stays because an m= line needs at least one
    // format.
    EXPECT_EQ("m=video 0 RTP/AVP 96", v[0]);
    EXPECT_TRUE(Has(v, "a=inactive"));
  }
}

// One call is written twice, and only the conference number changes in between. Without it the
// answering end writes 8 and 100, with it 0 and 96.
TEST(SdpTalking, PayloadTypesOfTheAnsweringEnd) {
  SdpCall c;
  Talking(c, false);  // no conference: the peer's numbers, the names of our own codecs
  c.s->SetVideoCall(true);
  SdpSession sdp;
  c.builder.BuilderTalkingHoldSdpRequest(&sdp, 0, c.s.get());
  EXPECT_EQ("m=audio 7078 RTP/AVP 8 106", MLine(sdp, 0));
  // The number and the name come from different sides: 8 is the peer's number, PCMU the codec
  // found for our own payload 0. The nack line below must follow the written number, or it would
  // refer to a payload that the m= line lacks.
  EXPECT_TRUE(Has(Section(sdp, 0), "a=rtpmap:8 PCMU/8000"));
  EXPECT_TRUE(Has(Section(sdp, 0), "a=rtcp-fb:8 nack"));
  EXPECT_EQ("m=video 9078 RTP/AVP 100", MLine(sdp, 1));
  EXPECT_TRUE(Has(Section(sdp, 1), "a=rtpmap:100 H264/90000"));
  c.s->m_ConfNumber = "conf1";
  SdpSession conf;
  c.builder.BuilderTalkingHoldSdpRequest(&conf, 0, c.s.get());
  EXPECT_EQ("m=audio 7078 RTP/AVP 0 106", MLine(conf, 0));
  EXPECT_EQ("m=video 9078 RTP/AVP 96", MLine(conf, 1));
}

// The two builders treat an unknown codec differently. The offer leaves 9 out and keeps only
// telephone-event, while the answer still lists it, with an empty name and the rate -1 in its
// rtpmap line.
TEST(SdpTalking, AnswersListTheCodecEvenWithoutATableEntry) {
  SdpCall c;
  Talking(c, true);
  c.s->m_audio.ownPayload = 9;  // not in the engine's list
  SdpSession offer, answer;
  c.builder.BuilderTalkingHoldSdpRequest(&offer, 0, c.s.get());
  c.builder.BuilderTalkingHoldSdpResponse(&answer, c.s.get());
  EXPECT_EQ("m=audio 7078 RTP/AVP 106", MLine(offer, 0));
  EXPECT_EQ("m=audio 7078 RTP/AVP 9 106", MLine(answer, 0));
  EXPECT_TRUE(Has(Section(answer, 0), "a=rtpmap:9 /-1"));
}

TEST(SdpTalking, HoldDirections) {
  // A row's kind feeds both builders: 1 stops both directions, 2 and 3 give sendonly in the offer
  // and the matching recvonly in the answer, and 0 and -1 both resume the talk.
  struct Row {
    int kind;
    const char* offer;
    const char* answer;
    const char* mark;
  };
  const Row rows[] = {{1, "a=inactive", "a=inactive", "Hold"},
                      {2, "a=sendonly", "a=recvonly", "Hold"},
                      {3, "a=sendonly", "a=recvonly", "Hold"},
                      {0, "a=sendrecv", "a=sendrecv", "UnHold"},
                      {-1, "a=sendrecv", "a=sendrecv", "UnHold"}};
  for (const Row& r : rows) {
    SdpCall c;
    Talking(c, true);
    c.s->SetVideoCall(true);
    SdpSession offer, answer;
    c.builder.BuilderTalkingHoldSdpRequest(&offer, r.kind, c.s.get());
    // The offer gets its kind as an argument, but the answer has no such parameter and reads it
    // from the session, so this must be set before the answer is built.
    c.s->AudioInactive = r.kind;
    c.builder.BuilderTalkingHoldSdpResponse(&answer, c.s.get());
    EXPECT_TRUE(Has(Section(offer, 0), r.offer)) << r.kind;
    EXPECT_TRUE(Has(Section(offer, 1), r.offer)) << r.kind;
    EXPECT_TRUE(Has(Section(answer, 0), r.answer)) << r.kind;
    EXPECT_EQ(r.mark, Attr(Section(offer, 0), "CallSecondTalk"));
    EXPECT_EQ(r.mark, Attr(Section(answer, 0), "CallSecondTalk"));
    // The mark speaks for the whole call and is written in the audio section only, which is also
    // where the reading side looks for it.
    EXPECT_EQ("(none)", Attr(Section(offer, 1), "CallSecondTalk"));
  }
  // Without SetVideoCall the hold must not bring in a video section, even though Talking filled in
  // a video port and payload numbers.
  SdpCall voice;
  Talking(voice, true);
  SdpSession sdp;
  voice.builder.BuilderTalkingHoldSdpRequest(&sdp, 2, voice.s.get());
  EXPECT_EQ(1u, SectionCount(sdp)) << "a voice call's hold has one section";
}

TEST(SdpTalking, HoldRepeatsTheNegotiatedKeys) {
  SdpCall c;
  Talking(c, true);
  // Thirty bytes are the 16-byte key and 14-byte salt of AES_CM_128_HMAC_SHA1_80. In Base64 they
  // make 40 characters without padding.
  const std::string key = ::Base64EncodeString(std::string(30, 'a'));
  // The secure profile has to appear in the m= line as well, since a crypto line under plain
  // RTP/AVP would contradict it.
  c.s->m_audio.protocol = c.s->m_audio.localProtocol = "RTP/SAVP";
  c.s->m_audio.localSuite = 1;
  c.s->m_audio.localKey = key;
  SdpSession sdp;
  c.builder.BuilderTalkingHoldSdpRequest(&sdp, 2, c.s.get());
  const Strings a = Section(sdp, 0);
  EXPECT_EQ("m=audio 7078 RTP/SAVP 0 106", a[0]);
  EXPECT_EQ("1 AES_CM_128_HMAC_SHA1_80 inline:" + key, Attr(a, "crypto"));
  // The section itself must carry the key in full for the peer, so the redacted text is the form
  // to use wherever the key must not show.
  EXPECT_EQ(std::string::npos, sdp.toRedactedString().find(key));
}

// Gives one set of addresses for both media. A peerAudioPort of 0 stands for a peer whose address
// is not yet known and leaves both peer entries with an empty host and port 0.
SdpP2PPaths Paths(int peerAudioPort) {
  SdpP2PPaths p;
  p.hostIp = "192.168.1.5";
  p.localAudioPort = 7078;
  p.localVideoPort = 9078;
  // Entries 0 and 1 come out as components 1 and 2 of audio, and entry 2 as component 1 of video.
  // 40005 is not 40000 + 1, so a builder that computed the RTCP port instead of reading its entry
  // would fail.
  p.reflexive[0] = {"1.2.3.4", 40000};
  p.reflexive[1] = {"1.2.3.4", 40005};
  p.reflexive[2] = {"1.2.3.4", 40010};
  p.reflexive[3] = {"1.2.3.4", 40011};
  p.peer[0] = {peerAudioPort ? "5.6.7.8" : "", peerAudioPort};
  // The peer's RTCP port follows its RTP port, 50000 giving 50001, but an unknown port stays 0 and
  // must not become 1.
  p.peer[1] = {peerAudioPort ? "5.6.7.8" : "", peerAudioPort ? peerAudioPort + 1 : 0};
  return p;
}

// Four passes cover request and response, each with a known and an unknown peer address.
TEST(SdpTalking, P2PCandidates) {
  for (int peerPort : {50000, 0}) {
    for (bool answer : {false, true}) {
      SdpCall c;
      Talking(c, true);
      c.s->SetVideoCall(true);
      // The builder fetches the paths through this callback while it writes, so it has to be set
      // before the build. A result of true means that the paths were filled in.
      c.builder.SetP2PSource([&](const QXcallsession&, SdpP2PPaths* p) {
        *p = Paths(peerPort);
        return true;
      });
      SdpSession sdp;
      if (answer)
        c.builder.BuilderTalkingP2PSdpResponse(&sdp, c.s.get());
      else
        c.builder.BuilderTalkingP2PSdpRequest(&sdp, c.s.get());
      const Strings a = Section(sdp, 0), v = Section(sdp, 1);
      EXPECT_TRUE(Has(a, "a=candidate:2 1 UDP 2 1.2.3.4 40000 typ srflx raddr 192.168.1.5 rport 7078"));
      EXPECT_TRUE(Has(a, "a=candidate:2 2 UDP 2 1.2.3.4 40005 typ srflx raddr 192.168.1.5 rport 7079"))
          << "rport is the RTP port + 1";
      // A request carries the audio line in both cases, a response only when the peer's port is
      // known. Of the four passes, only the response with port 0 expects none.
      const bool audioRemote = !answer || peerPort > 0;
      EXPECT_EQ(audioRemote ? 1 : 0, CountAttr(a, "remote-candidates")) << peerPort << answer;
      if (peerPort) {
        EXPECT_EQ("1 5.6.7.8 50000 2 5.6.7.8 50001", Attr(a, "remote-candidates"));
      }
      EXPECT_EQ("P2P", Attr(a, "CallSecondTalk"));
      EXPECT_TRUE(Has(v, "a=candidate:2 1 UDP 2 1.2.3.4 40010 typ srflx raddr 192.168.1.5 rport 9078"));
      EXPECT_EQ(1, CountAttr(v, "remote-candidates")) << "video always";
    }
  }
  SdpCall c;  // no agent: no candidates, still marked
  Talking(c, true);
  SdpSession sdp;
  c.builder.BuilderTalkingP2PSdpRequest(&sdp, c.s.get());
  EXPECT_EQ(0, CountAttr(Section(sdp, 0), "candidate"));
  EXPECT_EQ("P2P", Attr(Section(sdp, 0), "CallSecondTalk"));
}

// Three cases: the offer with both video streams, an answer that refuses the slides, and a voice
// call, for which the same builder writes the audio section alone.
TEST(SdpTalking, DualStream) {
  {
    SdpCall c;
    Talking(c, true);
    c.s->SetVideoCall(true);
    c.s->m_CallType = 6;
    SdpSession sdp;
    c.builder.BuilderTalkingDoubleCurrenSdpRequest(&sdp, c.s.get());
    ASSERT_EQ(3u, SectionCount(sdp));
    // The main video has no nack line because its flag is false in Talking, while the slides'
    // section of the offer lists nack all the same.
    const Strings main = {"m=video 9078 RTP/AVP 96", "a=rtpmap:96 H264/90000", "a=sendrecv", "a=content:main",
                          "a=fmtp:96 profile-level-id=42C01F; packetization-mode=1"};
    EXPECT_EQ(main, Section(sdp, 1));
    // Both streams use payload 96 and are told apart by their content line and port. The slides'
    // port, 9084, is 6 above the main video's; Talking sets none for them.
    const Strings slides = {"m=video 9084 RTP/AVP 96", "a=rtpmap:96 H264/90000", "a=sendrecv", "a=content:slides",
                            "a=fmtp:96 profile-level-id=42C01F; packetization-mode=1", "a=rtcp-fb:96 nack"};
    EXPECT_EQ(slides, Section(sdp, 2));
  }
  {
    SdpCall c;  // the answer's slides: port 0 without H.264 and VP8, still 96
    Talking(c, true);
    c.s->SetVideoCall(true);
    c.s->m_CallType = 8;
    c.s->m_HasX264 = c.s->m_HasVP8 = false;
    // The 40 given last is 28 in hexadecimal and becomes the final byte of the expected
    // profile-level-id, 42C028, where the offer above ends in 1F, which is 31.
    c.machine.settings().setLevelIdc(0, 0, 0, 40);
    SdpSession sdp;
    c.builder.BuilderTalkingDoubleCurrenSdpResponse(&sdp, c.s.get());
    const Strings slides = {"m=video 0 RTP/AVP 96", "a=rtpmap:96 H264/90000", "a=sendrecv", "a=content:slides",
                            "a=fmtp:96 profile-level-id=42C028; packetization-mode=1"};
    EXPECT_EQ(slides, Section(sdp, 2));
    // Building the answer also changes the session: the slides' number is stored there even though
    // their port was written as 0.
    EXPECT_EQ(96, c.s->m_share.peerPayload);
  }
  {
    SdpCall c;
    Talking(c, true);
    SdpSession sdp;
    c.builder.BuilderTalkingDoubleCurrenSdpRequest(&sdp, c.s.get());
    EXPECT_EQ(1u, SectionCount(sdp)) << "a voice call";
  }
}

// ---- reading during a talk ----

struct DirectionRow {
  // The text may hold more than one audio section, as the last row does.
  const char* audio;
  int hold;
};

// A stream that the peer only sends, has made inactive or has closed with port 0 reads as 1, and
// the port wins over a=sendrecv. Recvonly reads as 3, and a missing direction counts as sendrecv,
// which is SDP's default. In the last row a second audio section with sendonly turns the result
// into 2.
TEST(SdpTalkingRead, PeerHoldState) {
  const DirectionRow rows[] = {
      {"m=audio 5000 RTP/AVP 0\na=sendonly\n", 1},
      {"m=audio 5000 RTP/AVP 0\na=inactive\n", 1},
      {"m=audio 0 RTP/AVP 0\na=sendrecv\n", 1},
      {"m=audio 5000 RTP/AVP 0\na=recvonly\n", 3},
      {"m=audio 5000 RTP/AVP 0\na=sendrecv\n", 0},
      {"m=audio 5000 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n", 0},
      {"m=audio 5000 RTP/AVP 0\na=sendrecv\nm=audio 5002 RTP/AVP 0\na=sendonly\n", 2},
  };
  for (const DirectionRow& r : rows) {
    SdpCall c;
    // No row expects -1, so a result of 0 proves that the reading wrote the field and did not just
    // leave it alone.
    c.s->AudioInactive = -1;
    // The parsed description is a temporary that lives only until this statement ends, so the
    // session must copy what it needs from it.
    c.builder.DecodeTalkingSdpToSession(SdpCall::Peer(r.audio).get(), c.s.get());
    EXPECT_EQ(r.hold, c.s->AudioInactive.load()) << r.audio;
  }
}

TEST(SdpTalkingRead, CallSecondTalk) {
  SdpCall c;
  // Every reading goes into the same session, because the test is about what one description
  // leaves behind for the next.
  auto read = [&](const std::string& body) {
    c.builder.DecodeTalkingSdpToSession(SdpCall::Peer(body).get(), c.s.get());
  };
  read("m=audio 5000 RTP/AVP 0\na=CallSecondTalk:Audio2Video\n");
  EXPECT_EQ(SecondTalk::kAudio2Video, c.s->m_secondTalk);
  read("m=video 5002 RTP/AVP 96\na=sendrecv\n");
  EXPECT_EQ(SecondTalk::kAudio2Video, c.s->m_secondTalk) << "no audio section: kept";
  read("m=audio 5000 RTP/AVP 0\na=sendrecv\n");
  EXPECT_EQ(SecondTalk::kNone, c.s->m_secondTalk) << "an audio section without it empties it";

  // The five kinds, without regard to case; any other text names none of them.
  const std::pair<const char*, SecondTalk> kinds[] = {
      {"Hold", SecondTalk::kHold},           {"hold", SecondTalk::kHold},
      {"UnHold", SecondTalk::kUnhold},       {"UNHOLD", SecondTalk::kUnhold},
      {"Video2Audio", SecondTalk::kVideo2Audio}, {"audio2video", SecondTalk::kAudio2Video},
      {"P2P", SecondTalk::kP2P},             {"p2p", SecondTalk::kP2P},
      {"Holding", SecondTalk::kOther},       {"Hold ", SecondTalk::kOther},
  };
  // Unknown text gives kOther, not kNone, which is kept for an audio section without the
  // attribute. The comparison ignores case but not blanks, so "Hold " with a trailing blank
  // matches no kind.
  for (const auto& [text, kind] : kinds) {
    read(std::string("m=audio 5000 RTP/AVP 0\na=CallSecondTalk:") + text + "\n");
    EXPECT_EQ(kind, c.s->m_secondTalk) << text;
  }
}

// The field works as a pair of bits, 1 for candidates in audio and 2 for those in video, and adds
// up over several descriptions: 1 followed by video gives 3. The start value -1 has to be
// replaced, since a bitwise or with -1 would stay -1. A description without candidates clears
// nothing, so 3 stays 3.
TEST(SdpTalkingRead, P2PIndicator) {
  struct Row {
    int before;
    const char* body;
    int after;
  };
  const char* audioCand = "m=audio 5000 RTP/AVP 0\na=candidate:2 1 UDP 2 1.2.3.4 4000 typ srflx\n";
  const char* videoCand = "m=video 5002 RTP/AVP 96\na=remote-candidates:1 1.2.3.4 4000 2 1.2.3.4 4001\n";
  // The rows keep a pointer into this string, so it must outlive them and stay unchanged.
  const std::string both = std::string(audioCand) + videoCand;
  const Row rows[] = {{-1, audioCand, 1},    {-1, videoCand, 2},
                      {1, videoCand, 3},     {-1, both.c_str(), 3},
                      {3, "m=audio 5000 RTP/AVP 0\na=sendrecv\nm=video 5002 RTP/AVP 96\na=sendrecv\n", 3},
                      {0, "m=audio 5000 RTP/AVP 0\na=sendrecv\n", 0}};
  for (const Row& r : rows) {
    SdpCall c;
    c.s->m_P2PReinvite = r.before;
    c.builder.DecodeTalkingSdpToSession(SdpCall::Peer(r.body).get(), c.s.get());
    EXPECT_EQ(r.after, c.s->m_P2PReinvite.load()) << r.before << " " << r.body;
  }
}

// Video counts as active only with a port other than 0 and a direction other than inactive; a
// missing section counts as inactive too. Both media type fields get the same value, whichever end
// made the first offer.
TEST(SdpTalkingRead, VideoActivity) {
  struct Row {
    const char* body;
    int active;
  };
  const Row rows[] = {
      {"m=audio 5000 RTP/AVP 0\na=sendrecv\nm=video 5002 RTP/AVP 96\na=sendrecv\n", 1},
      {"m=audio 5000 RTP/AVP 0\na=sendrecv\nm=video 0 RTP/AVP 96\na=sendrecv\n", 0},
      {"m=audio 5000 RTP/AVP 0\na=sendrecv\nm=video 5002 RTP/AVP 96\na=inactive\n", 0},
      {"m=audio 5000 RTP/AVP 0\na=sendrecv\n", 0},
  };
  for (bool offerer : {true, false}) {
    for (const Row& r : rows) {
      SdpCall c;
      c.s->m_bCaller = offerer;
      c.builder.DecodeTalkingSdpToSession(SdpCall::Peer(r.body).get(), c.s.get());
      EXPECT_EQ(r.active, c.s->m_ResponseMediaType) << r.body;
      EXPECT_EQ(r.active, c.s->m_RequestMediaType) << r.body;
    }
  }
}

// The second video section has neither a content line nor a c= line, so only its position marks it
// as the slides.
const char* kDual =
    "m=audio 5000 RTP/AVP 0\na=sendrecv\n"
    "m=video 5002 RTP/AVP 96\nc=IN IP4 10.0.0.7\na=rtpmap:96 H264/90000\na=content:main\n"
    "m=video 5004 RTP/AVP 104 105\na=rtpmap:104 H264/90000\na=rtpmap:105 VP8/90000\na=rtcp-fb:104 nack\n";

TEST(SdpTalkingRead, DualStreamSections) {
  {
    SdpCall c;  // the offering end takes the slides' H.264
    c.s->m_bCaller = true;
    c.builder.DecodeTalkingSdpToSession(SdpCall::Peer(kDual).get(), c.s.get());
    // The slides offer 104 for H264 and 105 for VP8, and the offering end settles on the H264
    // number.
    EXPECT_EQ(104, c.s->m_share.peerPayload);
    EXPECT_TRUE(c.s->IsVideoCall());
    EXPECT_EQ(5004, c.s->m_share.remotePort);
    EXPECT_EQ("10.0.0.7", c.s->m_share.remoteIp);
  }
  {
    SdpCall c;  // the answering end collects the slides' codecs, again on each reading
    c.s->m_bCaller = false;
    c.builder.DecodeTalkingSdpToSession(SdpCall::Peer(kDual).get(), c.s.get());
    c.builder.DecodeTalkingSdpToSession(SdpCall::Peer(kDual).get(), c.s.get());
    // The list is not emptied between readings: two codecs read twice make four entries, with 104
    // at 0 and 2 and VP8 at 1 and 3.
    ASSERT_EQ(4u, c.s->m_RemoteCodeclist.size());
    EXPECT_EQ(104, c.s->m_RemoteCodeclist[0].payloadType);
    EXPECT_TRUE(c.s->m_RemoteCodeclist[0].nack);
    // The text has no fmtp line for 104, so this 1 is supplied by the reader.
    EXPECT_EQ(1, c.s->m_RemoteCodeclist[0].packetizationMode) << "the second video section";
    EXPECT_EQ("VP8", c.s->m_RemoteCodeclist[3].name);
    // The answering end only collects the codecs here; its choice of a slides payload is still
    // open after reading.
    EXPECT_EQ(-1, c.s->m_share.peerPayload);
  }
}

// ---- INFO bodies ----

CallMsg Info(const std::string& body, const char* cause = "1", uint32_t id = CallMsg_ProtoBuf_Info) {
  // The defaults describe an INFO whose body gets read; a row overrides the cause or the id to be
  // turned away before that.
  CallMsg m(id);
  m.m_Cause = cause;
  m.m_VoqCustomData = body;
  return m;
}

// The result tells what was found: 1 for a picture update, 2 for hold, 3 for unhold, and 0 for a
// body that asks for nothing known or is not read. Negative results are errors: -1 without a
// session, -2 for another kind of message, -3 for a body that cannot be parsed.
TEST(SdpInfo, Bodies) {
  struct Row {
    const char* what;
    CallMsg msg;
    int result;
  };
  // The blanks between the elements and the XML declaration are part of the case: the reader has
  // to pass over both to reach the update.
  const std::string pfu =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?><media_control>  <vc_primitive>    <to_encoder>      "
      "<picture_fast_update></picture_fast_update>    </to_encoder>  </vc_primitive></media_control>";
  const Row rows[] = {
      {"picture fast update", Info(pfu), 1},
      {"names in any case", Info("<MEDIA_CONTROL><VC_Primitive><to_encoder><Picture_Fast_Update/></to_encoder>"
                                 "</VC_Primitive></MEDIA_CONTROL>"),
       1},
      {"media control without the update", Info("<media_control><vc_primitive><to_encoder/></vc_primitive>"
                                                "</media_control>"),
       0},
      {"hold", Info("<hold_info><status>Hold</status></hold_info>"), 2},
      {"HOLD", Info("<hold_info><status>HOLD</status></hold_info>"), 2},
      {"unhold", Info("<hold_info><status>unhold</status></hold_info>"), 3},
      {"first status wins", Info("<hold_info><status>Unhold</status><status>Hold</status></hold_info>"), 3},
      {"empty status", Info("<hold_info><status/><status>Hold</status></hold_info>"), 2},
      {"other status", Info("<hold_info><status>Holding</status></hold_info>"), 0},
      {"other root", Info("<other/>"), 0},
      {"no root element", Info("<?xml version=\"1.0\"?><!-- nothing -->"), 0},
      {"not XML", Info("picture_fast_update"), -3},
      {"unclosed", Info("<media_control><vc_primitive>"), -3},
      {"empty", Info(""), -3},
      {"too deep", Info(std::string(2000, '<')), -3},
      {"cause other than 1: the body is not read", Info("not xml", "0"), 0},
      {"not an INFO", Info(pfu, "1", CallMsg_ProtoBuf_Invite), -2},
  };
  // All rows share one session, so no result may depend on the body handled before.
  SdpCall c;
  for (const Row& r : rows) EXPECT_EQ(r.result, c.builder.ProcessInfoToSession(r.msg, c.s.get())) << r.what;
  EXPECT_EQ(-1, c.builder.ProcessInfoToSession(Info(pfu), nullptr));
  std::string nested;
  // A parser that recursed without limit would need a stack frame for each of these 5000 levels.
  // It has to give up with -3 instead of exhausting the stack.
  for (int i = 0; i < 5000; ++i) nested += "<a>";
  EXPECT_EQ(-3, c.builder.ProcessInfoToSession(Info(nested), c.s.get())) << "nesting beyond the parser's bound";
}

}  // namespace
}  // namespace sdptest
