// Name resolution through getaddrinfo, kept as plain values.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <vector>

namespace qx::platform {

// One resolved address.
struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = AF_UNSPEC;
  int socktype = 0;
  int protocol = 0;

  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&addr); }
  std::string host() const;  // numeric text
  int port() const;
};

struct ResolveHints {
  int family = AF_UNSPEC;
  int socktype = SOCK_STREAM;
  int protocol = 0;
  int flags = AI_ADDRCONFIG | AI_V4MAPPED;
};

// Whether `host` is an IPv4 or IPv6 address in numeric text, which needs no lookup.
bool IsIpLiteral(const std::string& host);

// Resolves `host` at `port`; returns getaddrinfo's code (0 on success, with at least one
// endpoint in the resolver's order).
int Resolve(const std::string& host, int port, const ResolveHints& hints, std::vector<Endpoint>* out);

// The owning form of a getaddrinfo list, for callers that walk it themselves.
struct AddrInfoDeleter {
  void operator()(addrinfo* list) const {
    if (list) ::freeaddrinfo(list);
  }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// Endpoint from one getaddrinfo entry.
Endpoint ToEndpoint(const addrinfo& entry);

}  // namespace qx::platform
