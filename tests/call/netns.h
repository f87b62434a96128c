// Two hosts in network namespaces of their own, each behind a NAT namespace (nftables
// masquerade) on a shared "internet" 203.0.113.0/24:
//
//   A 10.1.0.2 -- 10.1.0.1 natA 203.0.113.1 --+
//                                             br0 203.0.113.3 ("net": the STUN server's)
//   B 10.2.0.2 -- 10.2.0.1 natB 203.0.113.2 --+
//
// A thread enters a namespace to bind sockets, which stay in it.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/qxmedia.h"
#include "support/testsupport.h"

namespace qxtest {

// Runs a shell command line quietly; true on exit status 0.
inline bool Sh(const std::string& line) { return std::system((line + " >/dev/null 2>&1").c_str()) == 0; }

// Names made unique by the process id; everything is removed on destruction.
class Network {
 public:
  Network() : prefix_("p2prelay" + std::to_string(getpid())) {}
  ~Network() {
    for (const std::string& ns : made_) Sh("ip netns del " + ns);
  }
  std::string Name(const char* which) const { return prefix_ + which; }

  bool Build(std::string* why) {
    if (geteuid() != 0 || FindProgram("ip").empty() || FindProgram("nft").empty()) {
      *why = "needs root, ip and nft";
      return false;
    }
    for (const char* ns : {"a", "b", "na", "nb", "net"}) {
      if (!Sh("ip netns add " + Name(ns))) {
        *why = "ip netns is not permitted here";
        return false;
      }
      made_.push_back(Name(ns));
      if (!Sh("ip -n " + Name(ns) + " link set lo up")) return Fail(why, "lo");
    }
    const std::string a = Name("a"), b = Name("b"), na = Name("na"), nb = Name("nb"), net = Name("net");
    const std::vector<std::string> steps = {
        // Hosts and their NATs.
        "ip -n " + a + " link add eth0 type veth peer name lan netns " + na,
        "ip -n " + b + " link add eth0 type veth peer name lan netns " + nb,
        "ip -n " + a + " addr add 10.1.0.2/24 dev eth0",
        "ip -n " + b + " addr add 10.2.0.2/24 dev eth0",
        "ip -n " + na + " addr add 10.1.0.1/24 dev lan",
        "ip -n " + nb + " addr add 10.2.0.1/24 dev lan",
        // The NATs on the shared segment.
        "ip -n " + na + " link add wan type veth peer name pa netns " + net,
        "ip -n " + nb + " link add wan type veth peer name pb netns " + net,
        "ip -n " + na + " addr add 203.0.113.1/24 dev wan",
        "ip -n " + nb + " addr add 203.0.113.2/24 dev wan",
        "ip -n " + net + " link add br0 type bridge",
        "ip -n " + net + " link set pa master br0",
        "ip -n " + net + " link set pb master br0",
        "ip -n " + net + " addr add 203.0.113.3/24 dev br0",
        "ip -n " + a + " link set eth0 up",
        "ip -n " + b + " link set eth0 up",
        "ip -n " + na + " link set lan up",
        "ip -n " + nb + " link set lan up",
        "ip -n " + na + " link set wan up",
        "ip -n " + nb + " link set wan up",
        "ip -n " + net + " link set pa up",
        "ip -n " + net + " link set pb up",
        "ip -n " + net + " link set br0 up",
        "ip -n " + a + " route add default via 10.1.0.1",
        "ip -n " + b + " route add default via 10.2.0.1",
        "ip netns exec " + na + " sysctl -qw net.ipv4.ip_forward=1",
        "ip netns exec " + nb + " sysctl -qw net.ipv4.ip_forward=1",
    };
    for (const std::string& step : steps) {
      if (!Sh(step)) return Fail(why, step);
    }
    // Masquerade out of the wan side; datagrams nobody asked for are dropped before conntrack
    // keeps them, as a firewalling NAT does.
    const std::string rules = dir_.file("nat.nft");
    WriteFile(rules,
              "table ip p2prelay {\n"
              "  chain post { type nat hook postrouting priority 100; oifname \"wan\" masquerade; }\n"
              "  chain input { type filter hook input priority 0; iifname \"wan\" meta l4proto udp drop; }\n"
              "}\n");
    for (const std::string& nat : {na, nb}) {
      if (!Sh("ip netns exec " + nat + " nft -f " + rules)) return Fail(why, "nft in " + nat);
    }
    return true;
  }

 private:
  bool Fail(std::string* why, const std::string& step) {
    *why = "could not run: " + step;
    return false;
  }
  std::string prefix_;
  std::vector<std::string> made_;
  TempDir dir_;
};

// The calling thread's network namespace for a scope.
class InNamespace {
 public:
  explicit InNamespace(const std::string& name) {
    home_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = home_ >= 0 && fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) close(fd);
  }
  ~InNamespace() {
    if (home_ >= 0) {
      setns(home_, CLONE_NEWNET);
      close(home_);
    }
  }
  bool ok() const { return ok_; }

 private:
  int home_ = -1;
  bool ok_ = false;
};

inline uint32_t PacketsReceived(int channel) {
  QXMediaStatistics s = {};
  QXMedia_get_media_statistics(channel, false, &s);
  return s.packetsReceived;
}

}  // namespace qxtest
