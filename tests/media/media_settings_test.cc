// The call machine's media settings: every default, and each setter's checks and results.
#include "media/media_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "foundation/error_codes.h"
#include "support/trace_capture.h"

namespace qx {
namespace {

// The expected values are written out as literals, so a changed default fails here. The STUN host
// only has to be non-empty, since its text is compared with kDefaultStunServer in the threading
// test.
TEST(MediaSettings, StartsFromTheDefaults) {
  MediaSettings s;
  EXPECT_EQ(s.videoBitrates(), 0);
  EXPECT_FALSE(s.dtxEnabled());
  EXPECT_EQ(s.codecPolicy(), 0);
  EXPECT_EQ(s.audioRed(), 2);
  EXPECT_EQ(s.audioRtcpNack(), 1);
  EXPECT_EQ(s.videoRtcpNack(), 1);
  EXPECT_TRUE(s.natP2P());
  EXPECT_FALSE(s.stunServer().empty());
  EXPECT_EQ(s.stunPort(), 3478);
  EXPECT_EQ(s.transportProtocol(), "RTP/AVP");
  EXPECT_EQ(s.srtpCryptoType(), 0);
  EXPECT_EQ(s.mediaPacketTimeout(), 20);
  EXPECT_EQ(s.requestKeyFrameMode(), 0);
  EXPECT_TRUE(s.protoRouter());
  EXPECT_EQ(s.levelIdc(), 31);
  EXPECT_EQ(s.profileIndication(), 66);
  EXPECT_EQ(s.profileCompatibility(), 192);
  EXPECT_EQ(s.audioPacsizeScale(), 1.0f);
  EXPECT_FALSE(s.processAudioData());
  EXPECT_FALSE(s.processVideoData());
  EXPECT_FALSE(s.captureAudioData());
  EXPECT_FALSE(s.captureVideoData());
  EXPECT_EQ(s.userDataForInvite(), "");
  EXPECT_EQ(s.userDataFor200OK(), "");
}

// One codec switch. A row with settable false still gets 0 from setCodecEnabled, but its switch
// keeps byDefault. The type also serves as the index into codecEnabled in the new-call test, so it
// must stay a valid index there.
struct CodecCase {
  int type;
  const char* name;
  bool byDefault;
  bool settable;
};

// Types 0 to 11 without a gap. The two flags are separate facts: OPUS48K starts off yet can be
// turned on, while iLBC starts off and stays off. No row is both on by default and locked.
const CodecCase kCodecTable[] = {
    {0, "iLBC", false, false},    {1, "G729", true, true},     {2, "PCMU", true, true},
    {3, "PCMA", false, false},    {4, "H264", true, true},     {5, "SILK8K", false, false},
    {6, "AMR", false, false},     {7, "VP8", true, true},      {8, "SILK16K", false, false},
    {9, "OPUS48K", false, true},  {10, "OPUS16K", true, true}, {11, "OPUS8K", true, true},
};

TEST(MediaSettings, OnlySettableCodecsChangeAndEveryCallAnswersZero) {
  qxtest::TraceCapture trace;
  for (const CodecCase& c : kCodecTable) {
    SCOPED_TRACE(c.name);
    // A new object for each row keeps one codec's change from hiding another's result.
    MediaSettings s;
    EXPECT_EQ(s.getCodecEnabled(c.type), c.byDefault);
    // Dropping the earlier lines means a match below can come only from this row's call.
    trace.Clear();
    // Asking for the opposite of the default makes a stored change visible; asking for the default
    // would look the same as an ignored call.
    EXPECT_EQ(s.setCodecEnabled(c.type, !c.byDefault), 0);
    EXPECT_EQ(s.getCodecEnabled(c.type), c.settable ? !c.byDefault : c.byDefault);
    // The trace carries the requested state, not the resulting one, and names a locked codec
    // "none". For type 0 the text is " type=0,mime=none enabled=yes" although the switch stays
    // off; for type 1 it is " type=1,mime=G729 enabled=no".
    const std::string line = " type=" + std::to_string(c.type) + ",mime=" + (c.settable ? c.name : "none") +
                             " enabled=" + (c.byDefault ? "no" : "yes");
    EXPECT_TRUE(trace.Has(line)) << line;
  }
  MediaSettings s;
  // 12 is the first number past the table and -1 the last one before it. Such types are answered
  // with 0 like the others, and they read back as disabled.
  for (int type : {12, -1, 1000}) {
    EXPECT_EQ(s.setCodecEnabled(type, true), 0);
    EXPECT_FALSE(s.getCodecEnabled(type));
  }
  EXPECT_TRUE(trace.Has(" type=12,mime=none enabled=yes"));
}

TEST(MediaSettings, CodecPolicyAcceptsZeroToTwoOnly) {
  MediaSettings s;
  for (int p : {0, 1, 2}) {
    EXPECT_EQ(s.setCodecEnabledPolicy(p), 0);
    EXPECT_EQ(s.codecPolicy(), p);
  }
  // The loop ended on policy 2, so the final check shows that neither refused value replaced it.
  EXPECT_EQ(s.setCodecEnabledPolicy(3), err::kCallBadArgument);
  EXPECT_EQ(s.setCodecEnabledPolicy(-1), 171500);
  EXPECT_EQ(s.codecPolicy(), 2);
}

TEST(MediaSettings, NackRedAndNatRoundTrip) {
  MediaSettings s;
  // The value 7 comes back as 7, so the setter keeps the integer as given; it becomes a flag only
  // in switchesForNewCall. Audio is the first argument in both setter and getter.
  EXPECT_EQ(s.setCodecNack(0, 7), 0);
  int audio = -1, video = -1;
  EXPECT_EQ(s.getCodecNack(&audio, &video), 0);
  EXPECT_EQ(audio, 0);
  EXPECT_EQ(video, 7);
  EXPECT_EQ(s.setCodecRed(-5), 0);
  int red = 0;
  EXPECT_EQ(s.getCodecRed(&red), 0);
  EXPECT_EQ(red, -5);
  EXPECT_EQ(s.setNatTraversal(false), 0);
  // Starts as the opposite of the expected answer, so a getter that wrote nothing would fail the
  // check.
  bool nat = true;
  EXPECT_EQ(s.getNatTraversal(&nat), 0);
  EXPECT_FALSE(nat);
  // Null outputs are skipped, not written through.
  EXPECT_EQ(s.getCodecNack(nullptr, nullptr), 0);
  EXPECT_EQ(s.getCodecRed(nullptr), 0);
  EXPECT_EQ(s.getNatTraversal(nullptr), 0);
}

// Transport 1 selects "RTP/SAVP" and keeps a suite from 1 to 4, with 2 replacing the other values
// tried. Transport 0 selects "RTP/AVP" and leaves the suite alone, so {0, 4} still reads 3.
// Transports 5 and -1 change neither field.
TEST(MediaSettings, SrtpPicksTheTransportAndASupportedSuite) {
  struct Case {
    int transport, crypto;
    const char* profile;
    int suite;
  };
  // Each case starts from suite 3 on "RTP/SAVP".
  const Case cases[] = {
      {1, 1, "RTP/SAVP", 1}, {1, 2, "RTP/SAVP", 2}, {1, 3, "RTP/SAVP", 3}, {1, 4, "RTP/SAVP", 4},
      {1, 0, "RTP/SAVP", 2}, {1, 7, "RTP/SAVP", 2}, {1, -1, "RTP/SAVP", 2}, {0, 1, "RTP/AVP", 3},
      {0, 4, "RTP/AVP", 3},  {5, 1, "RTP/SAVP", 3}, {-1, 4, "RTP/SAVP", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.transport) + "," + std::to_string(c.crypto));
    MediaSettings s;
    // Suite 3 is neither the default 0 nor the fallback 2, so a suite left alone can be told from
    // one that was reset or replaced.
    s.setSRTP(1, 3);
    s.setSRTP(c.transport, c.crypto);
    EXPECT_EQ(s.transportProtocol(), c.profile);
    EXPECT_EQ(s.srtpCryptoType(), c.suite);
  }
  // In the table, transport 5 shows "RTP/SAVP" only because the object was already there. On a new
  // object the same call leaves "RTP/AVP" and suite 0.
  MediaSettings fresh;
  fresh.setSRTP(5, 1);
  EXPECT_EQ(fresh.transportProtocol(), "RTP/AVP");
  EXPECT_EQ(fresh.srtpCryptoType(), 0);
}

TEST(MediaSettings, StunServerNeedsAHost) {
  MediaSettings s;
  const std::string before = s.stunServer();
  // A refused host must not let the port through either: 1 is passed here, and 3478 is still read
  // below.
  EXPECT_EQ(s.setStunServer(nullptr, 1), err::kCallBadArgument);
  EXPECT_EQ(s.setStunServer("", 1), err::kCallBadArgument);
  EXPECT_EQ(s.stunServer(), before);
  EXPECT_EQ(s.stunPort(), 3478);
  // Only the host is checked. A negative port is stored as it stands.
  EXPECT_EQ(s.setStunServer("stun.example.org", -9), 0);
  EXPECT_EQ(s.stunServer(), "stun.example.org");
  EXPECT_EQ(s.stunPort(), -9);
}

// A usable level wins over the picture size: {1, 1, 1, 40} gives 40. Levels 0, 9 and 53 are not
// usable, so the level comes from width * height * fps, where a product equal to a bound still
// belongs to the lower level.
TEST(MediaSettings, LevelIdcIsTakenOrDerived) {
  struct Case {
    int width, height;
    float fps;
    int level, expected;
  };
  // At 176x144 and 15 fps the product is exactly 380160 and gives 10; 15.0001 fps pushes it just
  // over and gives 11. Negative and NaN products end at the lowest level, 10, and a huge one at
  // the highest, 52.
  const Case cases[] = {
      {1280, 720, 30, 0, 31},     // 27648000 lies on the bound
      {1920, 1080, 30, 0, 41},    // 62208000 does not exceed 62914560
      {0, 0, 30, 53, 10},         // no usable level and a zero product
      {1920, 1080, 30, 10, 10},   {1920, 1080, 30, 52, 52}, {1, 1, 1, 40, 40},
      {1920, 1080, 30, 9, 41},    {176, 144, 15, 0, 10},    // 380160, the first bound
      {176, 144, 15.0001f, 0, 11}, {352, 288, 30, 0, 20},   {720, 576, 25, 0, 30},
      {1280, 720, 60, 0, 32},     {1920, 1080, 60, 0, 42},  {4096, 2304, 25, 0, 51},
      {4096, 2304, 30, 0, 52},    {-640, 480, 30, 0, 10},   {1280, 720, 1e30f, 0, 52},
      {1280, 720, NAN, 0, 10},    {65536, 65536, 30, 0, 10},  // the 32-bit product wraps to 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.fps) + " level " +
                 std::to_string(c.level));
    MediaSettings s;
    EXPECT_EQ(s.setLevelIdc(c.width, c.height, c.fps, c.level), 0);
    EXPECT_EQ(s.levelIdc(), c.expected);
  }
}

