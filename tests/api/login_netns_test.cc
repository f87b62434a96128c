// Logins from inside a network namespace, as a container sees the network: loopback and one
// veth (no interface with a device behind it), or loopback alone. qxchat logs in to a devserver
// listening inside the namespace; the login goes out at once and carries a device identity:
// the veth's address, or one of the same form the machine id gives, the same each time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../call/netns.h"
#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "support/testsupport.h"

namespace {

using qxtest::Sh;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

bool MacForm(const std::string& id) {
  if (id.size() != 17) return false;
  for (size_t i = 0; i < id.size(); ++i)
    if (i % 3 == 2 ? id[i] != ':' : !isxdigit(static_cast<unsigned char>(id[i]))) return false;
  return true;
}

class LoginInNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || qxtest::FindProgram("ip").empty()) GTEST_SKIP() << "needs root and ip";
    for (const std::string& ns : {host_, peer_}) {
      if (!Sh("ip netns add " + ns)) GTEST_SKIP() << "ip netns is not permitted here";
      made_.push_back(ns);
      ASSERT_TRUE(Sh("ip -n " + ns + " link set lo up"));
    }
  }
  void TearDown() override {
    server_.reset();
    for (const std::string& ns : made_) Sh("ip netns del " + ns);
  }

  // The host namespace's only interface besides loopback: eth0, a veth whose other end lies in
  // a second namespace. Its address as the kernel shows it.
  std::string AddVeth() {
    if (!Sh("ip -n " + host_ + " link add eth0 type veth peer name lan netns " + peer_) ||
        !Sh("ip -n " + host_ + " link set eth0 up"))
      return {};
    return Address();
  }
  std::string Address() {
    const std::string out = dir_.file("address");
    if (std::system(("ip netns exec " + host_ + " cat /sys/class/net/eth0/address >" + out).c_str()) != 0) return {};
    std::string text = qxtest::ReadFile(out);
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
  }

  // The devserver, listening on the namespace's loopback.
  bool StartServer() {
    server_ = std::make_unique<qx::devserver::DevServer>();
    login_ = std::make_unique<qx::devserver::LoginService>(server_.get());
    login_->AddAccount("qxchat", "alice", "qxchat-token");
    bool started = false;
    std::thread([&] {
      qxtest::InNamespace in(host_);
      started = in.ok() && server_->Start();
    }).join();
    return started;
  }

  // qxchat logs in from inside the namespace (`ip netns exec` mounts the namespace's own sysfs,
  // as a container's runtime does); the device identity of the accepted login.
  std::string LoginAndIdentity(const std::string& name) {
    qxtest::WriteFile(dir_.file(name + ".in"), "sleep 20\nquit\n");
    const std::string out = dir_.file(name + ".out");
    const std::string command = "exec ip netns exec " + host_ + " '" + std::string(QX_QXCHAT) +
                                "' --server 127.0.0.1:" + std::to_string(server_->port()) +
                                " --user alice --data '" + dir_.path() + "' --timeout 30 <'" +
                                dir_.file(name + ".in") + "'";
    const size_t before = login_->logins().size();
    qxtest::Process chat({"/bin/sh", "-c", command}, out);
    std::string imei;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto logins = login_->logins();
      if (logins.size() > before && logins.back().accepted) {
        imei = logins.back().imei;
        break;
      }
      const std::string text = qxtest::ReadFile(out);
      if (text.find("Login(user=alice) -> ") != std::string::npos &&
          text.find("Login(user=alice) -> 0") == std::string::npos)
        break;  // refused at once
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The server may take the login before qxchat has printed what Login answered.
    std::string text = qxtest::ReadFile(out);
    EXPECT_TRUE(Printed(&text, out, "Login(user=alice) -> 0")) << text;
    EXPECT_TRUE(Printed(&text, out, "pfonConnectState(state=0")) << text;
    chat.stop();
    return imei;
  }
  // Whether the host prints `line` within the bound; `text` is what it printed.
  static bool Printed(std::string* text, const std::string& out, const char* line) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text->find(line) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      *text = qxtest::ReadFile(out);
    }
    return true;
  }

  const std::string host_ = "qxlogin" + std::to_string(getpid());
  const std::string peer_ = "qxloginpeer" + std::to_string(getpid());
  std::vector<std::string> made_;
  qxtest::TempDir dir_;
  std::unique_ptr<qx::devserver::DevServer> server_;
  std::unique_ptr<qx::devserver::LoginService> login_;
};

TEST_F(LoginInNamespace, OnlyAVethGivesTheDeviceIdentity) {
  const std::string mac = AddVeth();
  ASSERT_TRUE(MacForm(mac)) << "no veth in the namespace: " << mac;
  ASSERT_TRUE(StartServer());
  EXPECT_EQ(Upper(mac), LoginAndIdentity("veth"));
}

TEST_F(LoginInNamespace, OnlyLoopbackStillLogsInWithAStableIdentity) {
  ASSERT_TRUE(StartServer());
  const std::string first = LoginAndIdentity("first");
  ASSERT_FALSE(first.empty()) << "a login without a device identity";
  std::string machineId = qxtest::ReadFile("/etc/machine-id");
  while (!machineId.empty() && isspace(static_cast<unsigned char>(machineId.back()))) machineId.pop_back();
  if (machineId.size() == 32) {
    EXPECT_TRUE(MacForm(first)) << first;
    EXPECT_EQ(first, LoginAndIdentity("second")) << "the machine id gives the same identity each time";
  }
}

}  // namespace
