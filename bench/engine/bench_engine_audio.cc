// An opus call on loopback through the engine (test microphone to test speaker, two channels)
// against a bare GStreamer pipeline pair doing the same encode, packetise, depacketise and
// decode over UDP: CPU per second of call, and the mouth-to-ear delay.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "common/bench_support.h"
#include "common/ratio.h"
#include "engine/engine_testing.h"
#include "engine/qxmedia.h"

namespace {

// Each sample is one whole two-second call, made by EngineCall or PipelineCall, and comes back as
// a Figures. BM_Call hands one of its two fields to the library as manual time, so the time shown
// is CPU cost or delay and not how long the iteration took. Sender and receiver both live in this
// process, so CpuSeconds covers both ends of the call. No items are set, so the ratios compare
// inverse times: above 1 means the engine is cheaper or quicker than the pipeline.
constexpr int kCallMs = 2000;

using qxbench::CpuSeconds;

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Figures {
  double cpu = 0;    // seconds per second of call
  double delay = 0;  // seconds
};

Figures EngineCall() {
  QXMediaTestDevices devices = {};
  devices.enabled = true;
  devices.toneHz = 440;
  devices.speakerWav = "/dev/null";
  // The test devices are chosen before audio is initialized, so no real microphone or speaker is
  // needed.
  QXMedia_set_test_devices(&devices);
  QXMedia_init_audio();
  // Several calls run in one process: without this reset, a call could read the onsets left by the
  // one before.
  QXEngineTest_reset_onsets();
  int a = -1, b = -1;
  QXMedia_audio_create_channel(&a, false);
  QXMedia_audio_create_channel(&b, false);
  int pa, pb;
  // A port found free may be taken before the channel binds it, so a new one is tried until
  // binding succeeds. RTP gets the even port and RTCP the next.
  do pa = qxbench::FreeEvenUdpPort(); while (QXMedia_set_local_receiver(a, pa, pa + 1) != 0);
  do pb = qxbench::FreeEvenUdpPort(); while (QXMedia_set_local_receiver(b, pb, pb + 1) != 0);
  // The same figures as the pipeline's: payload type 124, 48000 Hz, one channel, 32000 bit/s, and
  // 960 samples a packet, which is 960 / 48000 = 20 ms.
  QXAudioCodec opus = {124, "opus", 48000, 960, 1, 32000};
  QXMedia_audio_set_send_destination(a, pb, "127.0.0.1", -1, pb + 1, nullptr);
  QXMedia_set_send_codec_audio(a, &opus);
  QXMedia_set_receive_playloadType_audio(b, &opus);
  double cpu0 = CpuSeconds();
  // The receiving side starts first, so that the sender's first packets find it running. Channel
  // setup is already done and stays out of the CPU figure.
  QXMedia_audio_start_receive(b);
  QXMedia_audio_start_playout(b);
  QXMedia_audio_start_send(a);
  std::this_thread::sleep_for(std::chrono::milliseconds(kCallMs));
  Figures f;
  // CPU seconds per second of call: 0.12 s used over the 2000 ms gives 0.06.
  f.cpu = (CpuSeconds() - cpu0) / (kCallMs / 1000.0);
  int64_t mic = QXEngineTest_mic_tone_onset_ns(), speaker = QXEngineTest_speaker_onset_ns();
  // An onset that is missing or out of order scores a full second, so a silent call shows up as a
  // bad delay and not as a perfect one.
  f.delay = mic > 0 && speaker > mic ? (speaker - mic) / 1e9 : 1.0;
  QXMedia_delete_channel(&a, false);
  QXMedia_delete_channel(&b, false);
  QXMedia_uninit_audio();
  return f;
}

// The same road in two bare pipelines: a tone after 200 ms of silence, opus over UDP.
Figures PipelineCall() {
  gst_init(nullptr, nullptr);
  int port = qxbench::FreeEvenUdpPort();
  // sync=false hands samples over as they arrive instead of holding them to the pipeline clock,
  // and emit-signals=true is what makes appsink raise "new-sample".
  std::string rx = "udpsrc address=127.0.0.1 port=" + std::to_string(port) +
                   " caps=application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=124"
                   " ! rtpjitterbuffer latency=60 ! rtpopusdepay ! opusdec ! audioconvert ! "
                   "audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! appsink "
                   "name=sink sync=false emit-signals=true";
  std::string tx = "audiotestsrc is-live=true wave=sine freq=440 volume=0 samplesperbuffer=960 "
                   "name=tone ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! "
                   "opusenc audio-type=voice frame-size=20 bitrate=32000 ! rtpopuspay pt=124 ! "
                   "udpsink host=127.0.0.1 port=" + std::to_string(port);
  GstElement* receiver = gst_parse_launch(rx.c_str(), nullptr);
  GstElement* sender = gst_parse_launch(tx.c_str(), nullptr);
  // The callback below is a plain C function pointer and captures nothing, so it reaches this
  // through static storage. That outlives a call, hence the reset.
  static std::atomic<int64_t> heard{0};
  heard = 0;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(receiver), "sink");
  g_signal_connect(sink, "new-sample", G_CALLBACK(+[](GstAppSink* s, gpointer) -> GstFlowReturn {
                     GstSample* sample = gst_app_sink_pull_sample(s);
                     GstMapInfo map;
                     GstBuffer* buffer = gst_sample_get_buffer(sample);
                     // Only the first loud sample sets the time. Later buffers are still pulled
                     // and released but no longer scanned.
                     if (heard.load() == 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                       const int16_t* p = reinterpret_cast<const int16_t*>(map.data);
                       for (size_t i = 0; i < map.size / 2; ++i)
                         if (std::abs(p[i]) > 1000) {
                           heard = NowNs();
                           break;
                         }
                       gst_buffer_unmap(buffer, &map);
                     }
                     gst_sample_unref(sample);
                     return GST_FLOW_OK;
                   }), nullptr);
  GstElement* tone = gst_bin_get_by_name(GST_BIN(sender), "tone");
  g_object_set(tone, "volume", 0.0, nullptr);
  double cpu0 = CpuSeconds();
  gst_element_set_state(receiver, GST_STATE_PLAYING);
  gst_element_set_state(sender, GST_STATE_PLAYING);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Taken before the volume changes, so the delay includes the wait for the source's next buffer.
  int64_t spoke = NowNs();
  g_object_set(tone, "volume", 0.5, nullptr);
  // The rest of the call: 200 + 1800 ms is the same 2000 ms window the engine is measured over.
  std::this_thread::sleep_for(std::chrono::milliseconds(kCallMs - 200));
  Figures f;
  f.cpu = (CpuSeconds() - cpu0) / (kCallMs / 1000.0);
  f.delay = heard.load() > spoke ? (heard.load() - spoke) / 1e9 : 1.0;
  // GStreamer requires an element to be back in the NULL state before its last reference is
  // dropped. The two gst_bin_get_by_name results hold references of their own.
  gst_element_set_state(sender, GST_STATE_NULL);
  gst_element_set_state(receiver, GST_STATE_NULL);
  gst_object_unref(tone);
  gst_object_unref(sink);
  gst_object_unref(sender);
  gst_object_unref(receiver);
  return f;
}

