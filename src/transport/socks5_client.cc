#include "transport/socks5_client.h"

#include "foundation/error_codes.h"

namespace qx::transport {
namespace {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kAuthVersion = 1;
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodUserPassword = 2;
constexpr uint8_t kAtypIpv4 = 1;
constexpr uint8_t kAtypDomain = 3;
constexpr uint8_t kAtypIpv6 = 4;

void AppendShortText(const std::string& text, std::vector<uint8_t>* out) {
  out->push_back(static_cast<uint8_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
}

}  // namespace

bool Socks5Client::Begin(const std::string& dest_host, int dest_port, int auth_type,
                         const std::string& user, const std::string& password,
                         std::vector<uint8_t>* greeting) {
  // Every length on the wire is one byte: a longer text cannot be sent faithfully.
  if (dest_host.empty() || dest_host.size() > 255 || user.size() > 255 || password.size() > 255) {
    state_ = kFailed;
    return false;
  }
  host_ = dest_host;
  port_ = dest_port;
  user_ = user;
  password_ = password;
  if (auth_type == kSocksAuthUserPassword) {
    *greeting = {kVersion, 2, kMethodNone, kMethodUserPassword};
    state_ = kAwaitMethod;
  } else {
    *greeting = {kVersion, 1, kMethodNone};
    state_ = kAwaitAuthOrNone;
  }
  return true;
}

std::vector<uint8_t> Socks5Client::ConnectRequest() const {
  std::vector<uint8_t> req = {kVersion, 1, 0, kAtypDomain};
  AppendShortText(host_, &req);
  req.push_back(static_cast<uint8_t>((port_ >> 8) & 0xff));
  req.push_back(static_cast<uint8_t>(port_ & 0xff));
  return req;
}

size_t Socks5Client::MessageSize(const uint8_t* data, size_t len) const {
  switch (state_) {
    case kAwaitMethod:
    case kAwaitAuthOrNone:
      return 2;
    case kAwaitConnect:
      if (len >= 2 && (data[0] != kVersion || data[1] != 0)) return len;  // a refusal: enough
      if (len < 5) return 5;
      switch (data[3]) {
        case kAtypIpv4: return 4 + 4 + 2;
        case kAtypIpv6: return 4 + 16 + 2;
        case kAtypDomain: return 4 + 1 + static_cast<size_t>(data[4]) + 2;
        default: return len;
      }
    default:
      return 0;
  }
}

Socks5Client::Step Socks5Client::Fail(int code, const uint8_t* data, size_t consumed) {
  failed_[0] = data[0];
  failed_[1] = data[1];
  state_ = kFailed;
  Step s;
  s.consumed = consumed;
  s.error = code;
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
      if (data[0] != kVersion) return Fail(err::kProxyMethod, data, 2);
      if (data[1] == kMethodUserPassword) {
        s.send.push_back(kAuthVersion);
        AppendShortText(user_, &s.send);
        AppendShortText(password_, &s.send);
        state_ = kAwaitAuthOrNone;
      } else if (data[1] == kMethodNone) {
        s.send = ConnectRequest();
        state_ = kAwaitConnect;
      } else {
        return Fail(err::kProxyMethod, data, 2);
      }
      s.consumed = 2;
      return s;
    case kAwaitAuthOrNone:
      // Either the credential status (version 1) or the method choice (version 5).
      if ((data[0] != kVersion && data[0] != kAuthVersion) || data[1] != 0) {
        return Fail(err::kProxyAuth, data, 2);
      }
      s.send = ConnectRequest();
      state_ = kAwaitConnect;
      s.consumed = 2;
      return s;
    case kAwaitConnect: {
      if (data[0] != kVersion || data[1] != 0) return Fail(err::kProxyConnect, data, len);
      // VER REP RSV ATYP, the bound address, then the port: parsed by its real length so that
      // bytes behind it stay with the server's stream.
      if (len < 5) {
        s.need_more = true;
        return s;
      }
      size_t addr_len;
      switch (data[3]) {
        case kAtypIpv4: addr_len = 4; break;
        case kAtypIpv6: addr_len = 16; break;
        case kAtypDomain: addr_len = 1 + static_cast<size_t>(data[4]); break;
        default: return Fail(err::kProxyConnect, data, len);
      }
      const size_t total = 4 + addr_len + 2;
      if (len < total) {
        s.need_more = true;
        return s;
      }
      state_ = kOpen;
      s.consumed = total;
      return s;
    }
    default:
      return s;
  }
}

}  // namespace qx::transport
