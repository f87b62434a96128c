// The engine's inner objects: channels with their sockets and pipelines, the capture devices,
// the microphone and speaker hubs, and the engine that owns them and runs the I/O thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_testing.h"
#include "engine/gst_line.h"
#include "engine/member_video.h"
#include "engine/party_filter.h"
#include "engine/qxmedia.h"
#include "engine/rtp_packet.h"
#include "engine/srtp_context.h"
#include "engine/voice_path.h"
#include "platform/socket_io.h"
#include "platform/socket_wake.h"
#include "platform/thread.h"

namespace qx::engine {

class WindowLine;
class WatchedWindow;

constexpr int kMicRate = 48000;  // the hubs' format: 16-bit mono at 48 kHz
constexpr size_t kMicFrame = 960;  // 20 ms

uint64_t NowUs();
// Microseconds from `then` to `now`, 0 when `then` is later: a tick reads the clock once for all
// channels, and a packet or a receive start may stamp its time after that reading.
inline uint64_t UsSince(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

// Receive-side RTP figures (RFC 3550 appendix A.3 and A.8).
struct ReceiveStats {
  bool started = false;
  uint32_t ssrc = 0;
  uint16_t base_seq = 0;
  uint16_t max_seq = 0;
  uint32_t cycles = 0;
  uint32_t received = 0;
  uint32_t bytes = 0;
  uint32_t expected_prior = 0;
  uint32_t received_prior = 0;
  uint8_t fraction_lost = 0;
  double jitter = 0;
  int64_t last_transit = 0;
  bool have_transit = false;
  uint32_t ExtendedMax() const { return cycles + max_seq; }
  uint32_t Expected() const { return started ? ExtendedMax() - base_seq + 1 : 0; }
  uint32_t Lost() const {
    uint32_t e = Expected();
    return e > received ? e - received : 0;
  }
  // Counts one packet that arrived at `arrival_us`; an old duplicate is not counted.
  void Add(uint16_t seq, uint32_t rtp_ts, uint32_t ssrc_of_packet, size_t payload, int clock_rate,
           uint64_t arrival_us);
};

class Channel {
 public:
  Channel(int id, bool video);
  ~Channel();

  const int id;
  const bool video;

  // Control operations are serialised by ctl (held while pipelines start and stop); state that
  // the I/O and streaming threads touch is guarded by mu, which is never held while a pipeline
  // stops or a callback runs.
  std::mutex ctl;
  std::mutex mu;
  // Taken inside mu by whoever replaces the sockets, and by the media sender, which lets mu go
  // before its datagram goes out: a send that runs the peer's loopback receive does not hold up
  // the I/O thread's receive, and the socket it sends on stays open meanwhile.
  std::mutex send_mu;

  // Transport (mu; the sockets also send_mu).
  platform::UniqueFd fd[2];  // RTP, RTCP
  int local_port[2] = {0, 0};
  bool ipv6 = false;
  sockaddr_storage dest[2] = {};
  socklen_t dest_len[2] = {0, 0};
  std::vector<uint8_t> socks5[2];
  std::string network_type;
  std::atomic<uint64_t> wire_sent{0};
  uint64_t wire_received = 0;
  PartyFilter party;
  uint32_t dropped = 0;  // datagrams not from the party or not of its payload types
  uint32_t other_stream = 0;  // ... of those, the party's packets of a stream not followed
  // The first packet of a run the party filter waits for (a new stream, a move), played before
  // the next should that complete it; counted as dropped (its verdict) only if it never is.
  struct Held {
    static constexpr uint64_t kKeepUs = 100000;  // beyond a packet interval and a jittery gap
    std::vector<uint8_t> data;
    RtpHeader header;
    uint64_t arrival_us = 0;
    PartyFilter::Verdict verdict = PartyFilter::Verdict::kStranger;
    bool valid = false;
  } held;
  uint64_t created_us = 0;

  SrtpContext srtp_send, srtp_recv;
  uint32_t srtp_failures = 0;

  bool receiving = false, sending = false, playing = false;

  // Sending (mu).
  uint32_t local_ssrc = 0;
  uint16_t out_seq = 0;  // audio packets are numbered here (DTMF events share the sequence)
  uint32_t last_rtp_ts = 0;
  uint64_t last_rtp_ts_us = 0;
  uint64_t last_send_us = 0;
  uint32_t packets_sent = 0, bytes_sent = 0;
  bool keepalive = false;
  int keepalive_interval_s = 0;
  int keepalive_pt = 0;
  std::vector<std::vector<uint8_t>> history;  // video, by seq % size, for NACK

  // Receiving (mu).
  ReceiveStats rx;
  uint32_t last_sr_middle = 0;
  uint64_t last_sr_us = 0;
  int rtt_ms = 0;
  int timeout_s = 0;
  uint64_t timeout_set_us = 0;  // a time-out set anew counts from then
  uint64_t last_rx_us = 0;
  bool timeout_fired = false;
  uint64_t last_rtcp_us = 0;
  std::vector<uint16_t> pending_nack;
  uint32_t decoder_packets = 0;  // media packets that reached the decoder (after RED)
  uint32_t rendered_frames = 0;
  int frame_width = 0, frame_height = 0;
  std::vector<uint8_t> last_frame;  // I420 of the last decoded frame
  int last_frame_w = 0, last_frame_h = 0;

  // Codecs (mu).
  QXAudioCodec send_codec = {}, recv_codec = {};
  bool have_send_codec = false, have_recv_codec = false;
  bool red = false;
  int red_pt = 116;
  int te_send_pt = 106, te_recv_pt = 106;
  QXVideoCodec vsend = {}, vrecv = {};
  bool have_vsend = false, have_vrecv = false;
  bool nack = false;
  bool shield_mosaic = true;
  uint32_t wanted_ssrc = 0;  // video: only this stream is received (0: any), SameStream
  bool wanted_heard = false;  // a packet of the wanted stream arrived
  uint64_t wanted_asked_us = 0;  // the last key frame request naming it
  int rtcp_mode = 1;
  int scale_type = 0;
  bool vad = false;
  bool magic = false;
  int magic_pitch = 0, magic_tempo = 0, magic_rate = 0;

  // DTMF (mu): digits waiting, the event being sent, the last event received.
  std::deque<int> dtmf_queue;
  int dtmf_event = -1;
  uint32_t dtmf_ts = 0;
  uint64_t dtmf_started_us = 0, dtmf_next_us = 0;
  int dtmf_end_sent = 0;
  bool have_rx_event = false;
  uint32_t rx_event_ssrc = 0, rx_event_ts = 0;

  // Callbacks (mu): copied under the lock, called outside it.
  QXMediaDtmfCallback on_dtmf = nullptr;
  QXMediaPacketTimeoutCallback on_timeout = nullptr;
  QXMediaStunCallback on_stun = nullptr;
  QXMediaKeyFrameRequestCallback on_key_frame = nullptr;
  QXMediaAudioDataCallback on_audio_data = nullptr;
  QXMediaPcmDataCallback on_pcm = nullptr;
  QXMediaVideoDataCallback on_video_data = nullptr;
  QXMediaI420FrameCallback on_i420 = nullptr;
  QXMediaRenderSizeCallback on_render_size = nullptr;
  QXMediaVoeCallback on_voe = nullptr;
  QXMediaVideoConferenceCallback on_conf = nullptr;
  QXMediaShareWindowSizeCallback on_share_size = nullptr;
  bool rendering = false;
  MemberVideoWait member_wait;  // the media server's answer to the last member-video request

  // Sharing of another video channel's ports (mu; changed only under the sharing lock of
  // member_channels.cc). A guest sends from duplicates of its host's sockets and is not polled:
  // the host hands it the datagrams of the stream it asked for.
  bool guest = false;
  int share_ports[2] = {0, 0};  // the held ports its last bind failed on
  std::weak_ptr<Channel> host;
  std::vector<std::weak_ptr<Channel>> guests;

  // Pipelines (ctl to replace; a copy of the pointer under mu to use). Voice in a codec of our
  // own goes through voice_rx instead of recv_line, and its sender belongs to the microphone
  // subscription.
  std::shared_ptr<GstLine> send_line, recv_line;
  std::shared_ptr<VoiceReceiver> voice_rx;
  std::shared_ptr<WindowLine> window;  // draws the received video into the host's view
  int mic_subscription = -1;
  int mic_watch = -1;  // the microphone-lost watcher of a sending channel
  std::string send_caps;  // caps last set on the video send appsrc
  std::vector<uint8_t> outgoing;  // the media sender's packet (send_mu)

  // Dumps (mu).
  std::shared_ptr<FILE> dump[2];  // received, sent (one file when both were asked together)
  uint64_t dump_start_us = 0;

  // Sends one RTP packet from our pipeline: numbering, SSRC, SRTP, SOCKS5 header, socket.
  void SendMedia(const uint8_t* data, size_t len);
  // Sends one datagram on the flow as it stands (the caller holds mu).
  int SendDatagramLocked(bool rtcp, std::vector<uint8_t>* packet, const sockaddr* to, socklen_t to_len);
  int SendOn(int socket, const std::vector<uint8_t>& packet, const sockaddr* to, socklen_t to_len);
  void SendRtcpLocked(std::vector<uint8_t>* packet);
  void DumpLocked(int direction, const uint8_t* data, size_t len);

  // Whether the payload type is one the channel receives (the caller holds mu).
  bool NegotiatedPayloadTypeLocked(int payload_type) const;

  // I/O thread: a datagram read from the channel's socket, handed to this channel or a guest.
  // `arrival_us` is when the kernel took it in (on NowUs's clock), not when the thread came to
  // it: a thread held up finds a queue, not a path that went quiet and then burst.
  void OnDatagram(bool rtcp_socket, uint8_t* data, size_t len, const sockaddr_storage& from,
                  socklen_t from_len, uint64_t arrival_us);
  // The datagram is this channel's (its SOCKS5 header already off).
  void Receive(DatagramKind kind, bool rtcp_socket, uint8_t* data, size_t len,
               const sockaddr_storage& from, socklen_t from_len, uint64_t arrival_us);
  // What one RTP packet the channel took goes on to, once its lock is released.
  struct Taken {
    const uint8_t* data = nullptr;
    size_t len = 0;
    RtpHeader header;
    uint64_t arrival_us = 0;
    QXMediaDtmfCallback dtmf_cb = nullptr;
    char digit = 0;
    std::shared_ptr<VoiceReceiver> voice;
    std::shared_ptr<GstLine> line;
  };
  // A packet of the party's stream: counted, dumped, read for DTMF or handed to the voice
  // receiver or the receive pipeline (the caller holds mu).
  void TakeRtpLocked(const uint8_t* data, size_t len, const RtpHeader& h, uint64_t arrival_us, Taken* out);
  // The guest a datagram of this host belongs to; null when it is the host's own.
  std::shared_ptr<Channel> GuestFor(DatagramKind kind, const uint8_t* data, size_t len,
                                    const Endpoint& from, uint64_t arrival_us);
  // Periodic work; returns the microseconds until it wants to run again.
  uint64_t OnTick(uint64_t now_us);
};

// An object (a channel, a live stream's run) as a pad probe of one of its pipelines sees it. The
// probe's data is a key into a table under a static lock, for the same reason as GstLine's. The
// table is never destroyed: GStreamer frees a removed probe's data on its own thread, which may
// come after the process began running its static destructors.
template <typename T>
class ProbeRef {
 public:
  static gpointer Make(std::weak_ptr<T> object) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    const uintptr_t key = t.next++;
    t.refs[key] = std::move(object);
    return reinterpret_cast<gpointer>(key);
  }
  static std::shared_ptr<T> Get(gpointer key) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.refs.find(reinterpret_cast<uintptr_t>(key));
    return it == t.refs.end() ? nullptr : it->second.lock();
  }
  static void Free(gpointer key) {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    t.refs.erase(reinterpret_cast<uintptr_t>(key));
  }

