// The watcher's rules by table, and the watcher itself in network namespaces the test makes:
// taking the namespace's only interface down and up gives a disconnect and a reconnect.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/network_watcher.h"
#include "platform/netlink_watch.h"

using namespace qxsdk;
using namespace qx::platform;

namespace {

// The best IPv4 flag decides: Internet gives 3, local network 2, subnet 1. Flags do not add up, so
// local network with subnet is still 2. Flags without one of these three give -1, and no flags at
// all give 0, which keeps "unclear" apart from "no network".
TEST(NetworkWatcherRulesTest, LevelOfFlags) {
  const std::pair<uint32_t, int> cases[] = {
      {kIpv4Internet, 3},
      {kIpv4Internet | kIpv4LocalNetwork | kIpv6Internet, 3},
      {kIpv4LocalNetwork, 2},
      {kIpv4LocalNetwork | kIpv4Subnet, 2},
      {kIpv4Subnet, 1},
      {kIpv6LocalNetwork, -1},
      {kIpv6Internet | kIpv4NoTraffic, -1},
      {kIpv4NoTraffic | kIpv6NoTraffic, -1},
      {0, 0},
  };
  for (const auto& [flags, level] : cases) EXPECT_EQ(level, ConnectivityLevel(flags)) << std::hex << flags;
}

// With a positive level, reasons 200 and 101 reconnect while 100 and 0 do nothing. Level 0 reports
// a disconnect unless the reason is 0, and level -1 does nothing even at reason 200.
TEST(NetworkWatcherRulesTest, DecisionOfLevelAndLoginReason) {
  struct Case {
    int level, reason;
    NetworkAction action;
  } cases[] = {
      {3, 200, NetworkAction::kReconnect},   {1, 101, NetworkAction::kReconnect},
      {3, 100, NetworkAction::kNone},        {1, 100, NetworkAction::kNone},
      {-1, 200, NetworkAction::kNone},       {0, 200, NetworkAction::kDisconnected},
      {0, 1, NetworkAction::kDisconnected},  {0, 0, NetworkAction::kNone},
      {3, 0, NetworkAction::kNone},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.action, DecideNetworkAction(c.level, c.reason)) << c.level << " " << c.reason;
}

// Returns the shell's status, 0 for success. The redirection is appended to the text, so in a
// pipeline it applies to the last command, whose status is also the one returned.
int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Two namespaces joined by a veth pair: the watched one holds only loopback and its end.
class Namespaces {
 public:
  Namespaces() {
    // The process id keeps test runs on the same machine from colliding over names.
    const std::string base = "qx-periphery-" + std::to_string(getpid());
    a_ = base + "-a";
    b_ = base + "-b";
    if (Sh("ip netns add " + a_) != 0) return;
    if (Sh("ip netns add " + b_) != 0) return;
    // The order matters: the default route is accepted only once qxv0 is up and has an address in
    // the gateway's subnet. Any failing step leaves ok_ false, and the test is skipped.
    ok_ = Sh("ip -n " + a_ + " link add qxv0 type veth peer name qxv1 netns " + b_) == 0 &&
          Sh("ip -n " + b_ + " link set qxv1 up") == 0 &&
          Sh("ip -n " + b_ + " addr add 10.77.0.1/24 dev qxv1") == 0 &&
          Sh("ip -n " + a_ + " addr add 10.77.0.2/24 dev qxv0") == 0 && Sh("ip -n " + a_ + " link set qxv0 up") == 0 &&
          Sh("ip -n " + a_ + " route add default via 10.77.0.1") == 0;
    // The watcher starts from a settled link: carrier present.
    for (int i = 0; ok_ && i < 500 && !CarrierUp(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool CarrierUp() const {
    return Sh("ip -n " + a_ + " link show qxv0 | grep -q LOWER_UP") == 0;
  }
  // Runs both deletions whatever the constructor achieved, ignoring failures for a namespace that
  // was not made. The veth pair goes away with its namespaces.
  ~Namespaces() {
    Sh("ip netns del " + a_);
    Sh("ip netns del " + b_);
  }
  bool ok() const { return ok_; }
  const std::string& watched() const { return a_; }

 private:
  std::string a_, b_;
  bool ok_ = false;
};

TEST(NetworkWatcherNamespaceTest, InterfaceDownAndUpDisconnectsAndReconnects) {
  Namespaces ns;
  if (!ns.ok()) GTEST_SKIP() << "network namespaces are not permitted here";
  std::mutex mu;
  std::condition_variable cv;
  std::vector<NetworkAction> actions;
  NetworkWatcher watcher(
      [&](NetworkAction a, uint32_t) {
        // Callbacks arrive while the test's thread waits, so the list is changed under mu. The
        // login reason below is fixed at 200, so the outcome depends on the level alone.
        std::lock_guard<std::mutex> g(mu);
        actions.push_back(a);
        cv.notify_all();
      },
      [] { return 200; });
  // The socket is opened in the namespace of the thread that starts the watcher.
  bool started = false;
  // setns moves only the calling thread, so a short-lived thread enters the namespace and the
  // test's own thread stays outside. The join makes started readable afterwards.
  std::thread([&] {
    const std::string path = "/var/run/netns/" + ns.watched();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0) started = watcher.Start();
    if (fd >= 0) ::close(fd);
  }).join();
  ASSERT_TRUE(started);
  auto waitFor = [&](auto pred) {
    std::unique_lock<std::mutex> g(mu);
    // The predicate is tested under the lock before waiting, so an action that came earlier isn't
    // missed.
    return cv.wait_for(g, std::chrono::seconds(10), pred);
  };
  // The first dump is the starting point, not a change.
  for (int i = 0; i < 1000 && ConnectivityLevel(watcher.flags()) != 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(3, ConnectivityLevel(watcher.flags()));
  EXPECT_EQ(0, watcher.changes());

  ASSERT_EQ(0, Sh("ip -n " + ns.watched() + " link set qxv0 down"));
  ASSERT_TRUE(waitFor([&] { return !actions.empty(); }));
  EXPECT_EQ(NetworkAction::kDisconnected, actions.front());
  ASSERT_EQ(0, Sh("ip -n " + ns.watched() + " link set qxv0 up"));
  // The kernel drops the default route when the link goes down and does not restore it, so the
  // level may come back lower than 3. Any positive level reconnects at reason 200. The whole list
  // is searched, as further actions may follow.
  ASSERT_TRUE(waitFor([&] {
    for (auto a : actions)
      if (a == NetworkAction::kReconnect) return true;
    return false;
  }));
  // The loop below reads actions without mu, so the watcher has to be stopped first.
  watcher.Stop();
  for (auto a : actions) EXPECT_NE(NetworkAction::kNone, a);
}

}  // namespace