// The two values are checked separately, so a call can change one and ignore the other, and it
// answers 0 in both cases. With (100, -1) the indication moves to 100 while the compatibility
// stays 192.
TEST(MediaSettings, ProfileIndicationAndCompatibilityChangeApart) {
  MediaSettings s;
  EXPECT_EQ(s.setSDPProfile(65, 300), 0);
  EXPECT_EQ(s.profileIndication(), 66);
  EXPECT_EQ(s.profileCompatibility(), 192);
  EXPECT_EQ(s.setSDPProfile(100, -1), 0);
  EXPECT_EQ(s.profileIndication(), 100);
  EXPECT_EQ(s.profileCompatibility(), 192);
  // These are the indications that get stored. All are below 256, so the modulo leaves them
  // unchanged and they also pass as compatibility values.
  for (int indication : {66, 77, 100, 110, 122, 244}) {
    s.setSDPProfile(indication, indication % 256);
    EXPECT_EQ(s.profileIndication(), indication);
    EXPECT_EQ(s.profileCompatibility(), indication % 256);
  }
  // 244 is left over from the loop's last round. Indications 0 and 101 are ignored, while 0 and
  // 255, the two ends of the compatibility range, are stored.
  s.setSDPProfile(0, 0);
  EXPECT_EQ(s.profileIndication(), 244);
  EXPECT_EQ(s.profileCompatibility(), 0);
  s.setSDPProfile(101, 255);
  EXPECT_EQ(s.profileIndication(), 244);
  EXPECT_EQ(s.profileCompatibility(), 255);
}

