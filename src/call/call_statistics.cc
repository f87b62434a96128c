// The call machine's statistics: the host's queries of the engine's figures, and the report
// loop that sends the engine's summary and detail reports of an answered call to the server,
// as often as the login reply's policy asks.
#include <algorithm>

#include "call/MediaStatisticsData.pb.h"
#include "call/call_host.h"
#include "call/call_media.h"
#include "call/call_statistics.h"
#include "engine/qxmedia.h"
#include "foundation/error_codes.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "schema/media_statistics.h"

namespace qx::call {

namespace {

// Whole seconds of the monotonic clock: report periods must not follow changes of the wall
// clock. Never 0, which is the stamp of a collection that is off.
int64_t NowSeconds() { return std::max<int64_t>(1, static_cast<int64_t>(MonotonicMs() / 1000)); }

}  // namespace

// Only the detail block needs setting up, since the defaults of Block already describe the summary
// one. Both periods start at -1, so no step fetches anything until a policy with a positive period
// arrives.
CallStatisticsService::CallStatisticsService(CallAccess& calls, CallMachineHost* host) : calls_(calls), host_(host) {
  detail_.type = kDetail;
  detail_.rule = kHoldLatest;
}

int CallStatisticsService::getCallStatistics(const char* callId, bool video, QXMediaStatistics* out) {
  CallMediaIds ids;
  if (!calls_.FindCallMediaIds(callId, &ids)) return err::kCallBadArgument;
  const int ret = calls_.Figures().GetMediaStatistics(video ? ids.video : ids.audio, video, out);
  if (out) {
    QX_TRACE_INFO(
        "fractionLost=%u,cumulativeLost=%u,extendedMax=%u,jitterSamples=%u,rttMs=%d,bytesSent=%u,packetsSent=%u,"
        "bytesReceived=%u,packetsReceived=%u",
        out->fractionLost, out->cumulativeLost, out->extendedMax, out->jitterSamples, out->rttMs, out->bytesSent,
        out->packetsSent, out->bytesReceived, out->packetsReceived);
  }
  QX_TRACE_INFO("ret=%d", ret);
  return ret;
}

int CallStatisticsService::getNetworkStatistic(const char* callId, long long* durationMs, long long* sendSim,
                                            long long* recvSim, long long* sendWifi, long long* recvWifi) {
  CallMediaIds ids;
  if (!calls_.FindCallMediaIds(callId, &ids)) return err::kCallBadArgument;
  NetworkFigures f;
  const int ret = calls_.Figures().GetNetworkStatistic(ids.audio, ids.video, &f);
  // The outputs are written only on success, and each may be null; after an error the caller's
  // variables keep their old values.
  if (ret == 0) {
    if (durationMs) *durationMs = f.durationMs;
    if (sendSim) *sendSim = f.sendSim;
    if (recvSim) *recvSim = f.recvSim;
    if (sendWifi) *sendWifi = f.sendWifi;
    if (recvWifi) *recvWifi = f.recvWifi;
  }
  return ret;
}

int CallStatisticsService::getStatsReports(const char** json) {
  std::string text;
  char* data = nullptr;
  int length = 0;
  int ret;
  {
    // Covers the fetch alone, so the decoding below does not hold up a fetch by the report loop.
    std::lock_guard<std::mutex> g(engineLock_);
    ret = calls_.Figures().GetStatsReport(kDetail, std::string(), &data, &length);
  }
  if (ret == 0) {
    MediaStatisticsDataInner report;
    ret = DecodeStatisticsReport(data, length, &report);
    if (ret == kOk) text = StatisticsReportJson(report);
  }
  // Runs after the decoder has read the buffer and on failure too, so neither an engine error nor
  // a decoding error leaks it.
  if (data) calls_.Figures().DeleteReport(data);
  std::lock_guard<std::mutex> g(jsonLock_);
  // A failed query also replaces the earlier text, with an empty one, so *json never shows old
  // figures beside a new error.
  json_ = std::move(text);
  if (json) *json = json_.c_str();
  QX_TRACE_INFO("ret=%d,sJson=%s", ret, json_.c_str());
  return ret;
}

int CallStatisticsService::setReportMediaStatisticsPolicy(int summaryRule, int summaryTime, int detailRule,
                                                       int detailTime) {
  QX_TRACE_INFO("summaryRule=%d,summaryTime=%d,detailRule=%d,detailTime=%d", summaryRule, summaryTime, detailRule,
                detailTime);
  // Only rule and period change; stamp, held report and sent flag stay. A policy that arrives
  // during a call thus works from the next step: with a last fetch at second 100 and the period
  // cut from 60 to 10, a step at second 115 fetches at once.
  std::lock_guard<std::mutex> g(stateLock_);
  summary_.rule = summaryRule;
  summary_.period = summaryTime;
  detail_.rule = detailRule;
  detail_.period = detailTime;
  return 0;
}

int CallStatisticsService::setMediaStatisticsStartTimestamp(bool on, const char* callId) {
  QX_TRACE_INFO("on=%d,callid=%s", on ? 1 : 0, callId ? callId : "");
  {
    std::lock_guard<std::mutex> g(stateLock_);
    // Starting from the current second makes the first report due one full period after the start:
    // with a period of 30 and a start at 100, it is fetched at 130.
    const int64_t stamp = on ? NowSeconds() : 0;
    for (Block* b : {&summary_, &detail_}) {
      b->stamp = stamp;
      if (on) b->sent = false;
    }
    if (on && callId) callId_ = callId;
  }
  // Called after the scope above has released stateLock_, so the lock is not carried into the
  // event loop's code.
  calls_.setSelectCallTime(on ? 1 : 3);
  return 0;
}

int CallStatisticsService::processMediaStatistics(bool callEnded) {
  QX_TRACE_DEBUG("bInCall=%d", callEnded ? 1 : 0);
  {
    std::lock_guard<std::mutex> g(stateLock_);
    // One reading of the clock serves both blocks, so equal periods fall due in the same step.
    const int64_t now = NowSeconds();
    StatisticsBlock(summary_, callEnded, now);
    StatisticsBlock(detail_, callEnded, now);
  }
  // Has to follow the two blocks, because it zeroes the stamps and a block with stamp 0 sends
  // nothing. It also has to stay outside the scope above: it takes stateLock_ itself, and a
  // std::mutex cannot be locked twice by one thread.
  if (callEnded) setMediaStatisticsStartTimestamp(false, nullptr);
  return 0;
}

void CallStatisticsService::DropHeldReports() {
  std::lock_guard<std::mutex> g(stateLock_);
  for (Block* b : {&summary_, &detail_}) ReleaseReport(&b->held, &b->heldLength);
}

// Gives a report back to the engine, once.
void CallStatisticsService::ReleaseReport(char** data, int* length) {
  if (*data) calls_.Figures().DeleteReport(*data);
  *data = nullptr;
  *length = 0;
}

// stateLock_ held.
void CallStatisticsService::StatisticsBlock(Block& b, bool callEnded, int64_t now) {
  if (b.stamp == 0 || b.period <= 0) return;
  // With period 10 and a start at 100, the report of 110 is sent, that of 120 is held and that of
  // 130 replaces it; a call ending at 135 sends the figures of 130, without a new fetch.
  if (b.rule == kHoldLatest) {
    if (callEnded) {
      if (b.held) SendReport(&b.held, &b.heldLength);
      return;
    }
    if (now - b.stamp < b.period) return;
    // Moved on before the fetch, so after an engine error the next try waits a whole period
    // instead of coming with the next step.
    b.stamp = now;
    // FetchReport overwrites the pointer with null first, so a report still held would be lost to
    // DeleteReport if it were not released here.
    ReleaseReport(&b.held, &b.heldLength);
    if (FetchReport(b.type, &b.held, &b.heldLength) != 0) return;
    if (!b.sent) {
      SendReport(&b.held, &b.heldLength);
      b.sent = true;
    }
    return;
  }
  // Under these rules the end of the call gets no special treatment: a report that is not yet due
  // then is not sent.
  if (now - b.stamp < b.period) return;
  b.stamp = now;
  char* data = nullptr;
  int length = 0;
  if (FetchReport(b.type, &data, &length) == 0) SendReport(&data, &length);
}

// A report of the statistics call, or nothing: an engine error leaves no buffer behind.
int CallStatisticsService::FetchReport(int type, char** data, int* length) {
  *data = nullptr;
  *length = 0;
  int ret;
  {
    // The report loop takes this lock with stateLock_ already held, while getStatsReports takes it
    // alone. Taking stateLock_ under engineLock_ anywhere would reverse that order and could
    // deadlock.
    std::lock_guard<std::mutex> g(engineLock_);
    ret = calls_.Figures().GetStatsReport(type, callId_, data, length);
  }
  if (ret != 0) {
    QX_TRACE_ERR("type=%d,ret=%d", type, ret);
    ReleaseReport(data, length);
  }
  return ret;
}

// Sends the report unchanged and gives it back to the engine.
void CallStatisticsService::SendReport(char** data, int* length) {
  uint32_t serial = 0;
  // Without a host the result is -1. Whatever the result, the buffer is released below, so a
  // report that could not be sent is not tried again.
  const int ret =
      host_ ? host_->ReportMediaStatistics(&serial, reinterpret_cast<const uint8_t*>(*data), *length) : -1;
  QX_TRACE_DEBUG("tcpMsgIdOut=%u,length=%d,ret=%d", serial, *length, ret);
  ReleaseReport(data, length);
}

}  // namespace qx::call
