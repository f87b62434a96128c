/*
 * Folds netlink routing messages into a state on a thread of its own and calls back when the
 * connectivity level derived from that state moves. Two pure functions map flags to a level, and a
 * level plus the login reason to an action. The loop owns the socket and the state and publishes
 * flags and a change count through atomics. The functions at the end keep one process-wide
 * instance under a lock and turn its actions into setNetworkType calls.
 */
#include "api/network_watcher.h"

#include <poll.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/voq_client.h"
#include "events/client_voq.h"
#include "foundation/qxlog.h"
#include "platform/netlink_watch.h"

namespace qxsdk {

// The first match wins, so flags holding both the internet and the subnet bit give 3, not 1.
int ConnectivityLevel(uint32_t flags) {
  using namespace qx::platform;
  if (flags & kIpv4Internet) return 3;
  if (flags & kIpv4LocalNetwork) return 2;
  if (flags & kIpv4Subnet) return 1;
  return flags != 0 ? -1 : 0;
}

// Both comparisons are strict: level 2 with reason 100 does nothing, with 101 it reconnects. Level
// -1 gives kNone whatever the reason.
NetworkAction DecideNetworkAction(int level, int loginReason) {
  if (level > 0 && loginReason > 100) return NetworkAction::kReconnect;
  if (level == 0 && loginReason > 0) return NetworkAction::kDisconnected;
  return NetworkAction::kNone;
}

NetworkWatcher::NetworkWatcher(Act act, LoginReason loginReason)
    : act_(std::move(act)), loginReason_(std::move(loginReason)) {}

bool NetworkWatcher::Start() {
  // A joinable thread means an earlier Start is still in force; it is left running.
  if (thread_.joinable() || !wake_.ok()) return false;
  auto sock = std::make_shared<qx::platform::NetlinkRouteSocket>();
  if (!sock->Open()) {
    QX_SDKLOG("      %s netlink socket refused\r\n", "NetworkWatcher::Start");
    return false;
  }
  stop_ = false;
  return thread_.Start("qx-netwatch", [this, sock] {
    // The socket lives on this thread; it was opened in the starter's namespace.
    qx::platform::NetState state;
    int dump = 0;
    bool ready = false;
    // The dumps are requested one at a time, the next only once the previous has reported its end.
    sock->RequestDump(dump);
    std::vector<uint8_t> buf(64 * 1024);
    int lastLevel = 0;
    bool seen = false;
    while (!stop_) {
      pollfd fds[2] = {{sock->fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
      // An interrupted poll also comes back here, and the loop then looks at stop_ again.
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) wake_.Drain();
      bool changed = false;
      // Everything queued is read before the state is judged, so a burst of messages counts as one
      // change at most.
      for (;;) {
        const long n = sock->Read(buf.data(), buf.size());
        if (n == 0) break;
        if (n == -1) return;
        if (n == -2) {
          // Changes were lost: start over from a fresh dump.
          state = qx::platform::NetState();
          dump = 0;
          ready = false;
          // seen and lastLevel are kept across the restart, so a level that moved while messages
          // were lost is still reported.
          sock->RequestDump(dump);
          continue;
        }
        bool done = false;
        qx::platform::ApplyNetlinkMessages(buf.data(), static_cast<size_t>(n), &state, &done);
        changed = true;
        if (done && !ready) {
          // Dump 0 ends and 1 is requested, then 2; the third end makes the state complete.
          if (++dump < 3) sock->RequestDump(dump);
          else ready = true;
        }
      }
      // A bare wake-up or a partial dump must not reach the comparison, where missing routes would
      // look like a lost connection.
      if (!ready || !changed) continue;
      const uint32_t now = qx::platform::ConnectivityFlags(state);
      flags_ = now;
      // What matters is IPv4 connectivity: IPv6 addresses coming and going change nothing.
      // The first complete state is where we start from, not a change.
      const int level = ConnectivityLevel(now);
      if (!seen || level == lastLevel) {
        seen = true;
        lastLevel = level;
        continue;
      }
      // Stored before the action is chosen: a change that asks for nothing is used up and not
      // replayed after a later login.
      lastLevel = level;
      const int reason = loginReason_ ? loginReason_() : 0;
      QX_SDKLOG("%s, newConnectivity=0x%08x,bConected=%d,g_nLoginReason=%d\r\n",
                "qxsdk::NetworkWatcher::ConnectivityChanged", now, level, reason);
      ++changes_;
      const NetworkAction action = DecideNetworkAction(level, reason);
      if (action != NetworkAction::kNone && act_) act_(action, now);
    }
  });
}

void NetworkWatcher::Stop() {
  // The flag goes first. The thread sleeps in poll without a timeout, and a wake-up that found
  // stop_ still false would send it back to sleep.
  stop_ = true;
  wake_.Signal();
  thread_.Join();
}

namespace {

std::mutex g_watcherLock;
std::unique_ptr<NetworkWatcher> g_watcher;

void ActOnCore(NetworkAction action, uint32_t) {
  if (action == NetworkAction::kReconnect) setNetworkType(5, 0, nullptr, nullptr, true);
  else if (action == NetworkAction::kDisconnected) setNetworkType(0, 0, nullptr, nullptr, false);
}

}  // namespace

void StartNetworkWatcher() {
  std::lock_guard<std::mutex> g(g_watcherLock);
  if (g_watcher) return;
  g_watcher = std::make_unique<NetworkWatcher>(&ActOnCore, [] { return g_nLoginReason.load(); });
  // A watcher that failed to start is dropped, so that a later call can try again.
  if (!g_watcher->Start()) g_watcher.reset();
}

void StopNetworkWatcher() {
  std::lock_guard<std::mutex> g(g_watcherLock);
  // Destroying the watcher joins its thread with the lock held, so a concurrent start waits until
  // the old thread has ended.
  g_watcher.reset();
}

}  // namespace qxsdk
