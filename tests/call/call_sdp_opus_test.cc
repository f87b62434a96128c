// Opus in the call's descriptions. Its RTP clock is 48 kHz whatever rate the entry stands for,
// so this end writes RFC 7587's opus/48000/2, the 8 and 16 kHz entries (121, 122) telling their
// rate in maxplaybackrate; it reads that form and the opus/<rate> form its older peers write,
// and answers and re-offers a peer in the form that peer wrote.
#include <string>
#include <vector>

#include "sdp_fixture.h"

namespace sdptest {
namespace {

using Strings = std::vector<std::string>;

struct ReadRow {
  const char* what;
  const char* answer;
  int peer, own;
};

// Our offer holds 124, 122 and 121; the answer's entry names the one it takes.
TEST(SdpOpus, AnswersInEitherFormChooseTheEntryTheyStandFor) {
  const ReadRow rows[] = {
      {"RFC 7587, 16 kHz by maxplaybackrate",
       "m=audio 5000 RTP/AVP 122\na=rtpmap:122 opus/48000/2\na=fmtp:122 maxplaybackrate=16000\n", 122, 122},
      {"RFC 7587, our 8 kHz type kept, no fmtp", "m=audio 5000 RTP/AVP 121\na=rtpmap:121 opus/48000/2\n", 121, 121},
      {"RFC 7587 without its channel count, as the signals carry it",
       "m=audio 5000 RTP/AVP 122\na=rtpmap:122 opus/48000\n", 122, 122},
      {"RFC 7587, a dynamic type at 8 kHz among other parameters",
       "m=audio 5000 RTP/AVP 100\na=rtpmap:100 opus/48000/2\na=fmtp:100 useinbandfec=1; maxplaybackrate=8000\n", 100,
       121},
      {"RFC 7587, a dynamic type at full band", "m=audio 5000 RTP/AVP 109\na=rtpmap:109 opus/48000/2\n", 109, 124},
      {"RFC 7587, a maxplaybackrate between the entries rounds up",
       "m=audio 5000 RTP/AVP 110\na=rtpmap:110 opus/48000/2\na=fmtp:110 maxplaybackrate=12000\n", 110, 122},
      {"the older form at 16 kHz", "m=audio 5000 RTP/AVP 122\na=rtpmap:122 opus/16000\n", 122, 122},
      {"the older form at 8 kHz, upper case", "m=audio 5000 RTP/AVP 100\na=rtpmap:100 OPUS/8000\n", 100, 121},
      {"the older form at 48 kHz", "m=audio 5000 RTP/AVP 124\na=rtpmap:124 opus/48000\n", 124, 124},
  };
  for (const ReadRow& r : rows) {
    SdpCall c;
    c.s->m_HasOpus48k = true;
    c.Read(r.answer, false);
    EXPECT_EQ(r.peer, c.s->m_audio.peerPayload) << r.what;
    EXPECT_EQ(r.own, c.s->m_audio.ownPayload) << r.what;
  }
}

TEST(SdpOpus, TheOfferWritesEveryOpusEntryAt48kHzWithItsRate) {
  SdpCall c;
  c.s->m_HasOpus48k = true;
  SdpSession sdp;
  c.builder.BuilderSdpRequest(&sdp, kSdpFlagAudio, c.s.get());
  const Strings a = Section(sdp, 0);
  for (int pt : {124, 122, 121}) EXPECT_TRUE(Has(a, "a=rtpmap:" + std::to_string(pt) + " opus/48000/2")) << pt;
  EXPECT_TRUE(Has(a, "a=fmtp:122 maxplaybackrate=16000;sprop-maxcapturerate=16000"));
  EXPECT_TRUE(Has(a, "a=fmtp:121 maxplaybackrate=8000;sprop-maxcapturerate=8000"));
  EXPECT_EQ(0, CountAttr(a, "fmtp:124")) << "the full-band entry needs no limit";
  for (const std::string& l : a) EXPECT_EQ(std::string::npos, l.find("opus/16000")) << l;
  for (const std::string& l : a) EXPECT_EQ(std::string::npos, l.find("opus/8000")) << l;
}

struct MirrorRow {
  const char* what;
  const char* offer;
  const char* rtpmap;
  const char* fmtp;  // "" when the answer must have none for the codec
};

TEST(SdpOpus, TheAnswerWritesOpusInTheOffersForm) {
  const MirrorRow rows[] = {
      {"RFC 7587 at 16 kHz",
       "m=audio 5000 RTP/AVP 122 0\na=rtpmap:122 opus/48000/2\na=fmtp:122 maxplaybackrate=16000\n",
       "a=rtpmap:122 opus/48000/2", "a=fmtp:122 maxplaybackrate=16000;sprop-maxcapturerate=16000"},
      {"RFC 7587 on a dynamic type", "m=audio 5000 RTP/AVP 100\na=rtpmap:100 opus/48000/2\na=fmtp:100 maxplaybackrate=8000\n",
       "a=rtpmap:100 opus/48000/2", "a=fmtp:100 maxplaybackrate=8000;sprop-maxcapturerate=8000"},
      {"the older form", "m=audio 5000 RTP/AVP 122 0\na=rtpmap:122 opus/16000\n", "a=rtpmap:122 OPUS/16000", ""},
  };
  for (const MirrorRow& r : rows) {
    SdpCall c;
    c.Read(r.offer, true);
    SdpSession sdp;
    ASSERT_TRUE(c.builder.BuilderSdpResponse(&sdp, kSdpFlagAudio, c.s.get())) << r.what;
    const Strings a = Section(sdp, 0);
    EXPECT_TRUE(Has(a, r.rtpmap)) << r.what << "\n" << ::testing::PrintToString(a);
    if (*r.fmtp) {
      EXPECT_TRUE(Has(a, r.fmtp)) << r.what << "\n" << ::testing::PrintToString(a);
    } else {
      for (const std::string& l : a) EXPECT_EQ(std::string::npos, l.find("maxplaybackrate")) << r.what << ": " << l;
    }
  }
}

// A re-offer writes opus as the call first wrote it: the caller its offer's form, the callee
// the form it answered in, which is the offer's.
TEST(SdpOpus, ReOffersDuringTheTalkKeepTheFormFirstWritten) {
  struct Row {
    const char* what;
    bool caller;
    const char* peer;  // the peer's answer (caller) or offer (callee)
    const char* rtpmap;
  } rows[] = {
      {"caller, RFC answer", true, "m=audio 5000 RTP/AVP 122\na=rtpmap:122 opus/48000/2\n", "a=rtpmap:122 opus/48000/2"},
      {"caller, older answer", true, "m=audio 5000 RTP/AVP 122\na=rtpmap:122 opus/16000\n", "a=rtpmap:122 opus/48000/2"},
      {"callee, RFC offer", false, "m=audio 5000 RTP/AVP 122\na=rtpmap:122 opus/48000/2\na=fmtp:122 maxplaybackrate=16000\n",
       "a=rtpmap:122 opus/48000/2"},
      {"callee, older offer", false, "m=audio 5000 RTP/AVP 122\na=rtpmap:122 opus/16000\n", "a=rtpmap:122 OPUS/16000"},
  };
  for (const Row& r : rows) {
    SdpCall c;
    c.Read(r.peer, !r.caller);
    if (!r.caller) {
      SdpSession answer;
      ASSERT_TRUE(c.builder.BuilderSdpResponse(&answer, kSdpFlagAudio, c.s.get())) << r.what;
    }
    SdpSession sdp;
    c.builder.BuilderTalkingSwitchCallMediaSdpRequest(&sdp, 0, c.s.get());
    const Strings a = Section(sdp, 0);
    EXPECT_TRUE(Has(a, r.rtpmap)) << r.what << "\n" << ::testing::PrintToString(a);
  }
}

}  // namespace
}  // namespace sdptest
