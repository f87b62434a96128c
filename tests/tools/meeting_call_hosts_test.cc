// Three qxchat hosts with tone microphones (440, 660 and 880 Hz, the real media engine on its
// test devices) call a meeting id on an in-test devserver, which answers the calls itself and
// mixes them in its conference bridge: each speaker file holds the other two tones and never
// its own, a speak right taken is gone from the others' files within a second, a hang-up
// leaves the bridge, and a member removed from the meeting has its call released; with G.711
// and with the hosts held to opus (whose timestamps the hosts play out exactly).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devserver/conference_bridge.h"
#include "devserver/dev_calls.h"
#include "devserver/dev_envelope.h"
#include "devserver/dev_handlers.h"
#include "devserver/dev_messages.h"
#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "support/testsupport.h"
#include "tools/test_roster.h"
#include "tools/tone_levels.h"

namespace {

using Clock = std::chrono::steady_clock;
using qx::devserver::RosterMeeting;

constexpr double kHeard = -35;
constexpr double kSilent = -50;

bool WaitFor(const std::function<bool()>& what, std::chrono::seconds patience = std::chrono::seconds(90)) {
  const auto deadline = Clock::now() + patience;
  while (!what()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

struct CodecRow {
  const char* name;
  const char* flag;      // qxchat's --audio-codec, or none
  const char* encoding;  // what the bridge must have taken
};

class MeetingCallHosts : public ::testing::TestWithParam<CodecRow> {
 protected:
  struct Host {
    std::string user;
    int hz = 0;
    int script = -1;
    std::unique_ptr<qxtest::Process> process;
  };

  void SetUp() override {
    if (qxtest::FindProgram("gst-inspect-1.0").empty()) GTEST_SKIP() << "GStreamer tools are not installed";
    messages_ = std::make_unique<qx::devserver::DevMessages>(&server_, dir_.file("store.db"));
    calls_ = std::make_unique<qx::devserver::DevCalls>(&server_);
    login_ = std::make_unique<qx::devserver::LoginService>(&server_);
    for (const char* user : {"alice", "bob", "carol"}) login_->AddAccount("qxchat", user, "qxchat-token");
    messages_->FollowLogins(login_.get());
    calls_->FollowLogins(login_.get());
    router_ = std::make_unique<qx::devserver::EnvelopeRouter>(&server_);
    qx::devserver::InstallDevHandlers(*router_);
    ASSERT_TRUE(bridge_.Start());
    calls_->ServeMeetings(&roster_, &bridge_);
    roster_.Set([](RosterMeeting& m) {
      for (const char* user : {"alice", "bob", "carol"}) m.members.push_back({user, true, true});
    });
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    for (Host& h : hosts_) {
      if (h.script >= 0) close(h.script);
      h.process.reset();
    }
    server_.Stop();
    bridge_.Stop();
  }

  void StartHost(const std::string& user, int hz) {
    Host h;
    h.user = user;
    h.hz = hz;
    const std::string in = dir_.file(user + ".in");
    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
    h.script = open(in.c_str(), O_RDWR | O_CLOEXEC);
    const std::string command = "exec '" + Env("QX_QXCHAT", "qxchat") + "' --server 127.0.0.1:" +
                                std::to_string(server_.port()) + " --user " + user + " --data '" + dir_.path() +
                                "' --timeout 90 " + (*GetParam().flag ? std::string("--audio-codec ") + GetParam().flag + " " : std::string()) + "--mic-tone " + std::to_string(hz) + " --speaker-file '" +
                                Speaker(user) + "' <'" + in + "'";
    h.process = std::make_unique<qxtest::Process>(std::vector<std::string>{"/bin/sh", "-c", command},
                                                  dir_.file(user + ".out"));
    ASSERT_TRUE(WaitFor([&] { return Output(user).find("pfonConnectState(state=0") != std::string::npos; }))
        << user << " did not log in\n" << Output(user);
    hosts_.push_back(std::move(h));
  }
  void Say(size_t host, const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(hosts_[host].script, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string Output(const std::string& user) { return qxtest::ReadFile(dir_.file(user + ".out")); }
  std::string Speaker(const std::string& user) { return dir_.file(user + ".wav"); }
  // Seconds the speaker file holds (48 kHz, 16-bit mono after a 44-byte header).
  double Heard(const std::string& user) {
    struct stat st;
    return stat(Speaker(user).c_str(), &st) == 0 && st.st_size > 44 ? (st.st_size - 44) / 96000.0 : 0;
  }
  std::map<int, double> Levels(const std::string& user, double from, double to) {
    return qxtest::ToneLevels(Speaker(user), from, to);
  }
  // Waits until the host's last second of sound holds exactly these tones.
  void ExpectHearsOnly(const std::string& user, const std::vector<int>& tones) {
    std::map<int, double> levels;
    const bool held = WaitFor([&] {
      const double now = Heard(user);
      if (now < 1.5) return false;
      levels = Levels(user, now - 1.0, now);
      for (int hz : {440, 660, 880}) {
        const bool want = std::find(tones.begin(), tones.end(), hz) != tones.end();
        if (!levels.count(hz) || (want ? levels[hz] < kHeard : levels[hz] > kSilent)) return false;
      }
      return true;
    });
    // What the bridge sent and took tells a mix never sent from one the host did not play.
    EXPECT_TRUE(held) << user << " heard " << qxtest::ShowLevels(levels) << "; the bridge sent it "
                      << bridge_.PacketsSent(qxtest::kTestMeeting, user) << " packets and took "
                      << bridge_.PacketsReceived(qxtest::kTestMeeting, user) << "\n" << Output(user);
  }

  qxtest::TempDir dir_;
  qx::devserver::DevServer server_;
  std::unique_ptr<qx::devserver::DevMessages> messages_;
  std::unique_ptr<qx::devserver::DevCalls> calls_;
  std::unique_ptr<qx::devserver::LoginService> login_;
  std::unique_ptr<qx::devserver::EnvelopeRouter> router_;
  qxtest::TestRoster roster_;
  qx::devserver::ConferenceBridge bridge_{&roster_};
  std::vector<Host> hosts_;
};

TEST_P(MeetingCallHosts, ThreeHostsMeetHearEachOtherLoseASpeakerAndLeave) {
  StartHost("alice", 440);
  StartHost("bob", 660);
  StartHost("carol", 880);
  for (size_t i = 0; i < 3; ++i) Say(i, std::string("call ") + qxtest::kTestMeeting);
  for (const Host& h : hosts_)
    ASSERT_TRUE(WaitFor([&] { return bridge_.PacketsReceived(qxtest::kTestMeeting, h.user) > 0; }))
        << h.user << "'s call did not reach the bridge\n" << Output(h.user);
  for (const Host& h : hosts_) EXPECT_EQ(bridge_.Encoding(qxtest::kTestMeeting, h.user), GetParam().encoding) << h.user;
  ExpectHearsOnly("alice", {660, 880});
  ExpectHearsOnly("bob", {440, 880});
  ExpectHearsOnly("carol", {440, 660});

  // Bob's voice goes: within a second it is gone from what alice and carol hear.
  const double mark_a = Heard("alice"), mark_c = Heard("carol");
  roster_.Set([](RosterMeeting& m) { m.members[1].speak = false; });
  for (auto [user, mark, other] : {std::tuple<const char*, double, int>{"alice", mark_a, 880}, {"carol", mark_c, 440}}) {
    ASSERT_TRUE(WaitFor([&, user = user, mark = mark] { return Heard(user) >= mark + 1.5; })) << user;
    const auto levels = Levels(user, mark + 1.0, mark + 1.5);
    EXPECT_LT(levels.at(660), kSilent) << user << ": " << qxtest::ShowLevels(levels);
    EXPECT_GT(levels.at(other), kHeard) << user << ": " << qxtest::ShowLevels(levels);
  }

  // Alice hangs up: her leg leaves the bridge.
  Say(0, "hangup");
  EXPECT_TRUE(WaitFor([&] { return bridge_.legs() == 2; })) << Output("alice");
  // Carol is removed from the meeting: the devserver releases her call.
  roster_.Set([](RosterMeeting& m) { m.members.erase(m.members.begin() + 2); });
  EXPECT_TRUE(WaitFor([&] { return bridge_.legs() == 1; }));
  Say(2, "wait released 30");
  EXPECT_TRUE(WaitFor([&] {
    const std::string out = Output("carol");
    return out.find("wait released: seen") != std::string::npos || out.find("wait released: the call ended") != std::string::npos;
  })) << Output("carol");
  for (size_t i = 0; i < 3; ++i) Say(i, "quit");
}

INSTANTIATE_TEST_SUITE_P(Codecs, MeetingCallHosts,
                         ::testing::Values(CodecRow{"G711", "", "PCMU"}, CodecRow{"Opus16k", "OPUS16K", "OPUS"},
                                           CodecRow{"Opus48k", "OPUS48K", "OPUS"}),
                         [](const ::testing::TestParamInfo<CodecRow>& row) { return std::string(row.param.name); });

}  // namespace
