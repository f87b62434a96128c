// One end of a call for the engine's two-process tests and benchmarks: an engine in its own
// process that sends the test tone to a port, or receives into the test speaker file.
//   engine_peer recv --codec NAME --rate HZ --pt N --wav FILE --seconds S [--srtp SUITE KEY]
//                    [--stop-file PATH]
//   engine_peer send --codec NAME --rate HZ --pt N --port P --seconds S [--srtp SUITE KEY] [--tone HZ]
// The receiver prints "port=N" once its sockets are bound; both print their figures at the end.
// With --stop-file the receiver runs until that file exists and the packets still on their way
// have come through (S seconds at most), so that a sender slow to start on a busy machine still
// gets its whole call heard.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "engine/engine_testing.h"
#include "engine/qxmedia.h"
#include "engine/wav_file.h"

namespace {

using Clock = std::chrono::steady_clock;

// Everything the receiver has seen of the sender so far: it stops growing once the sender's
// last packet has gone through (or failed) on our side.
long long ReceiveProgress(int channel) {
  QXMediaStatistics stats = {};
  QXMedia_get_media_statistics(channel, false, &stats);
  return static_cast<long long>(stats.packetsReceived) + QXEngineTest_decoder_packets(channel) +
         QXEngineTest_srtp_failures(channel);
}

// Until `stop_file` exists and nothing more has come for a while, `limit` at most.
void RunUntilStopped(int channel, const std::string& stop_file, Clock::time_point limit) {
  constexpr auto kQuiet = std::chrono::milliseconds(500);
  long long last = -1;
  Clock::time_point moved = Clock::now();
  while (Clock::now() < limit) {
    long long progress = ReceiveProgress(channel);
    if (progress != last) {
      last = progress;
      moved = Clock::now();
    } else if (access(stop_file.c_str(), F_OK) == 0 && Clock::now() - moved >= kQuiet) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Binds a fresh even/odd port pair the way the call machine does: a kernel-chosen port, tried
// again on failure.
int BindSomePorts(int channel, bool video) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    int port = ntohs(a.sin_port) & ~1;
    if (port < 1024 || port > 65000) continue;
    int r = video ? QXMedia_video_set_local_receiver(channel, port, port + 1)
                  : QXMedia_set_local_receiver(channel, port, port + 1);
    if (r == 0) return port;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const auto entered = Clock::now();
  if (argc < 2) return 2;
  std::string role = argv[1];
  std::string codec_name = "PCMU", wav, key, stop_file;
  int rate = 8000, pt = 0, port = 0, suite = 0, tone = 440;
  double seconds = 2;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--codec") codec_name = next();
    else if (a == "--rate") rate = atoi(next().c_str());
    else if (a == "--pt") pt = atoi(next().c_str());
    else if (a == "--port") port = atoi(next().c_str());
    else if (a == "--wav") wav = next();
    else if (a == "--seconds") seconds = atof(next().c_str());
    else if (a == "--tone") tone = atoi(next().c_str());
    else if (a == "--stop-file") stop_file = next();
    else if (a == "--srtp") {
      suite = atoi(next().c_str());
      key = next();
    }
  }
  QXMediaTestDevices devices = {};
  devices.enabled = true;
  devices.toneHz = tone;
  devices.toneLevel = 0.5;
  devices.speakerWav = wav.c_str();
  QXMedia_set_test_devices(&devices);
  if (QXMedia_init_audio() != 0) return 3;

  int channel = -1;
  if (QXMedia_audio_create_channel(&channel, false) != 0) return 4;
  int local = BindSomePorts(channel, false);
  if (local < 0) return 5;
  QXAudioCodec codec = {};
  codec.pltype = pt;
  snprintf(codec.plname, sizeof codec.plname, "%s", codec_name.c_str());
  codec.plfreq = rate;
  codec.pacsize = rate / 50;
  codec.channels = 1;
  if (role == "recv") {
    if (QXMedia_set_receive_playloadType_audio(channel, &codec) != 0) return 6;
    if (suite && QXMedia_enable_srtp_recv_audio(channel, suite, key.c_str()) != 0) return 7;
    if (QXMedia_audio_start_receive(channel) != 0 || QXMedia_audio_start_playout(channel) != 0) return 8;
    printf("port=%d\n", local);
    fflush(stdout);
  } else {
    if (QXMedia_audio_set_send_destination(channel, port, "127.0.0.1", -1, port + 1, nullptr) != 0) return 6;
    if (QXMedia_set_send_codec_audio(channel, &codec) != 0) return 6;
    if (suite && QXMedia_enable_srtp_send_audio(channel, suite, key.c_str()) != 0) return 7;
    if (QXMedia_audio_start_send(channel) != 0) return 8;
  }
  const auto started = Clock::now();
  // How long the engine took to start here: seconds on a busy machine.
  printf("started_ms=%lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        Clock::now() - entered).count()));
  fflush(stdout);
  const auto limit = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  if (role == "recv" && !stop_file.empty())
    RunUntilStopped(channel, stop_file, limit);
  else
    std::this_thread::sleep_until(limit);
  // The sender stops before its figures are read, so that they cover all it sent: on a busy
  // machine that is more than S seconds, and the receiver is measured against what came.
  if (role == "send") QXMedia_audio_stop_send(channel);
  const long long ran_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  QXMediaStatistics stats = {};
  QXMedia_get_media_statistics(channel, false, &stats);
  printf("packets_sent=%u packets_received=%u lost=%u decoder_packets=%d srtp_failures=%d\n",
         stats.packetsSent, stats.packetsReceived, stats.cumulativeLost,
         QXEngineTest_decoder_packets(channel), QXEngineTest_srtp_failures(channel));
  QXVoiceReceiveCounters v = {};
  QXEngineTest_voice_counters(channel, &v);
  printf("ran_ms=%lld played_ms=%llu decoded=%u concealed=%u silence_filled=%u late_dropped=%u new_source=%u "
         "resumed=%u carried_on=%u jumped=%u stopped=%u catch_ups=%u stretched=%u/%llums compressed=%u/%llums "
         "latency_ms=%llu\n",
         ran_ms, static_cast<unsigned long long>(v.playedUs / 1000), v.decoded, v.concealed, v.silenceFilled,
         v.lateDropped, v.newSource, v.resumed, v.carriedOn, v.jumped, v.stopped, v.catchUps, v.stretched,
         static_cast<unsigned long long>(v.stretchedUs / 1000), v.compressed,
         static_cast<unsigned long long>(v.compressedUs / 1000), static_cast<unsigned long long>(v.latencyUs / 1000));
  printf("mic_onset_ns=%lld speaker_onset_ns=%lld\n",
         static_cast<long long>(QXEngineTest_mic_tone_onset_ns()),
         static_cast<long long>(QXEngineTest_speaker_onset_ns()));
  fflush(stdout);
  QXMedia_delete_channel(&channel, false);
  QXMedia_uninit_audio();
  qx::engine::WavData heard;
  if (role == "recv" && !wav.empty() && qx::engine::ReadWav(wav, &heard) && heard.rate > 0)
    printf("speaker_ms=%lld\n", static_cast<long long>(heard.samples.size() * 1000 / heard.rate));
  return 0;
}
