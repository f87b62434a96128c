/*
 * Builds and parses the messages of one SOCKS5 negotiation without touching a socket. Begin or
 * BeginAssociate stores the request in request_ and hands back the greeting. The caller then reads
 * as much as MessageSize asks for, passes those bytes to OnBytes and writes out what the returned
 * Step holds, until state() is kOpen or kFailed. OnBytes moves state_ through the method choice,
 * the credentials and the reply, which OnReply parses. Each step depends on state_, so messages
 * must be fed in the order they arrive.
 */
#include "transport/socks5_client.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "foundation/error_codes.h"

namespace qx::transport {
namespace {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kAuthVersion = 1;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodUserPassword = 2;
constexpr uint8_t kCommandConnect = 1;
constexpr uint8_t kCommandAssociate = 3;
constexpr uint8_t kAtypIpv4 = 1;
constexpr uint8_t kAtypDomain = 3;
constexpr uint8_t kAtypIpv6 = 4;
// VER REP RSV ATYP ahead of the bound address, the port behind it.
constexpr size_t kReplyHead = 4;
constexpr size_t kIpv4Reply = kReplyHead + 4 + 2;

// The length goes out as a single byte, so callers must have refused texts over 255 bytes: 256
// would be written as 0 and the text behind it misread.
void AppendShortText(const std::string& text, std::vector<uint8_t>* out) {
  out->push_back(static_cast<uint8_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
}

// High byte first, as the protocol wants it: port 443 is 0x01bb and becomes 0x01, 0xbb.
void AppendPort(int port, std::vector<uint8_t>* out) {
  out->push_back(static_cast<uint8_t>((port >> 8) & 0xff));
  out->push_back(static_cast<uint8_t>(port & 0xff));
}

// The transport's codes: what the signalling connection has always reported.
int TransportCode(Socks5Result fault) {
  switch (fault) {
    case Socks5Result::kMethodVersion:
    case Socks5Result::kMethodUnknown:
      return err::kProxyMethod;
    case Socks5Result::kNoneRefused:
    case Socks5Result::kAuthRefused:
      return err::kProxyAuth;
    // What is left of the faults raised here comes from OnReply: a refused request, an unknown
    // address type or a relay that is not IPv4.
    default:
      return err::kProxyConnect;
  }
}

}  // namespace

const char* Socks5ResultText(Socks5Result result) {
  switch (result) {
    case Socks5Result::kOk: return "ok";
    case Socks5Result::kTooLong: return "text longer than its length byte";
    case Socks5Result::kConnectFailed: return "proxy unreachable";
    case Socks5Result::kSendFailed: return "send to the proxy failed";
    case Socks5Result::kClosed: return "closed by the proxy";
    case Socks5Result::kSilent: return "proxy silent too long";
    case Socks5Result::kMethodVersion: return "greeting answered by another version";
    case Socks5Result::kNoneRefused: return "no-authentication refused";
    case Socks5Result::kMethodUnknown: return "unknown method chosen";
    case Socks5Result::kAuthRefused: return "credentials refused";
    case Socks5Result::kRequestRefused: return "request refused";
    case Socks5Result::kAddressType: return "unknown address type";
    case Socks5Result::kBoundNotIpv4: return "relay not IPv4";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new result lacks its text.
  return "?";
}

// The common end of both Begin calls, run after request_ is built. On failure the greeting is left
// as it was and state_ is kFailed.
bool Socks5Client::Start(int auth_type, const std::string& user, const std::string& password,
                         std::vector<uint8_t>* greeting) {
  // Every length on the wire is one byte: a longer text cannot be sent faithfully.
  if (user.size() > 255 || password.size() > 255) {
    state_ = kFailed;
    return false;
  }
  user_ = user;
  password_ = password;
  bound_host_.clear();
  bound_port_ = 0;
  // Remembered because kAwaitAuthOrNone covers two different answers: a credential status if
  // credentials were offered, the method choice if not.
  offered_auth_ = auth_type == kSocksAuthUserPassword;
  if (offered_auth_) {
    *greeting = {kVersion, 2, kMethodNone, kMethodUserPassword};
    state_ = kAwaitMethod;
  } else {
    *greeting = {kVersion, 1, kMethodNone};
    // With one method on offer there is nothing to branch on, so the state that needs a choice is
    // skipped.
    state_ = kAwaitAuthOrNone;
  }
  return true;
}

bool Socks5Client::Begin(const std::string& dest_host, int dest_port, int auth_type, const std::string& user,
                         const std::string& password, std::vector<uint8_t>* greeting) {
  if (dest_host.empty() || dest_host.size() > 255) {
    state_ = kFailed;
    return false;
  }
  associate_ = false;
  // For example.com and port 443 this gives 5 1 0 3, then 11, the eleven letters and 0x01 0xbb: 18
  // bytes. It is held back until the proxy has settled the method.
  request_ = {kVersion, kCommandConnect, 0, kAtypDomain};
  AppendShortText(dest_host, &request_);
  AppendPort(dest_port, &request_);
  return Start(auth_type, user, password, greeting);
}

bool Socks5Client::BeginAssociate(int local_port, int auth_type, const std::string& user,
                                  const std::string& password, std::vector<uint8_t>* greeting) {
  associate_ = true;
  request_ = {kVersion, kCommandAssociate, 0, kAtypIpv4, 0, 0, 0, 0};
  AppendPort(local_port, &request_);
  return Start(auth_type, user, password, greeting);
}

// A result equal to `len` tells the caller to stop reading and call OnBytes; a larger one is the
// total to have, not the amount still to read.
size_t Socks5Client::MessageSize(const uint8_t* data, size_t len) const {
  switch (state_) {
    case kAwaitMethod:
    case kAwaitAuthOrNone:
      return 2;
    case kAwaitConnect:
      if (len >= 2 && (data[0] != kVersion || data[1] != 0)) return len;  // a refusal: enough
      // A relay must be IPv4: its reply is either that size or refused at its address type.
      if (associate_) return len >= kReplyHead && data[3] != kAtypIpv4 ? len : kIpv4Reply;
      // Five bytes reach as far as data[4], the length of a domain name, and are fewer than the
      // shortest full reply of 10, so this read cannot run past the message.
      if (len < kReplyHead + 1) return kReplyHead + 1;
      switch (data[3]) {
        case kAtypIpv4: return kIpv4Reply;
        case kAtypIpv6: return kReplyHead + 16 + 2;
        case kAtypDomain: return kReplyHead + 1 + static_cast<size_t>(data[4]) + 2;
        default: return len;
      }
    default:
      return 0;
  }
}

// Reads two bytes of `data`; OnBytes guarantees them by asking for more below that. Once state_ is
// kFailed, further input yields an empty Step.
Socks5Client::Step Socks5Client::Fail(Socks5Result fault, const uint8_t* data, size_t consumed) {
  failed_[0] = data[0];
  failed_[1] = data[1];
  state_ = kFailed;
  Step s;
  s.consumed = consumed;
  s.fault = fault;
  s.error = TransportCode(fault);
  return s;
}

Socks5Client::Step Socks5Client::OnBytes(const uint8_t* data, size_t len) {
  Step s;
  if (len < 2) {
    s.need_more = true;
    return s;
  }
  switch (state_) {
    case kAwaitMethod:
      if (data[0] != kVersion) return Fail(Socks5Result::kMethodVersion, data, 2);
      if (data[1] == kMethodUserPassword) {
        // The credentials message has its own version number, 1, and not the 5 of the other
        // messages. Start has checked that both texts fit their length byte.
        s.send.push_back(kAuthVersion);
        AppendShortText(user_, &s.send);
        AppendShortText(password_, &s.send);
        state_ = kAwaitAuthOrNone;
      } else if (data[1] == kMethodNone) {
        // The proxy may pick "none" although credentials were offered; the request then goes out
        // at once and they are not sent.
        s.send = request_;
        state_ = kAwaitConnect;
      } else {
        return Fail(Socks5Result::kMethodUnknown, data, 2);
      }
      s.consumed = 2;
      return s;
    case kAwaitAuthOrNone:
      if (!offered_auth_) {
        if (data[0] != kVersion || data[1] != kMethodNone) return Fail(Socks5Result::kNoneRefused, data, 2);
      } else if ((data[0] != kAuthVersion && data[0] != kVersion) || data[1] != 0) {
        // The credential status; some proxies answer it with version 5.
        return Fail(Socks5Result::kAuthRefused, data, 2);
      }
      s.send = request_;
      state_ = kAwaitConnect;
      s.consumed = 2;
      return s;
    case kAwaitConnect:
      return OnReply(data, len);
    default:
      return s;
  }
}

Socks5Client::Step Socks5Client::OnReply(const uint8_t* data, size_t len) {
  Step s;
  if (data[0] != kVersion || data[1] != 0) return Fail(Socks5Result::kRequestRefused, data, len);
  // VER REP RSV ATYP, the bound address, then the port: parsed by its real length so that
  // bytes behind it stay with the server's stream.
  if (len < kReplyHead) {
    s.need_more = true;
    return s;
  }
  const uint8_t atyp = data[3];
  if (atyp != kAtypIpv4 && atyp != kAtypIpv6 && atyp != kAtypDomain) {
    return Fail(Socks5Result::kAddressType, data, len);
  }
  // Our media speak IPv4 only, and a relay named by a domain would need a lookup the proxy
  // should have made: neither can carry the call.
  if (associate_ && atyp != kAtypIpv4) return Fail(Socks5Result::kBoundNotIpv4, data, len);
  if (atyp == kAtypDomain && len < kReplyHead + 1) {
    s.need_more = true;
    return s;
  }
  // A domain name carries its own length byte, hence the 1. With an 11 byte name addr_len is 12
  // and the total 4 + 12 + 2 = 18.
  const size_t addr_len = atyp == kAtypIpv4 ? 4 : atyp == kAtypIpv6 ? 16 : 1 + static_cast<size_t>(data[4]);
  const size_t total = kReplyHead + addr_len + 2;
  if (len < total) {
    s.need_more = true;
    return s;
  }
  char text[INET6_ADDRSTRLEN] = {};
  // For a domain name the text stays empty, which is how bound_host() reports it.
  if (atyp != kAtypDomain) inet_ntop(atyp == kAtypIpv4 ? AF_INET : AF_INET6, data + kReplyHead, text, sizeof text);
  bound_host_ = text;
  bound_port_ = (data[total - 2] << 8) | data[total - 1];
  state_ = kOpen;
  s.consumed = total;
  return s;
}

}  // namespace qx::transport