TEST(MediaSettings, PlainSettersStoreAnyValue) {
  MediaSettings s;
  s.setDtxEnabled(true);
  s.setVideoBitRates(-3);
  s.setMediaPacketTimeout(0);
  // -0.5 has an exact float representation, so the plain equality check below is sound.
  s.setAudioCodecPacsizeScale(-0.5f);
  EXPECT_EQ(s.setRequestKeyFrameMode(4), 0);
  EXPECT_EQ(s.setProtoRouter(false), 0);
  // The two flags differ here, and they differ the other way round in the next call, so swapped
  // audio and video arguments would show.
  EXPECT_EQ(s.setProcessDataEnabled(true, false), 0);
  EXPECT_EQ(s.setCaptureDataCallbackEnabled(false, true), 0);
  EXPECT_TRUE(s.dtxEnabled());
  EXPECT_EQ(s.videoBitrates(), -3);
  EXPECT_EQ(s.mediaPacketTimeout(), 0);
  EXPECT_EQ(s.audioPacsizeScale(), -0.5f);
  EXPECT_EQ(s.requestKeyFrameMode(), 4);
  EXPECT_FALSE(s.protoRouter());
  EXPECT_TRUE(s.processAudioData());
  EXPECT_FALSE(s.processVideoData());
  EXPECT_FALSE(s.captureAudioData());
  EXPECT_TRUE(s.captureVideoData());
}

