// The model's text form is what the trace log and the call layer see; lines are literal.
#include "media/sdp_session.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/clock.h"

namespace qx {
namespace {

// Works for anything with a write(SdpWriter&) method, so the tests use it on whole media
// descriptions, attribute sets and single rtpmaps. Despite the name, the result holds as many
// lines as the object writes, each with its CRLF.
template <typename T>
std::string lineOf(const T& r) {
  std::string out;
  SdpWriter w(&out);
  r.write(w);
  return out;
}

// Returns -1 when f finishes without throwing, so -1 in a table means that the call succeeded.
// Another exception type is not caught here and would fail the test by escaping.
int thrownCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const SdpExceptions& e) {
    return e.code;
  }
  return -1;
}

// 2023-11-14 22:13:20.123 UTC: 3908988800 seconds since 1900.
constexpr int64_t kPinnedMs = 1700000000123LL;

// The clock has to be pinned before the session is built, because the default origin id, version
// and start time come from it: 1700000000123 ms gives 1700000000 s, and adding the 2208988800 s
// between 1900 and 1970 gives 3908988800.
TEST(SdpSession, WritesNothingUntilItHasContent) {
  ScopedManualClock clock(kPinnedMs);
  SdpSession s;
  // A fresh session already carries one default time, as the t= line below shows, yet it counts as
  // empty until an origin user is set.
  EXPECT_FALSE(s.hasContent());
  EXPECT_EQ(s.toString(), "");
  s.setOriginUser("-");
  EXPECT_EQ(s.toString(), "v=0\r\no=- 3908988800 3908988800 IN IP4 0.0.0.0\r\ns=\r\nt=3908988800 0\r\n");
  // Removing the last time makes the session empty again even though the user is still set. Adding
  // one back is enough to restore it, so content here depends on both.
  s.clearTimes();
  EXPECT_EQ(s.toString(), "");
  s.addTime(SdpTime(0, 0));
  EXPECT_TRUE(s.hasContent());
}

