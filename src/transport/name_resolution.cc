/*
 * Turns a signalling host and port into socket addresses through getaddrinfo. ResolveList does the
 * work: it maps the host through the cache table, may replace a dotted IPv4 text with an IPv6 one,
 * then looks the result up; ResolveSignallingHost copies that list into endpoints. Table and
 * prefix settings live in one process-wide object behind a mutex, which is released before any
 * lookup, since a lookup can block for seconds.
 */
#include "transport/name_resolution.h"

#include <netinet/in.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "transport/transport_trace.h"

namespace qx::transport {
namespace {

// An entry with either text empty is skipped by the lookup, so a default-made entry is a free
// slot.
struct DnsEntry {
  std::string host;
  std::string address;
};

struct ResolverSettings {
  std::mutex mu;
  DnsEntry cache[kDnsCacheEntries];
  std::string ipv6_dns_host;
  int ipv6_dns_port = 0;
  std::string ipv6_prefix;
};

// The function-local static is built on first use, and the language makes that first use safe
// across threads.
ResolverSettings& Settings() {
  static ResolverSettings settings;
  return settings;
}

platform::ResolveHints HintsFor(int protocol) {
  platform::ResolveHints hints;
  hints.socktype = protocol == IPPROTO_UDP ? SOCK_DGRAM : SOCK_STREAM;
  hints.protocol = protocol;
  return hints;
}

// Tries the host as a numeric address first, which fails at once for a name, and only then asks
// the name service. On success the caller owns *list and must free it.
int ResolveRaw(const std::string& host, int port, int protocol, addrinfo** list) {
  platform::ResolveHints h = HintsFor(protocol);
  addrinfo hints{};
  hints.ai_family = h.family;
  hints.ai_socktype = h.socktype;
  hints.ai_protocol = h.protocol;
  hints.ai_flags = h.flags;
  const std::string service = std::to_string(port);
  // A numeric address needs no lookup: no interface query, no name service.
  addrinfo numeric = hints;
  numeric.ai_flags = (hints.ai_flags & ~AI_ADDRCONFIG) | AI_NUMERICHOST;
  if (::getaddrinfo(host.c_str(), service.c_str(), &numeric, list) == 0) return 0;
  *list = nullptr;
  return ::getaddrinfo(host.c_str(), service.c_str(), &hints, list);
}

// The text before "::" of the first IPv6 address `dns_host` resolves to.
int DiscoverPrefix(const std::string& dns_host, int port, size_t max_len, std::string* prefix) {
  QX_TRACE(kTraceDetail, "get_ipv6_pref_from_dns: outBuf=%s,outLen=%d,dns=%s,port=%d\n",
           prefix->c_str(), static_cast<int>(max_len), dns_host.c_str(), port);
  if (dns_host.empty()) return -2;
  if (port < 1) return -1;
  addrinfo* raw = nullptr;
  int err = ResolveRaw(dns_host, port, IPPROTO_TCP, &raw);
  // Takes ownership before the error check, so each return below frees the list.
  platform::AddrInfoList list(raw);
  if (err != 0 || !list) {
    QX_TRACE(kTraceError, "getaddrinfo failure. dns=%s,port=%s (err=%d)\n", dns_host.c_str(),
             std::to_string(port).c_str(), err);
    return -12;
  }
  for (const addrinfo* p = list.get(); p; p = p->ai_next) {
    const std::string text = platform::ToEndpoint(*p).host();
    QX_TRACE(kTraceDetail, "get_ipv6_pref_from_dns: ip=%s\n", text.c_str());
    if (p->ai_family != AF_INET6) continue;
    // For "64:ff9b::c000:221" the cut is 7 and the prefix "64:ff9b". Only the first IPv6 address
    // is looked at; without a usable "::" the prefix stays as it was and the result is still 0.
    const size_t cut = text.find("::");
    if (cut != std::string::npos && cut < max_len) *prefix = text.substr(0, cut);
    break;
  }
  return 0;
}

}  // namespace

bool SynthesizeNat64(const std::string& prefix, const std::string& ipv4, std::string* out) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(ipv4.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4) return false;
  if (a > 255 || b > 255 || c > 255 || d > 255) return false;
  char text[160];
  std::snprintf(text, sizeof(text), "%s::%02x%02x:%02x%02x", prefix.c_str(), a, b, c, d);
  *out = text;
  return true;
}

