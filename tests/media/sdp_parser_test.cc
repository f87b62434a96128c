// Reading SDP text: the golden texts read back to what the writer writes, and the lenient
// policy (skip most bad lines, refuse a few) holds line kind by line kind.
#include "media/sdp_session.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/clock.h"
#include "support/testsupport.h"

namespace qx {
namespace {

using namespace std::string_literals;

// Feeds SDP texts to the session and media section readers, then checks what the model holds, what
// the writer makes of it and which texts are refused. The seed files go through parse, write and
// parse again. The tables after them mostly hold small texts with one deviation each, named so
// that a failure points at a single rule. Expected texts are mostly written with LF and passed
// through a helper, because the writer ends its lines with CRLF. The golden tests need the seed
// directory below the source directory.
std::vector<std::string> goldenFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(qxtest::SourceDir() + "/fuzz/seeds/sdp_parser")) {
    files.push_back(entry.path().string());
  }
  // Directory iteration has no defined order; sorting keeps failures in the same order on every
  // run.
  std::sort(files.begin(), files.end());
  return files;
}

std::string crlf(std::string_view lf) {
  std::string out;
  for (char c : lf) {
    // A CR already present is not noticed, so the input must use bare LF: "a\r\n" would become
    // "a\r\r\n".
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

TEST(SdpParser, GoldenTextsAreStableThroughParseWriteParse) {
  std::vector<std::string> files = goldenFiles();
  // Without a minimum, an emptied seed directory would let the loop pass without checking
  // anything.
  ASSERT_GE(files.size(), 5u);
  for (const std::string& file : files) {
    std::string text = qxtest::ReadFile(file);
    SdpSession first;
    ASSERT_TRUE(first.parse(text)) << file;
    std::string written = first.toString();
    // A fresh session is needed here, since parsing into a used one appends to its lists and the
    // texts would differ.
    SdpSession second;
    ASSERT_TRUE(second.parse(written)) << file;
    EXPECT_EQ(second.toString(), written) << file;
    // Texts already in the writer's own form come back byte for byte.
    if (text.find("\r\n") != std::string::npos) {
      // One CRLF anywhere puts a seed under this stricter check, so a lenient seed has to use bare
      // LF throughout.
      EXPECT_EQ(written, text) << file;
    }
  }
}

TEST(SdpParser, GoldenOfferReadsIntoTheModel) {
  SdpSession s;
  ASSERT_TRUE(s.parse(qxtest::ReadFile(qxtest::SourceDir() + "/fuzz/seeds/sdp_parser/offer_two_media.sdp")));
  EXPECT_EQ(s.sessionId(), 3908988800u);  // above the signed range, read unsigned
  EXPECT_EQ(s.originAddress(), "192.168.1.20");
  EXPECT_EQ(s.sessionName(), "callroutegw");
  ASSERT_EQ(s.mediaList().size(), 2u);
  const SdpMediaDescription& audio = *s.mediaList()[0];
  EXPECT_EQ(audio.mediaCode(), 1);
  EXPECT_EQ(audio.port(), 9080);
  EXPECT_EQ(audio.protocolText(), "RTP/AVP");
  EXPECT_EQ(audio.numericFormats(), (std::vector<int>{124, 113, 0, 8, 116, 106}));
  ASSERT_NE(audio.attributes(), nullptr);
  ASSERT_EQ(audio.attributes()->rtpMapList().size(), 6u);
  const SdpRtpMap& opus = audio.attributes()->rtpMapList()[0];
  EXPECT_EQ(opus.payloadType(), 124);
  EXPECT_EQ(opus.encodingName(), "opus");
  EXPECT_EQ(opus.clockRate(), 48000);
  EXPECT_EQ(opus.channels(), 2);
  EXPECT_TRUE(audio.attributes()->isSendRecv());
  // The value stays one text with the payload number in front; it is not split into parameters.
  EXPECT_EQ(audio.attributes()->attributeList()[0]->value(), "124 useinbandfec=1; stereo=0");
  const SdpMediaDescription& video = *s.mediaList()[1];
  EXPECT_EQ(video.mediaCode(), 2);
  // The pointer is null when no bandwidth was stored, so it is checked before use.
  ASSERT_NE(video.bandwidth(), nullptr);
  EXPECT_EQ(video.bandwidth()->value(), 1024);
}

TEST(SdpParser, LenientTextReadsToItsCanonicalForm) {
  SdpSession s;
  ASSERT_TRUE(s.parse(qxtest::ReadFile(qxtest::SourceDir() + "/fuzz/seeds/sdp_parser/lenient_lf.sdp")));
  // The format "96abc" is kept as text and written back unchanged, although it is not a number.
  EXPECT_EQ(s.toString(), crlf("v=0\n"
                               "o=alice 1 2 IN IP4 198.51.100.7\n"
                               "s=talk\n"
                               "t=5 6\n"
                               "a=group:BUNDLE a v\n"
                               "m=audio 5004 RTP/AVP 0 8 96abc\n"
                               "a=rtpmap:8 PCMA/8000\n"
                               "a=recvonly\n"
                               "a=ptime:20\n"
                               "m=video 5008 RTP/SAVPF 120\n"
                               "a=rtpmap:120 VP8/90000\n"));
  EXPECT_EQ(s.bandwidth(), nullptr);  // b=TIAS was skipped
  EXPECT_TRUE(s.mediaList()[0]->attributes()->isSendOnly());
}

// Refused texts: the parse answers false.
TEST(SdpParser, RefusedTexts) {
  // A text needs at least three lines and must start with exactly "v=0". A bad c= line refuses it
  // at either level. Within a media section a bad b= or rtpmap line does too, and "bad second
  // section" shows that a good first section does not save the text.
  struct Case {
    const char* what;
    const char* text;
  } cases[] = {
      {"empty", ""},
      {"two lines", "v=0\ns=x\n"},
      {"version 1", "v=1\no=- 1 1 IN IP4 0.0.0.0\ns=\n"},
      {"blank after version", "v=0 \no=- 1 1 IN IP4 0.0.0.0\ns=\n"},
      {"no version line", "o=- 1 1 IN IP4 0.0.0.0\ns=\nt=0 0\n"},
      {"session c= IP5", "v=0\ns=\nc=IN IP5 10.0.0.1\n"},
      {"session c= ATM", "v=0\ns=\nc=ATM IP4 10.0.0.1\n"},
      {"media c= IP5", "v=0\ns=\nt=0 0\nm=audio 1 RTP/AVP 0\nc=IN IP5 10.0.0.1\n"},
      {"media b= TIAS", "v=0\ns=\nt=0 0\nm=audio 1 RTP/AVP 0\nb=TIAS:1\n"},
      {"media b= short", "v=0\ns=\nt=0 0\nm=audio 1 RTP/AVP 0\nb=AS\n"},
      {"media rtpmap short", "v=0\ns=\nt=0 0\nm=audio 1 RTP/AVP 0\na=rtpmap:0\n"},
      {"bad second section", "v=0\ns=\nt=0 0\nm=audio 1 RTP/AVP 0\nm=video 2 RTP/AVP 0\nc=IN X 1\n"},
  };
  for (const Case& c : cases) {
    // Each case gets its own session, because a refused parse can still change the one it was
    // called on.
    SdpSession s;
    EXPECT_FALSE(s.parse(c.text)) << c.what;
  }
}

TEST(SdpParser, OversizedAndGarbageInput) {
  // The head holds no media section, so the expected count is just what a case adds to it.
  const std::string head = "v=0\no=- 1 1 IN IP4 0.0.0.0\ns=\nt=0 0\n";
  std::string manySections = head;
  for (int i = 0; i < 5000; ++i) manySections += "m=audio " + std::to_string(i) + " RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
  struct Case {
    const char* what;
    // A std::string, since some cases contain NUL bytes. Their literals carry the s suffix;
    // without it the text would end at the first NUL and the bytes after it would never reach the
    // parser.
    std::string text;
    bool accepted;
    size_t sections;
  } cases[] = {
      {"binary with NULs", "v=0\n\0\x01\xff\n\0\0\nm=\0 1 2 3\n"s, true, 1},
      {"NUL in a value", head + "m=audio 1 RTP/AVP 0\na=x:\0y\n"s, true, 1},
      {"100 KB attribute", head + "m=audio 1 RTP/AVP 0\na=big:" + std::string(100000, 'x') + "\n", true, 1},
      {"100 KB session name", head + "s=" + std::string(100000, 's') + "\n", true, 0},
      {"1000-digit numbers", head + "m=audio " + std::string(1000, '9') + " RTP/AVP " + std::string(1000, '1') + "\n",
       true, 1},
      {"5000 sections", manySections, true, 5000},
      {"only line ends", std::string(10000, '\n'), false, 0},
      {"only CRs", std::string(10000, '\r'), false, 0},
      {"version then blanks", "v=0\n" + std::string(10000, '\n'), true, 0},
  };
  for (const Case& c : cases) {
    SdpSession s;
    EXPECT_EQ(s.parse(c.text), c.accepted) << c.what;
    // Checked for refused texts as well, which must leave the list empty here.
    EXPECT_EQ(s.mediaList().size(), c.sections) << c.what;
    // Only the written text is bounded. The model itself keeps all 5000 sections, as the count
    // above shows.
    EXPECT_LE(s.toString().size(), SdpSession::kTextCapacity - 1) << c.what;
  }
  SdpSession big;
  ASSERT_TRUE(big.parse(head + "m=audio " + std::string(1000, '9') + " RTP/AVP 0\na=big:" + std::string(300, 'v') + "\n"));
  // A number too large for int stops at the highest value, 2147483647, instead of wrapping round.
  EXPECT_EQ(big.mediaList()[0]->port(), 2147483647);
  // Attribute values are cut at 255 characters: 300 go in and 255 remain.
  EXPECT_EQ(big.mediaList()[0]->attributes()->attributeList()[0]->value().size(), 255u);
}

TEST(SdpParser, ContentFlagOnRefusal) {
  SdpSession s;
  // Setting a field marks the session as having content. It is done again before the second
  // refusal because the first one cleared the mark.
  s.setOriginUser("-");
  EXPECT_FALSE(s.parse("v=0\ns=x"));  // fewer than three lines clears the flag
  EXPECT_FALSE(s.hasContent());
  s.setOriginUser("-");
  // Three lines pass the count check, so this text fails only at its version, after the point
  // where the mark would be cleared.
  EXPECT_FALSE(s.parse("v=9\ns=\nt=0 0\n"));  // a later refusal keeps it
  EXPECT_TRUE(s.hasContent());
  SdpSession fresh;
  EXPECT_FALSE(fresh.parse("v=0\ns=\nc=IN IP9 1\n"));
  EXPECT_FALSE(fresh.hasContent());
  EXPECT_TRUE(fresh.times().empty());  // the default time went before the refusal
}

// Accepted texts and the one thing each shows, as the writer puts it.
TEST(SdpParser, AcceptedTextsAndWhatTheyKeep) {
  // A section with a short m= line, a t= line or an empty line is lost alone, and reading resumes
  // at the next m=. Times behave alike: "t=1 2 3" has a field too many and "r=6" one too few, so
  // both groups go together with their other lines and only "t=7 8" stays. An odd z= list is
  // filled up with "0". A repeated session b= or c= line replaces the earlier one.
  struct Case {
    const char* what;
    const char* text;  // LF line ends; "v=0\no=- 1 1 IN IP4 0.0.0.0\n" is put in front
    const char* written;  // what follows the o= line in the written text
  } cases[] = {
      {"session b= TIAS skipped", "s=\nb=TIAS:64000\nt=0 0\n", "s=\nt=0 0\n"},
      {"session bandwidth replaced", "s=\nb=AS:1\nb=CT:2\nt=0 0\n", "s=\nb=CT:2\nt=0 0\n"},
      {"bad session k= skipped", "s=\nt=0 0\nk=rot13:x\n", "s=\nt=0 0\n"},
      {"session connection replaced", "s=\nc=IN IP4 1.1.1.1/5\nc=IN IP4 2.2.2.2\nt=0 0\n", "s=\nc=IN IP4 2.2.2.2\nt=0 0\n"},
      {"section with t= dropped", "s=\nt=0 0\nm=audio 1 RTP/AVP 0\nt=0 0\nm=video 2 RTP/AVP 9\n",
       "s=\nt=0 0\nm=video 2 RTP/AVP 9\n"},
      {"section with empty line dropped", "s=\nt=0 0\nm=audio 1 RTP/AVP 0\n\nm=video 2 RTP/AVP 9\n",
       "s=\nt=0 0\nm=video 2 RTP/AVP 9\n"},
      {"short m= dropped", "s=\nt=0 0\nm=audio 1 RTP/AVP\nm=video 2 RTP/AVP 9\n", "s=\nt=0 0\nm=video 2 RTP/AVP 9\n"},
      {"media k= ignored", "s=\nt=0 0\nm=audio 1 RTP/AVP 0\nk=clear:x\ni=t\n", "s=\nt=0 0\nm=audio 1 RTP/AVP 0\ni=t\n"},
      {"CR-only line in media skipped", "s=\nt=0 0\nm=audio 1 RTP/AVP 0\n\r\r\n\r", "s=\nt=0 0\nm=audio 1 RTP/AVP 0\n"},
      {"port count only with one slash", "s=\nt=0 0\nm=audio 1/2/3 RTP/AVP 0\nm=audio 4/5 RTP/AVP 0\n",
       "s=\nt=0 0\nm=audio 1 RTP/AVP 0\nm=audio 4/5 RTP/AVP 0\n"},
      {"unknown protocol", "s=\nt=0 0\nm=audio 1 TCP/MSRP *\n", "s=\nt=0 0\nm=audio 1  *\n"},
      {"z= odd field count", "s=\nt=0 0\nz=1 -1h 2\n", "s=\nt=0 0\nz=1 -1h 2 0\n"},
      {"bad t group dropped", "s=\nt=1 2 3\nr=1 2\nt=4 5\nr=6\nt=7 8\n", "s=\nt=7 8\n"},
      {"lone r= skipped", "s=\nr=1 2\nt=0 0\n", "s=\nt=0 0\n"},
      {"unknown word attribute", "s=\nt=0 0\na=ice-lite\n", "s=\nt=0 0\n"},
      {"last line without LF", "s=\nt=0 0\nm=audio 1 RTP/AVP 0", "s=\nt=0 0\nm=audio 1 RTP/AVP 0\n"},
      {"title and lines after media", "s=\nt=0 0\nm=audio 1 RTP/AVP 0\ni=x\nc=IN IP4 1.2.3.4\nb=AS:9\n",
       "s=\nt=0 0\nm=audio 1 RTP/AVP 0\ni=x\nc=IN IP4 1.2.3.4\nb=AS:9\n"},
  };
  for (const Case& c : cases) {
    SdpSession s;
    // The o= line is given in full because the default session id and version come from the clock
    // and would change the written text from run to run.
    ASSERT_TRUE(s.parse(std::string("v=0\no=- 1 1 IN IP4 0.0.0.0\n") + c.text)) << c.what;
    EXPECT_EQ(s.toString(), crlf(std::string("v=0\no=- 1 1 IN IP4 0.0.0.0\n") + c.written)) << c.what;
  }
}

TEST(SdpParser, OriginLine) {
  // The ids stop at the limits of uint32_t: 99999999999 becomes 4294967295 and -3 becomes 0. They
  // are stored before the network and address types are judged, so the ATM and IPX lines still
  // deliver user, id and version while the address keeps its default.
  struct Case {
    const char* line;
    const char* user;
    uint32_t id, version;
    int networkType, addressType;
    const char* address;
  } cases[] = {
      {"o=bob 3600000000 4294967295 IN IP6 ::1", "bob", 3600000000u, 4294967295u, 1, 2, "::1"},
      {"o=bob 99999999999 -3 IN IP4 1.2.3.4", "bob", 4294967295u, 0, 1, 1, "1.2.3.4"},
      {"o=bob 1 2 IN", "-", 5, 5, 1, 1, "0.0.0.0"},              // fewer than six fields: skipped
      {"o=bob 1 2 ATM IP4 1.2.3.4", "bob", 1, 2, 1, 1, "0.0.0.0"},  // the rest after the ids skipped
      {"o=bob 1 2 IN IPX 1.2.3.4", "bob", 1, 2, 1, 1, "0.0.0.0"},
  };
  for (const Case& c : cases) {
    SdpSession s;
    // Presetting 5 tells a skipped line from a read one: the line with too few fields leaves both
    // at 5, the others overwrite them.
    s.setSessionId(5);
    s.setSessionVersion(5);
    ASSERT_TRUE(s.parse(std::string("v=0\n") + c.line + "\ns=\n")) << c.line;
    EXPECT_EQ(s.originUser(), c.user) << c.line;
    EXPECT_EQ(s.sessionId(), c.id) << c.line;
    EXPECT_EQ(s.sessionVersion(), c.version) << c.line;
    EXPECT_EQ(s.originNetworkType(), c.networkType) << c.line;
    EXPECT_EQ(s.originAddressType(), c.addressType) << c.line;
    EXPECT_EQ(s.originAddress(), c.address) << c.line;
  }
}

TEST(SdpParser, SessionAttributeSetExistsAfterAnyAttributeLine) {
  // Fixes the default ids in the o= line: 1700000000 seconds plus the 2208988800 between 1900 and
  // 1970 give 3908988800.
  ScopedManualClock clock(1700000000000LL);
  SdpSession s;
  ASSERT_TRUE(s.parse("v=0\ns=\na=ice-lite\n"));
  ASSERT_NE(s.attributes(), nullptr);
  // A set that is not null may still be empty, so code that looks for an attribute has to check
  // the list as well.
  EXPECT_TRUE(s.attributes()->attributeList().empty());
  // No t= line is written, because parsing removes the default time and this text brings none of
  // its own.
  EXPECT_EQ(s.toString(), "v=0\r\no=- 3908988800 3908988800 IN IP4 0.0.0.0\r\ns=\r\n");
}

TEST(SdpParser, SecondTextAppendsListsAndReplacesTimes) {
  SdpSession s;
  ASSERT_TRUE(s.parse("v=0\ns=one\ne=a@x\nt=1 1\nm=audio 1 RTP/AVP 0\n"));
  // Single values and times are replaced, while e-mails and media sections pile up. To read a new
  // description on its own, start with a new session.
  ASSERT_TRUE(s.parse("v=0\ns=two\ne=b@x\nt=2 2\nm=video 2 RTP/AVP 96\n"));
  EXPECT_EQ(s.sessionName(), "two");
  EXPECT_EQ(s.emails(), (std::vector<std::string>{"a@x", "b@x"}));
  ASSERT_EQ(s.times().size(), 1u);
  EXPECT_EQ(s.times()[0].start(), "2");
  ASSERT_EQ(s.mediaList().size(), 2u);
  EXPECT_EQ(s.mediaList()[0]->mediaName(), "audio");
  EXPECT_EQ(s.mediaList()[1]->mediaName(), "video");
}

TEST(SdpParser, LineEndsAndSplitLines) {
  SdpSession a;
  // Only the CR directly before the LF belongs to the line end, so the first line arrives as "v=0"
  // with one CR left on it.
  ASSERT_TRUE(a.parse("v=0\r\r\ns=x\rstill\r\nt=0 0\r\n"));  // "v=0\r" is accepted; lone CRs stay
  EXPECT_EQ(a.sessionName(), "x\rstill");
  SdpSession b;
  // Takes lines already split and without their ends. The minimum of three lines holds here too,
  // as the last check shows.
  ASSERT_TRUE(b.parseLines({"v=0", "s=y", "t=3 4", "m=audio 7 RTP/AVP 0"}));
  EXPECT_EQ(b.sessionName(), "y");
  ASSERT_EQ(b.mediaList().size(), 1u);
  EXPECT_EQ(b.mediaList()[0]->port(), 7);
  SdpSession c;
  EXPECT_FALSE(c.parseLines({"v=0", "s=y"}));
}

TEST(SdpParser, MediaSectionReaderThrowsItsCodes) {
  // Code 2 is an m= line with too few fields, 4 a line that may not stand in a section, and 6 a
  // bad attribute, bandwidth or connection. The session drops just the section for the kinds of
  // line behind 2 and 4, but refuses the whole text for those behind 6, as the tables above show.
  // A bad k= line and a lone CR throw nothing.
  struct Case {
    std::vector<std::string_view> lines;
    int code;
  } cases[] = {
      {{"m=audio 1 RTP/AVP"}, 2},
      {{"m=audio 1 RTP/AVP 0", "t=0 0"}, 4},
      {{"m=audio 1 RTP/AVP 0", ""}, 4},
      {{"m=audio 1 RTP/AVP 0", "a=rtpmap:0"}, 6},
      {{"m=audio 1 RTP/AVP 0", "b=XX:1"}, 6},
      {{"m=audio 1 RTP/AVP 0", "c=IN IP7 1"}, 6},
      {{"m=audio 1 RTP/AVP 0", "k=nonsense", "\r"}, -1},
  };
  for (const Case& c : cases) {
    // Stays -1 when the constructor does not throw.
    int code = -1;
    try {
      SdpMediaDescription m(c.lines);
    } catch (const SdpExceptions& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code) << c.lines.back();
  }
}

}  // namespace
}  // namespace qx
