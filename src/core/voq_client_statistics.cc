/*
 * Fetches a call's media figures, its traffic by kind of network and a JSON report from the call
 * machine's statistics control, handing the caller's pointers on unchecked through WithCore.
 */
#include "core/voq_client_calls.h"
#include "core/voq_client_internal.h"

extern "C" {

int getCallStatistics(const char* callId, bool video, QXMediaStatistics* out) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->StatisticsControl().getCallStatistics(callId, video, out); });
}

// The five out-pointers share one type, so only their order tells them apart.
int getNetworkStatistic(const char* callId, long long* durationMs, long long* sendSim, long long* recvSim,
                        long long* sendWifi, long long* recvWifi) {
  return WithCore([&](ServiceCore& c) {
    return c.callMachine()->StatisticsControl().getNetworkStatistic(callId, durationMs, sendSim, recvSim, sendWifi, recvWifi);
  });
}

int getStatsReports(const char** json) {
  return WithCore([&](ServiceCore& c) { return c.callMachine()->StatisticsControl().getStatsReports(json); });
}
}
