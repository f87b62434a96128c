// The statistics reports: a MediaStatisticsDataInner of every channel, framed as the coder
// frames every message (a varint32 length, then the message), which is how the client reads it.
// Receivers carry the datagrams dropped as not from the call's party (or not of its payload
// types) in stat6 (audio) and stat9 (video).
#include <cstdlib>
#include <cstring>
#include <string>

#include "call/MediaStatisticsData.pb.h"
#include "schema/coder.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"

using namespace qx::engine;

extern "C" {

int QXMedia_getStatsReports(int type, const char* callId, char** data, int* length) {
  if (!data || !length || (type != 0 && type != 1)) return kEngineBadArgument;
  MediaStatisticsDataInner report;
  // The report's text names its kind and the call asked for, for whoever reads it at the server.
  std::string text = type == 0 ? "detail" : "summary";
  if (callId && *callId) text += std::string(" ") + callId;
  report.set_text1(text);
  MediaStatisticsInner* stats = report.add_statistics();
  for (const auto& c : Engine::Get().AllChannels()) {
    std::lock_guard<std::mutex> lock(c->mu);
    if (c->video) {
      if (c->sending && c->have_vsend) {
        VideoSenderStatisticsInner* s = stats->add_videosender();
        s->set_channelid(c->id);
        s->set_codecname(c->vsend.plname);
        s->set_width(c->vsend.width);
        s->set_height(c->vsend.height);
        s->set_framerate(c->vsend.maxFramerate);
        s->set_transmitbitrate(c->vsend.startBitrate);
        s->set_losspercent(c->rx.fraction_lost * 100 / 256);
        s->set_rttms(c->rtt_ms);
      }
      if (c->receiving) {
        VideoReceiverStatisticsInner* r = stats->add_videoreceiver();
        const QXVideoCodec& codec = c->have_vrecv ? c->vrecv : c->vsend;
        r->set_channelid(c->id);
        r->set_codecname(codec.plname);
        r->set_width(c->frame_width);
        r->set_height(c->frame_height);
        uint64_t seconds = (NowUs() - c->created_us) / 1000000;
        r->set_framerate(seconds ? static_cast<int>(c->rendered_frames / seconds) : 0);
        r->set_transmitbitrate(seconds ? static_cast<int>(c->rx.bytes * 8 / 1000 / seconds) : 0);
        r->set_stat9(static_cast<int>(c->dropped));
      }
    } else {
      if (c->sending) {
        AudioSenderStatisticsInner* s = stats->add_audiosender();
        s->set_stat1(c->id);
        s->set_stat2(static_cast<int>(c->packets_sent));
        s->set_text4(c->send_codec.plname);
      }
      if (c->receiving) {
        AudioReceiverStatisticsInner* r = stats->add_audioreceiver();
        r->set_stat1(c->id);
        r->set_stat2(static_cast<int>(c->rx.received));
        r->set_stat5(static_cast<int>(c->rx.Lost()));
        r->set_stat6(static_cast<int>(c->dropped));
      }
    }
  }
  TProtobufCoder coder;
  if (coder.EncodeMessage(report) != 0) return kEngineBadArgument;
  const std::string_view bytes = coder.Encoded();
  *data = static_cast<char*>(malloc(bytes.size()));
  if (!*data) return kEngineBadArgument;
  memcpy(*data, bytes.data(), bytes.size());
  *length = static_cast<int>(bytes.size());
  return kEngineOk;
}

int QXMedia_deletePbData(void* data) {
  free(data);
  return kEngineOk;
}

}  // extern "C"
