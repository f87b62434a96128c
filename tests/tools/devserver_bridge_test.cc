// The devserver's conference bridge with real media: three tone senders (440, 660 and 880 Hz,
// gst-launch-1.0 RTP senders) join a meeting of an in-test roster, and what each member is
// sent is decoded and measured with tonefreq: the others' tones and never its own; a member
// whose speak right is taken is gone from the others' mixes within a second; a member without
// the listen right is sent nothing; in an interphone only the floor holder is heard.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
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

std::string WavOf(const std::vector<int16_t>& pcm) {
  std::string out;
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  out += "RIFF";
  put(static_cast<uint32_t>(36 + pcm.size() * 2), 4);
  out += "WAVEfmt ";
  put(16, 4), put(1, 2), put(1, 2), put(8000, 4), put(16000, 4), put(2, 2), put(16, 2);
  out += "data";
  put(static_cast<uint32_t>(pcm.size() * 2), 4);
  out.append(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2);
  return out;
}

// A member: a gst-launch-1.0 process sending its tone to the bridge, and the port where the
// bridge's mix for it arrives, decoded (PCMU) in arrival order.
class Member {
 public:
  Member(std::string account, int hz, const std::string& dir) : account_(std::move(account)), hz_(hz), dir_(dir) {
    reader_ = std::thread([this] { Read(); });
  }
  ~Member() {
    stop_ = true;
    reader_.join();
  }
  void Speak(uint16_t bridge_port) {
    voice_ = std::make_unique<qxtest::Process>(std::vector<std::string>{
        qxtest::FindProgram("gst-launch-1.0"), "-q", "audiotestsrc", "is-live=true", "wave=sine",
        "freq=" + std::to_string(hz_), "volume=0.2", "!", "audio/x-raw,rate=8000,channels=1", "!", "mulawenc", "!",
        "rtppcmupay", "!", "udpsink", "host=127.0.0.1", "port=" + std::to_string(bridge_port)});
  }
  const std::string& account() const { return account_; }
  int hz() const { return hz_; }
  uint16_t ear_port() const { return static_cast<uint16_t>(ear_.port()); }
  uint64_t packets() const { return packets_; }
  double heard_seconds() {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<double>(pcm_.size()) / 8000;
  }
  // The level of each tone in what the member was sent from `from` to `to` seconds.
  std::map<int, double> Levels(double from, double to) {
    const std::string path = dir_ + "/" + account_ + ".wav";
    {
      std::lock_guard<std::mutex> g(mu_);
      qxtest::WriteFile(path, WavOf(pcm_));
    }
    return qxtest::ToneLevels(path, from, to);
  }

 private:
  void Read() {
    std::vector<uint8_t> data;
    sockaddr_in from{};
    while (!stop_) {
      if (!ear_.Receive(&data, &from, 50)) continue;
      if (data.size() < 12 || (data[0] >> 6) != 2 || (data[1] & 0x7f) != 0) continue;
      size_t at = 12 + 4 * (data[0] & 15);
      if (data[0] & 0x10) {
        if (data.size() < at + 4) continue;
        at += 4 + 4 * ((data[at + 2] << 8) | data[at + 3]);
      }
      if (at > data.size()) continue;
      ++packets_;
      std::lock_guard<std::mutex> g(mu_);
      for (size_t i = at; i < data.size(); ++i) pcm_.push_back(Ulaw(data[i]));
    }
  }

  std::string account_;
  int hz_;
  std::string dir_;
  qxtest::UdpEnd ear_;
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


class Bridge_ : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qxtest::FindProgram("gst-launch-1.0").empty()) GTEST_SKIP() << "gst-launch-1.0 is not installed";
    ASSERT_TRUE(bridge_.Start());
    for (auto [account, hz] : {std::pair<const char*, int>{"alice", 440}, {"bob", 660}, {"carol", 880}})
      members_.push_back(std::make_unique<Member>(account, hz, dir_.path()));
    roster_.Set([this](RosterMeeting& m) {
      for (auto& member : members_) m.members.push_back({member->account(), true, true});
    });
  }
  void TearDown() override {
    members_.clear();
    bridge_.Stop();
  }
  void JoinAll() {
    for (auto& m : members_) {
      const uint16_t port = bridge_.Join(kMeeting, m->account(), BridgeCodec{}, "127.0.0.1", m->ear_port());
      ASSERT_NE(port, 0) << m->account();
      m->Speak(port);
    }
  }
  Member& M(size_t i) { return *members_[i]; }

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

  qxtest::TempDir dir_;
  TestRoster roster_;
  ConferenceBridge bridge_{&roster_};
  std::vector<std::unique_ptr<Member>> members_;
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
