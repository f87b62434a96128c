// The call machine's services: messages and their names, the queue, release reasons, timers
// on an injected clock, call ids, SRTP suites and keys, SSRC bits and local ports.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "call/call_codes.h"
#include "call/call_inbound.h"
#include "call/call_session.h"
#include "call/call_video_rules.h"
#include "call_fixture.h"
#include "foundation/base64.h"
#include "foundation/user_data.h"
#include "platform/clock.h"

using namespace calltest;

TEST(CallMsg, CopiesOwnTheirSdp) {
  CallMsg a(CallMsg_ProtoBuf_Invite);
  EXPECT_TRUE(a.m_callId.empty());
  EXPECT_EQ(0, a.m_CallType);
  a.NewSdp()->setSessionName("x");
  CallMsg b(a);
  // Dropping a's SDP before looking at b tells a deep copy from a shared one: b must still read
  // "x" from an object of its own.
  a.m_pData.reset();
  ASSERT_NE(nullptr, b.m_pData);
  EXPECT_EQ("x", b.m_pData->sessionName());
  CallMsg none;
  // Assigning from a message without SDP must clear what b held, not leave the old description
  // behind. The self-assignment after it covers the state where there is nothing to copy.
  b = none;
  EXPECT_EQ(nullptr, b.m_pData);
  b = b;
  EXPECT_EQ(nullptr, b.m_pData);
}

TEST(CallMsg, NamesAndUnnamedIds) {
  EXPECT_EQ("CallMsg_User_BYE", CallMsgName(107));
  // An id without a name is printed in lower-case hex without padding: 14 gives 0xe, 116 gives
  // 0x74 and 203 gives 0xcb.
  EXPECT_EQ("Msg_Undefined id(0xe)", CallMsgName(14));
  EXPECT_EQ("Msg_Undefined id(0x74)", CallMsgName(116));
  EXPECT_EQ("Msg_Undefined id(0xcb)", CallMsgName(203));
  int named = 0;
  // Each named id adds one to the sum, so naming a further id below 400, or dropping a name,
  // changes the total and the 46 below has to follow.
  for (uint32_t id = 0; id < 400; ++id) named += CallMsgHasName(id);
  EXPECT_EQ(46, named);
}

TEST(CallMachine, ReleaseReasonsAndQueueOrder) {
  // The mapping is no plain cut to the last three digits: 1486 and 175486 both come back as 486,
  // but 171504 stays whole. A negative reason becomes 0, and 999 passes unchanged.
  struct {
    int in, out;
  } reasons[] = {{486, 486}, {171504, 171504}, {1486, 486}, {175486, 486}, {-3, 0}, {0, 0}, {999, 999}};
  for (const auto& r : reasons) EXPECT_EQ(r.out, QXCallStateMachine::MapReleaseReason(r.in)) << r.in;

  RecordingHost host;
  QXCallStateMachine m(&host, std::make_unique<RecordingMedia>());
  m.makeCall("c1", 0, "bob", 0);
  m.acceptCall("c2");
  m.releaseCall("c3", 1486, 0);  // a release goes in front of everything waiting
  EXPECT_EQ(3u, m.QueueSize());
}

