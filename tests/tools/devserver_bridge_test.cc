// The devserver's conference bridge with real media: three tone senders (440, 660 and 880 Hz,
// gst-launch-1.0 RTP senders) join a meeting of an in-test roster, and what each member is
// sent is decoded and measured with tonefreq: the others' tones and never its own; a member
// whose speak right is taken is gone from the others' mixes within a second; a member without
// the listen right is sent nothing; in an interphone only the floor holder is heard.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devserver/conference_bridge.h"
#include "devserver/meeting_roster.h"
#include "engine/gst_line.h"
#include "tools/test_roster.h"
#include "tools/tone_levels.h"
#include "support/testsupport.h"
#include "support/udp_end.h"

namespace {

using qx::devserver::BridgeCodec;
using qx::devserver::ConferenceBridge;
using qx::devserver::MeetingRoster;
using qx::devserver::RosterMeeting;
using qx::devserver::RosterMember;
using qxtest::TestRoster;
using Clock = std::chrono::steady_clock;

constexpr const char* kMeeting = qxtest::kTestMeeting;
constexpr double kHeard = -30;   // a sender's tone (-14 dBFS) in a mix stays above this
constexpr double kSilent = -45;  // a tone nobody mixes in stays below this
constexpr auto kPatience = std::chrono::seconds(30);

int16_t Ulaw(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  const int exponent = (u >> 4) & 7, mantissa = u & 15;
  const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
  return static_cast<int16_t>(u & 0x80 ? -magnitude : magnitude);
}
constexpr int kUlawFullScale = 32124;  // the largest magnitude a mu-law byte holds

std::string WavOf(const std::vector<int16_t>& pcm, uint32_t rate) {
  std::string out;
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  out += "RIFF";
  put(static_cast<uint32_t>(36 + pcm.size() * 2), 4);
  out += "WAVEfmt ";
  put(16, 4), put(1, 2), put(1, 2), put(rate, 4), put(rate * 2, 4), put(2, 2), put(16, 2);
  out += "data";
  put(static_cast<uint32_t>(pcm.size() * 2), 4);
  out.append(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
  return out;
}

// How a member's call carries its voice: PCMU (payload type 0, decoded here) or opus (111, at
// 48 kHz, decoded by a GStreamer line of the test's own).
enum class Codec { kPcmu, kOpus };

int RateOf(Codec c) { return c == Codec::kOpus ? 48000 : 8000; }
int PayloadTypeOf(Codec c) { return c == Codec::kOpus ? 111 : 0; }
BridgeCodec BridgeCodecOf(Codec c) {
  return c == Codec::kOpus ? BridgeCodec{111, "opus", 48000, 2} : BridgeCodec{};
}

// A member: a gst-launch-1.0 process sending its tone to the bridge, and the port where the
// bridge's mix for it arrives, decoded in arrival order.
class Member {
 public:
  Member(std::string account, int hz, const std::string& dir, Codec codec = Codec::kPcmu, double volume = 0.2)
      : account_(std::move(account)), hz_(hz), dir_(dir), codec_(codec), volume_(volume) {
    if (codec_ == Codec::kOpus) {
      const bool decoding = decoder_.Start(
          "appsrc name=src is-live=true format=time do-timestamp=true "
          "caps=\"application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=111\" ! "
          "rtpjitterbuffer latency=60 ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
          "audio/x-raw,format=S16LE,rate=48000,channels=1 ! appsink name=sink sync=false",
          [this](GstSample* sample) {
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            GstMapInfo map;
            if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
            const auto* pcm = reinterpret_cast<const int16_t*>(map.data);
            {
              std::lock_guard<std::mutex> g(mu_);
              pcm_.insert(pcm_.end(), pcm, pcm + map.size / 2);
            }
            gst_buffer_unmap(buffer, &map);
          },
          "test ear");
      EXPECT_TRUE(decoding) << account_ << ": no opus decoder";
    }
    reader_ = std::thread([this] { Read(); });
  }
  ~Member() {
    stop_ = true;
    reader_.join();
    decoder_.Stop();
  }
  void Speak(uint16_t port) {
    const std::string rate = std::to_string(RateOf(codec_));
    std::vector<std::string> argv{qxtest::FindProgram("gst-launch-1.0"), "-q", "audiotestsrc", "is-live=true",
                                  "wave=sine", "freq=" + std::to_string(hz_), "volume=" + std::to_string(volume_),
                                  "!", "audio/x-raw,rate=" + rate + ",channels=1", "!"};
    const std::vector<std::string> encode = codec_ == Codec::kOpus
                                                ? std::vector<std::string>{"opusenc", "!", "rtpopuspay", "pt=111"}
                                                : std::vector<std::string>{"mulawenc", "!", "rtppcmupay"};
    argv.insert(argv.end(), encode.begin(), encode.end());
    for (std::string e : {"!", "udpsink", "host=127.0.0.1"}) argv.push_back(e);
    argv.push_back("port=" + std::to_string(port));
    voice_ = std::make_unique<qxtest::Process>(argv);
  }
  void Quiet() { voice_.reset(); }
  const std::string& account() const { return account_; }
  int hz() const { return hz_; }
  Codec codec() const { return codec_; }
  uint16_t ear_port() const { return static_cast<uint16_t>(ear_.port()); }
  uint64_t packets() const { return packets_; }
  double heard_seconds() {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<double>(pcm_.size()) / RateOf(codec_);
  }
  // The level of each tone in what the member was sent from `from` to `to` seconds.
  std::map<int, double> Levels(double from, double to, const std::vector<int>& tones = {440, 660, 880}) {
    const std::string path = dir_ + "/" + account_ + ".wav";
    {
      std::lock_guard<std::mutex> g(mu_);
      qxtest::WriteFile(path, WavOf(pcm_, static_cast<uint32_t>(RateOf(codec_))));
    }
    return qxtest::ToneLevels(path, from, to, tones);
  }
  // Samples of all it heard that sit at the largest magnitude mu-law holds: a clipped mix.
  size_t AtFullScale() {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<size_t>(
        std::count_if(pcm_.begin(), pcm_.end(), [](int16_t s) { return std::abs(s) >= kUlawFullScale; }));
  }

 private:
  void Read() {
    std::vector<uint8_t> data;
    sockaddr_in from{};
    while (!stop_) {
      if (!ear_.Receive(&data, &from, 50)) continue;
      if (data.size() < 12 || (data[0] >> 6) != 2 || (data[1] & 0x7f) != PayloadTypeOf(codec_)) continue;
      ++packets_;
      if (codec_ == Codec::kOpus) {
        decoder_.Push(data.data(), data.size());
        continue;
      }
      size_t at = 12 + 4 * (data[0] & 15);
      if (data[0] & 0x10) {
        if (data.size() < at + 4) continue;
        at += 4 + 4 * ((data[at + 2] << 8) | data[at + 3]);
      }
      if (at > data.size()) continue;
      std::lock_guard<std::mutex> g(mu_);
      for (size_t i = at; i < data.size(); ++i) pcm_.push_back(Ulaw(data[i]));
    }
  }

  std::string account_;
  int hz_;
  std::string dir_;
  Codec codec_;
  double volume_;
  qxtest::UdpEnd ear_;
  qx::engine::GstLine decoder_;
  std::unique_ptr<qxtest::Process> voice_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> packets_{0};
  std::mutex mu_;
  std::vector<int16_t> pcm_;
  std::thread reader_;
};

bool WaitFor(const std::function<bool()>& what, Clock::duration patience = kPatience) {
  return qxtest::WaitUntil(what, patience, std::chrono::milliseconds(100));
}

// A bridge with an in-test roster and members the test adds.
class BridgeBase : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qxtest::FindProgram("gst-launch-1.0").empty()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    ASSERT_TRUE(bridge_.Start());
  }
  void TearDown() override {
    members_.clear();
    bridge_.Stop();
  }
  Member& Add(const std::string& account, int hz, Codec codec = Codec::kPcmu, double volume = 0.2) {
    members_.push_back(std::make_unique<Member>(account, hz, dir_.path(), codec, volume));
    return *members_.back();
  }
  // Every member in the roster, with both rights.
  void ListAll() {
    roster_.Set([this](RosterMeeting& m) {
      m.members.clear();
      for (auto& member : members_) m.members.push_back({member->account(), true, true});
    });
  }
  // Every member joined and speaking.
  void JoinAll() {
    for (auto& m : members_) {
      const uint16_t port = bridge_.Join(kMeeting, m->account(), BridgeCodecOf(m->codec()), "127.0.0.1", m->ear_port());
      ASSERT_NE(port, 0) << m->account();
      m->Speak(port);
    }
  }
  Member& M(size_t i) { return *members_[i]; }

