// Each record writes exactly one line form and reads it back; the expected lines are literal.
#include "media/sdp_records.h"

#include <gtest/gtest.h>

#include <functional>

#include "media/sdp_text.h"
#include "platform/clock.h"

namespace qx {
namespace {

// Runs `read`; returns -1 when it threw nothing, else the SdpExceptions code.
int thrownCode(const std::function<void()>& read) {
  // No error has to be -1, since 0 is a real code: a connection with the network type ATM throws
  // it. Exceptions of other types pass through and fail the test.
  try {
    read();
  } catch (const SdpExceptions& e) {
    return e.code;
  }
  return -1;
}

template <typename Record>
std::string lineOf(const Record& r) {
  std::string out;
  // The writer appends to the string it points to, so the string is declared first and outlives
  // it.
  SdpWriter w(&out);
  r.write(w);
  return out;
}

TEST(SdpConnection, ReadsAndWritesItsLine) {
  // A wrong network type throws 0 and a wrong address type 1. The comparison minds case, so "in"
  // fails like "ATM". Fields after the third are ignored.
  struct Case {
    const char* text;
    int code;           // -1: read without error
    const char* line;   // what the read record writes
  } cases[] = {
      {"IN IP4 10.0.0.1", -1, "c=IN IP4 10.0.0.1\r\n"},
      {"IN IP6 ::1", -1, "c=IN IP6 ::1\r\n"},
      {"IN IP4 224.2.1.1/127/3", -1, "c=IN IP4 224.2.1.1/127/3\r\n"},
      {"IN IP4 224.2.1.1/127", -1, "c=IN IP4 224.2.1.1/127\r\n"},
      {"IN IP4 224.2.1.1/300", -1, "c=IN IP4 224.2.1.1/0\r\n"},  // TTL outside 0..255 is not stored
      {"IN IP4 10.0.0.1 extra", -1, "c=IN IP4 10.0.0.1\r\n"},
      {"IN IP4", -1, "c=IN IP4 0.0.0.0\r\n"},                  // too few fields: defaults, no error
      {"", -1, "c=IN IP4 0.0.0.0\r\n"},
      {"IN IP5 10.0.0.1", 1, nullptr},
      {"ATM IP4 10.0.0.1", 0, nullptr},
      {"in IP4 10.0.0.1", 0, nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<SdpConnection> read;
    // The record is built inside the lambda, so the pointer stays null when the constructor
    // throws; the rows without an expected line never touch it.
    EXPECT_EQ(thrownCode([&] { read = std::make_unique<SdpConnection>(c.text); }), c.code) << c.text;
    if (c.line) {
      ASSERT_TRUE(read) << c.text;
      EXPECT_EQ(read->toString(), c.line) << c.text;
      EXPECT_EQ(lineOf(*read), c.line) << c.text;
    }
  }
}

TEST(SdpConnection, DefaultsUnspecifiedAndCopies) {
  SdpConnection c;
  EXPECT_EQ(c.toString(), "c=IN IP4 0.0.0.0\r\n");
  c.setAddress("10.0.0.1");
  EXPECT_FALSE(c.isUnspecified());
  c.setUnspecified();
  EXPECT_TRUE(c.isUnspecified());
  EXPECT_EQ(c.toString(), "c=IN IP4 0.0.0.0\r\n");

  SdpConnection multicast("IN IP4 224.2.1.1/127/3");
  ASSERT_NE(multicast.multicast(), nullptr);
  EXPECT_EQ(multicast.multicast()->address(), "224.2.1.1");
  EXPECT_EQ(multicast.multicast()->ttl(), 127);
  EXPECT_EQ(multicast.multicast()->count(), 3);
  EXPECT_FALSE(multicast.isUnspecified());
  SdpConnection copy(multicast);
  multicast.setUnspecified();  // the copy owns its own multicast part
  // Only the address is reset; the TTL 127 and the count 3 stay and are still written.
  EXPECT_EQ(multicast.toString(), "c=IN IP4 0.0.0.0/127/3\r\n");
  EXPECT_EQ(copy.toString(), "c=IN IP4 224.2.1.1/127/3\r\n");

  // Assigning a unicast connection drops the target's multicast part.
  copy.assign(SdpConnection("IN IP6 ::2"));
  EXPECT_EQ(copy.multicast(), nullptr);
  EXPECT_EQ(copy.toString(), "c=IN IP6 ::2\r\n");

  // Unknown type numbers are written as empty words, and the blanks around them remain, hence two
  // blanks after "c=".
  SdpConnection odd;
  odd.setNetworkType(7);
  odd.setAddressType(9);
  EXPECT_EQ(odd.toString(), "c=  0.0.0.0\r\n");
}

TEST(SdpTime, ReadsAndWritesTimeAndRepeatLines) {
  // A group is one t= line followed by its r= lines. The t= line needs exactly two fields and an
  // r= line at least two; other lines are passed over. Values stay text, so "7d" is written back
  // as "7d" and not as seconds.
  struct Case {
    std::vector<std::string_view> lines;
    int code;
    const char* text;
  } cases[] = {
      {{"t=0 0", "r=604800 3600 0 90000"}, -1, "t=0 0\r\nr=604800 3600 0 90000\r\n"},
      {{"t=3034423619 3042462419", "r=7d 1h 0 25h", "r=1 2"}, -1,
       "t=3034423619 3042462419\r\nr=7d 1h 0 25h\r\nr=1 2\r\n"},
      {{"t=0 0", "x=ignored"}, -1, "t=0 0\r\n"},
      {{"t=0 0 0"}, 2, nullptr},
      {{"t=0"}, 2, nullptr},
      {{"t=0  0"}, 2, nullptr},  // two blanks give an empty third field
      {{"t=0 0", "r=604800"}, 2, nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<SdpTime> read;
    EXPECT_EQ(thrownCode([&] { read = std::make_unique<SdpTime>(c.lines); }), c.code) << c.lines[0];
    if (c.text) {
      EXPECT_EQ(lineOf(*read), c.text);
    }
  }
  // The numeric constructor takes seconds since 1970 and adds 2208988800 to both values, so a 0
  // passed here is not written as "0", unlike the 0 read from a text or the end of a default time.
  EXPECT_EQ(lineOf(SdpTime(0, 0)), "t=2208988800 2208988800\r\n");
  EXPECT_EQ(lineOf(SdpTime(1700000000, 0)), "t=3908988800 2208988800\r\n");
  ScopedManualClock clock(1700000000999LL);
  EXPECT_EQ(lineOf(SdpTime()), "t=3908988800 0\r\n");
  // The milliseconds are split off, not rounded: 1700000000999 gives 1700000000 seconds and 999.
  EXPECT_EQ(currentTimeOfDay().seconds, 1700000000u);
  EXPECT_EQ(currentTimeOfDay().milliseconds, 999u);

  SdpRepeatTime r;
  r.setInterval("7d");
  r.setDuration("1h");
  r.addOffset("0");
  r.addOffset("25h");
  EXPECT_EQ(r.offsets(), (std::vector<std::string>{"0", "25h"}));
  SdpTime t(0, 0);
  t.addRepeat(r);
  EXPECT_EQ(lineOf(t), "t=2208988800 2208988800\r\nr=7d 1h 0 25h\r\n");
}

TEST(SdpBandwidth, ReadsAndWritesItsLine) {
  EXPECT_EQ(lineOf(SdpBandwidth()), "b=AS:64\r\n");
  // Without a colon the reader throws 2, with a modifier other than AS or CT it throws 3. A
  // missing number reads as 0, and anything after a second colon is dropped.
  struct Case {
    const char* text;
    int code;
    const char* line;
  } cases[] = {
      {"AS:128", -1, "b=AS:128\r\n"},
      {"CT:1000:extra", -1, "b=CT:1000\r\n"},
      {"AS:", -1, "b=AS:0\r\n"},
      {"TIAS:64000", 3, nullptr},
      {"X-YZ:1", 3, nullptr},
      {"AS", 2, nullptr},
      {"", 2, nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<SdpBandwidth> read;
    EXPECT_EQ(thrownCode([&] { read = std::make_unique<SdpBandwidth>(c.text); }), c.code) << c.text;
    if (c.line) {
      EXPECT_EQ(lineOf(*read), c.line) << c.text;
    }
  }
  SdpBandwidth odd(5, 1);
  // A modifier number without a name leaves the place before the colon empty.
  EXPECT_EQ(lineOf(odd), "b=:1\r\n");
  // The prefix "X-" alone is enough; "X" without the dash is not.
  EXPECT_TRUE(SdpBandwidth::isExperimentalModifier("X-"));
  EXPECT_TRUE(SdpBandwidth::isExperimentalModifier("X-YZ"));
  EXPECT_FALSE(SdpBandwidth::isExperimentalModifier("X"));
  EXPECT_FALSE(SdpBandwidth::isExperimentalModifier("AS"));
}

TEST(SdpEncryptionKey, ReadsAndWritesItsLine) {
  // Every failure has the code 5. A uri key may contain further colons and is kept whole, while a
  // second colon in a clear key is refused. A prompt never keeps a key, even if one is given.
  struct Case {
    const char* text;
    int code;
    int method;
    const char* key;
    const char* line;
  } cases[] = {
      {"base64:ZmFrZWtleQ==", -1, 2, "ZmFrZWtleQ==", "k=base64:ZmFrZWtleQ==\r\n"},
      {"clear:secret", -1, 1, "secret", "k=clear:secret\r\n"},
      {"uri:https://k.example/a:b", -1, 3, "https://k.example/a:b", "k=uri:https://k.example/a:b\r\n"},
      {"prompt", -1, 4, "", "k=prompt\r\n"},
      {"prompt:ignored", -1, 4, "", "k=prompt\r\n"},
      {"clear", 5, 0, nullptr, nullptr},
      {"rot13:abc", 5, 0, nullptr, nullptr},
      {"clear:a:b", 5, 0, nullptr, nullptr},
      {"", 5, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::unique_ptr<SdpEncryptionKey> read;
    EXPECT_EQ(thrownCode([&] { read = std::make_unique<SdpEncryptionKey>(c.text); }), c.code) << c.text;
    // Refused rows have no record, so the checks below would go through a null pointer.
    if (!c.line) continue;
    EXPECT_EQ(read->method(), c.method) << c.text;
    EXPECT_EQ(read->key(), c.key) << c.text;
    EXPECT_EQ(lineOf(*read), c.line) << c.text;
  }
  EXPECT_EQ(lineOf(SdpEncryptionKey()), "");               // method 0 writes nothing
  EXPECT_EQ(lineOf(SdpEncryptionKey(9, "x")), "");
  EXPECT_EQ(lineOf(SdpEncryptionKey(SdpEncryptionKey::kPrompt, "x")), "k=prompt\r\n");
}

TEST(SdpWriter, BufferKeepsRoomForTheTerminatorAndDropsOverflow) {
  char buffer[8];
  SdpWriter w(buffer, sizeof buffer);
  // Eight bytes hold seven characters and the terminator: "abcd" takes four, "-12" three, and
  // "xyz" finds no room left.
  w.put("abcd").putInt(-12).put("xyz");
  EXPECT_EQ(w.finish(), "abcd-12");
  EXPECT_EQ(buffer[7], '\0');
  // Writing to a full buffer after finish is dropped as well, so the size stays at 7.
  w.put("more");
  EXPECT_EQ(w.size(), 7u);
  std::string out;
  SdpWriter grow(&out);
  // The unsigned call writes the full 32-bit range, where a signed one would turn the same bits
  // into -1.
  grow.putUInt(4294967295u).put(' ').putInt(-1);
  EXPECT_EQ(out, "4294967295 -1");
}

}  // namespace
}  // namespace qx
