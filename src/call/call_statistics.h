// The state of the call machine's statistics: the server's reporting policy, and for the call
// being collected the stamps, held engine reports and sent flags of the summary and detail
// reports. The machine's statistics operations (call_statistics.cc) work on it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace qx::call {

class CallStatistics {
 public:
  // Report types of the engine.
  static constexpr int kDetail = 0;
  static constexpr int kSummary = 1;
  // Rule 2: the first report of a call goes at once, later ones are held and only the last is
  // sent when the call ends. Any other rule sends every report at once.
  static constexpr int kHoldLatest = 2;

  // One kind of report: its rule and period (seconds; 0 or less is off), the second of its
  // last fetch (0: not collecting), the report held under rule 2 and whether the first went.
  struct Block {
    int type = kSummary;
    int rule = 1;
    int period = -1;
    int64_t stamp = 0;
    char* held = nullptr;
    int heldLength = 0;
    bool sent = false;
  };

  CallStatistics() {
    detail.type = kDetail;
    detail.rule = kHoldLatest;
  }
  CallStatistics(const CallStatistics&) = delete;
  CallStatistics& operator=(const CallStatistics&) = delete;

  // Guards the policy (set by the response thread) and the report state.
  std::mutex stateLock;
  Block summary, detail;
  std::string callId;  // the call whose answer started the collection

  // Held around every report fetch from the engine, by host threads and the call-event thread.
  std::mutex engineLock;

  // The text of the last host query; valid until the next.
  std::mutex jsonLock;
  std::string json;
};

}  // namespace qx::call
