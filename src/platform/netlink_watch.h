// The machine's routing state as the kernel reports it over NETLINK_ROUTE: links, IPv4 and
// IPv6 addresses and default routes. A NetState is folded from netlink messages (the first
// dump, then every change) and summarised as connectivity flags; the socket side only feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>

#include "platform/socket_io.h"

namespace qx::platform {

// Connectivity flags, in the values the host-facing rules were written for.
enum ConnectivityFlag : uint32_t {
  kIpv4NoTraffic = 0x1,
  kIpv6NoTraffic = 0x2,
  kIpv4Subnet = 0x10,
  kIpv4LocalNetwork = 0x20,
  kIpv4Internet = 0x40,
  kIpv6Subnet = 0x100,
  kIpv6LocalNetwork = 0x200,
  kIpv6Internet = 0x400,
};

struct NetState {
  struct Link {
    bool up = false;  // administratively up and carrier present
    bool loopback = false;
  };
  std::map<int, Link> links;
  // (interface, family, address bytes) of each address.
  std::set<std::tuple<int, int, std::string>> addresses;
  // (family, interface, metric, gateway bytes) of each default route of the main table;
  // interface 0 when the route names none.
  std::set<std::tuple<int, int, uint32_t, std::string>> defaultRoutes;
};

// Folds every message of one netlink datagram into `state`. Truncated or malformed messages
// are skipped whole; returns the number of messages applied. `dumpDone` is set when the
// datagram ends a dump (or answers a request with an error).
int ApplyNetlinkMessages(const uint8_t* data, size_t length, NetState* state, bool* dumpDone = nullptr);

// The summary of a state: the flags above, 0 when no link but loopback is up.
uint32_t ConnectivityFlags(const NetState& state);

// A NETLINK_ROUTE socket subscribed to link, address and route changes, opened in the
// network namespace of the calling thread. Non-blocking.
class NetlinkRouteSocket {
 public:
  // False when the socket cannot be made or bound.
  bool Open();
  int fd() const { return fd_.get(); }
  // Asks for a dump of links, then addresses, then routes; each answer arrives as messages.
  bool RequestDump(int kind);  // 0 links, 1 addresses, 2 routes
  // Reads one datagram into `buffer`: its length, 0 when none is waiting, -2 when the kernel
  // dropped changes (the state must be dumped again), -1 on failure.
  long Read(uint8_t* buffer, size_t size);

 private:
  UniqueFd fd_;
  uint32_t seq_ = 0;
};

}  // namespace qx::platform
