/*
 * Obtains a UDP relay from a SOCKS5 proxy over a blocking TCP exchange, and writes the header for
 * datagrams sent through it. Open drops any earlier association, then Negotiate connects, feeds
 * the proxy's bytes to a Socks5Client and sends its answers until the relay is granted. The
 * descriptor in fd_ stays open afterwards, because the relay lasts only as long as that
 * connection; Alive checks it and Close ends it. One start time is handed through all steps, so
 * they share the total bound.
 */
#include "transport/socks5_udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/socket_resolve.h"

namespace qx::transport {
namespace {

// Time left of the total bound, capped at the silence bound; 0 when the total is spent.
int WaitBudget(const Socks5Bounds& bounds, uint64_t start_ms) {
  // With the default bounds of 10000 and 30000 ms, a wait that starts after 25000 ms gets 5000 ms,
  // and one that starts after 30000 ms gets none.
  const uint64_t spent = qx::MonotonicMs() - start_ms;
  if (spent >= static_cast<uint64_t>(bounds.total_ms)) return 0;
  return static_cast<int>(std::min<uint64_t>(bounds.silence_ms, bounds.total_ms - spent));
}

platform::UniqueFd ConnectToProxy(const Socks5Proxy& proxy, const Socks5Bounds& bounds, uint64_t start_ms) {
  if (proxy.host.empty() || proxy.port <= 0 || proxy.port > 65535) return {};
  platform::ResolveHints hints;
  hints.protocol = IPPROTO_TCP;
  std::vector<platform::Endpoint> endpoints;
  if (platform::Resolve(proxy.host, proxy.port, hints, &endpoints) != 0) return {};
  for (const platform::Endpoint& ep : endpoints) {
    // Each address gets a fresh budget out of the same total, so one that does not answer leaves
    // less time for those after it. The lookup above counts as spent time too.
    const int budget = WaitBudget(bounds, start_ms);
    if (budget <= 0) break;
    platform::UniqueFd fd = platform::OpenTcpSocket(ep.family);
    int error = 0;
    if (fd && platform::ConnectTcp(fd.get(), ep.sa(), ep.len, budget, &error) == platform::ConnectStatus::kConnected) {
      return fd;
    }
  }
  return {};
}

std::string PeerHost(int fd) {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
  return platform::NumericHost(reinterpret_cast<const sockaddr*>(&peer), len);
}

}  // namespace

// Start and failure both go through Close, so a failed Open leaves neither a descriptor nor the
// relay address of an earlier one.
Socks5Result Socks5UdpAssociation::Open(const Socks5Proxy& proxy, int local_port, const Socks5Bounds& bounds) {
  Close();
  const uint64_t start_ms = qx::MonotonicMs();
  Socks5Result r = Negotiate(proxy, local_port, bounds, start_ms);
  if (r != Socks5Result::kOk) Close();
  return r;
}

Socks5Result Socks5UdpAssociation::Negotiate(const Socks5Proxy& proxy, int local_port, const Socks5Bounds& bounds,
                                             uint64_t start_ms) {
  Socks5Client client;
  std::vector<uint8_t> out;
  // Checked before connecting: credentials that cannot be encoded cost no connection.
  if (!client.BeginAssociate(local_port, proxy.auth_type, proxy.user, proxy.password, &out)) {
    return Socks5Result::kTooLong;
  }
  fd_ = ConnectToProxy(proxy, bounds, start_ms);
  if (!fd_) return Socks5Result::kConnectFailed;
  auto send = [&](std::vector<uint8_t>& bytes) {
    const bool sent = platform::SendAll(fd_.get(), bytes.data(), bytes.size(), bounds.silence_ms);
    // The credentials pass through here: wiped before the buffer is freed.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return sent;
  };
  if (!send(out)) return Socks5Result::kSendFailed;
  // The largest reply: a domain name of 255 bytes behind the head, then the port.
  uint8_t buf[4 + 1 + 255 + 2];
  size_t have = 0;
  size_t at_least = 0;
  while (client.state() != Socks5Client::kOpen) {
    // MessageSize keeps the read within the current message, at_least forces progress after
    // need_more, and the buffer size caps both.
    const size_t want = std::min(sizeof buf, std::max(client.MessageSize(buf, have), at_least));
    if (have < want) {
      const int budget = WaitBudget(bounds, start_ms);
      if (budget <= 0) return Socks5Result::kSilent;
      const int ready = platform::WaitFd(fd_.get(), POLLIN, budget);
      if (ready == 0) return Socks5Result::kSilent;
      if (ready < 0) return Socks5Result::kClosed;
      const ssize_t n = platform::RecvSome(fd_.get(), buf + have, want - have);
      // A wake-up without data is no failure; the loop waits again with whatever budget is left.
      if (n < 0 && platform::WouldBlock(errno)) continue;
      if (n <= 0) return Socks5Result::kClosed;
      have += static_cast<size_t>(n);
      continue;
    }
    Socks5Client::Step step = client.OnBytes(buf, have);
    if (step.fault != Socks5Result::kOk) return step.fault;
    if (step.need_more) {
      // Without this the same bytes would be parsed again and again if MessageSize asked for no
      // more than is already held.
      at_least = have + 1;
      if (at_least > sizeof buf) return Socks5Result::kAddressType;
      continue;
    }
    // The next message has to start at buf[0], where both MessageSize and OnBytes look for it.
    std::memmove(buf, buf + step.consumed, have - step.consumed);
    have -= step.consumed;
    at_least = 0;
    if (!step.send.empty() && !send(step.send)) return Socks5Result::kSendFailed;
  }
  relay_host_ = client.bound_host();
  relay_port_ = client.bound_port();
  // RFC 1928: an unspecified relay address stands for the proxy's own.
  if (relay_host_ == "0.0.0.0") {
    const std::string own = PeerHost(fd_.get());
    if (!own.empty()) relay_host_ = own;
  }
  return Socks5Result::kOk;
}

bool Socks5UdpAssociation::Alive() const {
  if (!fd_) return false;
  const int ready = platform::WaitFd(fd_.get(), POLLIN, 0);
  if (ready == 0) return true;
  if (ready < 0 || (ready & (POLLHUP | POLLERR))) return false;
  uint8_t byte;
  // A closed connection also polls as readable, and only the read tells: 0 means closed. Peeking
  // leaves any real data in the socket.
  const ssize_t n = ::recv(fd_.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 || (n < 0 && platform::WouldBlock(errno));
}

void Socks5UdpAssociation::Close() {
  fd_.reset();
  relay_host_.clear();
  relay_port_ = 0;
}

size_t WriteSocks5UdpHeader(const char* ip, int port, uint8_t* out, size_t size) {
  if (!ip || !out) return 0;
  uint8_t address[16];
  size_t address_len = 0;
  uint8_t atyp = 0;
  // IPv4 is tried first; a text that neither call accepts gives no header.
  if (inet_pton(AF_INET, ip, address) == 1) {
    address_len = 4;
    atyp = 1;
  } else if (inet_pton(AF_INET6, ip, address) == 1) {
    address_len = 16;
    atyp = 4;
  } else {
    return 0;
  }
  const size_t total = 4 + address_len + 2;
  if (size < total) return 0;
  out[0] = 0;  // RSV
  out[1] = 0;
  out[2] = 0;  // FRAG: a whole datagram
  out[3] = atyp;
  std::memcpy(out + 4, address, address_len);
  // High byte first: port 5060 is 0x13c4 and becomes 0x13, 0xc4.
  out[4 + address_len] = static_cast<uint8_t>(port >> 8);
  out[5 + address_len] = static_cast<uint8_t>(port);
  return total;
}

}  // namespace qx::transport