// Id, version and times are all set explicitly because no clock is pinned in this test; a default
// left in place would put the current time into the expected text.
TEST(SdpSession, WritesEveryLineKindInOrder) {
  SdpSession s;
  s.setSessionId(3600000000u);  // above the signed range: written unsigned
  s.setSessionVersion(7);
  s.setOriginAddress("192.0.2.10");
  s.setSessionName("call");
  s.setInformation("info");
  s.setUri("http://example.com/x");
  s.addEmail("a@example.com");
  s.addEmail("b@example.com");
  s.addPhone("+1 555 0100");
  // The constructor takes the value of a c= line without the "c=" prefix.
  s.setConnection(SdpConnection("IN IP4 192.0.2.10"));
  s.setBandwidth(SdpBandwidth(SdpBandwidth::kCT, 256));
  // Drops the default time, which would otherwise be written as an extra t= line ahead of the two
  // added below.
  s.clearTimes();
  // Numeric arguments count seconds from 1970 and are written from 1900, so 0 becomes 2208988800
  // and the later SdpTime(1, 2) becomes 2208988801 2208988802.
  SdpTime t(0, 0);
  SdpRepeatTime r;
  r.setInterval("604800");
  r.setDuration("3600");
  r.addOffset("0");
  // The repeat belongs to this time, so its r= line comes directly after this t= line and before
  // the next one.
  t.addRepeat(r);
  s.addTime(t);
  s.addTime(SdpTime(1, 2));
  // Zone adjustments share a single z= line as consecutive pairs, unlike e-mails, which get a line
  // of their own.
  s.addZoneAdjustment(SdpZoneAdjustment("2882844526", "-1h"));
  s.addZoneAdjustment(SdpZoneAdjustment("2898848070", "0"));
  // A prompt key has no value, and the writer leaves out the colon as well: "k=prompt".
  s.setEncryptionKey(SdpEncryptionKey(SdpEncryptionKey::kPrompt, ""));
  s.mutableAttributes().setSendOnly();
  s.mutableAttributes().addAttribute("tool", "qx");

  // Media type and protocol are left at their defaults, which is where "audio" and "RTP/AVP" in
  // the expected line come from.
  SdpMediaDescription audio;
  audio.setPort(9080);
  // Numbers and texts go into one format list in the order added, giving "0 101" at the end of the
  // m= line.
  audio.addFormatNumber(0);
  audio.addFormat("101");
  audio.setTitle("voice");
  audio.setConnection(SdpConnection("IN IP4 10.0.0.2"));
  audio.setBandwidth(SdpBandwidth(SdpBandwidth::kAS, 64));
  audio.setEncryptionKey(SdpEncryptionKey(SdpEncryptionKey::kClear, "k1"));
  SdpRtpMap pcmu;
  pcmu.setPayloadType(0);
  pcmu.setEncodingName("PCMU");
  pcmu.setClockRate(8000);
  audio.mutableAttributes().addRtpMap(pcmu);
  audio.mutableAttributes().setSendRecv();
  audio.mutableAttributes().addAttribute("ptime", "20");
  s.addMedia(audio);
  SdpMediaDescription video;
  video.setMediaName("video");
  video.setPort(9082);
  // A count above one is written as a suffix on the port, 9082/2. The audio section sets none and
  // its port stands alone.
  video.setPortCount(2);
  video.setProtocolCode(SdpMediaDescription::kRtpSavpf);
  video.addFormat("120");
  s.addMedia(video);

  // Comparing the whole text fixes both the order of line kinds and the nesting: session lines
  // come first, then each m= line followed by its own i, c, b, k and a lines. Within the
  // attributes, rtpmaps precede the direction, which precedes the generic ones.
  EXPECT_EQ(s.toString(),
            "v=0\r\n"
            "o=- 3600000000 7 IN IP4 192.0.2.10\r\n"
            "s=call\r\n"
            "i=info\r\n"
            "u=http://example.com/x\r\n"
            "e=a@example.com\r\n"
            "e=b@example.com\r\n"
            "p=+1 555 0100\r\n"
            "c=IN IP4 192.0.2.10\r\n"
            "b=CT:256\r\n"
            "t=2208988800 2208988800\r\n"
            "r=604800 3600 0\r\n"
            "t=2208988801 2208988802\r\n"
            "z=2882844526 -1h 2898848070 0\r\n"
            "k=prompt\r\n"
            "a=sendonly\r\n"
            "a=tool:qx\r\n"
            "m=audio 9080 RTP/AVP 0 101\r\n"
            "i=voice\r\n"
            "c=IN IP4 10.0.0.2\r\n"
            "b=AS:64\r\n"
            "k=clear:k1\r\n"
            "a=rtpmap:0 PCMU/8000\r\n"
            "a=sendrecv\r\n"
            "a=ptime:20\r\n"
            "m=video 9082/2 RTP/SAVPF 120\r\n");
}

// Each row changes a default description, which is audio, port -1, RTP/AVP and no formats.
// Protocol code 0 has an empty text but keeps its separator, hence the two blanks in "-1  0". Port
// counts of 0 and -3 add no suffix, and an unknown media type number is written as "unknown".
TEST(SdpMediaDescription, MediaLineForms) {
  struct Case {
    std::function<void(SdpMediaDescription&)> set;
    const char* line;
  } cases[] = {
      {[](SdpMediaDescription&) {}, "m=audio -1 RTP/AVP\r\n"},
      {[](SdpMediaDescription& m) { m.setProtocolCode(0); m.addFormat("0"); }, "m=audio -1  0\r\n"},
      {[](SdpMediaDescription& m) { m.setMediaType(2); }, "m=video -1 RTP/AVP\r\n"},
      {[](SdpMediaDescription& m) { m.setMediaType(9); }, "m=unknown -1 RTP/AVP\r\n"},
      {[](SdpMediaDescription& m) { m.setProtocolCode(4); m.setPortCount(0); m.setPort(5000); }, "m=audio 5000 UDP\r\n"},
      {[](SdpMediaDescription& m) { m.setProtocolCode(5); m.setPortCount(-3); }, "m=audio -1 UDP/TLS/RTP/SAVPF\r\n"},
      {[](SdpMediaDescription& m) { m.setMediaName("application"); m.setProtocol("RTP/SAVP"); }, "m=application -1 RTP/SAVP\r\n"},
  };
  for (const Case& c : cases) {
    SdpMediaDescription m;
    c.set(m);
    EXPECT_EQ(lineOf(m), c.line);
  }
  SdpMediaDescription m;
  // The numeric and textual setters are not symmetrical: setMediaType(2) makes the line say video
  // while mediaCode() stays at the default 1, whereas setMediaName updates both.
  m.setMediaType(2);
  EXPECT_EQ(m.mediaCode(), 1);  // only the name changes
  m.setMediaName("video");
  EXPECT_EQ(m.mediaCode(), 2);
  // A name with no code of its own gives 0, not the previous code.
  m.setMediaName("text");
  EXPECT_EQ(m.mediaCode(), 0);
}