TEST(CallMachine, LocalPortsAndStartBitrate) {
  RecordingHost host;
  QXCallStateMachine m(&host, std::make_unique<RecordingMedia>());
  m.InitManual();
  // Audio, video and fresh ports alike: even, in the range, each the next pair, round the whole
  // range and back; no fixed first port.
  const int audio = m.AllocLocalPort(1);
  EXPECT_EQ(0, audio % 2);
  EXPECT_GE(audio, kFirstLocalPort);
  EXPECT_LE(audio, kLastLocalPort);
  // The video port follows the audio port by one pair, so it is audio + 2, except that after the
  // last port of the range the count starts again at kFirstLocalPort.
  EXPECT_EQ(audio == kLastLocalPort ? kFirstLocalPort : audio + 2, m.AllocLocalPort(2));
  const int first = m.AllocLocalPort(0);
  EXPECT_EQ(0, first % 2);
  EXPECT_GE(first, kFirstLocalPort);
  EXPECT_LE(first, kLastLocalPort);
  std::set<int> seen{first};
  int last = first;
  // The set already holds the first port, so the loop makes one allocation fewer than there are
  // pairs. Any repeat on the way round would leave the set short of kLocalPortPairs.
  for (int i = 1; i < kLocalPortPairs; ++i) {
    const int p = m.AllocLocalPort(0);
    EXPECT_EQ(last == kLastLocalPort ? kFirstLocalPort : last + 2, p);
    seen.insert(p);
    last = p;
  }
  EXPECT_EQ(static_cast<size_t>(kLocalPortPairs), seen.size()) << "every pair once";
  EXPECT_EQ(first, m.AllocLocalPort(0));
  // Kind 7 returns the port just handed out and does not move on. The audio allocation that
  // follows shows this: it gets first + 2, not first + 4.
  EXPECT_EQ(first, m.AllocLocalPort(7));
  EXPECT_EQ(first == kLastLocalPort ? kFirstLocalPort : first + 2, m.AllocLocalPort(1)) << "audio takes the next pair";
  // Machines (processes on one host) start their first call's audio at different places.
  std::set<int> starts;
  for (int i = 0; i < 8; ++i) {
    QXCallStateMachine other(&host, std::make_unique<RecordingMedia>());
    other.InitManual();
    starts.insert(other.AllocLocalPort(1));
  }
  // Two machines may by chance start at the same port, so the test asks only for two different
  // starts among the eight.
  EXPECT_GT(starts.size(), 1u);
  EXPECT_EQ(967u, VideoStartBitrate(640, 480, 15));
}

// Ports other processes hold: the first `busy` receivers fail to bind.
class BusyPortsMedia : public RecordingMedia {
 public:
  explicit BusyPortsMedia(int busy) : busy_(busy) {}
  int SetLocalReceiver(int channel, MediaKind kind, int rtp, int rtcp) override {
    // The count rises on failed and successful tries alike. With busy_ at 2, the calls that find
    // tries at 0 and 1 fail and the third reaches the base class.
    if (tries++ < busy_) return -1;
    return RecordingMedia::SetLocalReceiver(channel, kind, rtp, rtcp);
  }
  int tries = 0;

 private:
  int busy_;
};

TEST(CallMachine, ACallFindsAFreePortPairWhereverItIsInTheRange) {
  struct Row {
    // The rows sit on both sides of the limit. With kLocalPortPairs refusals the call is still
    // placed on the try after them; with one refusal more it gives up, having tried
    // kLocalPortPairs + 1 times.
    int busy;
    bool placed;
  } rows[] = {{200, true}, {kLocalPortPairs, true}, {kLocalPortPairs + 1, false}};
  for (const Row& r : rows) {
    RecordingHost host;
    auto media = std::make_unique<BusyPortsMedia>(r.busy);
    // The plain pointer is taken before the media object moves into the machine, because the local
    // unique_ptr is empty afterwards. It may be used only while m lives.
    BusyPortsMedia* engine = media.get();
    auto m = ManualMachine(&host, std::move(media));
    m->makeCall("c1", 0, "bob", 0);
    m->RunQueue();
    m->RunQueue();
    // A placed call needs one try more than there are busy ports, for example 201 for 200. The
    // second term caps the count for the row where no port is found.
    EXPECT_EQ(std::min(r.busy + 1, kLocalPortPairs + 1), engine->tries) << r.busy;
    if (r.placed) {
      EXPECT_EQ(std::vector<uint32_t>{1}, host.SentEvents()) << r.busy << ": the invite went out";
      EXPECT_TRUE(host.EventsOf(kEvtHangup).empty());
    } else {
      EXPECT_TRUE(host.SentEvents().empty()) << "no port: no invite";
      // This must stop the test on a mismatch, since the next line reads element 0.
      ASSERT_EQ(1u, host.EventsOf(kEvtHangup).size());
      EXPECT_EQ(ERR_CALL_INTERNAL, host.EventsOf(kEvtHangup)[0].param1);
    }
  }
}

