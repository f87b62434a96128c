// The C interface of the engine: life cycle, channels and transport, audio streams, codecs,
// SRTP, callbacks and statistics.
#include <arpa/inet.h>
#include <netdb.h>
#include <strings.h>

#include <cstring>

#include "engine/channel_access.h"
#include "engine/engine_codes.h"
#include "engine/engine_internal.h"
#include "engine/engine_trace.h"
#include "engine/rtp_packet.h"
#include "foundation/trace.h"
#include "platform/clock.h"

using namespace qx::engine;

namespace {

// QXMedia_get_Version hands out this array itself, so the pointer stays valid as long as the
// program runs and is not the caller's to free.
constexpr char kVersion[] = "QXMedia 5.3 (GStreamer)";

// The engine's codec lists.
const QXAudioCodec kAudioCodecs[] = {
    {0, "PCMU", 8000, 160, 1, 64000},    {8, "PCMA", 8000, 160, 1, 64000},
    {18, "G729", 8000, 160, 1, 8000},    {121, "opus", 8000, 160, 1, 16000},
    {122, "opus", 16000, 320, 1, 24000}, {124, "opus", 48000, 960, 1, 32000},
    {105, "AMR", 8000, 160, 1, 12200},   {116, "red", 8000, 0, 1, 0},
    {106, "telephone-event", 8000, 160, 1, 0},
};
// The getters take the count from the size of the array, so a new entry needs no other change
// there. The order matters: a caller with room for one codec gets the first, VP8.
const QXVideoCodec kVideoCodecs[] = {
    {120, "VP8", kQXVideoCodecVP8, 640, 480, 30, 600, 150, 1500},
    {96, "H264", kQXVideoCodecH264, 640, 480, 30, 600, 150, 1500},
};

// Turns a numeric address and a port from 1 to 65535 into a socket address of either family. On
// failure nothing has been written to the out-parameters, so callers must look at the result
// before they use them.
bool ToSockaddr(const char* ip, int port, sockaddr_storage* out, socklen_t* len) {
  if (!ip || port <= 0 || port > 65535) return false;
  addrinfo hints = {};
  // Only numeric addresses are accepted: a host name fails at once instead of starting a name
  // lookup that could block the caller.
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(ip, nullptr, &hints, &result) != 0 || !result) return false;
  // The first result is copied out before the list is freed. No service was given to getaddrinfo,
  // so the port is still missing and goes into the field of whichever family came back.
  memcpy(out, result->ai_addr, result->ai_addrlen);
  *len = result->ai_addrlen;
  freeaddrinfo(result);
  if (out->ss_family == AF_INET)
    reinterpret_cast<sockaddr_in*>(out)->sin_port = htons(static_cast<uint16_t>(port));
  else
    reinterpret_cast<sockaddr_in6*>(out)->sin6_port = htons(static_cast<uint16_t>(port));
  return true;
}

// A UDP socket on the port, dual-stack so IPv4 and IPv6 peers both work, that stamps what it
// receives with the time it came (the I/O thread's ReceiveStamped).
qx::platform::UniqueFd BindUdp(int port, bool* ipv6) {
  // Passes the socket through and asks for arrival times in nanoseconds on the way; an invalid
  // socket comes back unchanged, so both return paths can use it. The result of setsockopt is not
  // looked at: a socket without stamps is still handed out.
  auto stamped = [](qx::platform::UniqueFd fd) {
    int on = 1;
    if (fd.valid()) setsockopt(fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    return fd;
  };
  qx::platform::UniqueFd fd(socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.valid()) {
    int off = 0;
    // The system default for this option can differ, so it is switched off explicitly. It has to
    // happen before bind, after which Linux no longer lets it change.
    setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      *ipv6 = true;
      return stamped(std::move(fd));
    }
    // The IPv6 socket is given up before the IPv4 attempt, which covers hosts where IPv6 is off.
    // If the port is simply taken, the second bind fails too and the caller gets an invalid
    // descriptor.
    fd.reset();
  }
  fd = qx::platform::UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.reset();
  *ipv6 = false;
  return stamped(std::move(fd));
}

