// The devserver program killed outright (SIGKILL) and started again on the same port with the
// same message store: the host's session comes back by itself, the host hears no login
// failure on the way, and a message sent to it after the restart arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qxsdk/qxsdk.h"
#include "recording_host.h"
#include "support/testsupport.h"

namespace {

using qxtest::RecordingHost;

std::string Binary(const std::string& relative) {
  const char* dir = std::getenv("QX_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/" + relative;
}

int CountLines(const std::string& part) {
  int n = 0;
  for (const auto& l : RecordingHost::Lines()) n += l.find(part) != std::string::npos ? 1 : 0;
  return n;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::seconds limit) {
  return qxtest::WaitUntil(pred, limit, std::chrono::milliseconds(20));
}

std::string Shown() {
  std::string all;
  for (const auto& l : RecordingHost::Lines()) all += l + "\n";
  return all;
}

class DevserverRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Outside the ephemeral range, so that no other test's server takes it while ours is down.
    port_ = qxtest::FreeTcpPortBelowEphemeral();
    StartDevserver();
    RecordingHost::Install();
    RecordingHost::Clear();
    ASSERT_EQ(QXSDK_Initialize(), 0);
    // The service trace shows what the core did when a wait below runs out.
    SetTraceFlag(13, dir_.file("trace.log").c_str());
    ASSERT_EQ(SetServerAddress("127.0.0.1", port_, "127.0.0.1", 1), 0);
  }
  void TearDown() override {
    QXSDK_UnInitialize();
    devserver_.reset();
  }

  // The same port, the same accounts and the same message store every time.
  void StartDevserver() {
    const std::string out = dir_.file("devserver" + std::to_string(++starts_) + ".out");
    devserver_ = std::make_unique<qxtest::Process>(
        std::vector<std::string>{Binary("tools/devserver/devserver"), "--port", std::to_string(port_), "--store",
                                 dir_.file("messages.db")},
        out);
    const bool up = WaitUntil([&] { return qxtest::ReadFile(out).find("devserver port=") != std::string::npos; },
                              std::chrono::seconds(20));
    ASSERT_TRUE(up) << "the devserver did not start: " << qxtest::ReadFile(out);
  }

  // bob, in a process of his own, sends one text to alice.
  int SendFromBob(const std::string& text) {
    qxtest::WriteFile(dir_.file("bob.in"), "send alice " + text + "\nquit\n");
    std::filesystem::create_directories(dir_.file("bob"));
    const std::string command = "exec '" + Binary("examples/qxchat") + "' --server 127.0.0.1:" +
                                std::to_string(port_) + " --user bob --data '" + dir_.file("bob") +
                                "' --timeout 20 <'" + dir_.file("bob.in") + "'";
    qxtest::Process bob({"/bin/sh", "-c", command}, dir_.file("bob.out"));
    WaitUntil([&] { return !bob.running(); }, std::chrono::seconds(40));
    return bob.stop();
  }

  // The host's lines and the trace's lines of the connection's life.
  std::string Story() {
    std::string out = Shown();
    std::istringstream trace(qxtest::ReadFile(dir_.file("trace.log")));
    for (std::string line; std::getline(trace, line);) {
      for (const char* word : {"relogin", "reinit", "send_message_hvk", "ConnectErr", "keepalive", "Relogin",
                               "registrationStateChanged", "ReqMessageProcess", "connect"}) {
        if (line.find(word) != std::string::npos) {
          out += line + "\n";
          break;
        }
      }
    }
    return out;
  }

  qxtest::TempDir dir_;
  uint16_t port_ = 0;
  int starts_ = 0;
  std::unique_ptr<qxtest::Process> devserver_;
};

TEST_F(DevserverRestartTest, TheSessionComesBackAndAMessageSentAfterwardsArrives) {
  LoginInfo info = qxtest::TokenLogin("alice", "qxchat", "qxchat-token");
  ASSERT_EQ(Login(&info), 0);
  ASSERT_TRUE(WaitUntil([] { return CountLines("pfonConnectState(0,200)") == 1; }, std::chrono::seconds(20)))
      << Story();

  RecordingHost::Clear();
  devserver_->kill_now();
  // The loss reaches the host, and the relogin that follows cannot connect.
  ASSERT_TRUE(WaitUntil([] { return CountLines(",171314)") > 0; }, std::chrono::seconds(20)))
      << Story();
  ASSERT_TRUE(WaitUntil([] { return CountLines(",171139)") + CountLines(",171140)") > 0; },
                        std::chrono::seconds(30)))
      << Story();
  // Down a little longer, so that the next relogin may find no server either.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  StartDevserver();

  // The restarted server knows no simple-login token; the core logs in again in full on its
  // own, and the refusal of the token never reaches the host.
  ASSERT_TRUE(WaitUntil([] { return CountLines("pfonConnectState(0,200)") == 1; }, std::chrono::seconds(60)))
      << Story();
  for (const auto& l : RecordingHost::Lines())
    EXPECT_FALSE(l.rfind("pfonConnectState(", 0) == 0 && l.find(",52") != std::string::npos)
        << "a login refusal reached the host: " << l;

  ASSERT_EQ(SendFromBob("hello after the restart"), 0) << qxtest::ReadFile(dir_.file("bob.out"));
  EXPECT_TRUE(WaitUntil(
      [] {
        for (const auto& l : RecordingHost::Lines())
          if (l.find("hello after the restart") != std::string::npos) return true;
        return false;
      },
      std::chrono::seconds(20)))
      << Story();
}

}  // namespace
