/*
 * Carries the call machine's media requests down to the engine's media layer and the engine's
 * callbacks back up to the machine. Most requests are thin: they pick the audio or video entry
 * point by kind, convert codecs and strings, and return the engine's code. The callbacks are plain
 * functions with no context argument, so they find their receiver through a process-wide pointer
 * read under a shared lock. The working order is SetEvents, then AudioCodecs, which starts the
 * engine, then VideoCodecs and the channel calls. SetEvents with null waits out callbacks in
 * flight, and Stop uninitialises an engine that was started.
 */
#include "call/call_media_layer.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "call/call_proxy.h"
#include "media/media_layer.h"
#include "platform/thread.h"

namespace qx::call {

namespace {

// Atomic because SetEvents stores it while engine threads load it. The pointer is borrowed:
// nothing here deletes it, and null means that callbacks are dropped.
std::atomic<CallMediaEvents*> g_events{nullptr};
// Each engine callback in flight holds the shared side, so clearing the events waits for those
// that already read the pointer: a machine going away is never called after its destructor
// returned. A callback whose own thread clears them (a host uninitialising from inside one)
// cannot wait for itself, and does not.
std::shared_mutex g_in_flight;
// Handlers now running on this thread. It is thread-local so that a callback on another thread
// does not excuse SetEvents from waiting; the exemption is for a thread that would otherwise wait
// on its own shared lock.
thread_local int t_in_callback = 0;

// Runs f on the calling thread with the current events, or does nothing when none are set. The
// shared lock is held while f runs, so a slow handler delays a SetEvents(nullptr) made on another
// thread.
template <typename F>
void WithEvents(F&& f) {
  // The engine's threads run the host's media callbacks through here: a stop asked from one
  // of them must not wait for it.
  SdkThreadScope sdk;
  std::shared_lock<std::shared_mutex> g(g_in_flight);
  // The load has to come after the lock. A callback that locked before the drain in SetEvents is
  // waited for, and one that locks after it sees the null stored ahead of the drain. Loading first
  // would leave a gap in which the pointer is read and then goes stale.
  if (CallMediaEvents* e = g_events.load()) {
    ++t_in_callback;
    f(e);
    --t_in_callback;
  }
}

// Capturing by reference works here and in the callbacks below because WithEvents runs the lambda
// before it returns. The engine gets 0 whether or not a handler was set, so it cannot tell that an
// event was dropped.
int OnDtmf(int channel, char digit) {
  WithEvents([&](CallMediaEvents* e) { e->OnDtmf(channel, digit); });
  return 0;
}

int OnPacketTimeout(int channel) {
  WithEvents([&](CallMediaEvents* e) { e->OnPacketTimeout(channel); });
  return 0;
}

int OnKeyFrameRequest(int channel) {
  WithEvents([&](CallMediaEvents* e) { e->OnKeyFrameRequest(channel); });
  return 0;
}

// CreateChannel does not register this one; a channel reports voice engine errors after
// WatchVoiceEngine was called for it.
int OnVoiceEngineError(int channel, int error) {
  WithEvents([&](CallMediaEvents* e) { e->OnVoiceEngineError(channel, error); });
  return 0;
}

int OnSoundCardOn(int deviceType) {
  WithEvents([&](CallMediaEvents* e) { e->OnSoundCardOn(deviceType); });
  return 0;
}

// The samples and their length go through as writable pointers, so a handler can change the block
// in place and the engine sees the result on return. That works only while the call stays
// synchronous: a handler that posted the pointers to another thread would be too late. The video
// and PCM callbacks below pass const data.
int OnAudioData(int channel, void* samples, int* length, int rate, int channels, bool send) {
  WithEvents([&](CallMediaEvents* e) { e->OnAudioData(channel, samples, length, rate, channels, send); });
  return 0;
}

int OnVideoData(int channel, const uint8_t* data, int length, int width, int height, bool send) {
  WithEvents([&](CallMediaEvents* e) { e->OnVideoData(channel, data, length, width, height, send); });
  return 0;
}

int OnPcmAudioData(int channel, const void* samples, int length, int rate, int channels, bool send) {
  WithEvents([&](CallMediaEvents* e) { e->OnPcmAudioData(channel, samples, length, rate, channels, send); });
  return 0;
}

int OnI420Frame(int channel, const uint8_t* data, int length, int width, int height, int yStride, int uvStride) {
  WithEvents([&](CallMediaEvents* e) { e->OnI420Frame(channel, data, length, width, height, yStride, uvStride); });
  return 0;
}

}  // namespace

// This and the next two callbacks sit outside the unnamed namespace because the header declares
// them for other files, which could not name them if they had internal linkage.
int OnMediaRenderSize(int channel, int width, int height) {
  WithEvents([&](CallMediaEvents* e) { e->OnRenderSize(channel, width, height); });
  return 0;
}

int OnMediaCameraState(int captureId, int state) {
  WithEvents([&](CallMediaEvents* e) { e->OnCameraState(captureId, state); });
  return 0;
}

int OnMediaVideoConference(int channel, int status, int payloadType) {
  WithEvents([&](CallMediaEvents* e) { e->OnVideoConference(channel, status, payloadType); });
  return 0;
}

namespace {

// The zeroed struct and the copy limit work together: strncpy writes at most size - 1 bytes, so
// the last byte of plname stays 0 and the name is terminated. A longer name is cut: were the field
// 8 bytes, a 10-character name would keep its first 7.
QXAudioCodec ToEngine(const AudioCodec& c) {
  QXAudioCodec out{};
  out.pltype = c.pltype;
  std::strncpy(out.plname, c.name.c_str(), sizeof out.plname - 1);
  out.plfreq = c.plfreq;
  out.pacsize = c.pacsize;
  out.channels = c.channels;
  out.rate = c.rate;
  return out;
}

QXVideoCodec ToEngine(const VideoCodec& c) {
  QXVideoCodec out{};
  out.pltype = c.plType;
  std::strncpy(out.plname, c.name.c_str(), sizeof out.plname - 1);
  out.codecType = c.codecType;
  out.width = c.width;
  out.height = c.height;
  out.maxFramerate = c.maxFramerate;
  out.startBitrate = static_cast<int>(c.startBitrate);
  out.minBitrate = static_cast<int>(c.minBitrate);
  out.maxBitrate = static_cast<int>(c.maxBitrate);
  return out;
}

// Narrows the engine's numbers to the machine's smaller fields without a range check. Payload type
// 120 and 30 frames a second fit in 8 bits, while a rate of 300 would come out as 300 - 256 = 44.
// Width and height keep 16 bits, so they hold up to 65535.
VideoCodec FromEngine(const QXVideoCodec& c) {
  VideoCodec v;
  v.codecType = c.codecType;
  // strnlen stops at the end of the array, so a name that fills plname with no terminating zero is
  // still read within bounds.
  v.name.assign(c.plname, strnlen(c.plname, sizeof c.plname));
  v.plType = static_cast<uint8_t>(c.pltype);
  v.width = static_cast<uint16_t>(c.width);
  v.height = static_cast<uint16_t>(c.height);
  v.maxFramerate = static_cast<uint8_t>(c.maxFramerate);
  v.startBitrate = static_cast<uint32_t>(c.startBitrate);
  v.minBitrate = static_cast<uint32_t>(c.minBitrate);
  v.maxBitrate = static_cast<uint32_t>(c.maxBitrate);
  return v;
}

// Where a method branches on this, a kind other than kMediaVideo takes the audio path.
bool Video(MediaKind kind) { return kind == kMediaVideo; }

// Registered by WatchShareWindow. The machine's handler posts the resize to its call-event thread
// when that is running, so this can return before the share has been resized.
int OnShareWindowSize(int channel, int width, int height) {
  WithEvents([&](CallMediaEvents* e) { e->OnShareWindowSize(channel, width, height); });
  return 0;
}

}  // namespace

// Makes the layer object but leaves the engine alone; its start waits for AudioCodecs.
LayerCallMedia::LayerCallMedia() : layer_(std::make_unique<QXMediaLayer>()) {}

// Members are destroyed after this body, so layer_ still exists while Stop uses it.
LayerCallMedia::~LayerCallMedia() { Stop(); }

void LayerCallMedia::Stop() {
  // A second Stop, or one made before AudioCodecs, does nothing. Clearing the flag also lets a
  // later AudioCodecs start the engine again.
  if (!initialised_) return;
  initialised_ = false;
  // Video goes down before audio, the reverse of the order in which AudioCodecs brings them up.
  layer_->QXML_uninit_video();
  layer_->QXML_uninit_audio();
}

// Swapping one receiver for another does not wait: a callback that already loaded the old pointer
// may still be running in it. An old receiver about to be destroyed therefore needs a call with
// null first.
void LayerCallMedia::SetEvents(CallMediaEvents* events) {
  g_events = events;
  // Getting the exclusive side is the whole purpose, since that succeeds once the shared holders
  // have left. The lock is released at the end of this statement, so it is not held across the
  // engine call below.
  if (!events && t_in_callback == 0) std::unique_lock<std::shared_mutex> drained(g_in_flight);
  // The sound card belongs to no channel, so its callback is set here and not in CreateChannel.
  // InitMedia calls SetEvents first, which puts it in place before the engine starts.
  layer_->QXML_set_soundcard_on_cb(events ? &OnSoundCardOn : nullptr);
}

std::vector<AudioCodec> LayerCallMedia::AudioCodecs() {
  // Asking for the audio codecs doubles as the engine's start, audio before video. VideoCodecs has
  // no such step and relies on this one having run.
  if (!initialised_) {
    layer_->QXML_init_audio();
    layer_->QXML_init_video();
    initialised_ = true;
  }
  const int n = layer_->QXML_num_of_supported_codecs_audio();
  // The first count sizes the buffer. Zero or a negative count gives an empty buffer, and the
  // engine is then not asked to fill it.
  std::vector<QXAudioCodec> raw(n > 0 ? static_cast<size_t>(n) : 0);
  const int got = n > 0 ? layer_->QXML_get_supported_codecs_audio(raw.data(), n) : 0;
  std::vector<AudioCodec> out;
  // Bounded by both counts. With n = 10, a got of 8 copies 8, a got of 12 stops at 10, the size of
  // raw, and a negative got copies none.
  for (int i = 0; i < got && i < n; ++i) {
    const QXAudioCodec& c = raw[static_cast<size_t>(i)];
    out.push_back({c.pltype, std::string(c.plname, strnlen(c.plname, sizeof c.plname)), c.plfreq, c.pacsize,
                   c.channels, c.rate});
  }
  return out;
}

std::vector<VideoCodec> LayerCallMedia::VideoCodecs() {
  const int n = layer_->QXML_num_of_supported_codecs_video();
  std::vector<QXVideoCodec> raw(n > 0 ? static_cast<size_t>(n) : 0);
  const int got = n > 0 ? layer_->QXML_get_supported_codecs_video(raw.data(), n) : 0;
  std::vector<VideoCodec> out;
  for (int i = 0; i < got && i < n; ++i) {
    out.push_back(FromEngine(raw[static_cast<size_t>(i)]));
  }
  return out;
}

// One engine call creates both kinds, told apart by the flag. Callbacks are registered after it
// succeeds because they need the new id: DTMF and packet timeout for audio, key frame requests for
// video. The result is that of the creation, not of the registrations.
int LayerCallMedia::CreateChannel(MediaKind kind, int* channel) {
  const int ret = layer_->QXML_audio_create_channel(channel, Video(kind));
  if (ret >= 0 && kind == kMediaAudio) {
    layer_->QXML_set_dtmf_cb(*channel, &OnDtmf);
    layer_->QXML_set_media_packet_timeout_cb(*channel, &OnPacketTimeout);
  }
  if (ret >= 0 && kind == kMediaVideo) layer_->QXML_set_key_frame_request_cb(*channel, &OnKeyFrameRequest, 0);
  return ret;
}

int LayerCallMedia::DeleteChannel(int channel, MediaKind kind) {
  // The engine takes a pointer and is given this method's own copy, so whatever it writes there
  // does not reach the caller's id.
  return layer_->QXML_delete_channel(&channel, Video(kind));
}

int LayerCallMedia::SetLocalReceiver(int channel, MediaKind kind, int rtpPort, int rtcpPort) {
  return Video(kind) ? layer_->QXML_video_set_local_receiver(channel, rtpPort, rtcpPort)
                     : layer_->QXML_set_local_receiver(channel, rtpPort, rtcpPort);
}

int LayerCallMedia::SetSendDestination(int channel, MediaKind kind, const std::string& ip, int rtpPort,
                                       int rtcpPort) {
  // The two entry points order their arguments differently: video takes the address before the RTP
  // port, audio the port before the address. The closing null stands where SetSendDestinations
  // passes a separate RTCP address.
  return Video(kind) ? layer_->QXML_video_set_send_destination(channel, ip.c_str(), rtpPort, rtcpPort, nullptr)
                     : layer_->QXML_audio_set_send_destination(channel, rtpPort, ip.c_str(), -1, rtcpPort, nullptr);
}

int LayerCallMedia::SetSendCodecAudio(int channel, const AudioCodec& codec) {
  const QXAudioCodec c = ToEngine(codec);
  return layer_->QXML_set_send_codec_audio(channel, &c);
}

int LayerCallMedia::SetReceiveCodecAudio(int channel, const AudioCodec& codec) {
  const QXAudioCodec c = ToEngine(codec);
  return layer_->QXML_set_receive_playloadType_audio(channel, &c);
}

int LayerCallMedia::SetTelephoneEventPayloadTypes(int channel, int send, int receive) {
  // Both numbers are cut to 8 bits: 106, which InitMedia gives telephone-event, passes unchanged,
  // while 256 would become 0. The code returned is the receive side's.
  layer_->QXML_set_send_telephone_event_payload_type(channel, static_cast<uint8_t>(send));
  return layer_->QXML_set_recv_telephone_event_payload_type(channel, static_cast<uint8_t>(receive));
}

int LayerCallMedia::SetSendCodecVideo(int channel, const VideoCodec& codec) {
  const QXVideoCodec c = ToEngine(codec);
  return layer_->QXML_set_send_codec_video(channel, &c);
}

int LayerCallMedia::SetReceiveCodecVideo(int channel, const VideoCodec& codec) {
  const QXVideoCodec c = ToEngine(codec);
  return layer_->QXML_set_receive_codec_video(channel, &c);
}

int LayerCallMedia::SetPacketTimeout(int channel, int seconds) {
  return layer_->QXML_set_packet_timeout_noti(channel, seconds);
}

int LayerCallMedia::EnableSrtp(int channel, MediaKind kind, bool send, int suite, const std::string& key) {
  // Initialisation is tied to the send side, so enabling both directions of a channel does it
  // once. The code returned is that of setting the key.
  if (send) InitSrtp(channel, kind);
  return SetSrtpKey(channel, kind, send, suite, key);
}

int LayerCallMedia::ShutdownSrtp(int channel, MediaKind kind) {
  return Video(kind) ? layer_->QXML_shutdown_srtp_video(channel) : layer_->QXML_shutdown_srtp_audio(channel);
}

int LayerCallMedia::StartSend(int channel, MediaKind kind) {
  return Video(kind) ? layer_->QXML_video_start_send(channel) : layer_->QXML_audio_start_send(channel);
}
int LayerCallMedia::StopSend(int channel, MediaKind kind) {
  return Video(kind) ? layer_->QXML_video_stop_send(channel) : layer_->QXML_audio_stop_send(channel);
}
int LayerCallMedia::StartReceive(int channel, MediaKind kind) {
  return Video(kind) ? layer_->QXML_video_start_receive(channel) : layer_->QXML_audio_start_receive(channel);
}
int LayerCallMedia::StopReceive(int channel, MediaKind kind) {
  return Video(kind) ? layer_->QXML_video_stop_receive(channel) : layer_->QXML_audio_stop_receive(channel);
}
int LayerCallMedia::StartPlayout(int channel) { return layer_->QXML_audio_start_playout(channel); }
int LayerCallMedia::StopPlayout(int channel) { return layer_->QXML_audio_stop_playout(channel); }
int LayerCallMedia::StartRecord() { return layer_->QXML_audio_start_record(); }
int LayerCallMedia::StopRecord() { return layer_->QXML_audio_stop_record(); }
int LayerCallMedia::SendDtmf(int channel, int digit) {
  // The number becomes the char of the same value, with no '0' added: 5 goes down as the value 5,
  // not as the character '5'.
  return layer_->QXML_send_dtmf(channel, static_cast<char>(digit));
}
int LayerCallMedia::SendKeyFrame(int channel) { return layer_->QXML_send_key_frame(channel); }
int LayerCallMedia::SetVideoNack(int channel, bool on) {
  const int ret = layer_->QXML_set_NACK_status_video(channel, on);
  // Switching NACK off leaves the RTCP status as it was, while mosaic shielding is set both ways
  // to the opposite of NACK. The result is the NACK call's.
  if (on) layer_->QXML_set_RTCP_status_video(channel, 2);
  layer_->QXML_set_shield_mosaic(channel, !on);
  return ret;
}
int LayerCallMedia::SetNetworkType(int audioChannel, int videoChannel, bool wifi) {
  return layer_->QXML_set_network_type(audioChannel, videoChannel, wifi ? 1 : 0);
}
int LayerCallMedia::StartRelays(QXcallProxy& proxy, const RelayCall& call, RelayObserver& observer) {
  return StartCallRelays(proxy, *this, call, observer);
}
int LayerCallMedia::SendUdpPacket(int channel, const std::string& data, int port, const std::string& ip) {
  int sent = 0;
  // The length comes from size(), so binary data with zero bytes in it goes out whole. The 1 is
  // the value SendDatagram passes for RTCP; SendRtpPacket is the same call with 0. The count in
  // sent is dropped, and the caller gets the engine's code.
  return layer_->QXML_sendUDPPacket(channel, data.data(), static_cast<int>(data.size()), &sent, 1,
                                    static_cast<uint16_t>(port), ip.c_str());
}

int LayerCallMedia::SendRtpPacket(int channel, const std::string& data, int port, const std::string& ip) {
  int sent = 0;
  return layer_->QXML_sendUDPPacket(channel, data.data(), static_cast<int>(data.size()), &sent, 0,
                                    static_cast<uint16_t>(port), ip.c_str());
}

int LayerCallMedia::WatchStun(int channel, MediaKind kind, QXMediaStunCallback callback) {
  return Video(kind) ? layer_->QXML_set_stun_cb_video(channel, callback) : layer_->QXML_set_stun_cb(channel, callback);
}

// Audio channels send raw through the voice engine's sockets, video channels by datagram.
int LayerCallMedia::SendDatagram(int channel, MediaKind kind, bool rtcp, const uint8_t* data, int length, int port,
                                 const std::string& ip) {
  if (!Video(kind)) return layer_->QXML_sendRaw(channel, data, length, rtcp ? 1 : 0, port, ip.c_str());
  int sent = 0;
  return layer_->QXML_sendUDPPacket(channel, data, length, &sent, rtcp ? 1 : 0, static_cast<uint16_t>(port),
                                    ip.c_str());
}

int LayerCallMedia::SetSendDestinations(int channel, MediaKind kind, const std::string& rtpIp, int rtpPort,
                                        const std::string& rtcpIp, int rtcpPort) {
  return Video(kind)
             ? layer_->QXML_video_set_send_destination(channel, rtpIp.c_str(), rtpPort, rtcpPort, rtcpIp.c_str())
             : layer_->QXML_audio_set_send_destination(channel, rtpPort, rtpIp.c_str(), -1, rtcpPort, rtcpIp.c_str());
}

int LayerCallMedia::SetRelayHeader(int channel, MediaKind kind, const uint8_t* header, int length, bool rtcp) {
  return Video(kind) ? layer_->QXML_video_set_socks5_send_data(channel, header, length, rtcp)
                     : layer_->QXML_audio_set_socks5_send_data(channel, header, length, rtcp);
}

int LayerCallMedia::SetDtx(int channel, bool on) { return layer_->QXML_set_VAD_status(channel, on ? 1 : 0); }

int LayerCallMedia::SetAudioRed(int channel, bool on, int payloadType) {
  return layer_->QXML_setAudioRed(channel, on, payloadType);
}

int LayerCallMedia::SetRtpKeepalive(int channel, MediaKind kind, int payloadType, int seconds) {
  // The audio call has one more argument, fixed at 1, between the payload type and the seconds, so
  // the two lists cannot be interchanged.
  return Video(kind) ? layer_->QXML_set_video_rtp_keepalive(channel, payloadType, seconds)
                     : layer_->QXML_set_audio_rtp_keepalive(channel, payloadType, 1, seconds);
}

int LayerCallMedia::CancelRemoteSsrc(int channel) { return layer_->QXML_video_cancel_remote_ssrc(channel); }

int LayerCallMedia::SetFrameScaleType(int channel, int type) { return layer_->QXML_set_frame_scale_type(channel, type); }

int LayerCallMedia::SetPlatformObjects(void* vm, void* env, void* context) {
  return layer_->QXML_set_android_objects(vm, env, context);
}

int LayerCallMedia::WatchVoiceEngine(int channel) { return layer_->QXML_set_voe_cb(channel, &OnVoiceEngineError); }

int LayerCallMedia::SetTrace(bool on, const std::string& path, void (*sink)(int, const char*), int level,
                             long long maxBytes) {
  // The running trace is closed first in both cases, so switching on again takes up the new path
  // and level, and switching off needs nothing further.
  layer_->QXML_un_trace();
  if (!on) return 0;
  // The sink goes in before the trace starts, so it is in place for the first lines.
  layer_->QXML_set_trace_sink(sink, maxBytes);
  return layer_->QXML_set_trace(path.c_str(), level);
}

int LayerCallMedia::SetAudioProcessing(int type, bool on, int mode) {
  // 0 is gain control, 1 is echo cancellation, and every other value, not just 2, falls to noise
  // suppression.
  switch (type) {
    case 0: return layer_->QXML_set_AgcStatus(on, mode);
    case 1: return layer_->QXML_set_EcStatus(on, mode);
    default: return layer_->QXML_set_NsStatus(on, mode);
  }
}

int LayerCallMedia::SetBeautyFilter(int captureId, bool on) {
  return layer_->QXML_enable_EnableBeautyFilter(captureId, on);
}

int LayerCallMedia::SetMagicSound(int channel, bool on, int pitch, int tempo, int rate) {
  return layer_->QXML_audio_set_magic_sound(channel, on ? 1 : 0, pitch, tempo, rate);
}

// Only the switches that are on register: a channel starts with no data callbacks.
int LayerCallMedia::SetMediaDataCallbacks(int channel, MediaKind kind, bool process, bool capture) {
  // Stays 0 when neither switch is on, and the engine is not called. With both on, the second
  // assignment replaces the first, so the code returned is the capture registration's.
  int ret = 0;
  if (Video(kind)) {
    if (process) ret = layer_->QXML_set_video_data_cb(channel, &OnVideoData);
    if (capture) ret = layer_->QXML_set_i420_framecallback(channel, &OnI420Frame);
  } else {
    if (process) ret = layer_->QXML_set_audio_data_cb(channel, &OnAudioData);
    if (capture) ret = layer_->QXML_set_pcm_audio_data_cb(channel, &OnPcmAudioData);
  }
  return ret;
}

// ---- statistics ----

int LayerCallMedia::GetMediaStatistics(int channel, bool video, QXMediaStatistics* out) {
  return layer_->QXML_get_media_statistics(channel, video, out);
}

int LayerCallMedia::GetNetworkStatistic(int audioChannel, int videoChannel, NetworkFigures* out) {
  // The engine writes straight into the caller's struct through the addresses of its fields, so
  // out must point to a real object.
  return layer_->QXML_get_network_statistic(audioChannel, videoChannel, &out->durationMs, &out->sendSim,
                                            &out->recvSim, &out->sendWifi, &out->recvWifi);
}

int LayerCallMedia::GetStatsReport(int type, const std::string& callId, char** data, int* length) {
  return layer_->QXML_getStatsReports(type, data, length, callId.c_str());
}

int LayerCallMedia::DeleteReport(void* data) { return layer_->QXML_deletePbData(data); }

// ---- desktop sharing ----
int LayerCallMedia::AllocateDesktopCapture(int* deviceId) {
  return layer_->QXML_allocate_desktopShare_capture(deviceId);
}
int LayerCallMedia::ReleaseDesktopCapture(int deviceId) { return layer_->QXML_release_desktop_capture(deviceId); }
int LayerCallMedia::ConnectDesktopCapture(int deviceId, int channel) {
  return layer_->QXML_connect_desktop_captureDevice(deviceId, channel);
}
int LayerCallMedia::DisconnectDesktopCapture(int channel) {
  return layer_->QXML_disconnect_desktop_captureDevice(channel);
}
int LayerCallMedia::ScreenList(int deviceId, std::vector<int64_t>* ids) {
  const int64_t* raw = nullptr;
  const int n = layer_->QXML_get_screen_list(deviceId, &raw);
  // A null list or a count of zero or less makes the range empty, and assign then clears what ids
  // held: n = -1 becomes assign(raw, raw).
  ids->assign(raw, raw && n > 0 ? raw + n : raw);
  return n;
}
int LayerCallMedia::WindowList(int deviceId, std::vector<ShareWindow>* windows) {
  const QXShareWindow* raw = nullptr;
  const int n = layer_->QXML_get_window_list(deviceId, &raw);
  windows->clear();
  // Testing raw in the condition leaves the list empty when the engine reports a count but no
  // array. The titles are copied into strings, so the result does not depend on the engine's array
  // afterwards.
  for (int i = 0; raw && i < n; ++i)
    windows->push_back({raw[i].id, std::string(raw[i].title, strnlen(raw[i].title, sizeof raw[i].title))});
  return n;
}
int LayerCallMedia::SelectScreen(int deviceId, int64_t screenId) {
  return layer_->QXML_select_screen(deviceId, screenId, 0);
}
int LayerCallMedia::SelectWindow(int deviceId, int windowId) {
  return layer_->QXML_select_window(deviceId, windowId, 0);
}
int LayerCallMedia::DesktopCaptureSize(int deviceId, int* width, int* height) {
  return layer_->QXML_get_desktop_capture_size(deviceId, width, height);
}
int LayerCallMedia::StartDesktopCapture(int deviceId, int fps) {
  return layer_->QXML_start_desktop_capture(deviceId, fps);
}
int LayerCallMedia::StopDesktopCapture(int deviceId) { return layer_->QXML_stop_desktop_capture(deviceId); }
int LayerCallMedia::SetScreenShareActivity(int deviceId, void* activity) {
  return layer_->QXML_set_screen_share_activity(deviceId, activity);
}
int LayerCallMedia::WatchShareWindow(int deviceId, int channel) {
  return layer_->QXML_set_desktop_share_window_change_cb(deviceId, channel, &OnShareWindowSize);
}
int LayerCallMedia::GetSendCodecVideo(int channel, VideoCodec* codec) {
  QXVideoCodec raw{};
  // Only a result of exactly 0 counts as a codec read. Any other code, positive ones included,
  // stores a default VideoCodec, so the caller's old value does not survive a failure.
  const int ret = layer_->QXML_get_send_codec_video(channel, &raw);
  *codec = ret == 0 ? FromEngine(raw) : VideoCodec();
  return ret;
}
int LayerCallMedia::SetLocalVideoSsrc(int channel, uint32_t ssrc) {
  return layer_->QXML_video_set_local_ssrc(channel, ssrc);
}

}  // namespace qx::call
