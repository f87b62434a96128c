// A small host on top of the inner interface, as the client layer would be: it keeps the
// messages it received by version (exactly once, in order), fetches the versions it lacks with
// sync requests of at most 10, answers the core's question for the newest version, and records
// the results of its requests. The core's callbacks are plain functions, so there is one host
// per process.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/client_callback_interface.h"
#include "platform/clock.h"

namespace msgtest {

struct ReceivedMessage {
  uint64_t version = 0;
  int type = 1;
  std::string sender;
  std::string receiver;
  std::string content;  // decoded from base64
  std::string msg_id;
  std::string domain;   // decoded from base64
};

// One result or push of the account families: which member, its serial, reason and JSON.
struct HostEvent {
  std::string kind;
  uint32_t serial = 0;
  int reason = 0;
  std::string json;
};

class MsgHost {
 public:
  static MsgHost& Get();
  void Reset();
  // Treats every version up to `version` as delivered already (a client resuming its count).
  void StartAt(uint64_t version);
  ClientCallBackInterface Callbacks();

  // Waits until pred holds (re-checked whenever something is recorded).
  bool WaitFor(const std::function<bool()>& pred, int timeout_ms);

  // Snapshots.
  std::map<uint64_t, ReceivedMessage> received();
  int duplicates();
  uint64_t contiguous();
  std::map<uint32_t, int> send_results();
  std::vector<HostEvent> events();
  int connect_reason();
  int syncs_sent();
  std::vector<std::string> trace_lines();

 private:
  friend struct HostCallbacks;
  void Deliver(const ReceivedMessage& m);
  // Asks for the next missing versions when no sync is outstanding (lock held).
  void SyncMoreLocked();
  // Moves `contiguous_` over every delivered or passed-over version (lock held).
  void Advance();
  void Record(const HostEvent& e);

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, ReceivedMessage> received_;
  int duplicates_ = 0;
  uint64_t contiguous_ = 0;  // every version up to this one was delivered
  uint64_t known_ = 0;       // the newest version the server told of
  std::set<uint64_t> skipped_;  // asked for, but the server no longer holds them
  uint64_t sync_from_ = 0, sync_to_ = 0;
  bool sync_outstanding_ = false;
  int syncs_sent_ = 0;
  std::map<uint32_t, int> send_results_;
  std::vector<HostEvent> events_;
  int connect_reason_ = 0;
  std::vector<std::string> lines_;
};

// Moves a manual clock on by ms in steps of a few seconds, letting the connection breathe
// between them, so that heartbeats stay answered while the flood window passes.
void AdvanceGently(qx::ManualClock* clock, uint64_t ms);

// A text for message i of a sender: every other one longer than 200 bytes, so that it travels
// compressed; the content names its sender and index so a receiver can check it byte for byte.
std::string MessageText(const std::string& sender, int i);

}  // namespace msgtest
