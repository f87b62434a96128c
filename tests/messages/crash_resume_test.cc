// A receiver killed with SIGKILL in the middle of a burst of pushed texts, then started again:
// a qxchat process against the devserver in this process. Across its lives it hands the host
// every message, in order; the only one it may hand over twice is the one whose callback was
// under way when the process died (its end was never recorded).
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devserver/dev_messages.h"
#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "support/testsupport.h"

namespace {

const char kApp[] = "app-crash";
const char kToken[] = "crash-token-93a";
constexpr int kMessages = 4000;

// The message numbers a qxchat log shows, in the order they reached the host.
std::vector<int> Received(const std::string& log) {
  std::vector<int> out;
  size_t pos = 0;
  while ((pos = log.find("text=m", pos)) != std::string::npos) {
    const size_t line = log.rfind('\n', pos);
    const size_t start = line == std::string::npos ? 0 : line + 1;
    const size_t end = log.find('\n', pos);
    if (end == std::string::npos) break;  // a line still being written
    if (log.compare(start, 20, "[bob] pfonReceiveMes") == 0 || log.compare(start, 20, "[bob] pfonReceiveOff") == 0) {
      out.push_back(std::atoi(log.c_str() + pos + 6));
    }
    pos = end;
  }
  return out;
}

class CrashResume : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_ = std::make_unique<qx::devserver::DevMessages>(&server_, dir_.file("messages.db"));
    login_ = std::make_unique<qx::devserver::LoginService>(&server_);
    login_->AddAccount(kApp, "bob", kToken);
    messages_->FollowLogins(login_.get());
    ASSERT_TRUE(server_.Start());
    data_ = dir_.file("bob-data");
    ::mkdir(data_.c_str(), 0700);
  }
  void TearDown() override {
    messages_.reset();
    server_.Stop();
  }
  // One life of the receiver; its lines go to log.
  std::unique_ptr<qxtest::Process> Start(const std::string& log) {
    return std::make_unique<qxtest::Process>(
        std::vector<std::string>{qxtest::BinaryDir() + "/examples/qxchat", "--server",
                                 "127.0.0.1:" + std::to_string(server_.port()), "--user", "bob", "--app", kApp,
                                 "--token", kToken, "--data", data_, "--expect", "m" + std::to_string(kMessages),
                                 "--timeout", "120"},
        log);
  }
  template <class P>
  static bool WaitFor(P done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool Online(const std::string& log) {
    return WaitFor([&] { return qxtest::ReadFile(log).find("pfonConnectState(state=0") != std::string::npos; }, 60);
  }
  void Send(int first, int last) {
    for (int i = first; i <= last; ++i) {
      qxdev::StoredMessage m;
      m.msg_type = 1;
      m.sender = "alice";
      m.receiver = "bob";
      m.content = "m" + std::to_string(i);
      m.date_created = "d";
      messages_->service().DeliverTo("bob", m);
    }
  }

  qxtest::TempDir dir_;
  qx::devserver::DevServer server_;
  std::unique_ptr<qx::devserver::DevMessages> messages_;
  std::unique_ptr<qx::devserver::LoginService> login_;
  std::string data_;
};

TEST_F(CrashResume, EveryMessageReachesTheHostInOrderAcrossKills) {
  // One burst across three lives; each of the first two is killed while it is arriving.
  const int kill_at[] = {kMessages / 5, kMessages * 3 / 5};
  std::vector<std::vector<int>> lives;
  std::atomic<int> sent{0}, seen{0};
  std::atomic<bool> stop{false};
  std::thread burst;
  struct JoinAtEnd {
    std::thread& t;
    std::atomic<bool>& stop;
    ~JoinAtEnd() {
      stop = true;  // a test that failed half-way sends nothing more
      if (t.joinable()) t.join();
    }
  } join_at_end{burst, stop};
  // The lines of one life, and the highest message it shows (which paces the burst).
  auto read = [&](const std::string& log) {
    std::vector<int> got = Received(qxtest::ReadFile(log));
    if (!got.empty() && got.back() > seen) seen = got.back();
    return got;
  };
  for (int life = 0; life < 3; ++life) {
    SCOPED_TRACE("life " + std::to_string(life));
    const std::string log = dir_.file("bob" + std::to_string(life) + ".out");
    auto bob = Start(log);
    ASSERT_TRUE(Online(log)) << qxtest::ReadFile(log);
    if (life == 0) {
      burst = std::thread([&] {
        for (int i = 1; i <= kMessages && !stop; i += 50) {
          // Never far ahead of the receiver, so that each kill finds the burst still going.
          WaitFor([&] { return stop || sent.load() - seen.load() < 500; }, 30);
          Send(i, std::min(i + 49, kMessages));
          sent = std::min(i + 49, kMessages);
        }
      });
    }
    if (life < 2) {
      ASSERT_TRUE(WaitFor(
          [&] {
            const std::vector<int> got = read(log);
            return !got.empty() && got.back() >= kill_at[life];
          },
          120))
          << qxtest::ReadFile(log);
      const int sent_then = sent.load();
      ::kill(bob->pid(), SIGKILL);
      bob->stop();
      EXPECT_LT(sent_then, kMessages) << "the burst was over before the kill";
    } else {
      ASSERT_TRUE(WaitFor(
          [&] {
            read(log);
            return qxtest::ReadFile(log).find("received the expected text") != std::string::npos;
          },
          120))
          << qxtest::ReadFile(log).substr(0, 4000);
    }
    lives.push_back(read(log));
    ASSERT_FALSE(lives.back().empty());
  }

  int expected = 1, twice = 0;
  for (size_t life = 0; life < lives.size(); ++life) {
    const std::vector<int>& got = lives[life];
    SCOPED_TRACE("life " + std::to_string(life) + ": " + std::to_string(got.front()) + ".." +
                 std::to_string(got.back()));
    size_t i = 0;
    if (life > 0 && got.front() == expected - 1) {
      ++twice;  // the message in hand at the kill
      ++i;
    }
    for (; i < got.size(); ++i) {
      ASSERT_EQ(got[i], expected) << "lost, repeated or out of order";
      ++expected;
    }
  }
  EXPECT_EQ(expected, kMessages + 1) << "not every message arrived";
  // The host's own record of a message and the SDK's are two writes: a kill between them
  // (after the callback's work, before its end was stored) brings that one message again.
  EXPECT_LE(twice, 2);
}

}  // namespace
