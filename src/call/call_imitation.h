// Imitation senders keep a video call without camera open: 20-byte RTP packets of the call's
// payload type from the video channel, every 200 ms until the peer's video arrived, then every
// 20 s, until the call is gone or the senders stop. Each sender is a joinable thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "call/call_access.h"
#include "platform/thread.h"

namespace qx::call {

class CallImitationSenders {
 public:
  struct Target {
    std::string callId;
    int channel = -1;
    std::string ip;
    int port = 0;
    int payloadType = 0;
    std::string prefix;  // the relay's 10-byte header, or empty
  };
  // The wait in ms before a call's next packet (200 until the peer's video arrived, then
  // 20000), or -1 for a call that is gone; looked up before each packet.
  using WaitOf = std::function<int(const std::string& callId)>;

  // `calls` outlives the senders.
  CallImitationSenders(CallAccess& calls, WaitOf waitOf) : calls_(calls), waitOf_(std::move(waitOf)) {}
  ~CallImitationSenders() { Stop(true); }
  CallImitationSenders(const CallImitationSenders&) = delete;
  CallImitationSenders& operator=(const CallImitationSenders&) = delete;

  void Start(const Target& target);
  // A call ended: waiting senders look their call up again.
  void Wake();
  // The senders still running.
  size_t Count();
  // Stops and joins every sender; `forGood` refuses later starts.
  void Stop(bool forGood);
  static std::string Packet(int payloadType, const std::string& prefix);

 private:
  struct Sender {
    Thread thread;
    std::atomic<bool> done{false};
  };
  void Run(const Target& target);
  int SendOne(const Target& target, int* waitMs);

  CallAccess& calls_;
  WaitOf waitOf_;
  // Guards the flags and the list; waits run under it, packets are sent without it.
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  uint64_t round_ = 0;  // counts ended calls, so that a waiting sender looks again
  std::vector<std::unique_ptr<Sender>> senders_;
};

}  // namespace qx::call
