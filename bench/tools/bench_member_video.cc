// A member's video through the devserver's conference media server, received by our engine's
// member channel (request, answer, depacketise, decode to I420) against a bare GStreamer receive
// pipeline of the same forwarded stream: process CPU per second. Both runs carry the same
// sender (a GStreamer VP8 camera of 640x480 at 15 fps) and the same forwarding server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/bench_support.h"
#include "common/ratio.h"
#include "devserver/conference_media_server.h"
#include "engine/qxmedia.h"

namespace {

// Each run creates a Member, which starts the server and the camera, then asks for bob's video,
// sleeps for kRunMs and divides the CPU time used by the seconds slept. Both receivers count
// frames in g_frames, which each run resets before its measured window. The count guards the
// result: a receiver that got almost nothing would look cheap, so it reports 1e9 instead. The CPU
// figure goes to the benchmark as manual time, so the shown milliseconds are CPU time per second
// of running.
constexpr int kRunMs = 3000;
constexpr char kMeeting[] = "conf0000000001700000000000000101";

using qxbench::CpuSeconds;
using qxbench::FreeEvenUdpPort;

// Atomic because the pipeline's handoff runs on a streaming thread while the benchmark thread
// resets and reads the count.
std::atomic<int> g_frames{0};
int OnFrame(int, const uint8_t*, int, int, int, int, int) {
  ++g_frames;
  return 0;
}
int OnSize(int, int, int) { return 0; }
int OnConf(int, int, int) { return 0; }

// The member's camera into its source, and the source itself.
struct Member {
  qx::devserver::ConferenceMediaServer server;
  GstElement* sender = nullptr;
  int source = 0;
  Member() {
    gst_init(nullptr, nullptr);
    server.Start();
    const std::string address = server.Open(kMeeting, "", "bob", qx::devserver::SourceKind::kVideo, 120);
    source = std::stoi(address.substr(address.rfind(':') + 1));
    const int from = FreeEvenUdpPort();
    // A keyframe at least every 15 frames, one second at 15 fps, lets a receiver that joins
    // mid-stream start decoding soon. Payload type 120 has to agree with Open above and with both
    // receivers.
    const std::string tx = "videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=480,framerate=15/1 ! "
                           "vp8enc deadline=1 keyframe-max-dist=15 target-bitrate=600000 ! rtpvp8pay pt=120 mtu=1200 ! "
                           "udpsink host=127.0.0.1 port=" + std::to_string(source) +
                           " bind-address=127.0.0.1 bind-port=" + std::to_string(from);
    sender = gst_parse_launch(tx.c_str(), nullptr);
    // The server learns the camera's address before the first packet leaves. This is why the
    // sender is bound to a fixed port rather than one picked by the system.
    server.SetPublisher(kMeeting, "bob", qx::devserver::SourceKind::kVideo, "127.0.0.1", static_cast<uint16_t>(from),
                        static_cast<uint16_t>(from + 1));
    gst_element_set_state(sender, GST_STATE_PLAYING);
  }
  ~Member() {
    // GStreamer requires an element to be in the NULL state before its last reference goes.
    gst_element_set_state(sender, GST_STATE_NULL);
    gst_object_unref(sender);
    server.Stop();
  }
};

double EngineReceive() {
  Member member;
  QXMedia_init_video();
  int ch = -1;
  QXMedia_audio_create_channel(&ch, true);
  int port;
  // Another socket may take the port between the search and the bind, so a refused pair is
  // replaced by a new one.
  do port = FreeEvenUdpPort(); while (QXMedia_video_set_local_receiver(ch, port, port + 1) != 0);
  QXVideoCodec vp8 = {120, "VP8", kQXVideoCodecVP8, 640, 480, 15, 600, 300, 900};
  QXMedia_video_set_send_destination(ch, "127.0.0.1", member.source, nullptr, member.source + 1);
  QXMedia_set_receive_codec_video(ch, &vp8);
  QXMedia_set_video_conf_cb(ch, OnConf);
  QXMedia_add_render(ch, 0, OnSize);
  QXMedia_set_i420_framecallback(ch, OnFrame);
  QXMedia_video_start_receive(ch);
  g_frames = 0;
  // Channel setup stays outside the window; the request and its answer fall inside it.
  const double cpu0 = CpuSeconds();
  QXMemberVideoRequest r = {"alice", kMeeting, "bob", "", 1, false};
  QXMedia_video_send_member_request(ch, &r, member.source, "127.0.0.1");
  std::this_thread::sleep_for(std::chrono::milliseconds(kRunMs));
  const double cpu = (CpuSeconds() - cpu0) / (kRunMs / 1000.0);
  QXMedia_delete_channel(&ch, true);
  QXMedia_uninit_video();
  // At 15 fps, three seconds bring about 45 frames, so five is a low bar that still shows video
  // was decoded.
  return g_frames >= 5 ? cpu : 1e9;
}

double PipelineReceive() {
  Member member;
  const int port = FreeEvenUdpPort();
  {
    // The request goes from the port the pipeline then listens on.
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_port = htons(static_cast<uint16_t>(member.source));
    const std::string text =
        std::string("quorvellanzq[client_id:alice,conf_id:") + kMeeting + ",member_id:bob,conf_pass:,req_type:1]";
    sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    pollfd p = {fd, POLLIN, 0};
    // Waits up to 5 s for a first datagram before going on.
    poll(&p, 1, 5000);
    // Frees the port, which udpsrc binds next.
    close(fd);
  }
  const std::string rx = "udpsrc address=127.0.0.1 port=" + std::to_string(port) +
                         " caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=120"
                         " ! rtpjitterbuffer latency=50 ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420"
                         " ! fakesink name=sink sync=false signal-handoffs=true";
  GstElement* receiver = gst_parse_launch(rx.c_str(), nullptr);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(receiver), "sink");
  g_frames = 0;
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast. The
  // signal fires only because the sink has signal-handoffs=true.
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer) { ++g_frames; }),
                   nullptr);
  const double cpu0 = CpuSeconds();
  gst_element_set_state(receiver, GST_STATE_PLAYING);
  std::this_thread::sleep_for(std::chrono::milliseconds(kRunMs));
  const double cpu = (CpuSeconds() - cpu0) / (kRunMs / 1000.0);
  gst_element_set_state(receiver, GST_STATE_NULL);
  // gst_bin_get_by_name returned a reference of its own, released apart from the pipeline's.
  gst_object_unref(sink);
  gst_object_unref(receiver);
  return g_frames >= 5 ? cpu : 1e9;
}

template <double (*Run)()>
void BM_Receive(benchmark::State& state) {
  // The value is taken as seconds: 0.6 s of CPU over a 3 s run is 0.2, shown as 200 ms.
  for (auto _ : state) state.SetIterationTime(Run());
}

void BM_EngineMemberVideoCpu(benchmark::State& s) { BM_Receive<EngineReceive>(s); }
void BM_PipelineMemberVideoCpu(benchmark::State& s) { BM_Receive<PipelineReceive>(s); }

// One iteration already lasts over three seconds, so the samples come from repetitions.
BENCHMARK(BM_EngineMemberVideoCpu)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineMemberVideoCpu)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

QX_BENCH_INTERLEAVE();
// The suffixes come from Iterations(1) and UseManualTime(), so changing either setting changes
// these names too.
QX_BENCH_RATIO("member_video_cpu_vs_pipeline", "BM_EngineMemberVideoCpu/iterations:1/manual_time",
               "BM_PipelineMemberVideoCpu/iterations:1/manual_time");