 private:
  struct Table {
    std::mutex mu;
    std::map<uintptr_t, std::weak_ptr<T>> refs;
    uintptr_t next = 1;
  };
  static Table& table() {
    static Table* const t = new Table;
    return *t;
  }
};
using ChannelRef = ProbeRef<Channel>;

// A camera, test pattern or desktop capture that feeds connected video channels.
class Capture {
 public:
  int id = -1;
  bool desktop = false;
  std::string device_id;  // camera id text
  std::mutex mu;
  std::shared_ptr<GstLine> line;
  std::shared_ptr<WindowLine> preview;  // the local view
  std::vector<int> channels;  // connected video channels
  int rotation = 0;
  bool beauty = false;
  int frames = 0;
  std::vector<uint8_t> last_frame;
  int last_w = 0, last_h = 0;
  QXMediaCameraStateCallback on_state = nullptr;
  // Desktop: the selected screen or window.
  int64_t screen = -1;
  int window = 0;
  std::shared_ptr<WatchedWindow> shared;  // the window while it is captured
  int fps = 5;
  int width = 0, height = 0;
  QXMediaShareWindowSizeCallback on_size = nullptr;
  int size_channel = -1;
};

// Drop hook and other test controls (engine_testing.h).
struct TestHooks {
  std::mutex mu;
  QXEngineDropHook drop = nullptr;
  void* drop_context = nullptr;
};

