// coturn from Debian as the STUN server of peer-to-peer tests.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "media/stun.h"
#include "support/testsupport.h"
#include "support/udp_end.h"

namespace qxtest {

// coturn's STUN service: on loopback here, or on an address of a namespace given by the command
// prefix ("ip netns exec <ns>"). `probe` is a datagram socket that can reach it.
class Coturn {
 public:
  bool Start(const std::string& ip, int probe, const std::vector<std::string>& prefix = {}) {
    const std::string program = FindProgram("turnserver");
    if (program.empty()) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = UnusedPort(SOCK_DGRAM);
      const std::string conf = dir_.file("turnserver.conf");
      WriteFile(conf, "listening-ip=" + ip + "\nlistening-port=" + std::to_string(port_) +
                          "\nstun-only\nno-tls\nno-dtls\nno-cli\nsimple-log\nlog-file=" + dir_.file("turn.log") +
                          "\npidfile=" + dir_.file("turn.pid") + "\n");
      std::vector<std::string> argv = prefix;
      argv.insert(argv.end(), {program, "-c", conf});
      process_ = std::make_unique<Process>(argv, dir_.file("turn.out"));
      if (Answers(ip, probe)) return true;
      process_.reset();
    }
    return false;
  }
  int port() const { return port_; }

 private:
  bool Answers(const std::string& ip, int probe) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    to.sin_port = htons(static_cast<uint16_t>(port_));
    return WaitUntil([&] {
      if (!process_->running()) return false;
      qx::StunMessageRecord m;
      qx::stunBuildBindingRequest(&m, {}, false, false, 0);
      uint8_t bytes[2048];
      const size_t n = qx::stunWriteMessage(m, bytes, sizeof bytes, qx::stunText(""));
      sendto(probe, bytes, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      pollfd p = {probe, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) return false;
      uint8_t buf[2048];
      return recv(probe, buf, sizeof buf, 0) > 0;
    }, 10000);
  }
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

}  // namespace qxtest