int ResolveList(const std::string& host_in, int port, int protocol, int socket_flags,
                platform::AddrInfoList* out, std::string* ipv6_prefix) {
  if (host_in.empty()) return -2;
  if (port == -1) {
    QX_TRACE(kTraceWarning, "eXosip_get_addrinfo: obsolete code?\n");
    return -1;
  }
  ResolverSettings& s = Settings();
  std::string host = host_in;
  std::string dns_host;
  int dns_port = 0;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // The loop goes on after a match and compares with the replaced host, so entries can chain
    // forwards: a to b in slot 0 and b to c in slot 1 give c, while the reverse order gives b.
    for (const DnsEntry& e : s.cache) {
      if (!e.host.empty() && !e.address.empty() && strcasecmp(e.host.c_str(), host.c_str()) == 0) {
        QX_TRACE(kTraceInfo, "eXosip option set: dns cache used:%s -> %s\n", e.host.c_str(),
                 e.address.c_str());
        host = e.address;
      }
    }
    // Copied out so that discovery below runs without the lock.
    dns_host = s.ipv6_dns_host;
    dns_port = s.ipv6_dns_port;
  }
  std::string prefix;
  if (socket_flags & kFlagDiscoverPrefix) {
    DiscoverPrefix(dns_host, dns_port, 128, &prefix);
    {
      std::lock_guard<std::mutex> lock(s.mu);
      s.ipv6_prefix = prefix;
    }
    std::string synthesized;
    if ((socket_flags & kFlagSynthesizeIpv6) && SynthesizeNat64(prefix, host, &synthesized)) {
      host = synthesized;
    }
  }
  if (ipv6_prefix) *ipv6_prefix = prefix;
  QX_TRACE(kTraceInfo, "DNS resolution with %s,port=%i,tcp_socketflag=%d\n", host.c_str(), port,
           socket_flags);
  addrinfo* raw = nullptr;
  int err = ResolveRaw(host, port, protocol, &raw);
  // The list is owned by out from here on; raw only borrows it for the trace loop.
  out->reset(raw);
  if (err != 0 || !raw) {
    QX_TRACE(kTraceError, "getaddrinfo failure. %s,port=%s (%d)\n", host.c_str(),
             std::to_string(port).c_str(), err);
    out->reset();
    return -12;
  }
  for (const addrinfo* p = raw; p; p = p->ai_next) {
    platform::Endpoint e = platform::ToEndpoint(*p);
    QX_TRACE(kTraceDetail, "protocol=%i,family=%i, socktype=%i,ip=%s, port=%s\n", p->ai_protocol,
             p->ai_family, p->ai_socktype, e.host().c_str(), std::to_string(e.port()).c_str());
  }
  return 0;
}

int ResolveSignallingHost(const std::string& host, int port, int protocol, int socket_flags,
                          std::vector<platform::Endpoint>* out, std::string* ipv6_prefix) {
  // Cleared first, so a failed call leaves no endpoints of an earlier one.
  out->clear();
  platform::AddrInfoList list;
  int r = ResolveList(host, port, protocol, socket_flags, &list, ipv6_prefix);
  if (r != 0) return r;
  for (const addrinfo* p = list.get(); p; p = p->ai_next) out->push_back(platform::ToEndpoint(*p));
  return 0;
}

int DiscoverIpv6Prefix(const std::string& dns_host, int port, size_t max_len, std::string* prefix) {
  return DiscoverPrefix(dns_host, port, max_len, prefix);
}

void SetDnsCacheEntry(int index, const std::string& host, const std::string& address) {
  if (index < 0 || index >= kDnsCacheEntries) return;
  ResolverSettings& s = Settings();
  std::lock_guard<std::mutex> lock(s.mu);
  // Replaces the whole entry; two empty texts switch the slot off.
  s.cache[index] = DnsEntry{host, address};
}

void SetIpv6PrefixDns(const std::string& host, int port) {
  ResolverSettings& s = Settings();
  std::lock_guard<std::mutex> lock(s.mu);
  s.ipv6_dns_host = host;
  s.ipv6_dns_port = port;
}

void ClearNameResolutionSettings() {
  ResolverSettings& s = Settings();
  std::lock_guard<std::mutex> lock(s.mu);
  for (DnsEntry& e : s.cache) e = DnsEntry{};
  s.ipv6_dns_host.clear();
  s.ipv6_dns_port = 0;
  s.ipv6_prefix.clear();
}

}  // namespace qx::transport