class Engine {
 public:
  static Engine& Get();

  std::shared_ptr<Channel> FindChannel(int id);
  std::shared_ptr<Channel> FindChannel(int id, bool video);
  int CreateChannel(bool video);
  void DeleteChannel(int id);
  // Sockets changed: the I/O thread rebuilds its poll set.
  void SocketsChanged();
  // Work is due at once (a DTMF digit, retransmission requests): the I/O thread runs its timers.
  void Wake();

  std::vector<std::shared_ptr<Channel>> AllChannels();
  std::vector<std::shared_ptr<Capture>> AllCaptures();
  std::shared_ptr<Capture> FindCapture(int id);
  int AddCapture(std::shared_ptr<Capture> capture);
  void RemoveCapture(int id);

  // Test devices.
  QXMediaTestDevices TestDevices();
  void SetTestDevices(const QXMediaTestDevices& devices);

  TestHooks hooks;

  std::mutex mu;  // guards the maps and the settings below
  bool audio_initialised = false, video_initialised = false;
  QXMediaSoundCardCallback on_sound_card = nullptr;

  // Ends and joins the socket thread when no channel is left (the engine's uninit); the next
  // channel's sockets start it again.
  void StopIo();

 private:
  Engine();
  void IoLoop(const std::shared_ptr<std::atomic<bool>>& stop);
  void StartIo();

