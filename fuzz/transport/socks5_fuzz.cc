// The SOCKS5 client fed any proxy bytes, in any pieces, for a CONNECT or a UDP ASSOCIATE: it
// never reads past what it is given, never asks to read past the message it waits for, ends open
// or failed with a code, and a granted relay is always a dotted IPv4 address and a 16-bit port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "transport/socks5_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int auth = (data[0] & 1) ? qx::transport::kSocksAuthUserPassword : 0;
  const bool associate = (data[0] & 2) != 0;
  qx::transport::Socks5Client client;
  std::vector<uint8_t> greeting;
  const bool begun = associate ? client.BeginAssociate(7078, auth, "user", "password", &greeting)
                               : client.Begin("signal.example", 443, auth, "user", "password", &greeting);
  if (!begun) std::abort();
  std::vector<uint8_t> held;
  // Bytes arrive one at a time; the client reads only up to MessageSize, as the transport does.
  for (size_t i = 1; i < size; ++i) {
    const size_t want = client.MessageSize(held.data(), held.size());
    if (held.size() >= want) {
      if (client.state() == qx::transport::Socks5Client::kOpen || client.state() == qx::transport::Socks5Client::kFailed) break;
    }
    held.push_back(data[i]);
    if (held.size() < client.MessageSize(held.data(), held.size())) continue;
    qx::transport::Socks5Client::Step step = client.OnBytes(held.data(), held.size());
    if (step.consumed > held.size()) std::abort();
    if (step.error) {
      if (client.state() != qx::transport::Socks5Client::kFailed) std::abort();
      break;
    }
    if (step.need_more) continue;
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(step.consumed));
    if (client.state() == qx::transport::Socks5Client::kOpen) {
      if (!held.empty()) std::abort();  // nothing of the server's stream was taken
      if (associate) {
        const std::string& ip = client.bound_host();
        if (ip.empty() || ip.size() > 15 || ip.find(':') != std::string::npos) std::abort();
        if (client.bound_port() < 0 || client.bound_port() > 65535) std::abort();
      }
      break;
    }
  }
  return 0;
}
