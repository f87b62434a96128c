// A conference's forwarding server in miniature, on an even loopback port and the next one (RTP
// and RTCP): what the members' senders send reaches the call's ports from these two, and what
// the call's ports send goes back to every sender.
#pragma once

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "support/udp_end.h"

namespace qxtest {

class UdpForwarder {
 public:
  UdpForwarder() = default;
  ~UdpForwarder() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  UdpForwarder(const UdpForwarder&) = delete;
  UdpForwarder& operator=(const UdpForwarder&) = delete;

  bool ok() const { return ends_.rtcp != nullptr; }
  // The RTP port; RTCP is the next one.
  int port() const { return ends_.rtp ? ends_.rtp->port() : 0; }
  // Forwards from now on, to and from the call's RTP port and the next one.
  void Start(int call_port) {
    call_port_ = call_port;
    if (ok()) thread_ = std::thread([this] { Run(); });
  }

 private:
  void Run() {
    UdpEnd* const ends[2] = {ends_.rtp.get(), ends_.rtcp.get()};
    std::vector<int> senders[2];
    while (!stop_) {
      pollfd p[2] = {{ends[0]->fd(), POLLIN, 0}, {ends[1]->fd(), POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      for (int flow = 0; flow < 2; ++flow) {
        if (!(p[flow].revents & POLLIN)) continue;
        std::vector<uint8_t> data;
        sockaddr_in from = {};
        if (!ends[flow]->Receive(&data, &from, 0) || data.empty()) continue;
        const int source = ntohs(from.sin_port);
        if (source == call_port_ + flow) {
          for (int s : senders[flow]) ends[flow]->SendTo(s, data);
        } else {
          if (std::find(senders[flow].begin(), senders[flow].end(), source) == senders[flow].end())
            senders[flow].push_back(source);
          ends[flow]->SendTo(call_port_ + flow, data);
        }
      }
    }
  }

  UdpEndPair ends_;
  int call_port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qxtest