  qxtest::TempDir dir_;
  TestRoster roster_;
  ConferenceBridge bridge_{&roster_};
  std::vector<std::unique_ptr<Member>> members_;
};

class Bridge_ : public BridgeBase {
 protected:
  void SetUp() override {
    BridgeBase::SetUp();
    if (IsSkipped()) return;
    for (auto [account, hz] : {std::pair<const char*, int>{"alice", 440}, {"bob", 660}, {"carol", 880}}) Add(account, hz);
    ListAll();
  }

  // Waits until the member's last second of audio holds exactly the tones given.
  void ExpectHearsOnly(Member& m, const std::vector<int>& tones) {
    std::map<int, double> levels;
    const bool held = WaitFor([&] {
      const double now = m.heard_seconds();
      if (now < 1.5) return false;
      levels = m.Levels(now - 1.0, now);
      for (int hz : {440, 660, 880}) {
        const bool want = std::find(tones.begin(), tones.end(), hz) != tones.end();
        if (!levels.count(hz) || (want ? levels[hz] < kHeard : levels[hz] > kSilent)) return false;
      }
      return true;
    });
    std::ostringstream want;
    for (int hz : tones) want << hz << " ";
    EXPECT_TRUE(held) << m.account() << " should hear only [" << want.str() << "]; last heard: " << qxtest::ShowLevels(levels);
  }
  // The member's audio from one to one and a half seconds after `mark` (seconds heard then).
  std::map<int, double> SecondAfter(Member& m, double mark) {
    EXPECT_TRUE(WaitFor([&] { return m.heard_seconds() >= mark + 1.5; })) << m.account() << " stopped hearing";
    return m.Levels(mark + 1.0, mark + 1.5);
  }
  void WaitTicks(uint64_t count) {
    const uint64_t from = bridge_.ticks();
    ASSERT_TRUE(WaitFor([&] { return bridge_.ticks() >= from + count; }));
  }
};