  std::map<int, std::shared_ptr<Channel>> channels_;
  std::map<int, std::shared_ptr<Capture>> captures_;
  int next_channel_ = 0;
  int next_capture_ = 1;
  bool test_enabled_ = false;
  int tone_hz_ = 440;
  double tone_level_ = 0.5;
  std::string mic_wav_, speaker_wav_;
  int camera_pattern_ = 0;

  platform::WakeEvent wake_;
  std::atomic<uint64_t> generation_{0};
  // The socket thread and its own stop flag (under mu), so that one started after a stop
  // never sees the flag meant for the one before.
  Thread io_;
  std::shared_ptr<std::atomic<bool>> io_stop_;
};

// Video channels on another's ports (member_channels.cc). Attach makes `channel` a guest of
// the video channel that holds exactly these ports, if there is one (asking for a stream by
// SSRC after a bind that failed on them does); Release ends whatever
// sharing the channel takes part in (its first guest becomes the holder of the sockets).
bool AttachToHolder(const std::shared_ptr<Channel>& channel, int rtp_port, int rtcp_port);
void ReleaseSharing(const std::shared_ptr<Channel>& channel);

// Transport helpers of api_channels.cc: a numeric address and port; one raw datagram.
bool NumericSockaddr(const char* ip, int port, sockaddr_storage* out, socklen_t* len);
int SendRawDatagram(const std::shared_ptr<Channel>& c, const void* data, int length, bool rtcp,
                    uint16_t port, const char* ip);

// Audio hubs (mic_hub.cc, speaker_mix.cc).
using PcmFn = std::function<void(const int16_t* samples, size_t frames)>;
int MicSubscribe(PcmFn fn);
void MicUnsubscribe(int id);
bool MicRunning();
bool MicFailed();  // the last microphone start found no device
// A watcher of the running microphone's loss, with the voice-engine reason it reports.
using MicLostFn = std::function<void(int reason)>;
constexpr int kMicLostReason = 1;
int MicWatch(MicLostFn fn);
void MicUnwatch(int id);
// `source` tells the writers apart (a channel id, a playback's address): their samples are mixed.
void SpeakerWrite(uintptr_t source, const int16_t* samples, size_t frames);
// What the test speaker's file holds back goes in, once a source has stopped: what a host was
// told has played is in the file.
void SpeakerFlush();
void AudioShutdown();
// QXMedia_keep_idle_threads (gst_loader.cc). Nothing when the libraries were never opened.
void KeepIdleGlibThreads(bool keep);

// Pipelines of a channel (audio_pipelines.cc, video_pipelines.cc); called under the channel's ctl.
int StartAudioSend(const std::shared_ptr<Channel>& channel);
void StopAudioSend(const std::shared_ptr<Channel>& channel);
int StartAudioReceive(const std::shared_ptr<Channel>& channel);
void StopAudioReceive(const std::shared_ptr<Channel>& channel);
int StartVideoSend(const std::shared_ptr<Channel>& channel);
void StopVideoSend(const std::shared_ptr<Channel>& channel);
int StartVideoReceive(const std::shared_ptr<Channel>& channel);
void StopVideoReceive(const std::shared_ptr<Channel>& channel);
// A capture's frame for a channel (video_pipelines.cc); any thread.
void FeedVideoFrame(int channel_id, GstSample* sample);
// Asks the channel's encoder for a key frame now.
void ForceKeyFrame(const std::shared_ptr<GstLine>& line);
// The sample function of a send pipeline's appsink: each payloaded packet goes out on the
// channel while it lives.
GstLine::SampleFn SendEachSample(std::weak_ptr<Channel> channel);

// The codec of a payload type for the receive side: the engine's list entry of that name.
bool AudioPipelineParts(const QXAudioCodec& codec, std::string* encode, std::string* decode,
                        std::string* rtp_caps);

}  // namespace qx::engine