// Text matching is exact and case-sensitive, so "rtp/avp" yields 0 like the empty text. The words
// "audio" and "video" are accepted as protocol texts too and yield 1, the code of RTP/AVP.
TEST(SdpMediaDescription, ProtocolFromTextAndPortCheck) {
  struct TextCase {
    const char* text;
    int code;
  } texts[] = {{"RTP/AVP", 1}, {"audio", 1}, {"video", 1}, {"RTP/SAVP", 2}, {"RTP/SAVPF", 3},
               {"UDP", 4}, {"UDP/TLS/RTP/SAVPF", 5}, {"rtp/avp", 0}, {"", 0}};
  for (const TextCase& c : texts) {
    SdpMediaDescription m;
    m.setProtocol(c.text);
    EXPECT_EQ(m.protocolCode(), c.code) << c.text;
  }
  // Code 1 needs an even port of at least 1024: 1024 and 65534 pass, while 1025 is odd and 1023
  // too low. Code 4 takes odd ports as well, up to 65535. Asking for 2 or 0 leaves 0 even with the
  // good port 2000.
  struct PortCase {
    int port, asked, result;
  } ports[] = {
      {1024, 1, 1}, {1023, 1, 0}, {1025, 1, 0}, {65534, 1, 1}, {65536, 1, 0},
      {1025, 4, 4}, {1023, 4, 0}, {65535, 4, 4}, {2000, 2, 0}, {2000, 0, 0},
  };
  for (const PortCase& c : ports) {
    SdpMediaDescription m;
    // A new description starts as RTP/AVP, which is code 1. Starting from 0 makes an accepted
    // request for 1 distinguishable from an untouched default.
    m.setProtocolCode(0);
    m.setPort(c.port);
    m.setProtocolIfPortValid(c.asked);
    EXPECT_EQ(m.protocolCode(), c.result) << c.port << " " << c.asked;
  }
}

TEST(SdpMediaDescription, AddFormatKeepsLeadingNumbers) {
  SdpMediaDescription m;
  // With no formats, the OrNull getters return a null pointer instead of an empty list, and
  // callers must test for it.
  EXPECT_EQ(m.formatTextsOrNull(), nullptr);
  EXPECT_EQ(m.numericFormatsOrNull(), nullptr);
  // Seven texts give six numbers, because "telephone" has no leading digits and is skipped in the
  // numeric list. The two lists therefore do not share indexes: "101" is third as text and second
  // as a number.
  for (const char* f : {"96abc", "telephone", "101", "1234567890123456789", "-5", "+7", " 8"}) m.addFormat(f);
  EXPECT_EQ(m.formatTexts(), (std::vector<std::string>{"96abc", "telephone", "101", "1234567890123456789", "-5", "+7", " 8"}));
  // Only the first 15 characters count: 123456789012345 is clamped to the 32-bit range.
  EXPECT_EQ(m.numericFormats(), (std::vector<int>{96, 101, 2147483647, -5, 7, 8}));
  // A negative number is not refused; it goes into the text list with its sign.
  m.addFormatNumber(-1);
  EXPECT_EQ(m.formatTexts().back(), "-1");
  // Clearing goes back to the null state, not to an empty list. The difference matters to assign,
  // which keeps the target's formats when the source has none.
  m.clearFormats();
  EXPECT_EQ(m.formatTextsOrNull(), nullptr);
  EXPECT_EQ(m.numericFormatsOrNull(), nullptr);
}