TEST(CallMachine, CallIdsCount) {
  RecordingHost host;
  QXCallStateMachine m(&host);
  m.InitManual();
  const std::string a = m.GenerateCallID(), b = m.GenerateCallID();
  // "QX", the counter, the time as HHMMSS, "@", the device id and the local address.
  const std::regex form("QX([0-9]+)([0-9]{6})@dev1.*");
  std::smatch ma, mb;
  // The last six digits before "@" go to the time and the digits before them to the counter. The
  // match results point into the strings, so a and b have to outlive them.
  ASSERT_TRUE(std::regex_match(a, ma, form)) << a;
  ASSERT_TRUE(std::regex_match(b, mb, form)) << b;
  // Only the counters are compared, so a second passing between the two calls does no harm:
  // QX41120000 and QX42120001 would give 41 and 42.
  EXPECT_EQ(std::stoll(ma[1]) + 1, std::stoll(mb[1])) << a << " " << b;
  // Another machine of the same device in the same second makes other ids.
  std::set<std::string> firsts;
  for (int i = 0; i < 8; ++i) {
    QXCallStateMachine other(&host);
    other.InitManual();
    const std::string id = other.GenerateCallID();
    std::smatch mo;
    ASSERT_TRUE(std::regex_match(id, mo, form)) << id;
    firsts.insert(mo[1]);
  }
  EXPECT_EQ(8u, firsts.size()) << "each machine counts from its own start";
}

