// qxchat hosts with tone microphones (the real media engine on its test devices) on an in-test
// devserver: each host reads its commands from a FIFO the test writes, prints every callback
// to a file the test reads, and its speaker writes what it hears to a WAV file measured with
// tools/tonefreq. The devserver is put together in the test (MeetingHostsFixture, whose test adds
// the meetings the calls reach before the logins) or is the program as shipped
// (ProgramHostsFixture).
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "devserver/conference_bridge.h"
#include "devserver/dev_calls.h"
#include "devserver/dev_envelope.h"
#include "devserver/dev_handlers.h"
#include "devserver/dev_meetings.h"
#include "devserver/dev_messages.h"
#include "devserver/dev_program.h"
#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "devserver/service_roster.h"
#include "support/testsupport.h"
#include "tools/tone_levels.h"

namespace qxtest {

// A tone over this level (dBFS) is heard, under the second one it is not.
inline constexpr double kHeard = -35;
inline constexpr double kSilent = -50;

inline bool WaitFor(const std::function<bool()>& what, std::chrono::seconds patience = std::chrono::seconds(90)) {
  return WaitUntil(what, patience, std::chrono::milliseconds(100));
}

// The hosts and what a test reads of them; the devserver they log in to is the subclass's.
class HostsFixture : public ::testing::Test {
 protected:
  struct Host {
    std::string user;
    int script = -1;
    std::unique_ptr<Process> process;
  };

  // The devserver's port, once it listens.
  virtual uint16_t ServerPort() = 0;
  // qxchat flags of a test's own, each followed by a space.
  virtual std::string HostFlags() { return ""; }
  // What a test adds to a failed hearing's report.
  virtual std::string Explain(const std::string& /*user*/) { return ""; }

  static bool HaveGStreamer() { return !FindProgram("gst-inspect-1.0").empty(); }
  void TearDown() override {
    for (Host& h : hosts_) {
      if (h.script >= 0) close(h.script);
      h.process.reset();
    }
  }

  static std::string Env(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v ? v : fallback;
  }

