// The client side of a SOCKS5 CONNECT (RFC 1928) with the user name and password method
// (RFC 1929). Pure bytes in, bytes out: the socket layer feeds it what the proxy sent and writes
// what it returns. The destination always travels as a domain name (address type 3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::transport {

constexpr int kSocksAuthUserPassword = 2;

class Socks5Client {
 public:
  // Negotiation states; the numbers are the ones the traces show.
  enum State {
    kIdle = 0,
    kAwaitMethod = 1,     // greeting offered "none" and "user/password"
    kAwaitAuthOrNone = 2,  // credentials sent, or greeting offered only "none"
    kAwaitConnect = 3,     // CONNECT sent
    kOpen = 4,             // tunnel open: further bytes belong to the server
    kFailed = 5,
  };

  struct Step {
    size_t consumed = 0;         // bytes of the input that belong to the proxy
    std::vector<uint8_t> send;   // bytes to write to the proxy now (may be empty)
    int error = 0;               // a 1713xx code when the negotiation failed
    bool need_more = false;      // the proxy's message is not complete yet
  };

  // Fails (returns false) when the host or a credential does not fit its one-byte length.
  bool Begin(const std::string& dest_host, int dest_port, int auth_type, const std::string& user,
             const std::string& password, std::vector<uint8_t>* greeting);
  // The size of the proxy's next message as far as the bytes so far tell (a lower bound until
  // the address type is known), so the caller reads no byte past it.
  size_t MessageSize(const uint8_t* data, size_t len) const;
  // Consumes the proxy's next message from `data`, or reports that more bytes are needed.
  Step OnBytes(const uint8_t* data, size_t len);

  State state() const { return state_; }
  // The first two bytes of the message that failed the negotiation, for the trace.
  int failed_byte0() const { return failed_[0]; }
  int failed_byte1() const { return failed_[1]; }

 private:
  std::vector<uint8_t> ConnectRequest() const;
  Step Fail(int code, const uint8_t* data, size_t consumed);

  State state_ = kIdle;
  std::string host_;
  int port_ = 0;
  std::string user_;
  std::string password_;
  int failed_[2] = {0, 0};
};

}  // namespace qx::transport