TEST(CallMachine, SrtpSuitesAndKeys) {
  QXCallStateMachine m(nullptr);
  int suite = 9;
  // The lower-case name is accepted, so letter case does not matter. Starting suite at 9 shows
  // that the 1 was really written.
  EXPECT_EQ(0, m.CryptoTypeString2Int("aes_cm_128_hmac_sha1_80", &suite));
  EXPECT_EQ(1, suite);
  // The two failures differ in what they leave behind: an unknown name sets the output to 0, while
  // an empty name returns -1 and leaves the caller's value, here 7, alone.
  EXPECT_EQ(-1, m.CryptoTypeString2Int("AES_GCM", &suite));
  EXPECT_EQ(0, suite);
  suite = 7;
  EXPECT_EQ(-1, m.CryptoTypeString2Int("", &suite));
  EXPECT_EQ(7, suite);
  std::string name;
  EXPECT_EQ(0, m.CryptoTypeInt2String(4, &name));
  EXPECT_EQ("AES_CM_256_HMAC_SHA1_32", name);
  m.settings().setSRTP(1, 2);
  // Asking for a number without a suite has a side effect beyond the -1: the crypto type in the
  // machine's settings reads 0 afterwards.
  EXPECT_EQ(-1, m.CryptoTypeInt2String(5, &name));
  EXPECT_EQ(0, m.settings().srtpCryptoType());

  std::string plain, b64, b64b;
  ASSERT_TRUE(QXCallStateMachine::CryptokeyGenerate(&plain, 30, false));
  EXPECT_EQ(30u, plain.size());
  EXPECT_EQ(std::string::npos, plain.find_first_not_of(
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"));
  // The length counts raw bytes before encoding. Base64 turns each 3 bytes into 4 characters, so
  // 30 bytes give 40 characters with no padding, and decoding gives the 30 back.
  ASSERT_TRUE(QXCallStateMachine::CryptokeyGenerate(&b64, 30, true));
  ASSERT_TRUE(QXCallStateMachine::CryptokeyGenerate(&b64b, 30, true));
  EXPECT_EQ(40u, b64.size());
  EXPECT_NE(b64, b64b);
  std::string raw;
  ASSERT_TRUE(Base64DecodeBytes(b64, &raw));
  EXPECT_EQ(30u, raw.size());

  // A peer's key: cut at "|", must decode to 30 or 46 bytes.
  std::string key;
  EXPECT_TRUE(QXCallStateMachine::ReadCryptoKey(b64 + "|2^20|1:32", &key));
  EXPECT_EQ(b64, key);
  // 46 bytes are a 32-byte AES-256 key with its 14-byte salt, as 30 are a 16-byte AES-128 key with
  // the same salt.
  std::string k46 = Base64EncodeString(std::string(46, 'k'));
  EXPECT_TRUE(QXCallStateMachine::ReadCryptoKey(k46, &key));
  // The lengths are exact and not a range: 29 is one byte short, and 32 lies between the two
  // allowed sizes but is refused too. "|x" has nothing left in front of the cut.
  for (const std::string& bad : {std::string(), std::string("|x"), Base64EncodeString(std::string(29, 'k')),
                                std::string("!!!!"), Base64EncodeString(std::string(32, 'k'))})
    EXPECT_FALSE(QXCallStateMachine::ReadCryptoKey(bad, &key)) << bad;
}

TEST(CallMachine, SsrcBits) {
  struct {
    int w, h, fps;
    uint32_t cls;
  } cases[] = {{640, 480, 15, 7}, {640, 480, 30, 8}, {1920, 1080, 30, 14}, {128, 96, 30, 0}, {4096, 2160, 30, 15}};
  for (const auto& c : cases) {
    uint32_t ssrc = 0xABCDEF30u;
    // The size and frame rate become a class in the low four bits, so 15 is the highest that fits.
    // Doubling the rate of 640x480 from 15 to 30 raises it from 7 to 8, and the upper 28 bits must
    // survive.
    SetSsrcMediaAttribute(&ssrc, c.w, c.h, c.fps);
    EXPECT_EQ(c.cls, ssrc & 0xF) << c.w << "x" << c.h;
    EXPECT_EQ(0xABCDEF30u, ssrc & ~0xFu);
  }
  uint32_t ssrc = 0xFFFFFFFFu;
  // Only the low two bits of the type are kept: 6 is binary 110, which leaves 10. Starting from
  // all ones, that clears bit 4 alone and turns the last byte from FF to EF.
  SetSsrcMediaType(&ssrc, 6);
  EXPECT_EQ(0xFFFFFFEFu, ssrc);  // 2 in bits 4 and 5
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { m.InitManual(); }
  // Members are built in this order and destroyed in reverse, so the clock and the host exist
  // before the machine and outlast it. Keep m last.
  qx::ScopedManualClock clock;
  RecordingHost host;
  QXCallStateMachine m{&host, std::make_unique<RecordingMedia>()};
};

TEST_F(TimerTest, ExpireAfterTheirTimeInExpiryOrder) {
  const int a = m.StartTimer("a", 35000);
  m.StartTimer("b", 10000);
  const int c = m.StartTimer("c", 20000);
  EXPECT_EQ(3u, m.TimerCount());
  CallMsg msg;
  bool has = false;
  m.ProcessTimer();
  EXPECT_EQ(0u, m.QueueSize());
  clock->AdvanceMs(10000);
  m.ProcessTimer();
  EXPECT_EQ(0u, m.QueueSize()) << "due at 10000 ms, expired only after it";
  clock->AdvanceMs(1);
  // Timer c is stopped at 10001 ms, before its 20000 ms are up. It must therefore add no message
  // in either of the later passes.
  m.StopTimer(c);
  m.StopTimer(c);  // harmless
  m.ProcessTimer();
  EXPECT_EQ(1u, m.QueueSize());
  EXPECT_EQ(1u, m.TimerCount());
  // The clock now stands at 35001 ms, just past timer a's 35000. The queue grows to 2 and not 3,
  // because c was stopped.
  clock->AdvanceMs(25000);
  m.ProcessTimer();
  EXPECT_EQ(2u, m.QueueSize());
  EXPECT_EQ(0u, m.TimerCount());
  m.RunQueue();
  EXPECT_FALSE(m.GetTimerMessage(&msg, &has));
  EXPECT_GT(a, 0);
}

// On the timer thread: a call's long timers do not wake it, so it may sleep its whole idle
// wait (30 s here) with one running; a timer due before its next look still wakes it and
// expires on time.
TEST(CallTimerThread, ATimerDueBeforeTheThreadsNextLookWakesIt) {
  RecordingHost host;
  QXCallStateMachine m{&host, std::make_unique<RecordingMedia>()};
  // The idle wait is set before Init, so that the thread already uses 30 s the first time it goes
  // to sleep.
  m.setSelectCallTime(30);
  m.Init();
  // Time for the thread to reach its idle wait; should it not have, the test only shows less.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  m.StartTimer("long", 600000, false);
  const auto begin = std::chrono::steady_clock::now();
  m.StartTimer("short", 200, false);
  // The count falls from 2 to 1 when the short timer expires, as the 600 s one keeps running. The
  // 10 s limit is well below the 30 s idle wait, so a thread that slept on would fail here.
  EXPECT_TRUE(Within(10, [&] { return m.TimerCount() == 1; })) << "the 200 ms timer never expired";
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
  // One started while the thread looks every 100 ms (a timer runs) is seen at the next look.
  m.StartTimer("next", 300, false);
  EXPECT_TRUE(Within(10, [&] { return m.TimerCount() == 1; })) << "the 300 ms timer never expired";
}

TEST(MediaCommand, ChecksAddressPortAndBounds) {
  MediaCommand c;
  // Key names are matched without regard to case, as the lower-case commands below show, and
  // shareSSRC is read as hex: 0x10 is 16.
  EXPECT_TRUE(ParseMediaCommand(R"({"RoomId":"r1","DataSource":"10.1.2.3:5000","who":"u","shareSSRC":"0x10"})", &c));
  EXPECT_EQ("10.1.2.3", c.address);
  EXPECT_EQ(5000, c.port);
  EXPECT_EQ(16u, c.shareSsrc);
  EXPECT_TRUE(ParseMediaCommand(R"({"roomid":"r","datasource":"[fe80::1]:9"})", &c));
  // The address must be numeric and the port whole and within bounds: 0, 65535, a missing port and
  // "5x" are all refused, as are a missing room id, broken JSON and null.
  for (const char* bad : std::initializer_list<const char*>{R"({"roomid":"r","datasource":"host.example:5000"})", R"({"roomid":"r","datasource":"1.2.3.4:0"})",
                          R"({"roomid":"r","datasource":"1.2.3.4:65535"})", R"({"roomid":"r","datasource":"1.2.3.4"})",
                          R"({"roomid":"r","datasource":"1.2.3.4:5x"})", R"({"datasource":"1.2.3.4:5"})", "{", nullptr})
    EXPECT_FALSE(ParseMediaCommand(bad, &c)) << (bad ? bad : "null");

  std::string text;
  ASSERT_TRUE(BuildShareRegistration("u1", "nconfROOM", "", &text));
  // The conference id loses its "nconf" prefix, the user fills both client_id and member_id, and a
  // missing password leaves its field empty but present.
  EXPECT_EQ("quorvellanzq[client_id:u1,conf_id:ROOM,member_id:u1,conf_pass:,req_type:3]", text);
  ASSERT_TRUE(BuildShareRegistration("u1", "nconfROOM", "a=1;confpwd=secret;b", &text));
  EXPECT_NE(std::string::npos, text.find("conf_pass:secret,"));
  EXPECT_EQ(std::string::npos, BuildShareRegistrationForLog("u1", "nconfROOM").find("secret"));
  EXPECT_FALSE(BuildShareRegistration(std::string(300, 'w'), "nconfROOM", "", &text));
  // The id is cut from a fixed offset and is at most 16 characters long, so the "zz" is dropped. A
  // shorter rest is returned as it is, and text that ends before the offset gives an empty id.
  EXPECT_EQ("0123456789abcdef", ShareConferenceId("xxxxxxxxxxxxxx0123456789abcdefzz"));
  EXPECT_EQ("01234567", ShareConferenceId("xxxxxxxxxxxxxx01234567"));
  EXPECT_EQ("", ShareConferenceId("short"));

  const std::string logged = RedactCommandForLog(R"({"roomid":"r","CryptoKey":"TOPSECRET"})");
  EXPECT_EQ(std::string::npos, logged.find("TOPSECRET"));
  EXPECT_NE(std::string::npos, logged.find("roomid"));
}

TEST(CallMachine, UserDataKeysCountAtTheStartOrAfterASemicolon) {
  // A match inside a longer key must not end the search: "xconfid=1;confid=2" still finds 2. A key
  // with an empty value counts as found, which only the return value tells from a missing key.
  struct {
    const char* text;
    bool found;
    const char* value;
  } cases[] = {{"confid=9", true, "9"},          {"a=1;confid=77;b=2", true, "77"}, {"myconfid=5", false, ""},
               {"xconfid=1;confid=2", true, "2"}, {"confid=", true, ""},             {"", false, ""}};
  for (const auto& c : cases) {
    std::string v;
    EXPECT_EQ(c.found, qx::UserDataValue(c.text, "confid", &v)) << c.text;
    if (c.found) {
      EXPECT_EQ(c.value, v) << c.text;
    }
  }
}

TEST(VideoRules, CameraShareBitRatesAndNack) {
  // A rotation of 90 degrees swaps width and height. Without rotation, 642x482 is cut down to
  // 640x480 although both sides are already even.
  EXPECT_EQ(480, CameraSize(640, 480, 1.0, 90).width);
  EXPECT_EQ(640, CameraSize(640, 480, 1.0, 90).height);
  EXPECT_EQ(640, CameraSize(642, 482, 1.0, 0).width);
  EXPECT_EQ(480, CameraSize(642, 482, 1.0, 0).height);
  // Mode 0 scales the source and ignores the 1280x720 given: 1920 and 1080 times 0.5 are 960 and
  // 540, both already multiples of 4. Mode 1 takes the given size and ignores the scale.
  const VideoSize half = ShareSize(1920, 1080, 0, 1280, 720, 0.5, 4);
  EXPECT_EQ(960, half.width);
  EXPECT_EQ(540, half.height);
  const VideoSize fixed = ShareSize(1920, 1080, 1, 1280, 720, 0.5, 4);
  EXPECT_EQ(1280, fixed.width);
  EXPECT_EQ(720, fixed.height);
  EXPECT_EQ(1918, ShareSize(1918, 1080, 0, 0, 0, 1.0, 0).width) << "a division of 0 changes nothing";

  VideoCodec c;
  c.width = 640;
  c.height = 480;
  c.maxFramerate = 15;
  ApplyBitRates(&c, 600);
  EXPECT_EQ(600u, c.startBitrate);
  EXPECT_EQ(300u, c.minBitrate);
  EXPECT_EQ(900u, c.maxBitrate);
  // A rate of 0 derives the start rate from the codec's size and frame rate, which must therefore
  // be set first. The bounds are half and one and a half times the start rate, rounded down: 967
  // gives 483 and 1450.
  ApplyBitRates(&c, 0);
  EXPECT_EQ(967u, c.startBitrate);
  EXPECT_EQ(483u, c.minBitrate);
  EXPECT_EQ(1450u, c.maxBitrate);

  // Mode 1 follows the last argument, mode 2 is on without it, and mode 0 stays off even with it.
  // The first argument turns NACK on even in mode 0.
  EXPECT_TRUE(VideoNackOn(false, 1, true));
  EXPECT_FALSE(VideoNackOn(false, 1, false));
  EXPECT_TRUE(VideoNackOn(true, 0, false));
  EXPECT_TRUE(VideoNackOn(false, 2, false));
  EXPECT_FALSE(VideoNackOn(false, 0, true));
}
