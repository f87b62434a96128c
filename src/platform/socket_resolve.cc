/*
 * Turns getaddrinfo's linked list into Endpoint values that own their address bytes, so they
 * outlive the list. Resolve frees the list itself and passes each entry through ToEndpoint.
 */
#include "platform/socket_resolve.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/socket_io.h"

namespace qx::platform {

std::string Endpoint::host() const { return NumericHost(sa(), len); }
int Endpoint::port() const { return SockaddrPort(sa()); }

bool IsIpLiteral(const std::string& host) {
  unsigned char addr[sizeof(in6_addr)];
  // inet_pton is strict: short forms such as "127.1" and scoped ones such as "fe80::1%eth0" do not
  // count. The buffer has the size of the larger IPv6 address.
  return inet_pton(AF_INET, host.c_str(), addr) == 1 || inet_pton(AF_INET6, host.c_str(), addr) == 1;
}

Endpoint ToEndpoint(const addrinfo& entry) {
  Endpoint e;
  // An absent or oversized address leaves len at 0, while family, type and protocol are still
  // copied.
  if (entry.ai_addr && entry.ai_addrlen <= sizeof(e.addr)) {
    std::memcpy(&e.addr, entry.ai_addr, entry.ai_addrlen);
    e.len = entry.ai_addrlen;
  }
  e.family = entry.ai_family;
  e.socktype = entry.ai_socktype;
  e.protocol = entry.ai_protocol;
  return e;
}

int Resolve(const std::string& host, int port, const ResolveHints& hints, std::vector<Endpoint>* out) {
  out->clear();
  addrinfo h{};
  h.ai_family = hints.family;
  h.ai_socktype = hints.socktype;
  h.ai_protocol = hints.protocol;
  h.ai_flags = hints.flags;
  addrinfo* raw = nullptr;
  const std::string service = std::to_string(port);
  int r = ::getaddrinfo(host.c_str(), service.c_str(), &h, &raw);
  AddrInfoList list(raw);
  if (r != 0) return r;
  for (const addrinfo* p = list.get(); p; p = p->ai_next) out->push_back(ToEndpoint(*p));
  return out->empty() ? EAI_NONAME : 0;
}

}  // namespace qx::platform
