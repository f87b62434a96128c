// A datagram socket standing for a STUN server, a peer's media port or a stranger.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qxtest {

class UdpEnd {
 public:
  // On 127.0.0.1, or on every address of the namespace; at a kernel-chosen port, or at `port`
  // (port() is 0 when that one was taken).
  explicit UdpEnd(bool loopback = true, int port = 0) { Bind(htonl(loopback ? INADDR_LOOPBACK : INADDR_ANY), port); }
  // On another address of this machine, such as 127.0.0.2 for a stranger.
  UdpEnd(const char* ip, int port) {
    in_addr a = {};
    inet_pton(AF_INET, ip, &a);
    Bind(a.s_addr, port);
  }
  ~UdpEnd() { close(fd_); }
  UdpEnd(const UdpEnd&) = delete;
  UdpEnd& operator=(const UdpEnd&) = delete;

  int port() const { return port_; }
  int fd() const { return fd_; }
  // The next datagram within the time, with its source.
  bool Receive(std::vector<uint8_t>* data, sockaddr_in* from, int timeout_ms) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    uint8_t buf[2048];
    socklen_t len = sizeof *from;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(from), &len);
    if (n < 0) return false;
    data->assign(buf, buf + n);
    return true;
  }
  void SendTo(const sockaddr_in& to, const std::vector<uint8_t>& data) {
    sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  void SendTo(int port, const std::vector<uint8_t>& data) { SendTo(Loopback(port), data); }
  // The same for text: the next datagram within the time and its source port, empty when none
  // came; a text to a loopback port.
  std::string ReceiveText(int timeout_ms, int* from_port = nullptr) {
    std::vector<uint8_t> data;
    sockaddr_in from = {};
    if (!Receive(&data, &from, timeout_ms)) return "";
    if (from_port) *from_port = ntohs(from.sin_port);
    return std::string(data.begin(), data.end());
  }
  void SendTo(int port, const std::string& text) { SendTo(port, std::vector<uint8_t>(text.begin(), text.end())); }
  static sockaddr_in Loopback(int port) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    return to;
  }

 private:
  void Bind(in_addr_t address, int port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    a.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }

  int fd_ = -1;
  int port_ = 0;
};

// Two ends on adjacent loopback ports, the first even, as a media server's RTP and RTCP; both
// are null when no such pair turned up.
struct UdpEndPair {
  UdpEndPair() {
    for (int attempt = 0; attempt < 100 && !rtcp; ++attempt) {
      auto first = std::make_unique<UdpEnd>();
      if (first->port() == 0 || first->port() % 2 != 0 || first->port() >= 65000) continue;
      auto next = std::make_unique<UdpEnd>(true, first->port() + 1);
      if (next->port() != first->port() + 1) continue;
      rtp = std::move(first);
      rtcp = std::move(next);
    }
  }
  std::unique_ptr<UdpEnd> rtp, rtcp;
};

// A port of 127.0.0.1 that was free a moment ago (and where nothing accepts TCP).
inline uint16_t UnusedPort(int type) {
  int fd = socket(AF_INET, type, 0);
  sockaddr_in a = UdpEnd::Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace qxtest