  void StartHost(const std::string& user, int hz) {
    Host h;
    h.user = user;
    const std::string in = dir_.file(user + ".in");
    ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
    h.script = open(in.c_str(), O_RDWR | O_CLOEXEC);
    const std::string command = "exec '" + Env("QX_QXCHAT", "qxchat") + "' --server 127.0.0.1:" +
                                std::to_string(ServerPort()) + " --user " + user + " --data '" + dir_.path() +
                                "' --timeout 90 " + HostFlags() + "--mic-tone " + std::to_string(hz) + " --speaker-file '" +
                                Speaker(user) + "' <'" + in + "'";
    h.process = std::make_unique<Process>(std::vector<std::string>{"/bin/sh", "-c", command}, dir_.file(user + ".out"));
    ASSERT_TRUE(WaitFor([&] { return Output(user).find("pfonConnectState(state=0") != std::string::npos; }))
        << user << " did not log in\n" << Output(user);
    hosts_.push_back(std::move(h));
  }
  void Say(size_t host, const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(hosts_[host].script, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string Output(const std::string& user) { return ReadFile(dir_.file(user + ".out")); }
  std::string Speaker(const std::string& user) { return dir_.file(user + ".wav"); }
  // Seconds the speaker file holds (48 kHz, 16-bit mono after a 44-byte header).
  double Heard(const std::string& user) {
    struct stat st;
    return stat(Speaker(user).c_str(), &st) == 0 && st.st_size > 44 ? (st.st_size - 44) / 96000.0 : 0;
  }
  std::map<int, double> Levels(const std::string& user, double from, double to) {
    return ToneLevels(Speaker(user), from, to);
  }
  static bool HoldsOnly(std::map<int, double> levels, const std::vector<int>& tones) {
    for (int hz : {440, 660, 880}) {
      const bool want = std::find(tones.begin(), tones.end(), hz) != tones.end();
      if (!levels.count(hz) || (want ? levels[hz] < kHeard : levels[hz] > kSilent)) return false;
    }
    return true;
  }
  // Waits for a line of the host's output matching the pattern; returns its first group (or
  // the whole match), empty after the time-out.
  std::string Await(const std::string& user, const std::string& pattern) {
    const std::regex re(pattern);
    std::string found;
    WaitFor([&] {
      const std::string out = Output(user);
      std::smatch m;
      if (!std::regex_search(out, m, re)) return false;
      found = m.size() > 1 ? m[1].str() : m[0].str();
      return true;
    });
    EXPECT_FALSE(found.empty()) << user << " never printed /" << pattern << "/\n" << Output(user);
    return found;
  }
  static size_t Count(const std::string& text, const std::regex& re) {
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
  }
  // Waits until the host's last second of sound holds exactly these tones.
  void ExpectHearsOnly(const std::string& user, const std::vector<int>& tones) {
    std::map<int, double> levels;
    const bool held = WaitFor([&] {
      const double now = Heard(user);
      if (now < 1.5) return false;
      levels = Levels(user, now - 1.0, now);
      return HoldsOnly(levels, tones);
    });
    EXPECT_TRUE(held) << user << " heard " << ShowLevels(levels) << Explain(user) << "\n" << Output(user);
  }
  // A change made when the host had heard `mark` seconds: a half second of its sound holds
  // exactly these tones, starting one second after the mark or, on a machine too busy for the
  // host's playout to keep pace, as soon after that as the host gets to play it. Within a second
  // is the bridge's own promise (devserver_bridge_test times it at the bridge); here the host's
  // own buffering and a starved speaker only shift where the change lands in its file.
  void ExpectChangeHeard(const std::string& user, double mark, const std::vector<int>& tones) {
    std::map<int, double> levels;
    double from = mark + 1.0;
    const bool held = WaitFor([&] {
      for (; Heard(user) >= from + 0.5; from += 0.1) {
        levels = Levels(user, from, from + 0.5);
        if (HoldsOnly(levels, tones)) return true;
      }
      return false;
    });
    EXPECT_TRUE(held) << user << " up to " << from << " s (change at " << mark << " s): " << ShowLevels(levels)
                      << Explain(user);
    if (held && from > mark + 1.05)
      std::printf("%s: the change reached the speaker %.1f s after the mark\n", user.c_str(), from - mark);
  }

  TempDir dir_;
  std::vector<Host> hosts_;
};

// An in-test devserver put together piece by piece: messages, calls and logins of alice, bob
// and carol, and the meetings a test adds (ServeMeetings) before the logins.
class MeetingHostsFixture : public HostsFixture {
 protected:
  // Puts the meetings on the devserver: calls_ exists, the logins do not yet.
  virtual void ServeMeetings() = 0;
  uint16_t ServerPort() override { return server_.port(); }

  void SetUp() override {
    if (!HaveGStreamer()) GTEST_SKIP() << "GStreamer tools are not installed";
    messages_ = std::make_unique<qx::devserver::DevMessages>(&server_, dir_.file("store.db"));
    calls_ = std::make_unique<qx::devserver::DevCalls>(&server_);
    ServeMeetings();
    if (HasFatalFailure()) return;
    login_ = std::make_unique<qx::devserver::LoginService>(&server_);
    for (const char* user : {"alice", "bob", "carol"}) login_->AddAccount("qxchat", user, "qxchat-token");
    messages_->FollowLogins(login_.get());
    calls_->FollowLogins(login_.get());
    router_ = std::make_unique<qx::devserver::EnvelopeRouter>(&server_);
    qx::devserver::InstallDevHandlers(*router_);
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override {
    HostsFixture::TearDown();
    server_.Stop();
  }

  qx::devserver::DevServer server_;
  std::unique_ptr<qx::devserver::DevMessages> messages_;
  std::unique_ptr<qx::devserver::DevCalls> calls_;
  std::unique_ptr<qx::devserver::LoginService> login_;
  std::unique_ptr<qx::devserver::EnvelopeRouter> router_;
};

// The devserver as the `devserver` program ships it (DevProgram), with alice, bob and carol and
// its stores in the test's folder.
class ProgramHostsFixture : public HostsFixture {
 protected:
  // What a test changes of the program's options before it starts.
  virtual void Configure(qx::devserver::DevProgramOptions& /*options*/) {}
  uint16_t ServerPort() override { return program_->server().port(); }

  void SetUp() override {
    if (!HaveGStreamer()) GTEST_SKIP() << "GStreamer tools are not installed";
    qx::devserver::DevProgramOptions options;
    options.accounts = {"qxchat/alice/qxchat-token", "qxchat/bob/qxchat-token", "qxchat/carol/qxchat-token"};
    options.store = dir_.file("store.db");
    options.meetings_store = dir_.file("meetings.db");
    Configure(options);
    std::string error;
    ASSERT_TRUE(qx::devserver::CheckDevProgramOptions(options, &error)) << error;
    program_ = std::make_unique<qx::devserver::DevProgram>(options);
    ASSERT_TRUE(program_->Start(&error)) << error;
  }
  void TearDown() override {
    HostsFixture::TearDown();
    if (program_) program_->Stop();
  }

  std::unique_ptr<qx::devserver::DevProgram> program_;
};

// The devserver's meeting service behind the meeting calls: its meetings on disk, the roster
// the conference bridge takes its members from, and the bridge.
class MeetingServiceHostsFixture : public MeetingHostsFixture {
 protected:
  // What a test adds once the bridge runs, before the calls reach the meetings.
  virtual void ServeMore() {}

  void ServeMeetings() override {
    meetings_ = std::make_unique<qx::devserver::DevMeetings>(&server_, messages_.get(), dir_.file("meetings.db"));
    roster_ = std::make_unique<qx::devserver::ServiceRoster>(&meetings_->service());
    bridge_ = std::make_unique<qx::devserver::ConferenceBridge>(roster_.get());
    ASSERT_TRUE(bridge_->Start());
    ServeMore();
    if (HasFatalFailure()) return;
    calls_->ServeMeetings(roster_.get(), bridge_.get());
  }
  void TearDown() override {
    MeetingHostsFixture::TearDown();
    if (bridge_) bridge_->Stop();
  }

  std::unique_ptr<qx::devserver::DevMeetings> meetings_;
  std::unique_ptr<qx::devserver::ServiceRoster> roster_;
  std::unique_ptr<qx::devserver::ConferenceBridge> bridge_;
};

}  // namespace qxtest