// Type 2 sets the invitation text. Types 0, 1 and 3 are accepted without touching it, and types
// outside 0 to 3 get their own error code.
TEST(MediaSettings, UserDataKeepsOnlyTheInvitationText) {
  MediaSettings s;
  EXPECT_EQ(s.setUserData(2, "tel=1;nickname=a;"), 0);
  EXPECT_EQ(s.userDataForInvite(), "tel=1;nickname=a;");
  for (int type : {0, 1, 3}) {
    EXPECT_EQ(s.setUserData(type, "other"), 0);
    EXPECT_EQ(s.userDataForInvite(), "tel=1;nickname=a;");
  }
  EXPECT_EQ(s.setUserData(4, "x"), err::kCallUserDataType);
  EXPECT_EQ(s.setUserData(-1, "x"), 171503);
  EXPECT_EQ(s.setUserData(2, nullptr), err::kCallBadArgument);
  // Both arguments are bad here. The answer is the null-text code 171500 and not the type code
  // 171503, so the text is checked before the type.
  EXPECT_EQ(s.setUserData(9, nullptr), 171500);
  // An empty text is valid, unlike null, and is the way to clear the invitation text.
  EXPECT_EQ(s.setUserData(2, ""), 0);
  EXPECT_EQ(s.userDataForInvite(), "");
  EXPECT_EQ(s.userDataFor200OK(), "");
}

TEST(MediaSettings, ANewCallCopiesTheSwitchesAsFlags) {
  MediaSettings s;
  CallMediaSwitches c = s.switchesForNewCall();
  for (const CodecCase& codec : kCodecTable) EXPECT_EQ(c.codecEnabled[codec.type], codec.byDefault) << codec.name;
  EXPECT_TRUE(c.audioRed);  // 2: conference calls only, still a set flag
  EXPECT_TRUE(c.audioRtcpNack);
  EXPECT_TRUE(c.videoRtcpNack);
  EXPECT_TRUE(c.protoRouter);
  EXPECT_FALSE(c.requestKeyFrame);
  // Each setter moves a switch away from its first reading, apart from the video NACK value, which
  // becomes 5 and must still read as true. The key frame mode -2 shows that any non-zero value,
  // even a negative one, counts as set.
  s.setCodecEnabled(kCodecG729, false);
  s.setCodecRed(0);
  s.setCodecNack(0, 5);
  s.setProtoRouter(false);
  s.setRequestKeyFrameMode(-2);
  // The copy has to be fetched again, because the checks are about what a call started after the
  // changes would get.
  c = s.switchesForNewCall();
  EXPECT_FALSE(c.codecEnabled[kCodecG729]);
  EXPECT_FALSE(c.audioRed);
  EXPECT_FALSE(c.audioRtcpNack);
  EXPECT_TRUE(c.videoRtcpNack);
  EXPECT_FALSE(c.protoRouter);
  EXPECT_TRUE(c.requestKeyFrame);
}

TEST(MediaSettings, AudioConfigOfAnUnknownTypeIsRefused) {
  MediaSettings s;
  bool on = false;
  int mode = 0;
  // 3 and -1 lie outside the known types and give -1, whereas type 1 gives 0. The outputs are not
  // checked, only the return value.
  EXPECT_EQ(s.getAudioConfigEnabled(3, &on, &mode), -1);
  EXPECT_EQ(s.getAudioConfigEnabled(-1, &on, &mode), -1);
  EXPECT_EQ(s.getAudioConfigEnabled(1, &on, &mode), 0);
}

// A host thread replaces the texts while the call-event thread reads them for an offer.
TEST(MediaSettings, TextsStayWholeWhileReplaced) {
  MediaSettings s;
  // Both lengths exceed the in-place buffer of the common std::string implementations, so
  // replacing a text involves heap memory. Different letters and lengths make a mixed read match
  // neither string.
  const std::string a(40, 'a'), b(300, 'b');
  // Atomic because the main thread writes it while the reader polls it; a plain bool would be a
  // data race.
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      // The three getters are separate calls, so the texts may come from different rounds of the
      // writer. Each is therefore checked on its own and never against the others.
      std::string server = s.stunServer(), data = s.userDataForInvite(), transport = s.transportProtocol();
      // The default host is a legal answer too, as the reader may run before the first
      // setStunServer. A failed ASSERT returns from the lambda, and join still works.
      ASSERT_TRUE(server == a || server == b || server == MediaSettings::kDefaultStunServer);
      ASSERT_TRUE(data.empty() || data == a || data == b);
      ASSERT_TRUE(transport == "RTP/AVP" || transport == "RTP/SAVP");
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const std::string& t = (i % 2) ? a : b;
    s.setStunServer(t.c_str(), i);
    s.setUserData(2, t.c_str());
    s.setSRTP(i % 2, 2);
  }
  // Must come before join, or the reader would keep looping and join would not return.
  stop = true;
  reader.join();
}

}  // namespace
}  // namespace qx
