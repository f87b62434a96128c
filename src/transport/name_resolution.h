// Name resolution for the signalling connection: an optional name-to-address table, and an
// optional NAT64 synthesis that turns a dotted IPv4 host into an IPv6 address under a prefix
// discovered by resolving a well-known name.
#pragma once

#include <string>
#include <vector>

#include "platform/socket_resolve.h"

namespace qx::transport {

// Bits of the socket flag word of send_message_hvk.
constexpr int kFlagSynthesizeIpv6 = 1;  // with kFlagDiscoverPrefix: synthesise from IPv4
constexpr int kFlagDiscoverPrefix = 2;
constexpr int kFlagTls = 4;
constexpr int kFlagSocks5 = 8;

constexpr int kDnsCacheEntries = 10;

// Resolves `host`:`port` for TCP (UDP for protocol 17) the way the socket flags say. Returns 0
// with the endpoints, -2 for an empty host, -1 for port -1, -12 when resolution fails. The
// prefix found by discovery (empty otherwise) is written to *ipv6_prefix when given.
int ResolveSignallingHost(const std::string& host, int port, int protocol, int socket_flags,
                          std::vector<platform::Endpoint>* out, std::string* ipv6_prefix);
// The same, as the resolver's own list.
int ResolveList(const std::string& host, int port, int protocol, int socket_flags,
                platform::AddrInfoList* out, std::string* ipv6_prefix);

// Resolves `dns_host` and keeps the text before "::" of its first IPv6 address when that text
// is shorter than `max_len`. 0, -2 for an empty name, -1 for a port below 1, -12 on failure.
int DiscoverIpv6Prefix(const std::string& dns_host, int port, size_t max_len, std::string* prefix);

// The text "<prefix>::xxxx:xxxx" for a dotted IPv4 host; false when `ipv4` is not four
// numbers from 0 to 255.
bool SynthesizeNat64(const std::string& prefix, const std::string& ipv4, std::string* out);

// Settings nothing in the SDK changes yet; tests use them.
void SetDnsCacheEntry(int index, const std::string& host, const std::string& address);
void SetIpv6PrefixDns(const std::string& host, int port);
void ClearNameResolutionSettings();

}  // namespace qx::transport
