// The statistics exports of calls: the RTCP and traffic figures of one call, and the engine's
// video streams read from the JSON text the call machine renders.
#include <cJSON.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/voq_client_calls.h"
#include "engine/qxmedia.h"
#include "events/json_parse.h"
#include "foundation/error_codes.h"
#include "foundation/qxlog.h"
#include "qxsdk/qxsdk.h"

using qxsdk::CJsonParse;

namespace {

constexpr int kNoStatistics = -1;

// The arrays the host was last handed; they live until the next query.
std::mutex g_reportsMu;
std::vector<VideoSenderStatistics> g_senders;
std::vector<VideoReceiverStatistics> g_receivers;

int IntOf(const cJSON* element, const char* key) {
  return std::atoi(CJsonParse::GetNodeString(cJSON_GetObjectItemCaseSensitive(element, key)).c_str());
}

void CodecOf(const cJSON* element, char (&out)[65]) {
  const std::string name = CJsonParse::GetNodeString(cJSON_GetObjectItemCaseSensitive(element, "codecName"));
  std::strncpy(out, name.c_str(), sizeof(out) - 1);
  out[sizeof(out) - 1] = '\0';
}

// The members both video records share.
template <typename Record>
void ReadVideo(const cJSON* e, Record* r) {
  r->channelId = IntOf(e, "channelId");
  CodecOf(e, r->codecName);
  r->transmitBitrate = IntOf(e, "transmitBitrate");
  r->width = IntOf(e, "width");
  r->height = IntOf(e, "height");
  r->frameRate = IntOf(e, "frameRate");
}

// Fills `records` from the array under `key` (left as it was when the array is empty) and
// returns its size; 0 without the array.
template <typename Record, typename Fill>
int ReadArray(const cJSON* root, const char* key, std::vector<Record>* records, Fill fill) {
  const cJSON* array = cJSON_GetObjectItemCaseSensitive(root, key);
  if (!cJSON_IsArray(array)) return 0;
  const int size = cJSON_GetArraySize(array);
  if (size <= 0) return 0;
  records->assign(static_cast<size_t>(size), Record{});
  int i = 0;
  for (const cJSON* element = array->child; element && i < size; element = element->next) fill(element, &(*records)[i++]);
  return size;
}

}  // namespace

extern "C" {

QXSDK_API int GetCallStatistics(const char* callid, bool video, CallStatisticsRecord* statistics) {
  QX_SDKLOG("      %s  ", "GetCallStatistics");
  static_assert(sizeof(CallStatisticsRecord) == sizeof(QXMediaStatistics), "the engine fills the host's record");
  QXMediaStatistics figures = {};
  const int ret = getCallStatistics(callid, video, statistics ? &figures : nullptr);
  if (statistics && ret == qx::kOk) std::memcpy(statistics, &figures, sizeof(figures));
  return ret;
}

QXSDK_API int GetNetworkStatistic(const char* callid, long long* durationMs, long long* bytesSent,
                                  long long* bytesReceived) {
  QX_SDKLOG("      %s  ", "GetNetworkStatistic");
  if (callid == nullptr || *callid == '\0' || !durationMs || !bytesSent || !bytesReceived) return kNoStatistics;
  long long sendSim = 0, recvSim = 0, sendWifi = 0, recvWifi = 0;
  const int ret = getNetworkStatistic(callid, durationMs, &sendSim, &recvSim, &sendWifi, &recvWifi);
  if (ret == qx::kOk) {
    // The engine counts by network type; the host asks for the call's traffic.
    *bytesSent = sendSim + sendWifi;
    *bytesReceived = recvSim + recvWifi;
  }
  return ret;
}

QXSDK_API int GetStatsReports(int* senderCount, VideoSenderStatistics** senders, int* receiverCount,
                              VideoReceiverStatistics** receivers) {
  if (!senderCount || !senders || !receiverCount || !receivers) return kNoStatistics;
  const char* json = nullptr;
  int ret = getStatsReports(&json);
  const std::string text = json ? json : "";
  QX_SDKLOG("      %s, p:%s", "GetStatsReports", text.c_str());
  if (text.empty()) return kNoStatistics;
  cJSON* root = cJSON_Parse(text.c_str());
  if (!root) return kNoStatistics;
  std::lock_guard<std::mutex> g(g_reportsMu);
  *senderCount = ReadArray(root, "VideoSenderStatistics", &g_senders, [](const cJSON* e, VideoSenderStatistics* r) {
    ReadVideo(e, r);
    r->lossPercent = IntOf(e, "lossPercent");
    r->rttMs = IntOf(e, "rttMs");
  });
  *receiverCount =
      ReadArray(root, "VideoReceiverStatistics", &g_receivers, ReadVideo<VideoReceiverStatistics>);
  cJSON_Delete(root);
  *senders = g_senders.empty() ? nullptr : g_senders.data();
  *receivers = g_receivers.empty() ? nullptr : g_receivers.data();
  return ret;
}
}
