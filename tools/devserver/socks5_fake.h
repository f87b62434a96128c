// A scripted SOCKS5 proxy on loopback for the faults a real proxy will not produce on demand:
// every answer of the negotiation can be replaced or withheld, the reply can be cut into
// single bytes, and bytes can follow it. After a successful CONNECT it relays both ways to the
// destination, which must be on loopback; after a successful UDP ASSOCIATE it holds the control
// connection open until the client closes it. Clients are served side by side.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_io.h"
#include "platform/socket_wake.h"

namespace qx::devserver {

struct Socks5Script {
  using Bytes = std::vector<uint8_t>;
  // Answer to the greeting; unset: user/password (2) when `user` is set and offered, else none.
  std::optional<Bytes> method_reply;
  // Credentials the proxy accepts; answers {1, 0} to these and {1, 1} to others.
  std::string user;
  std::string password;
  std::optional<Bytes> auth_reply;
  // Answer to CONNECT or UDP ASSOCIATE; unset: success with the bound address 127.0.0.1 and
  // port `relay_port` (0 for CONNECT).
  std::optional<Bytes> connect_reply;
  uint16_t relay_port = 0;
  // The stage after which the proxy falls silent: 0 never, 1 after the greeting, 2 after the
  // credentials, 3 after the CONNECT.
  int silent_after = 0;
  // The stage (as above) after which the proxy closes the connection, or resets it (RST) right
  // behind its answer of that stage; 0 never.
  int close_after = 0;
  int reset_after = 0;
  // Sends every answer one byte at a time with this gap.
  int byte_gap_ms = 0;
  // Bytes sent right behind the CONNECT reply, before relaying starts.
  Bytes after_reply;
};

class Socks5Fake {
 public:
  explicit Socks5Fake(Socks5Script script = {});
  ~Socks5Fake();
  Socks5Fake(const Socks5Fake&) = delete;
  Socks5Fake& operator=(const Socks5Fake&) = delete;

  bool Start();
  void Stop();
  uint16_t port() const { return port_; }

  // What the last client sent, for the tests to check.
  struct Seen {
    std::vector<uint8_t> greeting;
    std::vector<uint8_t> auth;
    std::vector<uint8_t> connect;  // the CONNECT or UDP ASSOCIATE request
  };
  Seen seen();
  int connections() const { return connections_; }

 private:
  void Run();
  void Serve(platform::UniqueFd client);
  bool Answer(int fd, const std::vector<uint8_t>& bytes);
  // Makes the coming close a reset.
  static void Reset(int fd);

  Socks5Script script_;
  platform::UniqueFd listen_fd_;
  uint16_t port_ = 0;
  platform::WakeEvent stop_wake_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> clients_;  // touched by the accept thread only, joined after it
  std::mutex mu_;
  Seen seen_;
  std::atomic<int> connections_{0};
};

}  // namespace qx::devserver