TEST_F(Bridge_, EachMemberHearsTheOthersAndNeverItself) {
  JoinAll();
  ExpectHearsOnly(M(0), {660, 880});
  ExpectHearsOnly(M(1), {440, 880});
  ExpectHearsOnly(M(2), {440, 660});
  for (auto& m : members_) EXPECT_GT(bridge_.PacketsReceived(kMeeting, m->account()), 0u);
}

TEST_F(Bridge_, ATakenSpeakRightLeavesEveryMixWithinASecondAndComesBack) {
  JoinAll();
  ExpectHearsOnly(M(0), {660, 880});
  ExpectHearsOnly(M(2), {440, 660});
  const double mark_a = M(0).heard_seconds(), mark_c = M(2).heard_seconds();
  roster_.Set([](RosterMeeting& m) { m.members[1].speak = false; });
  for (auto [member, mark, other] : {std::tuple<Member*, double, int>{&M(0), mark_a, 880}, {&M(2), mark_c, 440}}) {
    const auto levels = SecondAfter(*member, mark);
    EXPECT_LT(levels.at(660), kSilent) << member->account() << ": " << qxtest::ShowLevels(levels);
    EXPECT_GT(levels.at(other), kHeard) << member->account() << ": " << qxtest::ShowLevels(levels);
  }
  // Bob still hears the others: only his voice was taken.
  ExpectHearsOnly(M(1), {440, 880});
  roster_.Set([](RosterMeeting& m) { m.members[1].speak = true; });
  ExpectHearsOnly(M(0), {660, 880});
}