// The four direction flags are independent and setting one does not clear the others, but a single
// direction line is written. Sendrecv beats inactive, and with all four set recvonly wins.
TEST(SdpAttributes, DirectionLinePriorityAndGenericForms) {
  SdpAttributes a;
  a.setSendRecv();
  a.setInactive();
  EXPECT_EQ(lineOf(a), "a=sendrecv\r\n");
  a.setRecvOnly();
  a.setSendOnly();
  EXPECT_EQ(lineOf(a), "a=recvonly\r\n");
  EXPECT_TRUE(a.isRecvOnly() && a.isSendOnly() && a.isSendRecv() && a.isInactive());
  SdpAttributes b;
  // An empty value keeps its colon, so the line is "a=empty:".
  b.addAttribute("empty", "");
  b.addAttribute(std::make_unique<SdpAttribute>("x", "y"));
  // A null pointer is ignored, so the text checked next has two lines.
  b.addAttribute(nullptr);
  EXPECT_EQ(lineOf(b), "a=empty:\r\na=x:y\r\n");
  // Name and value are each cut to 255 characters on construction, without an error.
  SdpAttribute longOne(std::string(300, 'n'), std::string(300, 'v'));
  EXPECT_EQ(longOne.name().size(), 255u);
  EXPECT_EQ(longOne.value().size(), 255u);
}

