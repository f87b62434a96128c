// The call machine's statistics: the host's queries of the engine's figures, the server's
// reporting policy, and the report loop that sends the engine's summary and detail reports of
// an answered call to the server, as often as the login reply's policy asks.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "call/call_access.h"
#include "core/call_machine.h"

namespace qx::call {

class CallMachineHost;

class CallStatisticsService : public CallStatisticsControl {
 public:
  // Report types of the engine.
  static constexpr int kDetail = 0;
  static constexpr int kSummary = 1;
  // Rule 2: the first report of a call goes at once, later ones are held and only the last is
  // sent when the call ends. Any other rule sends every report at once.
  static constexpr int kHoldLatest = 2;

  // `calls` and `host` (which may be null) outlive the service.
  CallStatisticsService(CallAccess& calls, CallMachineHost* host);
  CallStatisticsService(const CallStatisticsService&) = delete;
  CallStatisticsService& operator=(const CallStatisticsService&) = delete;

  // The engine's RTCP figures of the call's video (or audio) channel; 171500 for no such call.
  int getCallStatistics(const char* callId, bool video, QXMediaStatistics* out) override;
  // The engine's traffic figures of the call's channels; 171500 for a null, empty or unknown id.
  int getNetworkStatistic(const char* callId, long long* durationMs, long long* sendSim, long long* recvSim,
                          long long* sendWifi, long long* recvWifi) override;
  // The engine's detail report as JSON (see schema/media_statistics.h) through *json, valid
  // until the next call; 171132 when the report does not decode.
  int getStatsReports(const char** json) override;
  int setReportMediaStatisticsPolicy(int summaryRule, int summaryTime, int detailRule, int detailTime) override;
  // On: collection starts for the call (the event loop then wakes every second). Off: it stops.
  int setMediaStatisticsStartTimestamp(bool on, const char* callId);
  // One step of the report loop: reports whose period passed are fetched and sent or held;
  // with `callEnded` the held ones are sent and collection stops.
  int processMediaStatistics(bool callEnded);
  // Gives the held reports back to the engine (before the engine goes).
  void DropHeldReports();

 private:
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

  void StatisticsBlock(Block& block, bool callEnded, int64_t now);
  int FetchReport(int type, char** data, int* length);
  void SendReport(char** data, int* length);
  void ReleaseReport(char** data, int* length);

  CallAccess& calls_;
  CallMachineHost* host_;

  // Guards the policy (set by the response thread) and the report state; held across a whole
  // statistics step, with the engine's fetch and the request queue below it.
  std::mutex stateLock_;
  Block summary_, detail_;
  std::string callId_;  // the call whose answer started the collection

  // Held around every report fetch from the engine, by host threads and the call-event thread.
  std::mutex engineLock_;

  // The text of the last host query; valid until the next.
  std::mutex jsonLock_;
  std::string json_;
};

}  // namespace qx::call
