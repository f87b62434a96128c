/*
 * Keeps a picture of links, addresses and default routes from kernel routing messages and reduces
 * it to connectivity flags. NetlinkRouteSocket subscribes to changes, requests dumps and reads raw
 * datagrams; ApplyNetlinkMessages parses such bytes into a NetState, and ConnectivityFlags derives
 * the flags from that alone. Dump replies and later changes have the same format and go through
 * the same path. Opening the socket before dumping lets changes made during the dump queue up
 * instead of being missed.
 */
#include "platform/netlink_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qx::platform {
namespace {

// The attributes of one message, each at most once (the last one wins).
struct Attributes {
  // Sized for the larger of the address and route attribute sets; null means absent. The pointers
  // lead into the message, so they last only as long as its buffer.
  const rtattr* at[RTA_MAX > IFA_MAX ? RTA_MAX + 1 : IFA_MAX + 1] = {};
};

void ParseAttributes(const rtattr* rta, int len, Attributes* out, int max) {
  for (; RTA_OK(rta, len); rta = RTA_NEXT(rta, len))
    if (rta->rta_type <= max) out->at[rta->rta_type] = rta;
}

std::string Bytes(const rtattr* rta) {
  if (!rta) return std::string();
  return std::string(static_cast<const char*>(RTA_DATA(rta)), RTA_PAYLOAD(rta));
}

bool LinkLocal(int family, const std::string& addr) {
  const auto* b = reinterpret_cast<const unsigned char*>(addr.data());
  if (family == AF_INET) return addr.size() == 4 && b[0] == 169 && b[1] == 254;
  // fe80::/10 fixes ten bits, so the second byte may be 80 to BF.
  if (family == AF_INET6) return addr.size() == 16 && b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
  return false;
}

void ApplyLink(const nlmsghdr* h, NetState* s) {
  const auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
  if (h->nlmsg_type == RTM_DELLINK) {
    s->links.erase(ifi->ifi_index);
    return;
  }
  NetState::Link& link = s->links[ifi->ifi_index];
  // Both are needed: an interface can be switched on (UP) yet have no carrier (not RUNNING).
  link.up = (ifi->ifi_flags & IFF_UP) && (ifi->ifi_flags & IFF_RUNNING);
  link.loopback = (ifi->ifi_flags & IFF_LOOPBACK) != 0;
}

void ApplyAddress(const nlmsghdr* h, NetState* s) {
  const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
  if (ifa->ifa_family != AF_INET && ifa->ifa_family != AF_INET6) return;
  Attributes a;
  ParseAttributes(IFA_RTA(ifa), static_cast<int>(IFA_PAYLOAD(h)), &a, IFA_MAX);
  // IFA_LOCAL is the interface's own address on point-to-point links; IFA_ADDRESS elsewhere.
  const std::string addr = Bytes(a.at[IFA_LOCAL] ? a.at[IFA_LOCAL] : a.at[IFA_ADDRESS]);
  if (addr.empty()) return;
  // The whole key identifies an address, so a repeated announcement changes nothing and a deletion
  // must match interface, family and bytes.
  const auto key = std::make_tuple(static_cast<int>(ifa->ifa_index), static_cast<int>(ifa->ifa_family), addr);
  if (h->nlmsg_type == RTM_DELADDR) s->addresses.erase(key);
  else s->addresses.insert(key);
}

void ApplyRoute(const nlmsghdr* h, NetState* s) {
  const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
  // A destination length of 0 marks a default route; more specific routes are ignored.
  if ((rt->rtm_family != AF_INET && rt->rtm_family != AF_INET6) || rt->rtm_dst_len != 0) return;
  if (rt->rtm_type != RTN_UNICAST) return;
  Attributes a;
  ParseAttributes(RTM_RTA(rt), static_cast<int>(RTM_PAYLOAD(h)), &a, RTA_MAX);
  // The header field has only 8 bits; RTA_TABLE, when present, carries the full table number and
  // takes precedence.
  uint32_t table = rt->rtm_table;
  if (a.at[RTA_TABLE] && RTA_PAYLOAD(a.at[RTA_TABLE]) >= 4) std::memcpy(&table, RTA_DATA(a.at[RTA_TABLE]), 4);
  if (table != RT_TABLE_MAIN) return;
  // Stays 0 when the route names no single interface; ConnectivityFlags accepts such a route
  // without checking a link.
  int oif = 0;
  if (a.at[RTA_OIF] && RTA_PAYLOAD(a.at[RTA_OIF]) >= 4) std::memcpy(&oif, RTA_DATA(a.at[RTA_OIF]), 4);
  uint32_t metric = 0;
  if (a.at[RTA_PRIORITY] && RTA_PAYLOAD(a.at[RTA_PRIORITY]) >= 4) std::memcpy(&metric, RTA_DATA(a.at[RTA_PRIORITY]), 4);
  // Metric and gateway belong to the key so that removing one of several default routes on an
  // interface leaves the others.
  const auto key = std::make_tuple(static_cast<int>(rt->rtm_family), oif, metric, Bytes(a.at[RTA_GATEWAY]));
  if (h->nlmsg_type == RTM_DELROUTE) s->defaultRoutes.erase(key);
  else s->defaultRoutes.insert(key);
}

}  // namespace

