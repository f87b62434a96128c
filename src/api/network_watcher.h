// The network-change watcher: follows the machine's routing state over netlink and tells the
// service core when IPv4 connectivity is lost (network type NONE) and when it returns (LAN,
// with a forced reconnect), each only while a session exists. Its own thread, stopped and
// joined at shut-down.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/socket_wake.h"
#include "platform/thread.h"

namespace qxsdk {

// 3 IPv4 internet, 2 IPv4 local network, 1 IPv4 subnet, -1 any other flag (IPv6 only, no
// traffic), 0 no flag at all (disconnected).
int ConnectivityLevel(uint32_t flags);

enum class NetworkAction { kNone, kDisconnected, kReconnect };
// What a change to `level` asks of the core, given the reason of the last connection result
// (0: no session).
NetworkAction DecideNetworkAction(int level, int loginReason);

class NetworkWatcher {
 public:
  using Act = std::function<void(NetworkAction action, uint32_t flags)>;
  using LoginReason = std::function<int()>;
  NetworkWatcher(Act act, LoginReason loginReason);
  ~NetworkWatcher() { Stop(); }
  NetworkWatcher(const NetworkWatcher&) = delete;
  NetworkWatcher& operator=(const NetworkWatcher&) = delete;

  // Opens the netlink socket in the calling thread's network namespace and starts the thread.
  // False when either fails; the watcher is then idle.
  bool Start();
  void Stop();
  // The flags of the last state seen; 0 before the first dump ended.
  uint32_t flags() const { return flags_.load(); }
  // Changes of level handled since the start (the first dump is not a change).
  int changes() const { return changes_.load(); }

 private:
  Act act_;
  LoginReason loginReason_;
  qx::platform::WakeEvent wake_;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> flags_{0};
  std::atomic<int> changes_{0};
  qx::Thread thread_;
};

// The process's watcher, between QXSDK_Initialize and QXSDK_UnInitialize.
void StartNetworkWatcher();
void StopNetworkWatcher();

}  // namespace qxsdk
