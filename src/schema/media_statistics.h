// The media engine's statistics reports as the client reads them: a report is one framed
// MediaStatisticsDataInner (a varint32 length, then the message), and the host's statistics
// query sees the video entries of its first statistics set as JSON.
#pragma once

#include <string>

class MediaStatisticsDataInner;

namespace qx {

// Decodes a whole report. 171132 when the length prefix is missing or does not match the
// bytes, the message is malformed, or bytes follow it.
int DecodeStatisticsReport(const void* data, int length, MediaStatisticsDataInner* report);

// The first statistics set in cJSON's formatted print: "VideoSenderStatistics" and
// "VideoReceiverStatistics" arrays (each only when its list is not empty), every element
// holding only the keys of its present fields. Empty when the report has no statistics set.
std::string StatisticsReportJson(const MediaStatisticsDataInner& report);

}  // namespace qx
