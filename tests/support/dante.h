// Debian's dante SOCKS5 server (danted) on a free loopback port, relaying UDP ASSOCIATE and
// CONNECT, with or without its username method (which checks the system's password database,
// so a throw-away account is made for it when the tests run as root).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace qxtest {

class DanteServer {
 public:
  DanteServer() : program_(FindProgram("danted")) {}
  ~DanteServer() {
    proxy_.reset();
    if (!user_.empty()) {
      std::string cmd = "userdel " + user_ + " >/dev/null 2>&1";
      (void)std::system(cmd.c_str());
    }
  }
  DanteServer(const DanteServer&) = delete;
  DanteServer& operator=(const DanteServer&) = delete;

  bool installed() const { return !program_.empty(); }
  // Makes an account `prefix`<pid> with `password`; false when accounts cannot be made here.
  bool MakeUser(const std::string& prefix, const std::string& password) {
    if (geteuid() != 0 || FindProgram("useradd").empty() || FindProgram("chpasswd").empty()) return false;
    user_ = prefix + std::to_string(getpid());
    std::string cmd = "useradd -M -N -s /usr/sbin/nologin " + user_ + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      user_.clear();
      return false;
    }
    cmd = "echo '" + user_ + ":" + password + "' | chpasswd >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }
  // Starts dante; restarted on a fresh port when another process took the one chosen.
  bool Start(bool withPassword) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreeTcpPort();
      const std::string conf = dir_.file("danted.conf");
      WriteFile(conf, "logoutput: " + dir_.file("danted.log") +
                          "\n"
                          "internal: 127.0.0.1 port = " +
                          std::to_string(port_) +
                          "\n"
                          "external: 127.0.0.1\n"
                          "clientmethod: none\n"
                          "socksmethod: " +
                          (withPassword ? "username" : "none") +
                          "\n"
                          "user.privileged: root\n"
                          "user.unprivileged: nobody\n"
                          "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                          "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 command: udpassociate udpreply }\n");
      proxy_ = std::make_unique<Process>(
          std::vector<std::string>{program_, "-f", conf, "-p", dir_.file("danted.pid"), "-N", "1"},
          dir_.file("danted.out"));
      if (WaitForTcpPort(port_, std::chrono::milliseconds(5000)) && proxy_->running()) return true;
      proxy_.reset();
    }
    return false;
  }
  void Stop() { proxy_.reset(); }
  uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  std::string log() const { return ReadFile(dir_.file("danted.log")); }

 private:
  std::string program_;
  std::string user_;
  TempDir dir_;
  uint16_t port_ = 0;
  std::unique_ptr<Process> proxy_;
};

}  // namespace qxtest
