// Any bytes as the proxy's three answers: nothing is read beyond them, and an accepted
// ASSOCIATE reply always names a dotted IPv4 address and a 16-bit port.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "call/call_proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace relay = qx::socks5_relay;
  const int authType = size > 0 && (data[0] & 1) ? relay::kAuthUserPassword : 0;
  const int method = relay::ReadMethodReply(data, size, authType);
  if (method != 0 && method != relay::kAuthUserPassword && (method > 0 || method < relay::kBadMethod)) std::abort();
  const int auth = relay::ReadAuthReply(data, size);
  if (auth != 0 && auth != relay::kAuthRefused) std::abort();
  std::string ip;
  int port = -1;
  if (relay::ReadAssociateReply(data, size, &ip, &port) == 0) {
    if (ip.empty() || ip.size() > 15 || port < 0 || port > 65535) std::abort();
  }
  return 0;
}
