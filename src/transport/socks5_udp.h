// A UDP relay granted by a SOCKS5 proxy (RFC 1928 UDP ASSOCIATE, RFC 1929 credentials when
// configured), and the UDP request header every datagram through it carries. The proxy keeps
// the relay only while the TCP control connection stands, so the association holds that
// connection from Open to Close (or destruction).
//
// Open blocks the calling thread while it talks to the proxy: each wait is bounded by the
// silence bound, the whole negotiation (name lookup aside) by the total bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/socket_io.h"
#include "transport/socks5_client.h"

namespace qx::transport {

struct Socks5Proxy {
  std::string host;
  int port = 0;
  int auth_type = 0;  // kSocksAuthUserPassword offers the credentials below
  std::string user;
  std::string password;
};

struct Socks5Bounds {
  int silence_ms = 10000;  // the longest wait for a connect, a send or the next reply byte
  int total_ms = 30000;    // from the connect to the granted relay
};

class Socks5UdpAssociation {
 public:
  Socks5UdpAssociation() = default;
  Socks5UdpAssociation(const Socks5UdpAssociation&) = delete;
  Socks5UdpAssociation& operator=(const Socks5UdpAssociation&) = delete;

  // Asks `proxy` to relay the datagrams that leave `local_port`. On kOk the relay's address
  // is known; on any failure the control connection is closed again.
  Socks5Result Open(const Socks5Proxy& proxy, int local_port, const Socks5Bounds& bounds);

  // Where to send datagrams: numeric IPv4 text and host-order port. A relay the proxy names
  // 0.0.0.0 is on the address the control connection reached.
  const std::string& relay_host() const { return relay_host_; }
  int relay_port() const { return relay_port_; }
  bool is_open() const { return fd_.valid(); }
  // False once the proxy has closed the control connection: its relay is gone with it.
  bool Alive() const;
  // Closes the control connection, which ends the relay at the proxy.
  void Close();

 private:
  Socks5Result Negotiate(const Socks5Proxy& proxy, int local_port, const Socks5Bounds& bounds,
                         uint64_t start_ms);

  platform::UniqueFd fd_;
  std::string relay_host_;
  int relay_port_ = 0;
};

// Writes the UDP request header for a datagram to `ip`:`port`: RSV 0 0, FRAG 0 (we never send
// fragments), ATYP 1 with the IPv4 address or 4 with the IPv6 address, DST.PORT. Returns its
// length (10 or 22), or 0 with nothing written when `ip` is no numeric address or `size` is
// too small.
size_t WriteSocks5UdpHeader(const char* ip, int port, uint8_t* out, size_t size);

}  // namespace qx::transport
