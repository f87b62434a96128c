// Reads any bytes as an engine statistics report: whatever decodes renders JSON that parses,
// holds only the two video arrays, and decodes again from its own encoding.
#include <cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "call/MediaStatisticsData.pb.h"
#include "schema/coder.h"
#include "schema/media_statistics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MediaStatisticsDataInner report;
  if (qx::DecodeStatisticsReport(data, static_cast<int>(size), &report) != qx::kOk) return 0;
  const std::string json = qx::StatisticsReportJson(report);
  if (report.statistics_size() == 0) {
    if (!json.empty()) abort();
    return 0;
  }
  cJSON* root = cJSON_Parse(json.c_str());
  if (!root) abort();
  for (cJSON* member = root->child; member; member = member->next)
    if (std::strcmp(member->string, "VideoSenderStatistics") != 0 &&
        std::strcmp(member->string, "VideoReceiverStatistics") != 0)
      abort();
  cJSON_Delete(root);
  TProtobufCoder coder;
  if (coder.EncodeMessage(report) != qx::kOk) abort();
  const std::string_view again = coder.Encoded();
  MediaStatisticsDataInner back;
  if (qx::DecodeStatisticsReport(again.data(), static_cast<int>(again.size()), &back) != qx::kOk) abort();
  if (qx::StatisticsReportJson(back) != json) abort();
  return 0;
}
