#include "schema/media_statistics.h"

#include <cstdint>

#include "call/MediaStatisticsData.pb.h"
#include "foundation/error_codes.h"
#include "schema/coder.h"
#include "schema/json_out.h"

namespace qx {

namespace {

// Length of the varint32 at the start of `bytes`, or 0 when there is none.
int VarintPrefix(const uint8_t* bytes, int length, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < 5 && i < length; ++i) {
    v |= static_cast<uint32_t>(bytes[i] & 0x7f) << (7 * i);
    if ((bytes[i] & 0x80) == 0) {
      *value = v;
      return i + 1;
    }
  }
  return 0;
}

// The keys both video entries share, in their order; the field numbers differ, the names not.
template <typename Entry>
JsonObject VideoJson(const Entry& e) {
  JsonObject o;
  if (e.has_channelid()) o.AddSigned("channelId", e.channelid());
  if (e.has_codecname()) o.AddString("codecName", e.codecname());
  if (e.has_transmitbitrate()) o.AddSigned("transmitBitrate", e.transmitbitrate());
  if (e.has_width()) o.AddSigned("width", e.width());
  if (e.has_height()) o.AddSigned("height", e.height());
  if (e.has_framerate()) o.AddSigned("frameRate", e.framerate());
  return o;
}

JsonObject SenderJson(const VideoSenderStatisticsInner& s) {
  JsonObject o = VideoJson(s);
  if (s.has_losspercent()) o.AddSigned("lossPercent", s.losspercent());
  if (s.has_rttms()) o.AddSigned("rttMs", s.rttms());
  return o;
}

}  // namespace

int DecodeStatisticsReport(const void* data, int length, MediaStatisticsDataInner* report) {
  if (data == nullptr || length <= 0 || report == nullptr) return err::kCodingFailed;
  uint32_t declared = 0;
  const int prefix = VarintPrefix(static_cast<const uint8_t*>(data), length, &declared);
  // The coder cuts a frame at its declared length; a report must be exactly one frame.
  if (prefix == 0 || static_cast<int64_t>(declared) != static_cast<int64_t>(length) - prefix)
    return err::kCodingFailed;
  report->Clear();
  return TProtobufCoder::DecodeMessage(report, data, length) == kOk ? kOk : err::kCodingFailed;
}

std::string StatisticsReportJson(const MediaStatisticsDataInner& report) {
  if (report.statistics_size() == 0) return std::string();
  const MediaStatisticsInner& set = report.statistics(0);
  JsonObject root;
  if (set.videosender_size() > 0) {
    JsonArray senders;
    for (const auto& s : set.videosender()) senders.Append(SenderJson(s));
    senders.MoveInto(&root, "VideoSenderStatistics");
  }
  if (set.videoreceiver_size() > 0) {
    JsonArray receivers;
    for (const auto& r : set.videoreceiver()) receivers.Append(VideoJson(r));
    receivers.MoveInto(&root, "VideoReceiverStatistics");
  }
  return root.Print();
}

}  // namespace qx