template <Figures (*Call)(), bool kCpu>
void BM_Call(benchmark::State& state) {
  for (auto _ : state) {
    Figures f = Call();
    // Taken as seconds: a cpu of 0.06 is reported as 60 ms.
    state.SetIterationTime(kCpu ? f.cpu : f.delay);
  }
}

void BM_EngineAudioCpu(benchmark::State& s) { BM_Call<EngineCall, true>(s); }
void BM_PipelineAudioCpu(benchmark::State& s) { BM_Call<PipelineCall, true>(s); }
void BM_EngineLatency(benchmark::State& s) { BM_Call<EngineCall, false>(s); }
void BM_PipelineLatency(benchmark::State& s) { BM_Call<PipelineCall, false>(s); }

// The count is fixed because the library would otherwise repeat until the manual times add up to
// its minimum, and at a few hundredths of a second each that is a great many two-second calls.
BENCHMARK(BM_EngineAudioCpu)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineAudioCpu)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineLatency)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineLatency)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

// The reporter strips repetitions and minimum time from a name but keeps "/iterations:2", so it
// must be spelled out here. A name that matches nothing prints n/a.
QX_BENCH_RATIO("engine_audio_cpu_vs_pipeline", "BM_EngineAudioCpu/iterations:2/manual_time",
               "BM_PipelineAudioCpu/iterations:2/manual_time");
QX_BENCH_RATIO("engine_latency_vs_pipeline", "BM_EngineLatency/iterations:2/manual_time",
               "BM_PipelineLatency/iterations:2/manual_time");