TEST_F(Bridge_, AMemberWithoutTheListenRightIsSentNothing) {
  roster_.Set([](RosterMeeting& m) { m.members[2].listen = false; });
  JoinAll();
  ExpectHearsOnly(M(0), {660, 880});  // carol still speaks
  ExpectHearsOnly(M(1), {440, 880});
  WaitTicks(25);
  EXPECT_EQ(M(2).packets(), 0u);
  EXPECT_EQ(bridge_.PacketsSent(kMeeting, "carol"), 0u);

  roster_.Set([](RosterMeeting& m) { m.members[2].listen = true; });
  ExpectHearsOnly(M(2), {440, 660});
  roster_.Set([](RosterMeeting& m) { m.members[2].listen = false; });
  WaitTicks(10);  // what was on its way when the right went
  const uint64_t packets = M(2).packets(), sent = bridge_.PacketsSent(kMeeting, "carol");
  WaitTicks(50);
  EXPECT_EQ(M(2).packets(), packets);
  EXPECT_EQ(bridge_.PacketsSent(kMeeting, "carol"), sent);
}

TEST_F(Bridge_, AnInterphoneCarriesOnlyTheFloorHolderAndFollowsTheFloor) {
  roster_.Set([](RosterMeeting& m) {
    m.interphone = true;
    m.floor = "alice";
  });
  JoinAll();
  ExpectHearsOnly(M(1), {440});
  ExpectHearsOnly(M(2), {440});
  ExpectHearsOnly(M(0), {});  // the holder hears nobody, not even itself

  roster_.Set([](RosterMeeting& m) { m.floor = "bob"; });
  ExpectHearsOnly(M(0), {660});
  ExpectHearsOnly(M(2), {660});
  ExpectHearsOnly(M(1), {});

  roster_.Set([](RosterMeeting& m) { m.floor.clear(); });
  for (size_t i = 0; i < 3; ++i) ExpectHearsOnly(M(i), {});
}

TEST_F(Bridge_, ALeftOrDismissedMemberIsHeardByNobody) {
  JoinAll();
  ExpectHearsOnly(M(0), {660, 880});
  bridge_.Leave(kMeeting, "carol");
  EXPECT_EQ(bridge_.legs(), 2u);
  ExpectHearsOnly(M(0), {660});
  ExpectHearsOnly(M(1), {440});
  // Removed from the meeting while its call is still up: neither heard nor sent anything.
  roster_.Set([](RosterMeeting& m) { m.members.erase(m.members.begin() + 1); });
  ExpectHearsOnly(M(0), {});
  roster_.Dismiss();
  WaitTicks(10);
  const uint64_t packets = M(0).packets();
  WaitTicks(50);
  EXPECT_EQ(M(0).packets(), packets);
}

// Eight members at -6 dBFS: each mix holds seven of them, up to 3.5 times full scale where
// their peaks meet, which a plain sum clips (and clipping's products land on other tones, a
// member's own among them).
TEST_F(BridgeBase, EightLoudMembersAreMixedWithoutClippingOrProducts) {
  const std::vector<int> tones{420, 690, 980, 1310, 1660, 2090, 2530, 3020};
  for (size_t i = 0; i < tones.size(); ++i) Add("member" + std::to_string(i), tones[i], Codec::kPcmu, 0.5);
  ListAll();
  JoinAll();
  // Second- and third-order products of the tones, where no tone is.
  std::vector<int> products;
  const auto far_from_tones = [&](int f) {
    return std::all_of(tones.begin(), tones.end(), [f](int t) { return std::abs(f - t) >= 60; });
  };
  for (int a : tones)
    for (int b : tones)
      for (int f : {a + b, a - b, 2 * a - b, 2 * a + b, 3 * a})
        if (f > 150 && f < 3800 && far_from_tones(f) &&
            std::none_of(products.begin(), products.end(), [f](int p) { return std::abs(f - p) < 20; }))
          products.push_back(f);
  ASSERT_GT(products.size(), 20u);
  std::vector<int> measured = tones;
  measured.insert(measured.end(), products.begin(), products.end());
  // Each member's half-second windows, a quarter second apart: the seven others, and nothing
  // where no other is. A clipping mix puts its products into every window; a member is clean once
  // one window of it is, so that the playout gaps of a loaded machine (broadband clicks, short)
  // need not miss every window of a member, or every member at the same moment.
  std::vector<std::string> faults(tones.size());
  std::vector<bool> clean(tones.size(), false);
  std::vector<double> checked(tones.size(), 2.5);  // the first seconds hold the joins
  WaitFor([&] {
    for (size_t i = 0; i < tones.size(); ++i) {
      Member& m = M(i);
      for (const double now = m.heard_seconds(); !clean[i] && checked[i] + 0.5 <= now; checked[i] += 0.25) {
        std::map<int, double> levels = m.Levels(checked[i], checked[i] + 0.5, measured);
        std::string& fault = faults[i];
        fault.clear();
        for (int hz : measured) {
          const bool own = hz == m.hz(), tone = std::count(tones.begin(), tones.end(), hz) > 0;
          if (tone && !own && levels[hz] < -35) fault += std::to_string(hz) + " Hz too quiet; ";
          if ((own || !tone) && levels[hz] > -50) fault += std::to_string(hz) + " Hz at " + std::to_string(levels[hz]) + "; ";
        }
        clean[i] = fault.empty();
      }
    }
    return std::all_of(clean.begin(), clean.end(), [](bool c) { return c; });
  }, std::chrono::seconds(60));
  for (size_t i = 0; i < tones.size(); ++i) {
    EXPECT_TRUE(clean[i]) << M(i).account() << " (" << M(i).hz() << " Hz): " << faults[i];
    EXPECT_EQ(M(i).AtFullScale(), 0u) << M(i).account() << " was sent clipped samples";
  }
}

