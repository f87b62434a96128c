// The client side of SOCKS5 (RFC 1928): CONNECT for the signalling connection, UDP ASSOCIATE
// for the call's media relays, each with the user name and password method (RFC 1929) when
// configured. Pure bytes in, bytes out: the socket layer feeds it what the proxy sent and writes
// what it returns. A CONNECT destination always travels as a domain name (address type 3).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::transport {

constexpr int kSocksAuthUserPassword = 2;

// How a negotiation ended, finer than the transport's error codes so that each caller can keep
// its own codes.
enum class Socks5Result {
  kOk = 0,
  kTooLong,         // a host or credential longer than its one-byte length
  kConnectFailed,   // the proxy could not be reached
  kSendFailed,      // a message could not be written to the proxy
  kClosed,          // the proxy closed or reset the connection before its answer was complete
  kSilent,          // the proxy said nothing for the bound on silence, or the whole took too long
  kMethodVersion,   // the greeting was answered by something other than SOCKS5
  kNoneRefused,     // only "none" was offered and the proxy did not take it
  kMethodUnknown,   // the proxy chose a method other than "none" and "user/password"
  kAuthRefused,     // the credentials were refused
  kRequestRefused,  // the CONNECT or UDP ASSOCIATE reply is of another version or not a success
  kAddressType,     // the reply names its bound address by an unknown address type
  kBoundNotIpv4,    // the UDP ASSOCIATE reply names a relay that is no IPv4 address
};

// A short English name of the result for the traces ("relay not IPv4").
const char* Socks5ResultText(Socks5Result result);

class Socks5Client {
 public:
  // Negotiation states; the numbers are the ones the traces show.
  enum State {
    kIdle = 0,
    kAwaitMethod = 1,     // greeting offered "none" and "user/password"
    kAwaitAuthOrNone = 2,  // credentials sent, or greeting offered only "none"
    kAwaitConnect = 3,     // CONNECT or UDP ASSOCIATE sent
    kOpen = 4,             // tunnel open (further bytes belong to the server), or relay granted
    kFailed = 5,
  };

  struct Step {
    size_t consumed = 0;         // bytes of the input that belong to the proxy
    std::vector<uint8_t> send;   // bytes to write to the proxy now (may be empty)
    int error = 0;               // a 1713xx code when the negotiation failed
    Socks5Result fault = Socks5Result::kOk;  // the same failure, in detail
    bool need_more = false;      // the proxy's message is not complete yet
  };

  // A CONNECT to `dest_host`. Fails (returns false) when the host or a credential does not fit
  // its one-byte length.
  bool Begin(const std::string& dest_host, int dest_port, int auth_type, const std::string& user,
             const std::string& password, std::vector<uint8_t>* greeting);
  // A UDP ASSOCIATE for datagrams that will come from `local_port` of an address the proxy is
  // left to learn (0.0.0.0). Fails when a credential does not fit its length byte.
  bool BeginAssociate(int local_port, int auth_type, const std::string& user, const std::string& password,
                      std::vector<uint8_t>* greeting);
  // The size of the proxy's next message as far as the bytes so far tell (a lower bound until
  // the address type is known), so the caller reads no byte past it.
  size_t MessageSize(const uint8_t* data, size_t len) const;
  // Consumes the proxy's next message from `data`, or reports that more bytes are needed.
  Step OnBytes(const uint8_t* data, size_t len);

  State state() const { return state_; }
  // The reply's bound address once open: numeric text (IPv4 or IPv6; empty for a domain name)
  // and host-order port. For UDP ASSOCIATE it is the relay that takes the datagrams.
  const std::string& bound_host() const { return bound_host_; }
  int bound_port() const { return bound_port_; }
  // The first two bytes of the message that failed the negotiation, for the trace.
  int failed_byte0() const { return failed_[0]; }
  int failed_byte1() const { return failed_[1]; }

 private:
  bool Start(int auth_type, const std::string& user, const std::string& password,
             std::vector<uint8_t>* greeting);
  Step Fail(Socks5Result fault, const uint8_t* data, size_t consumed);
  Step OnReply(const uint8_t* data, size_t len);

  State state_ = kIdle;
  bool offered_auth_ = false;
  bool associate_ = false;
  std::vector<uint8_t> request_;  // the CONNECT or UDP ASSOCIATE, sent once the method is settled
  std::string user_;
  std::string password_;
  std::string bound_host_;
  int bound_port_ = 0;
  int failed_[2] = {0, 0};
};

}  // namespace qx::transport