int ApplyNetlinkMessages(const uint8_t* data, size_t length, NetState* state, bool* dumpDone) {
  int applied = 0;
  if (length > 1u << 20) length = 1u << 20;
  // The datagram need not be aligned for nlmsghdr: walk an aligned copy.
  std::vector<uint64_t> aligned((length + 7) / 8);
  if (length) std::memcpy(aligned.data(), data, length);
  const auto* base = reinterpret_cast<const uint8_t*>(aligned.data());
  for (size_t off = 0; off + sizeof(nlmsghdr) <= length;) {
    const auto* h = reinterpret_cast<const nlmsghdr*>(base + off);
    // A length below the header size could stop the walk from advancing, and one beyond the
    // remainder would read past the data. The loop condition keeps `off` under `length`, so the
    // subtraction cannot wrap.
    if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > length - off) break;
    // Moved on before any `continue` below. Messages start on 4-byte boundaries, so one of 30
    // bytes advances by 32.
    off += NLMSG_ALIGN(h->nlmsg_len);
    if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
      // An error also ends the wait for a dump, since no NLMSG_DONE need follow it. The flag is
      // only ever set here, so the caller clears it.
      if (dumpDone) *dumpDone = true;
      continue;
    }
    size_t body = 0;
    switch (h->nlmsg_type) {
      case RTM_NEWLINK:
      case RTM_DELLINK: body = sizeof(ifinfomsg); break;
      case RTM_NEWADDR:
      case RTM_DELADDR: body = sizeof(ifaddrmsg); break;
      case RTM_NEWROUTE:
      case RTM_DELROUTE: body = sizeof(rtmsg); break;
      default: continue;
    }
    // The Apply functions read the fixed body without checking, so it must be wholly present.
    if (h->nlmsg_len < NLMSG_HDRLEN + body) continue;
    // Body size can pick the handler because the three structures differ in size: 16, 8 and 12
    // bytes.
    if (body == sizeof(ifinfomsg)) ApplyLink(h, state);
    else if (body == sizeof(ifaddrmsg)) ApplyAddress(h, state);
    else ApplyRoute(h, state);
    // Counts messages handed to a handler, including those it ignored, such as a route in another
    // table.
    ++applied;
  }
  return applied;
}

uint32_t ConnectivityFlags(const NetState& s) {
  uint32_t flags = 0;
  // An interface with no link entry counts as unusable, so addresses learnt before their link have
  // no effect until it arrives.
  auto usable = [&](int ifindex) {
    auto it = s.links.find(ifindex);
    return it != s.links.end() && it->second.up && !it->second.loopback;
  };
  bool upLink = false;
  for (const auto& kv : s.links) upLink = upLink || (kv.second.up && !kv.second.loopback);
  // With no running link besides loopback the result is plain 0, without even the NoTraffic flags.
  if (!upLink) return 0;
  bool global4 = false, global6 = false;
  for (const auto& [ifindex, family, addr] : s.addresses) {
    if (!usable(ifindex)) continue;
    const bool local = LinkLocal(family, addr);
    if (family == AF_INET) {
      flags |= local ? kIpv4Subnet : kIpv4LocalNetwork;
      global4 = global4 || !local;
    } else {
      flags |= local ? kIpv6Subnet : kIpv6LocalNetwork;
      global6 = global6 || !local;
    }
  }
  for (const auto& [family, oif, metric, gateway] : s.defaultRoutes) {
    (void)metric;
    (void)gateway;
    if (oif != 0 && !usable(oif)) continue;
    // A default route counts only with a usable address of the same family that is not link-local.
    if (family == AF_INET && global4) flags |= kIpv4Internet;
    if (family == AF_INET6 && global6) flags |= kIpv6Internet;
  }
  if (!(flags & (kIpv4Subnet | kIpv4LocalNetwork))) flags |= kIpv4NoTraffic;
  if (!(flags & (kIpv6Subnet | kIpv6LocalNetwork))) flags |= kIpv6NoTraffic;
  return flags;
}

bool NetlinkRouteSocket::Open() {
  fd_ = UniqueFd(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!fd_) return false;
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    fd_.reset();
    return false;
  }
  return true;
}

bool NetlinkRouteSocket::RequestDump(int kind) {
  struct {
    nlmsghdr h;
    rtgenmsg g;
  } req{};
  // The length covers header and body without the structure's tail padding: 16 + 1 = 17 bytes,
  // which is also what sendto must report.
  req.h.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
  req.h.nlmsg_type = kind == 0 ? RTM_GETLINK : kind == 1 ? RTM_GETADDR : RTM_GETROUTE;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = ++seq_;
  // Asks for IPv4 and IPv6 in one dump.
  req.g.rtgen_family = AF_UNSPEC;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return ::sendto(fd_.get(), &req, req.h.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
         static_cast<ssize_t>(req.h.nlmsg_len);
}

long NetlinkRouteSocket::Read(uint8_t* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd_.get(), buffer, size, 0);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    // 0 means nothing is waiting, as the socket is non-blocking; it is not an end of stream.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    // ENOBUFS: the kernel dropped changes; the caller dumps again.
    return errno == ENOBUFS ? -2 : -1;
  }
}

}  // namespace qx::platform