// The input is the text after "a=". The first colon separates name and value, so "x:y:z" gives "x"
// and "y:z", and either side may be empty. Without a colon, just the four lower-case direction
// words have an effect; other words, such as "rtcp-mux", are dropped.
TEST(SdpAttributes, ParseOneValue) {
  struct Case {
    const char* text;
    const char* name;   // nullptr: no generic attribute stored
    const char* value;
    const char* flag;   // the direction flag set, if any
  } cases[] = {
      {"x:y:z", "x", "y:z", nullptr},
      {"fmtp:96 profile-level-id=42e01f", "fmtp", "96 profile-level-id=42e01f", nullptr},
      {"key:", "key", "", nullptr},
      {":v", "", "v", nullptr},
      {"inactive", nullptr, nullptr, "inactive"},
      {"recvonly", nullptr, nullptr, "recvonly"},
      {"sendonly", nullptr, nullptr, "sendonly"},
      {"sendrecv", nullptr, nullptr, "sendrecv"},
      {"SENDRECV", nullptr, nullptr, nullptr},
      {"rtcp-mux", nullptr, nullptr, nullptr},
      {"", nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SdpAttributes a;
    a.parse(c.text);
    if (c.name) {
      // Stops the test when the list has another size, so that the index below stays in range.
      ASSERT_EQ(a.attributeList().size(), 1u) << c.text;
      EXPECT_EQ(a.attributeList()[0]->name(), c.name);
      EXPECT_EQ(a.attributeList()[0]->value(), c.value);
    } else {
      EXPECT_TRUE(a.attributeList().empty()) << c.text;
    }
    // With no expected flag this is the empty string, which equals none of the four words. The
    // checks below thus also prove that the other flags stayed off.
    std::string flag = c.flag ? c.flag : "";
    EXPECT_EQ(a.isInactive(), flag == "inactive") << c.text;
    EXPECT_EQ(a.isRecvOnly(), flag == "recvonly") << c.text;
    EXPECT_EQ(a.isSendOnly(), flag == "sendonly") << c.text;
    EXPECT_EQ(a.isSendRecv(), flag == "sendrecv") << c.text;
  }
}

// After "rtpmap:" the payload type runs to the first blank and the codec field to the next, and
// slashes divide the codec field into name, clock rate and channels. Anything further is dropped,
// so "H264/90000/1/extra more" keeps H264, 90000 and 1. A missing clock rate is written as -1, a
// payload type without digits reads as 0, and a text without a blank throws code 2.
TEST(MediaAttributes, ParseRtpMaps) {
  struct Case {
    const char* text;
    int code;
    const char* line;  // written by the rtpmap stored
  } cases[] = {
      {"rtpmap:0 PCMU/8000", -1, "a=rtpmap:0 PCMU/8000\r\n"},
      {"rtpmap:111 opus/48000/2", -1, "a=rtpmap:111 opus/48000/2\r\n"},
      {"rtpmap:96 H264/90000/1/extra more", -1, "a=rtpmap:96 H264/90000/1\r\n"},
      {"rtpmap:97 iLBC", -1, "a=rtpmap:97 iLBC/-1\r\n"},
      {"rtpmap:98 ", -1, "a=rtpmap:98 /-1\r\n"},
      {"rtpmap:x AMR/8000", -1, "a=rtpmap:0 AMR/8000\r\n"},
      {"rtpmap:96  H264/90000", -1, "a=rtpmap:96 /-1\r\n"},  // two blanks: the codec field is empty
      {"rtpmap:96", 2, nullptr},
      {"rtpmap:", 2, nullptr},
  };
  for (const Case& c : cases) {
    // Declared outside the lambda so that its lists can still be examined after parse has thrown.
    MediaAttributes a;
    EXPECT_EQ(thrownCode([&] { a.parse(c.text); }), c.code) << c.text;
    if (c.line) {
      ASSERT_EQ(a.rtpMapList().size(), 1u) << c.text;
      EXPECT_EQ(lineOf(a.rtpMapList()[0]), c.line);
    } else {
      // A refused rtpmap must leave no half-filled entry behind.
      EXPECT_TRUE(a.rtpMapList().empty()) << c.text;
    }
    // An rtpmap goes to its own list and is not also stored as a generic attribute, whether it was
    // accepted or refused; otherwise it would be written twice.
    EXPECT_TRUE(a.attributeList().empty()) << c.text;
  }
  MediaAttributes other;
  other.parse("rtcp-fb:96 nack");
  other.parse("sendonly");
  // Two values were parsed but one is stored: "sendonly" became a flag, and rtcp-fb fell through
  // to the generic list.
  ASSERT_EQ(other.attributeList().size(), 1u);
  EXPECT_EQ(lineOf(other), "a=sendonly\r\na=rtcp-fb:96 nack\r\n");
  SdpRtpMap longName;
  longName.setEncodingName(std::string(400, 'e'));
  EXPECT_EQ(longName.encodingName().size(), 255u);
}

// Assignment replaces direction and generic attributes outright but treats rtpmaps differently: a
// source without any leaves the target's in place.
TEST(MediaAttributes, AssignKeepsTargetRtpMapsWhenSourceHasNone) {
  MediaAttributes target;
  target.parse("rtpmap:0 PCMU/8000");
  target.parse("ptime:20");
  target.setRecvOnly();
  MediaAttributes source;
  source.setInactive();
  source.parse("fmtp:101 0-15");
  // The target loses recvonly and ptime to the source's inactive and fmtp, yet keeps PCMU because
  // the source has no rtpmap.
  target.assign(source);
  EXPECT_EQ(lineOf(target), "a=rtpmap:0 PCMU/8000\r\na=inactive\r\na=fmtp:101 0-15\r\n");
  // Once the source has an rtpmap, its list replaces the target's instead of being added to it, so
  // PCMU disappears.
  source.parse("rtpmap:8 PCMA/8000");
  target.assign(source);
  EXPECT_EQ(lineOf(target), "a=rtpmap:8 PCMA/8000\r\na=inactive\r\na=fmtp:101 0-15\r\n");
  // Self-assignment must leave the text as it was; clearing the target before copying would lose
  // the very values to be copied.
  target.assign(target);
  EXPECT_EQ(lineOf(target), "a=rtpmap:8 PCMA/8000\r\na=inactive\r\na=fmtp:101 0-15\r\n");
}

TEST(SdpMediaDescription, AssignCopiesFormatsOnlyFromASourceThatHasThem) {
  SdpMediaDescription target;
  target.addFormat("0");
  target.setConnection(SdpConnection("IN IP4 10.0.0.1"));
  SdpMediaDescription source;
  source.setMediaName("video");
  source.setPort(4000);
  // Formats follow the same rule as rtpmaps, while an absent connection in the source does remove
  // the target's.
  target.assign(source);
  EXPECT_EQ(lineOf(target), "m=video 4000 RTP/AVP 0\r\n");  // formats kept, connection dropped
  // A new object has no earlier formats to keep, so the copy of a formatless source is formatless
  // too.
  SdpMediaDescription copy(source);
  EXPECT_EQ(copy.formatTextsOrNull(), nullptr);
}

TEST(SdpSession, AssignIsDeepAndKeepsFormatlessSectionsFormatless) {
  SdpSession source;
  source.setOriginUser("alice");
  source.setConnection(SdpConnection("IN IP4 224.2.1.1/16"));
  source.setEncryptionKey(SdpEncryptionKey(SdpEncryptionKey::kBase64, "a2V5"));
  source.mutableAttributes().addAttribute("group", "BUNDLE 0");
  SdpMediaDescription withFormats;
  withFormats.addFormat("0");
  withFormats.mutableAttributes().parse("rtpmap:0 PCMU/8000");
  source.addMedia(withFormats);
  // This section has no formats, and its copy must report null as well instead of gaining an empty
  // list.
  SdpMediaDescription without;
  without.setMediaName("video");
  source.addMedia(without);
  source.setTemplateKind(0);

  SdpSession copy(source);
  // Saved before the source is changed below, so that the copy can be compared with the state it
  // was made from.
  std::string text = source.toString();
  EXPECT_EQ(copy.toString(), text);
  ASSERT_EQ(copy.mediaList().size(), 2u);
  EXPECT_EQ(copy.mediaList()[1]->formatTextsOrNull(), nullptr);
  EXPECT_NE(text.find("m=video -1 RTP/AVP\r\n"), std::string::npos);

  // Changing the source afterwards leaves the copy alone.
  source.connection()->setUnspecified();
  source.copyMediaList()[0]->mutableAttributes().setInactive();
  EXPECT_EQ(copy.toString(), text);

  // The target starts with a bandwidth, a media section and a template kind that the source lacks.
  // This shows that assignment removes leftovers and does not merely overwrite what the source
  // has.
  SdpSession target;
  target.setBandwidth(SdpBandwidth());
  target.addMedia(SdpMediaDescription());
  target.setTemplateKind(5);
  target = copy;
  EXPECT_EQ(target.toString(), text);
  EXPECT_EQ(target.bandwidth(), nullptr);
  EXPECT_EQ(target.templateKind(), 5);  // not copied
  target.assign(target);
  EXPECT_EQ(target.toString(), text);

  // Assigning an empty session empties the target completely. Media sections are not kept the way
  // formats are kept between media descriptions.
  SdpSession empty;
  target.assign(empty);
  EXPECT_FALSE(target.hasContent());
  EXPECT_EQ(target.connection(), nullptr);
  EXPECT_TRUE(target.mediaList().empty());
}

// isValid takes the kind to check against as its argument. A fresh session satisfies 0 but not 1,
// and the unlisted kind 7 is accepted.
TEST(SdpSession, TemplateValidityAndReset) {
  ScopedManualClock clock(kPinnedMs);
  SdpSession s;
  EXPECT_TRUE(s.isValid(0));
  EXPECT_FALSE(s.isValid(1));
  EXPECT_TRUE(s.isValid(7));
  // Choosing kind 1 fills the session in: name "-", an unspecified IP4 connection, bandwidth AS:64
  // and one audio section whose port is still -1.
  s.setTemplateKind(1);
  EXPECT_TRUE(s.hasContent());
  EXPECT_TRUE(s.isValid(1));
  EXPECT_EQ(s.toString(),
            "v=0\r\n"
            "o=- 3908988800 3908988800 IN IP4 0.0.0.0\r\n"
            "s=-\r\n"
            "c=IN IP4 0.0.0.0\r\n"
            "b=AS:64\r\n"
            "t=3908988800 0\r\n"
            "m=audio -1 RTP/AVP\r\n");

  // Every entry makes one change to a session that was valid for kind 1, so a failure names the
  // single condition that isValid did not enforce.
  struct Breaker {
    const char* what;
    std::function<void(SdpSession&)> apply;
  } breakers[] = {
      {"origin user", [](SdpSession& t) { t.setOriginUser("bob"); }},
      {"session name", [](SdpSession& t) { t.setSessionName("x"); }},
      {"origin address type", [](SdpSession& t) { t.setOriginAddressType(2); }},
      {"multicast", [](SdpSession& t) { t.setConnection(SdpConnection("IN IP4 224.0.0.1/1")); }},
      {"IP6 connection", [](SdpSession& t) { t.setConnection(SdpConnection("IN IP6 ::")); }},
      {"bandwidth CT", [](SdpSession& t) { t.setBandwidth(SdpBandwidth(SdpBandwidth::kCT, 64)); }},
      {"no times", [](SdpSession& t) { t.clearTimes(); }},
      {"no media", [](SdpSession& t) { t.clearMedia(); }},
  };
  for (const Breaker& b : breakers) {
    // A fresh session per entry keeps an earlier change from causing the refusal.
    SdpSession t;
    t.setTemplateKind(1);
    b.apply(t);
    EXPECT_FALSE(t.isValid(1)) << b.what;
  }
  // Kind 0 has conditions too: at least one time, and an origin network type other than 0.
  SdpSession noTimes;
  noTimes.clearTimes();
  EXPECT_FALSE(noTimes.isValid(0));
  // Puts the time back so that the network type is the one thing left to fail the next check.
  noTimes.addTime(SdpTime());
  noTimes.setOriginNetworkType(0);
  EXPECT_FALSE(noTimes.isValid(0));

  s.setSessionName("named");
  s.addEmail("x@example.com");
  s.reset();
  EXPECT_FALSE(s.hasContent());
  EXPECT_EQ(s.templateKind(), 0);
  // After a reset the name is "-", unlike a newly built session, whose s= line is empty.
  EXPECT_EQ(s.sessionName(), "-");
  EXPECT_EQ(s.connection(), nullptr);
  EXPECT_EQ(s.bandwidth(), nullptr);
  EXPECT_TRUE(s.mediaList().empty());
  EXPECT_TRUE(s.emails().empty());
  EXPECT_EQ(s.times().size(), 1u);
  EXPECT_EQ(s.sessionId(), 1700000000u);  // reset dates the origin from 1970
  EXPECT_EQ(s.sessionVersion(), 1700000000u);
  // The time still counts from 1900 while the id set by the same reset counts from 1970, so the
  // two differ by 2208988800 for one clock reading.
  EXPECT_EQ(s.times()[0].start(), "3908988800");
}

TEST(SdpSession, ConnectionHelpersWithoutAConnection) {
  SdpSession s;
  // Without a connection this call does nothing; it does not create one, and the query then
  // answers false.
  s.setConnectionUnspecified();
  EXPECT_EQ(s.connection(), nullptr);
  EXPECT_FALSE(s.isConnectionUnspecified());
  s.setConnection(SdpConnection("IN IP4 10.1.1.1"));
  s.setConnectionUnspecified();
  EXPECT_TRUE(s.isConnectionUnspecified());
  // A null pointer is taken as an empty name.
  s.setSessionNameText(nullptr);
  EXPECT_EQ(s.sessionName(), "");
}

TEST(SdpSession, LongDescriptionIsCutTo6143Characters) {
  SdpSession s;
  s.setOriginUser("-");
  SdpMediaDescription m;
  // Each line takes 214 characters with its "a=candidate:" and CRLF, so the 100 of them come to
  // 21400, far beyond the limit.
  for (int i = 0; i < 100; ++i) m.mutableAttributes().addAttribute("candidate", std::string(200, 'c'));
  s.addMedia(m);
  std::string text = s.toString();
  // The cut is by character, not by line. The lines before the candidates take 87 characters, and
  // 28 whole candidates bring that to 6079, so the text ends 64 characters into the 29th.
  EXPECT_EQ(text.size(), SdpSession::kTextCapacity - 1);
  EXPECT_EQ(text.compare(0, 5, "v=0\r\n"), 0);
  EXPECT_EQ(s.toRedactedString(), text);  // nothing to mask: the same cut
  // A description that fits exactly is not cut.
  SdpSession fit;
  fit.setOriginUser("-");
  size_t base = fit.toString().size();
  // The one left off kTextCapacity matches the longest text allowed, 6143. Measuring the base
  // first leaves the information line to fill exactly what remains.
  size_t room = SdpSession::kTextCapacity - 1 - base - 4;  // "i=" + CRLF
  fit.setInformation(std::string(room, 'i'));
  EXPECT_EQ(fit.toString().size(), SdpSession::kTextCapacity - 1);
  // The final CRLF is still there, which shows that nothing was cut; one more character would have
  // cost the line feed.
  EXPECT_EQ(fit.toString().substr(fit.toString().size() - 2), "\r\n");
}

// Redaction keeps the line structure, including key methods and crypto tags and suites, and
// replaces just the secret part with three asterisks.
TEST(SdpSession, RedactedTextLeavesOutKeyMaterial) {
  SdpSession s;
  s.setOriginUser("-");
  s.clearTimes();
  s.addTime(SdpTime(0, 0));
  s.setSessionId(1);
  s.setSessionVersion(1);
  s.setEncryptionKey(SdpEncryptionKey(SdpEncryptionKey::kBase64, "U0VTU0lPTktFWQ=="));
  SdpMediaDescription m;
  m.setPort(9080);
  m.setProtocolCode(SdpMediaDescription::kRtpSavp);
  m.addFormat("0");
  m.setEncryptionKey(SdpEncryptionKey(SdpEncryptionKey::kClear, "MEDIAKEY"));
  // The mask covers everything from "inline:" to the end of the value, so the lifetime and index
  // after the key disappear as well.
  m.mutableAttributes().addAttribute("crypto", "1 AES_CM_128_HMAC_SHA1_80 inline:SECRETSECRETSECRET|2^20|1:4");
  // The attribute name is matched without regard to case but written as it was given.
  m.mutableAttributes().addAttribute("CRYPTO", "2 AES_CM_128_HMAC_SHA1_32 inline:OTHERSECRET");
  // Here the value starts with "inline:", so nothing of it remains but the mask.
  m.mutableAttributes().addAttribute("crypto", "inline:LONESECRET");
  // An ordinary attribute, there to show that redaction leaves other values alone.
  m.mutableAttributes().addAttribute("fmtp", "101 0-15");
  s.addMedia(m);
  std::string full = s.toString();
  EXPECT_NE(full.find("SECRETSECRETSECRET"), std::string::npos);
  EXPECT_EQ(s.toRedactedString(),
            "v=0\r\n"
            "o=- 1 1 IN IP4 0.0.0.0\r\n"
            "s=\r\n"
            "t=2208988800 2208988800\r\n"
            "k=base64:***\r\n"
            "m=audio 9080 RTP/SAVP 0\r\n"
            "k=clear:***\r\n"
            "a=crypto:1 AES_CM_128_HMAC_SHA1_80 ***\r\n"
            "a=CRYPTO:2 AES_CM_128_HMAC_SHA1_32 ***\r\n"
            "a=crypto:***\r\n"
            "a=fmtp:101 0-15\r\n");
  EXPECT_EQ(s.toString(), full);  // the plain text is unchanged by a redacted write
}

}  // namespace
}  // namespace qx