// Members in opus hear each other at full band: a 5 kHz tone comes through the meeting as it
// comes through a direct call.
TEST_F(BridgeBase, AFiveKilohertzToneCrossesAnOpusMeetingAsADirectCall) {
  const auto level_heard = [](Member& m) {
    double level = -120;
    WaitFor([&] {
      const double now = m.heard_seconds();
      if (now < 2) return false;
      level = m.Levels(now - 1.0, now, {5000}).at(5000);
      return level > -20;
    });
    return level;
  };
  Member& sender = Add("alice", 5000, Codec::kOpus, 0.5);
  Member& direct = Add("direct", 0, Codec::kOpus);
  sender.Speak(direct.ear_port());
  const double in_call = level_heard(direct);
  sender.Quiet();
  ASSERT_GT(in_call, -10) << "a direct opus call carries the tone";

  Member& listener = Add("bob", 0, Codec::kOpus);
  roster_.Set([](RosterMeeting& m) {
    m.members = {{"alice", true, true}, {"bob", true, true}};
  });
  const uint16_t alice = bridge_.Join(kMeeting, "alice", BridgeCodecOf(Codec::kOpus), "127.0.0.1", sender.ear_port());
  ASSERT_NE(bridge_.Join(kMeeting, "bob", BridgeCodecOf(Codec::kOpus), "127.0.0.1", listener.ear_port()), 0);
  ASSERT_NE(alice, 0);
  sender.Speak(alice);
  const double in_meeting = level_heard(listener);
  EXPECT_NEAR(in_meeting, in_call, 3.0) << "direct call " << in_call << " dBFS, meeting " << in_meeting << " dBFS";
}

TEST(BridgeCodecs, TheBridgeTakesG711AndOpusAndRefusesOthers) {
  EXPECT_TRUE(qx::devserver::BridgeSupports("PCMU", 8000));
  EXPECT_TRUE(qx::devserver::BridgeSupports("pcma", 8000));
  EXPECT_TRUE(qx::devserver::BridgeSupports("opus", 48000));
  EXPECT_FALSE(qx::devserver::BridgeSupports("PCMU", 16000));
  EXPECT_FALSE(qx::devserver::BridgeSupports("G729", 8000));
  EXPECT_FALSE(qx::devserver::BridgeSupports("telephone-event", 8000));
  ConferenceBridge bridge(nullptr);
  ASSERT_TRUE(bridge.Start());
  EXPECT_EQ(bridge.Join(kMeeting, "x", BridgeCodec{18, "G729", 8000, 1}, "127.0.0.1", 4000), 0);
  EXPECT_EQ(bridge.Join(kMeeting, "x", BridgeCodec{0, "PCMU", 8000, 1}, "not-an-address", 4000), 0);
  EXPECT_EQ(bridge.Join(kMeeting, "x", BridgeCodec{200, "PCMU", 8000, 1}, "127.0.0.1", 4000), 0);
  EXPECT_EQ(bridge.legs(), 0u);
}

}  // namespace
