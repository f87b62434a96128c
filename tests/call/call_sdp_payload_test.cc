// Payload types between the offer and the answer: an answer's formats stand for the codecs this
// end offered by rtpmap name, clock rate and channel count (RFC 3264 6.1), a number alone only
// for a static type; what we send goes under the answerer's numbers; and a payload type keeps
// the rtpmap it was first written with over every later description of the call (RFC 3264
// 8.3.2), also where the signals' structured form drops the channel count.
#include <map>
#include <string>
#include <vector>

#include "call/CallEventData.pb.h"
#include "call/call_codes.h"
#include "call/sdp_protobuf.h"
#include "sdp_fixture.h"

namespace sdptest {
namespace {

using Strings = std::vector<std::string>;

// Our offer (policy 1, the default switches: opus 16 and 8 kHz, PCMU, G.729) and the peer's
// answer to it: the codec our end takes (-1: the answer is refused) and the payload types it
// sends with.
TEST(SdpPayloads, AnswersAreMatchedToTheOfferByName) {
  struct Row {
    const char* what;
    const char* answer;
    int own;    // our codec entry, -1 refused
    int sent;   // the payload type our audio goes with
    int dtmf;   // the payload type our digits go with, -1 when the answer names none
    bool pcma;  // PCMA switched on for the offer
  } rows[] = {
      {"opus at the answerer's own type", "111\na=rtpmap:111 opus/48000/2", 122, 111, -1, false},
      {"the same as the signals carry it, no channel count", "111\na=rtpmap:111 opus/48000", 122, 111, -1, false},
      {"opus at 8 kHz by the answer's maxplaybackrate",
       "111\na=rtpmap:111 opus/48000/2\na=fmtp:111 maxplaybackrate=8000;stereo=0", 121, 111, -1, false},
      {"opus under our own 8 kHz type", "121\na=rtpmap:121 opus/48000/2", 121, 121, -1, false},
      {"opus in the older form at 16 kHz", "100\na=rtpmap:100 opus/16000", 122, 100, -1, false},
      {"opus, telephone-event and red: digits under its number",
       "111 116 101\na=rtpmap:111 opus/48000/2\na=rtpmap:116 red/8000\na=rtpmap:101 telephone-event/8000", 122, 111,
       101, false},
      {"PCMU by its static number", "0", 0, 0, -1, false},
      {"PCMU with its rtpmap", "0 101\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000", 0, 0, 101, false},
      {"PCMU at a dynamic type", "98\na=rtpmap:98 PCMU/8000", 0, 98, -1, false},
      {"PCMA by its static number, offered", "8", 8, 8, -1, true},
      {"PCMA, never offered", "8\na=rtpmap:8 PCMA/8000", -1, -1, -1, false},
      {"the answerer's order: G.729 before PCMU", "18 0", 18, 18, -1, false},
      {"the first format we offered wins", "9 0 111\na=rtpmap:111 opus/48000/2", 0, 0, -1, false},
      {"an unknown name", "96\na=rtpmap:96 speex/16000", -1, -1, -1, false},
      {"a dynamic type without an rtpmap is no codec", "97", -1, -1, -1, false},
      {"a dynamic type of ours with another codec's name", "122\na=rtpmap:122 SILK/16000", -1, -1, -1, false},
      {"an offered name at a clock rate never offered", "96\na=rtpmap:96 PCMU/16000", -1, -1, -1, false},
      {"an offered name with a channel count never offered", "96\na=rtpmap:96 PCMU/8000/2", -1, -1, -1, false},
      {"telephone-event alone", "101\na=rtpmap:101 telephone-event/8000", -1, -1, 101, false},
  };
  for (const Row& r : rows) {
    SdpCall c;
    c.s->m_HasPCMA = r.pcma;
    c.Read(std::string("m=audio 5000 RTP/AVP ") + r.answer + "\na=sendrecv\n", false);
    if (r.own < 0) {
      EXPECT_FALSE(c.s->m_bAudioNegotiated) << r.what;
      EXPECT_EQ("no codec of the offer", c.s->m_AnswerFault) << r.what;
      EXPECT_EQ(ERR_CALL_CODEC_MISSING, c.s->m_AnswerFaultReason) << r.what;
    } else {
      EXPECT_TRUE(c.s->m_bAudioNegotiated) << r.what;
      EXPECT_EQ("", c.s->m_AnswerFault) << r.what;
      EXPECT_EQ(r.own, c.s->m_audio.ownPayload) << r.what;
      EXPECT_EQ(r.sent, c.s->m_audio.peerPayload) << r.what;
    }
    EXPECT_EQ(r.dtmf, c.s->m_TelephoneEventPayload) << r.what;
  }
}

// The signals' structured form of a description, read back as the peer reads it.
std::unique_ptr<SdpSession> OverTheWire(const SdpSession& sdp) {
  SessionDesProtocolInner form;
  EXPECT_EQ(0, SdpToProtobuf(&sdp, &form));
  auto out = std::make_unique<SdpSession>();
  EXPECT_EQ(0, ProtobufToSdp(form, out.get()));
  return out;
}

// Each audio payload type of a description: its rtpmap line and its fmtp lines.
std::map<int, Strings> Mappings(SdpSession& sdp) {
  std::map<int, Strings> out;
  for (const std::string& line : Section(sdp, 0)) {
    for (const char* head : {"a=rtpmap:", "a=fmtp:"}) {
      if (line.rfind(head, 0) != 0) continue;
      out[std::stoi(line.substr(std::char_traits<char>::length(head)))].push_back(line);
    }
  }
  return out;
}

// What one end wrote for each payload type, checked against every later description it writes.
struct Written {
  void Check(SdpSession& sdp, const std::string& what) {
    for (const auto& [pt, lines] : Mappings(sdp)) {
      auto [it, fresh] = first.emplace(pt, lines);
      if (!fresh) {
        EXPECT_EQ(it->second, lines) << what << ": payload type " << pt;
      }
    }
  }
  std::map<int, Strings> first;
};

// The peer's re-offer read and answered, as the talking state does.
void AnswerReOffer(SdpCall& end, const SdpSession& offer, int kind, Written* written, const std::string& what) {
  auto wired = OverTheWire(offer);
  end.builder.DecodeTalkingSdpToSession(wired.get(), end.s.get());
  SdpSession answer;
  if (kind == 0) {
    end.builder.BuilderTalkingHoldSdpResponse(&answer, end.s.get());
  } else if (kind == 1) {
    end.builder.BuilderTalkingSwitchCallMediaSdpResponse(&answer, 0, end.s.get());
  } else {
    end.builder.BuilderTalkingP2PSdpResponse(&answer, end.s.get());
  }
  written->Check(answer, what);
}

// Three re-offers each way (hold, a switch to voice, a peer-to-peer re-offer), each crossing
// the wire, and the other end's answers: every end writes each payload type as it first did.
void ThreeReOffersEachWay(SdpCall& caller, SdpCall& callee, Written* callerWrote, Written* calleeWrote) {
  for (int kind = 0; kind < 3; ++kind) {
    for (bool fromCaller : {true, false}) {
      SdpCall& from = fromCaller ? caller : callee;
      SdpCall& to = fromCaller ? callee : caller;
      Written* fromWrote = fromCaller ? callerWrote : calleeWrote;
      Written* toWrote = fromCaller ? calleeWrote : callerWrote;
      const std::string what = std::string(fromCaller ? "caller" : "callee") + "'s re-offer " + std::to_string(kind);
      SdpSession offer;
      if (kind == 0) {
        from.builder.BuilderTalkingHoldSdpRequest(&offer, 2, from.s.get());
      } else if (kind == 1) {
        from.builder.BuilderTalkingSwitchCallMediaSdpRequest(&offer, 0, from.s.get());
      } else {
        from.builder.BuilderTalkingP2PSdpRequest(&offer, from.s.get());
      }
      fromWrote->Check(offer, what);
      AnswerReOffer(to, offer, kind, toWrote, what + ", answered");
    }
  }
}

TEST(SdpPayloads, TwoOfOurEndsAgreeOnOpusOverTheWireAndKeepEveryMapping) {
  SdpCall caller, callee;
  Written callerWrote, calleeWrote;
  caller.s->m_bCaller = true;
  SdpSession offer;
  caller.builder.BuilderSdpRequest(&offer, kSdpFlagAudio, caller.s.get());
  callerWrote.Check(offer, "offer");
  ASSERT_EQ((Strings{"a=rtpmap:122 opus/48000/2", "a=fmtp:122 maxplaybackrate=16000;sprop-maxcapturerate=16000"}),
            Mappings(offer)[122]);

  callee.s->m_bCaller = false;
  callee.builder.DecodeSdpToSession(OverTheWire(offer).get(), callee.s.get());
  SdpSession answer;
  ASSERT_TRUE(callee.builder.BuilderSdpResponse(&answer, kSdpFlagAudio, callee.s.get()));
  calleeWrote.Check(answer, "answer");
  caller.builder.DecodeSdpToSession(OverTheWire(answer).get(), caller.s.get());
  EXPECT_EQ(122, callee.s->m_audio.ownPayload) << "opus at 16 kHz, the first of the offer both ends take";
  EXPECT_EQ(122, callee.s->m_audio.peerPayload);
  EXPECT_EQ(122, caller.s->m_audio.ownPayload);
  EXPECT_EQ(122, caller.s->m_audio.peerPayload);
  EXPECT_EQ("", caller.s->m_AnswerFault);

  ThreeReOffersEachWay(caller, callee, &callerWrote, &calleeWrote);
  EXPECT_EQ((Strings{"a=rtpmap:122 opus/48000/2", "a=fmtp:122 maxplaybackrate=16000;sprop-maxcapturerate=16000"}),
            callerWrote.first[122]);
}

// Against a peer of other conventions: our offer answered with opus at 111, and its offer of
// opus at 111 answered by us. Each end keeps its own mappings; our end never rewrites 122.
TEST(SdpPayloads, ReOffersKeepTheMappingsOfACallWithAnotherStack) {
  {
    SdpCall us, them;
    Written ours, theirs;
    us.Read("m=audio 5000 RTP/AVP 111 101\na=rtpmap:111 opus/48000/2\na=rtpmap:101 telephone-event/8000\n", false);
    SdpSession first;
    us.builder.BuilderTalkingHoldSdpRequest(&first, 0, us.s.get());
    ours.Check(first, "first re-offer");
    for (int i = 0; i < 3; ++i) {
      SdpSession again;
      us.builder.BuilderTalkingHoldSdpRequest(&again, i == 1 ? 2 : 0, us.s.get());
      ours.Check(again, "re-offer " + std::to_string(i));
      auto wired = OverTheWire(again);
      EXPECT_EQ(122, QXCallSdp::FindSdpPayloadByNameRate(*wired, "opus", 16000)) << "still 16 kHz opus at 122";
    }
    EXPECT_EQ((Strings{"a=rtpmap:122 opus/48000/2", "a=fmtp:122 maxplaybackrate=16000;sprop-maxcapturerate=16000"}),
              ours.first[122]);
    EXPECT_EQ(Strings{"a=rtpmap:106 telephone-event/8000"}, ours.first[106]) << "digits come in under our number";
  }
  {
    SdpCall us;
    Written ours;
    us.Read("m=audio 5000 RTP/AVP 111 0 101\na=rtpmap:111 opus/48000/2\na=fmtp:111 minptime=10;useinbandfec=1\n"
            "a=rtpmap:101 telephone-event/8000\n",
            true);
    SdpSession answer;
    ASSERT_TRUE(us.builder.BuilderSdpResponse(&answer, kSdpFlagAudio, us.s.get()));
    ours.Check(answer, "answer");
    EXPECT_EQ((Strings{"a=rtpmap:111 opus/48000/2", "a=fmtp:111 maxplaybackrate=16000;sprop-maxcapturerate=16000"}),
              Mappings(answer)[111])
        << "our 16 kHz opus under the offer's number";
    for (int i = 0; i < 3; ++i) {
      SdpSession again;
      us.builder.BuilderTalkingSwitchCallMediaSdpRequest(&again, 0, us.s.get());
      ours.Check(again, "re-offer " + std::to_string(i));
      EXPECT_EQ("m=audio 9080 RTP/AVP 111 101", MLine(again, 0));
    }
  }
}

}  // namespace
}  // namespace sdptest