// IPv4 destinations on a dual-stack socket are written as IPv4-mapped IPv6 addresses.
void MapForSocket(bool socket_ipv6, sockaddr_storage* addr, socklen_t* len) {
  // Nothing changes for an IPv4-only socket or an address that is IPv6 already. A zeroed address,
  // as SetDestination has when there is no RTCP port, also passes untouched, its family not being
  // AF_INET.
  if (!socket_ipv6 || addr->ss_family != AF_INET) return;
  // A copy is needed because the result is written over the same storage at the end.
  sockaddr_in v4 = *reinterpret_cast<sockaddr_in*>(addr);
  sockaddr_in6 v6 = {};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = v4.sin_port;
  // The mapped form is ten zero bytes, two bytes of 0xFF and then the four IPv4 bytes at positions
  // 12 to 15. Port and address are in network order already and are copied without conversion.
  v6.sin6_addr.s6_addr[10] = 0xFF;
  v6.sin6_addr.s6_addr[11] = 0xFF;
  memcpy(&v6.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
  memcpy(addr, &v6, sizeof v6);
  *len = sizeof v6;
}

// Gives the channel its own sockets. The RTP port is required and an RTCP port of 0 means none.
// Both sockets are bound into local variables first and moved into the channel only when all has
// worked, so a failed call leaves the sockets in use alone.
int SetLocalReceiver(const std::shared_ptr<Channel>& c, int rtp_port, int rtcp_port) {
  if (!c) return kEngineBadChannel;
  if (rtp_port <= 0 || rtp_port > 65535 || rtcp_port < 0 || rtcp_port > 65535 || rtp_port == rtcp_port)
    return kEngineBadArgument;
  bool v6a = false, v6b = false;
  qx::platform::UniqueFd rtp = BindUdp(rtp_port, &v6a);
  if (!rtp.valid()) {
    // Perhaps a conference call's: asking for a stream by SSRC then shares them.
    std::lock_guard<std::mutex> lock(c->mu);
    // The call still reports a failure; the ports are merely remembered. A later success sets both
    // back to 0.
    c->share_ports[0] = rtp_port;
    c->share_ports[1] = rtcp_port;
    return kEngineBindFailed;
  }
  qx::platform::UniqueFd rtcp;
  if (rtcp_port > 0) {
    rtcp = BindUdp(rtcp_port, &v6b);
    if (!rtcp.valid()) return kEngineBindFailed;  // both or neither
  }
  // Sharing ends before the channel gets sockets of its own, and while this function does not hold
  // mu.
  ReleaseSharing(c);
  {
    std::lock_guard<std::mutex> lock(c->mu);
    // Replacing the descriptors takes both mutexes, so neither a holder of mu nor a sender under
    // send_mu sees them change midway. Code that needs both must take them in this order, mu
    // first, or it can deadlock with this.
    std::lock_guard<std::mutex> sending(c->send_mu);
    c->fd[0] = std::move(rtp);
    // Without an RTCP port this moves in an empty descriptor, which SendRaw recognises and then
    // sends RTCP through the RTP socket.
    c->fd[1] = std::move(rtcp);
    c->local_port[0] = rtp_port;
    c->local_port[1] = rtcp_port;
    c->share_ports[0] = c->share_ports[1] = 0;
    c->ipv6 = v6a;
  }
  // Announced only after both locks are released and the new sockets are in place.
  Engine::Get().SocketsChanged();
  return kEngineOk;
}

int SetDestination(const std::shared_ptr<Channel>& c, const char* ip, int rtp_port,
                   const char* rtcp_ip, int rtcp_port) {
  if (!c) return kEngineBadChannel;
  sockaddr_storage rtp = {}, rtcp = {};
  socklen_t rtp_len = 0, rtcp_len = 0;
  // Both addresses are parsed before the lock is taken and before anything is stored, so a bad
  // RTCP address leaves the old RTP destination in force as well.
  if (!ToSockaddr(ip, rtp_port, &rtp, &rtp_len)) return kEngineBadArgument;
  // A null or empty RTCP address means the RTP address. With an RTCP port of 0 or less, the RTCP
  // destination stays zeroed with length 0.
  if (rtcp_port > 0 && !ToSockaddr(rtcp_ip && *rtcp_ip ? rtcp_ip : ip, rtcp_port, &rtcp, &rtcp_len))
    return kEngineBadArgument;
  std::lock_guard<std::mutex> lock(c->mu);
  // The address form depends on the channel's ipv6 flag at this moment, and SetLocalReceiver does
  // not convert stored destinations again. The local receiver therefore has to be set before the
  // destination.
  MapForSocket(c->ipv6, &rtp, &rtp_len);
  MapForSocket(c->ipv6, &rtcp, &rtcp_len);
  c->dest[0] = rtp;
  c->dest_len[0] = rtp_len;
  c->dest[1] = rtcp;
  c->dest_len[1] = rtcp_len;
  // The party is told the addresses after mapping, in the same form as those stored for sending.
  c->party.Negotiated(Endpoint::Of(rtp, rtp_len), Endpoint::Of(rtcp, rtcp_len));
  return kEngineOk;
}

int SetSocks5(const std::shared_ptr<Channel>& c, const uint8_t* header, int length, bool rtcp) {
  if (!c) return kEngineBadChannel;
  // A header is accepted only if its own contents make it exactly length bytes long, so neither a
  // cut-off header nor trailing bytes get through. Length 0 is allowed, even with a null pointer,
  // and clears the stored header.
  if (length < 0 || (length > 0 && (!header || Socks5HeaderLength(header, length) != static_cast<size_t>(length))))
    return kEngineBadArgument;
  std::lock_guard<std::mutex> lock(c->mu);
  c->socks5[rtcp ? 1 : 0].assign(header, header + length);
  return kEngineOk;
}

int SendRaw(const std::shared_ptr<Channel>& c, const void* data, int length, bool rtcp,
            uint16_t port, const char* ip) {
  if (!c) return kEngineBadChannel;
  if (!data || length <= 0) return kEngineBadArgument;
  sockaddr_storage to;
  socklen_t to_len;
  if (!ToSockaddr(ip, port, &to, &to_len)) return kEngineBadArgument;
  // The data is copied because SendDatagramLocked takes a vector it may modify, while the caller's
  // buffer is const.
  std::vector<uint8_t> packet(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  std::lock_guard<std::mutex> lock(c->mu);
  MapForSocket(c->ipv6, &to, &to_len);
  // RTCP uses its own socket only if the channel has one; otherwise flow is 0 and the packet
  // leaves from the RTP port.
  int flow = rtcp && c->fd[1].valid() ? 1 : 0;
  return c->SendDatagramLocked(flow == 1, &packet, reinterpret_cast<sockaddr*>(&to), to_len);
}

int Srtp(const std::shared_ptr<Channel>& c, bool send, int suite, const char* key) {
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> lock(c->mu);
  // The send flag does two things: it picks the context and tells Start which direction it serves.
  // The two directions are thus started separately and may have different suites and keys, while
  // SrtpShutdown stops both together.
  return (send ? c->srtp_send : c->srtp_recv).Start(suite, key, send);
}

int SrtpShutdown(const std::shared_ptr<Channel>& c) {
  if (!c) return kEngineBadChannel;
  std::lock_guard<std::mutex> lock(c->mu);
  c->srtp_send.Stop();
  c->srtp_recv.Stop();
  return kEngineOk;
}

}  // namespace

namespace qx::engine {
// Gives the rest of the engine access to the helper in the unnamed namespace, under the same
// rules: numeric addresses only, and no output on failure.
bool NumericSockaddr(const char* ip, int port, sockaddr_storage* out, socklen_t* len) {
  return ToSockaddr(ip, port, out, len);
}
int SendRawDatagram(const std::shared_ptr<Channel>& c, const void* data, int length, bool rtcp,
                    uint16_t port, const char* ip) {
  return SendRaw(c, data, length, rtcp, port, ip);
}
}  // namespace qx::engine

extern "C" {

int QXMedia_set_test_devices(const QXMediaTestDevices* devices) {
  if (!devices) return kEngineBadArgument;
  Engine::Get().SetTestDevices(*devices);
  return kEngineOk;
}

// GStreamer starts with the first pipeline, device listing or element lookup that needs it: a
// voice call in one of our own codecs never does, and so never pays its threads and memory.
int QXMedia_init_audio(void) {
  std::lock_guard<std::mutex> lock(Engine::Get().mu);
  Engine::Get().audio_initialised = true;
  return kEngineOk;
}

// Audio and then the I/O are stopped first, without holding the engine's mutex. The flag falls
// last, so it still reads true while they wind down.
int QXMedia_uninit_audio(void) {
  AudioShutdown();
  Engine::Get().StopIo();
  std::lock_guard<std::mutex> lock(Engine::Get().mu);
  Engine::Get().audio_initialised = false;
  return kEngineOk;
}

int QXMedia_keep_idle_threads(bool keep) {
  KeepIdleGlibThreads(keep);
  return kEngineOk;
}

int QXMedia_init_video(void) {
  std::lock_guard<std::mutex> lock(Engine::Get().mu);
  Engine::Get().video_initialised = true;
  return kEngineOk;
}

// Only the flag falls here; unlike QXMedia_uninit_audio, this stops no I/O, which audio channels
// may still be using.
int QXMedia_uninit_video(void) {
  std::lock_guard<std::mutex> lock(Engine::Get().mu);
  Engine::Get().video_initialised = false;
  return kEngineOk;
}

const char* QXMedia_get_Version(void) { return kVersion; }
int QXMedia_set_android_objects(void*, void*, void*) { return kEngineOk; }

int QXMedia_audio_create_channel(int* channel, bool video) {
  if (!channel) return kEngineBadArgument;
  *channel = Engine::Get().CreateChannel(video);
  QX_ENGINE_TRACE("create channel,channel=%d,video=%d", *channel, video ? 1 : 0);
  return kEngineOk;
}

// Takes the channel apart in order: streams, playout recording, then the entry in the engine. The
// shared_ptr c keeps the object and its mutexes alive until the function returns. The caller's
// number becomes -1 only on success.
int QXMedia_delete_channel(int* channel, bool video) {
  if (!channel) return kEngineBadArgument;
  auto c = Engine::Get().FindChannel(*channel, video);
  if (!c) return kEngineBadChannel;
  QX_ENGINE_TRACE("delete channel,channel=%d,video=%d", *channel, video ? 1 : 0);
  {
    // The control lock covers just the stopping of the streams and is released before the
    // recording is stopped and the channel removed.
    std::lock_guard<std::mutex> ctl(c->ctl);
    if (video) {
      StopVideoSend(c);
      StopVideoReceive(c);
    } else {
      StopAudioSend(c);
      StopAudioReceive(c);
    }
  }
  // This call finds its channel by number, so it comes before DeleteChannel gives the number up.
  QXMedia_stop_record_playout(*channel);
  Engine::Get().DeleteChannel(*channel);
  *channel = -1;
  return kEngineOk;
}

int QXMedia_set_local_receiver(int channel, int rtp_port, int rtcp_port) {
  return SetLocalReceiver(AudioChannel(channel), rtp_port, rtcp_port);
}
int QXMedia_video_set_local_receiver(int channel, int rtp_port, int rtcp_port) {
  return SetLocalReceiver(VideoChannel(channel), rtp_port, rtcp_port);
}
// The audio form takes the port before the address and ignores an unnamed int, whereas the video
// form starts with the address. Both end in SetDestination.
int QXMedia_audio_set_send_destination(int channel, int rtp_port, const char* ip, int,
                                       int rtcp_port, const char* rtcp_ip) {
  return SetDestination(AudioChannel(channel), ip, rtp_port, rtcp_ip, rtcp_port);
}
int QXMedia_video_set_send_destination(int channel, const char* ip, int rtp_port,
                                       const char* rtcp_ip, int rtcp_port) {
  return SetDestination(VideoChannel(channel), ip, rtp_port, rtcp_ip, rtcp_port);
}
// Our sockets are dual-stack from the start: IPv6 needs no switch.
int QXMedia_EnableIPV6(int channel, bool) { return AudioChannel(channel) ? kEngineOk : kEngineBadChannel; }
int QXMedia_video_EnableIPV6(int channel, bool) {
  return VideoChannel(channel) ? kEngineOk : kEngineBadChannel;
}
int QXMedia_audio_set_socks5_send_data(int channel, const uint8_t* header, int length, bool rtcp) {
  return SetSocks5(AudioChannel(channel), header, length, rtcp);
}
int QXMedia_video_set_socks5_send_data(int channel, const uint8_t* header, int length, bool rtcp) {
  return SetSocks5(VideoChannel(channel), header, length, rtcp);
}
// Either channel may be absent, but not both. The name matters for the traffic figures: exactly
// "wifi" counts as wifi, and anything else, including the empty string a null becomes, as SIM.
int QXMedia_set_network_type(int audio_channel, int video_channel, const char* type) {
  std::string t = type ? type : "";
  auto a = AudioChannel(audio_channel);
  auto v = VideoChannel(video_channel);
  if (!a && !v) return kEngineBadChannel;
  if (a) WithChannel(a, [&](Channel& c) { c.network_type = t; });
  if (v) WithChannel(v, [&](Channel& c) { c.network_type = t; });
  return kEngineOk;
}
// Setting the time starts the wait afresh: it is measured from now, and clearing timeout_fired
// lets a notice that was already given come again.
int QXMedia_set_packet_timeout_noti(int channel, int seconds) {
  if (seconds < 0) return kEngineBadArgument;
  return WithChannel(AudioChannel(channel), [&](Channel& c) {
    c.timeout_s = seconds;
    c.timeout_set_us = NowUs();
    c.timeout_fired = false;
  });
}
int QXMedia_set_audio_rtp_keepalive(int channel, bool enable, int interval, int payload_type) {
  QX_ENGINE_TRACE("audio keepalive,channel=%d,on=%d,interval=%d,pt=%d", channel, enable ? 1 : 0, interval,
                  payload_type);
  return WithChannel(AudioChannel(channel), [&](Channel& c) {
    c.keepalive = enable;
    c.keepalive_interval_s = interval;
    // An RTP payload type has seven bits; the eighth bit of that byte is the marker. The mask
    // keeps a larger value from setting it, so 224 becomes 96.
    c.keepalive_pt = payload_type & 0x7F;
  });
}
int QXMedia_set_video_rtp_keepalive(int channel, bool enable, int interval, int payload_type) {
  QX_ENGINE_TRACE("video keepalive,channel=%d,on=%d,interval=%d,pt=%d", channel, enable ? 1 : 0, interval,
                  payload_type);
  return WithChannel(VideoChannel(channel), [&](Channel& c) {
    c.keepalive = enable;
    c.keepalive_interval_s = interval;
    c.keepalive_pt = payload_type & 0x7F;
  });
}
int QXMedia_set_NACK_status_video(int channel, bool on) {
  return WithChannel(VideoChannel(channel), [&](Channel& c) { c.nack = on; });
}
int QXMedia_set_RTCP_status_video(int channel, int mode) {
  if (mode < 0 || mode > 2) return kEngineBadArgument;
  return WithChannel(VideoChannel(channel), [&](Channel& c) { c.rtcp_mode = mode; });
}
int QXMedia_sendRaw(int channel, const void* data, int length, int rtcp, uint16_t port,
                    const char* ip) {
  return SendRaw(AudioChannel(channel), data, length, rtcp != 0, port, ip);
}
int QXMedia_sendUDPPacket(int channel, const void* data, int length, int* sent, bool rtcp,
                          uint16_t port, const char* ip) {
  // The lookup names no kind, so unlike QXMedia_sendRaw this serves audio and video channels
  // alike. An unknown number gives a null channel, which SendRaw refuses.
  int r = SendRaw(Engine::Get().FindChannel(channel), data, length, rtcp, port, ip);
  // A datagram goes out whole or not at all, so the count is either the full length or 0.
  if (sent) *sent = r == kEngineOk ? length : 0;
  return r;
}
int QXMedia_video_set_local_ssrc(int channel, unsigned int ssrc) {
  return WithChannel(VideoChannel(channel), [&](Channel& c) {
    // An SSRC of 0 keeps the present one, and the call still succeeds.
    if (ssrc != 0) c.local_ssrc = ssrc;
  });
}

// ---------------------------------------------------------------------------------------------
// Audio streams

int QXMedia_audio_start_receive(int channel) {
  QX_ENGINE_TRACE("audio start receive,channel=%d", channel);
  auto c = AudioChannel(channel);
  return UnderControl(c, [&] { return StartAudioReceive(c); });
}
int QXMedia_audio_stop_receive(int channel) {
  auto c = AudioChannel(channel);
  // Stopping reports no failure of its own, whereas the start functions pass on the result of
  // starting the stream.
  return UnderControl(c, [&] {
    StopAudioReceive(c);
    return kEngineOk;
  });
}
int QXMedia_audio_start_send(int channel) {
  QX_ENGINE_TRACE("audio start send,channel=%d", channel);
  auto c = AudioChannel(channel);
  return UnderControl(c, [&] { return StartAudioSend(c); });
}
int QXMedia_audio_stop_send(int channel) {
  QX_ENGINE_TRACE("audio stop send,channel=%d", channel);
  auto c = AudioChannel(channel);
  return UnderControl(c, [&] {
    StopAudioSend(c);
    return kEngineOk;
  });
}
int QXMedia_audio_start_playout(int channel) {
  return WithChannel(AudioChannel(channel), [](Channel& c) { c.playing = true; });
}
// The flag falls before the flush; in the other order the channel could queue more sound after it.
// The flush takes no channel, so it concerns the speaker as a whole and runs even if the channel
// is unknown.
int QXMedia_audio_stop_playout(int channel) {
  const int status = WithChannel(AudioChannel(channel), [](Channel& c) { c.playing = false; });
  SpeakerFlush();
  return status;
}

namespace {
// The microphone subscription held by QXMedia_audio_start_record, or -1 for none. It is atomic
// because start and stop take no lock.
std::atomic<int> g_record_holder{-1};
}

int QXMedia_audio_start_record(void) {
  if (g_record_holder.load() >= 0) return kEngineOk;
  // The subscriber throws the samples away; it exists only to keep the microphone in use.
  int id = MicSubscribe([](const int16_t*, size_t) {});
  int expected = -1;
  // Two threads can both get past the first test. If one subscribes as 3 and the other as 4, and 3
  // is stored first, the second finds the place taken and drops its own 4, leaving one
  // subscription.
  if (!g_record_holder.compare_exchange_strong(expected, id)) MicUnsubscribe(id);
  return kEngineOk;
}
int QXMedia_audio_stop_record(void) {
  // Exchanging rather than reading makes sure that of two stops at the same time only one gets the
  // id and unsubscribes it.
  int id = g_record_holder.exchange(-1);
  if (id >= 0) MicUnsubscribe(id);
  return kEngineOk;
}
// Asks the microphone itself and not g_record_holder, so the answer can be 1 without a start here,
// as when something else subscribes.
int QXMedia_get_recording_status(void) { return MicRunning() ? 1 : 0; }
int QXMedia_Check_Record_Permission(int) { return kEngineOk; }

// ---------------------------------------------------------------------------------------------
// Codecs and in-band events

int QXMedia_num_of_supported_codecs_audio(void) {
  return static_cast<int>(sizeof kAudioCodecs / sizeof kAudioCodecs[0]);
}
int QXMedia_get_supported_codecs_audio(QXAudioCodec* codecs, int capacity) {
  // The refusal of a negative capacity matters: it would become a huge size in the memcpy below.
  // With room for 4 the first 4 of the 9 entries are copied and 4 is returned; with room for 20,
  // all 9.
  if (!codecs || capacity < 0) return kEngineBadArgument;
  int n = std::min(capacity, QXMedia_num_of_supported_codecs_audio());
  memcpy(codecs, kAudioCodecs, sizeof(QXAudioCodec) * n);
  return n;
}

namespace {
// A codec counts as known if pipeline parts can be found for it and its payload type fits seven
// bits. The strings are only there to be filled and are thrown away. A null codec stops at the
// first test.
bool KnownAudioCodec(const QXAudioCodec* codec) {
  std::string a, b, caps;
  return codec && AudioPipelineParts(*codec, &a, &b, &caps) && codec->pltype >= 0 &&
         codec->pltype < 128;
}
}  // namespace

int QXMedia_set_send_codec_audio(int channel, const QXAudioCodec* codec) {
  if (!KnownAudioCodec(codec)) return kEngineBadArgument;
  // The name is printed with a limit because the caller's array need not end in a zero byte; the
  // stored copy below gets one in its last place.
  QX_ENGINE_TRACE("audio send codec,channel=%d,pt=%d,name=%.*s,pacsize=%d", channel, codec->pltype,
                  static_cast<int>(sizeof codec->plname), codec->plname,
                  codec->pacsize);
  // The first function changes the settings and tells whether a restart is needed, the second
  // starts the stream again. A channel that is not sending just keeps the codec for its next
  // start.
  return ChangeAndRestart(AudioChannel(channel), [&](Channel& ch) {
    ch.send_codec = *codec;
    ch.send_codec.plname[sizeof ch.send_codec.plname - 1] = '\0';
    ch.have_send_codec = true;
    return ch.sending;
  }, [](const std::shared_ptr<Channel>& ch) { return StartAudioSend(ch); });
}
int QXMedia_set_receive_playloadType_audio(int channel, const QXAudioCodec* codec) {
  if (!KnownAudioCodec(codec)) return kEngineBadArgument;
  return ChangeAndRestart(AudioChannel(channel), [&](Channel& ch) {
    ch.recv_codec = *codec;
    ch.recv_codec.plname[sizeof ch.recv_codec.plname - 1] = '\0';
    ch.have_recv_codec = true;
    return ch.receiving;
  }, [](const std::shared_ptr<Channel>& ch) { return StartAudioReceive(ch); });
}
int QXMedia_setAudioRed(int channel, bool enable, int payload_type) {
  if (payload_type < 0 || payload_type > 127) return kEngineBadArgument;
  QX_ENGINE_TRACE("audio red,channel=%d,on=%d,pt=%d", channel, enable ? 1 : 0, payload_type);
  // The payload type is stored even when RED is switched off, and a running send stream is
  // restarted on every call, changed or not.
  return ChangeAndRestart(AudioChannel(channel), [&](Channel& ch) {
    ch.red = enable;
    ch.red_pt = payload_type;
    return ch.sending;
  }, [](const std::shared_ptr<Channel>& ch) { return StartAudioSend(ch); });
}
int QXMedia_set_send_telephone_event_payload_type(int channel, uint8_t payload_type) {
  if (payload_type > 127) return kEngineBadArgument;
  return WithChannel(AudioChannel(channel), [&](Channel& c) { c.te_send_pt = payload_type; });
}
int QXMedia_set_recv_telephone_event_payload_type(int channel, uint8_t payload_type) {
  if (payload_type > 127) return kEngineBadArgument;
  return WithChannel(AudioChannel(channel), [&](Channel& c) { c.te_recv_pt = payload_type; });
}
int QXMedia_send_dtmf(int channel, char digit) {
  int event = DtmfEventOf(digit);
  if (event < 0) return kEngineBadArgument;
  auto c = AudioChannel(channel);
  if (!c) return kEngineBadChannel;
  {
    std::lock_guard<std::mutex> lock(c->mu);
    // Digits are accepted only while the channel sends, so none wait in the queue for a stream
    // that may start much later.
    if (!c->sending) return kEngineNoDestination;
    c->dtmf_queue.push_back(event);
  }
  // The wake-up comes after the lock is released, so the woken thread does not have to wait for
  // this one to let go of mu.
  Engine::Get().Wake();  // the event starts at once
  return kEngineOk;
}

int QXMedia_num_of_supported_codecs_video(void) {
  return static_cast<int>(sizeof kVideoCodecs / sizeof kVideoCodecs[0]);
}
int QXMedia_get_supported_codecs_video(QXVideoCodec* codecs, int capacity) {
  if (!codecs || capacity < 0) return kEngineBadArgument;
  int n = std::min(capacity, QXMedia_num_of_supported_codecs_video());
  memcpy(codecs, kVideoCodecs, sizeof(QXVideoCodec) * n);
  return n;
}

int QXMedia_set_VAD_status(int channel, int mode, bool disable_dtx) {
  if (mode < 0 || mode > 3) return kEngineBadArgument;
  return ChangeAndRestart(AudioChannel(channel), [&](Channel& ch) {
    // The parameter is the reverse of the stored flag, and the comparison must come before the
    // assignment. A stream sending with vad true is left running for disable_dtx false and
    // restarted for true.
    const bool again = ch.sending && ch.vad != !disable_dtx;
    ch.vad = !disable_dtx;
    return again;
  }, [](const std::shared_ptr<Channel>& ch) { return StartAudioSend(ch); });
}

// ---------------------------------------------------------------------------------------------
// SRTP

int QXMedia_init_srtp_audio(int channel) { return AudioChannel(channel) ? kEngineOk : kEngineBadChannel; }
int QXMedia_shutdown_srtp_audio(int channel) { return SrtpShutdown(AudioChannel(channel)); }
int QXMedia_enable_srtp_send_audio(int channel, int suite, const char* key) {
  return Srtp(AudioChannel(channel), true, suite, key);
}
int QXMedia_enable_srtp_recv_audio(int channel, int suite, const char* key) {
  return Srtp(AudioChannel(channel), false, suite, key);
}
// Nothing has to be prepared, since the SRTP contexts are part of the channel: this only tells
// whether the channel exists. The enable functions do the work.
int QXMedia_init_srtp_video(int channel) { return VideoChannel(channel) ? kEngineOk : kEngineBadChannel; }
int QXMedia_shutdown_srtp_video(int channel) { return SrtpShutdown(VideoChannel(channel)); }
int QXMedia_enable_srtp_send_video(int channel, int suite, const char* key) {
  return Srtp(VideoChannel(channel), true, suite, key);
}
int QXMedia_enable_srtp_recv_video(int channel, int suite, const char* key) {
  return Srtp(VideoChannel(channel), false, suite, key);
}

// ---------------------------------------------------------------------------------------------
// Callbacks

int QXMedia_set_dtmf_cb(int channel, QXMediaDtmfCallback cb) {
  return WithChannel(AudioChannel(channel), [&](Channel& c) { c.on_dtmf = cb; });
}
// The channel is looked up without a kind, so one function serves audio and video; the other
// per-channel callbacks here are tied to one kind.
int QXMedia_set_media_packet_timeout_cb(int channel, QXMediaPacketTimeoutCallback cb) {
  return WithChannel(Engine::Get().FindChannel(channel), [&](Channel& c) { c.on_timeout = cb; });
}
int QXMedia_set_stun_cb(int channel, QXMediaStunCallback cb) {
  return WithChannel(AudioChannel(channel), [&](Channel& c) { c.on_stun = cb; });
}
int QXMedia_set_stun_cb_video(int channel, QXMediaStunCallback cb) {
  return WithChannel(VideoChannel(channel), [&](Channel& c) { c.on_stun = cb; });
}
int QXMedia_set_audio_data_cb(int channel, QXMediaAudioDataCallback cb) {
  return WithChannel(AudioChannel(channel), [&](Channel& c) { c.on_audio_data = cb; });
}
int QXMedia_set_pcm_audio_data_cb(int channel, QXMediaPcmDataCallback cb) {
  return WithChannel(AudioChannel(channel), [&](Channel& c) { c.on_pcm = cb; });
}
int QXMedia_set_video_data_cb(int channel, QXMediaVideoDataCallback cb) {
  return WithChannel(VideoChannel(channel), [&](Channel& c) { c.on_video_data = cb; });
}
int QXMedia_set_i420_framecallback(int channel, QXMediaI420FrameCallback cb) {
  return WithChannel(VideoChannel(channel), [&](Channel& c) { c.on_i420 = cb; });
}
int QXMedia_set_key_frame_request_cb(int channel, bool, QXMediaKeyFrameRequestCallback cb) {
  return WithChannel(VideoChannel(channel), [&](Channel& c) { c.on_key_frame = cb; });
}
int QXMedia_set_voe_cb(int channel, QXMediaVoeCallback cb) {
  return WithChannel(AudioChannel(channel), [&](Channel& c) { c.on_voe = cb; });
}
int QXMedia_set_video_conf_cb(int channel, QXMediaVideoConferenceCallback cb) {
  return WithChannel(VideoChannel(channel), [&](Channel& c) { c.on_conf = cb; });
}
// The sound card belongs to no channel, so this callback is held once in the engine, under the
// engine's own mutex.
int QXMedia_set_soundcard_on_cb(QXMediaSoundCardCallback cb) {
  std::lock_guard<std::mutex> lock(Engine::Get().mu);
  Engine::Get().on_sound_card = cb;
  return kEngineOk;
}

// ---------------------------------------------------------------------------------------------
// Statistics

int QXMedia_get_network_statistic(int audio_channel, int video_channel, long long* duration_ms,
                                  long long* send_sim, long long* recv_sim, long long* send_wifi,
                                  long long* recv_wifi) {
  auto a = AudioChannel(audio_channel);
  auto v = VideoChannel(video_channel);
  if (!a && !v) return kEngineBadChannel;
  // The figures are kept as SIM sent, SIM received, wifi sent and wifi received, so that a base of
  // 0 or 2 picks the network.
  long long duration = 0, figures[4] = {0, 0, 0, 0};
  for (auto& c : {a, v}) {
    if (!c) continue;
    std::lock_guard<std::mutex> lock(c->mu);
    // A channel's whole traffic goes to the network it is set to now. If audio is on "wifi" with
    // 1000 bytes sent and video on another type with 500, figures[2] is 1000 and figures[0] is
    // 500.
    int base = c->network_type == "wifi" ? 2 : 0;
    figures[base] += static_cast<long long>(c->wire_sent);
    figures[base + 1] += static_cast<long long>(c->wire_received);
    // The duration is the age of the older channel in milliseconds, not the sum of both.
    duration = std::max(duration, static_cast<long long>((NowUs() - c->created_us) / 1000));
  }
  // Null pointers are skipped, so a caller can ask for just the figures it wants.
  if (duration_ms) *duration_ms = duration;
  if (send_sim) *send_sim = figures[0];
  if (recv_sim) *recv_sim = figures[1];
  if (send_wifi) *send_wifi = figures[2];
  if (recv_wifi) *recv_wifi = figures[3];
  return kEngineOk;
}

int QXMedia_get_media_statistics(int channel, bool video, QXMediaStatistics* out) {
  if (!out) return kEngineBadArgument;
  return WithChannel(Engine::Get().FindChannel(channel, video), [&](Channel& c) {
    // Filled in a zeroed local structure and copied out in one go, so fields not set here read as
    // 0 and the caller's structure stays untouched if the channel is unknown.
    QXMediaStatistics s = {};
    s.fractionLost = c.rx.fraction_lost;
    s.cumulativeLost = c.rx.Lost();
    // Before the first packet there is no highest sequence number yet, so 0 is reported.
    s.extendedMax = c.rx.started ? c.rx.ExtendedMax() : 0;
    s.jitterSamples = static_cast<uint32_t>(c.rx.jitter);
    s.rttMs = c.rtt_ms;
    s.bytesSent = c.bytes_sent;
    s.packetsSent = c.packets_sent;
    s.bytesReceived = c.rx.bytes;
    s.packetsReceived = c.rx.received;
    memcpy(out, &s, sizeof s);
  });
}

}  // extern "C"
