/*
 * Passes the media calls of a QXMediaLayer object on to the engine's QXMedia_ functions, adapting
 * them where the two sides disagree. The first group of methods reorders arguments, turns byte
 * flags into bool, packs sizes into a struct or switches on IPv6 before the engine call; the
 * second group hands its arguments over unchanged. Results go back directly to the caller, apart
 * from a few methods that convert the result or answer without asking the engine. The member state
 * used here is one flag, desktopCapture_, which the desktop capture methods share: a start sets
 * it, and an allocate, a stop or a release clears it.
 */
#include "media/media_layer.h"

#include <cstring>

#include "engine/engine_codes.h"
#include "foundation/error_codes.h"

namespace qx {

namespace {

bool IsIpv6Text(const char* ip) { return ip != nullptr && std::strchr(ip, ':') != nullptr; }

}  // namespace

// The methods with a rule of their own.

int QXMediaLayer::QXML_audio_set_send_destination(int channel, int rtpPort, const char* ip, int sourcePort,
                                                  int rtcpPort, const char* rtcpIp) {
  // IPv6 is switched on before the destination is set, so the channel is in the right mode when
  // the address reaches the engine. Only ip is tested, not rtcpIp. An address without a colon
  // leaves the mode as it was; QXML_EnableIPV6 with false switches it off.
  if (IsIpv6Text(ip)) QXMedia_EnableIPV6(channel, true);
  // A null rtcpIp means RTCP goes to the RTP host. With ip "::1", ports 5000 and 5001 and no
  // rtcpIp, the engine gets "::1" for both, each with its own port. An empty rtcpIp is not null
  // and is passed on as it is.
  return QXMedia_audio_set_send_destination(channel, rtpPort, ip, sourcePort, rtcpPort, rtcpIp ? rtcpIp : ip);
}

// The parameters are not in the audio method's order: ip comes before the ports here, and there is
// no source port.
int QXMediaLayer::QXML_video_set_send_destination(int channel, const char* ip, int rtpPort, int rtcpPort,
                                                  const char* rtcpIp) {
  // Video channels have an IPv6 switch of their own, so the audio call would not do here. As with
  // audio, this only ever turns the mode on.
  if (IsIpv6Text(ip)) QXMedia_video_EnableIPV6(channel, true);
  // The engine's video call wants the RTCP address before the RTCP port, the reverse of its audio
  // call. The fallback to ip for a null rtcpIp is the same.
  return QXMedia_video_set_send_destination(channel, ip, rtpPort, rtcpIp ? rtcpIp : ip, rtcpPort);
}

// The payload type is second here but last in the engine call, with the interval before it. Both
// are int, so the compiler would not notice a swap. Arguments (1, 126, 1, 15) reach the engine as
// (1, true, 15, 126).
int QXMediaLayer::QXML_set_audio_rtp_keepalive(int channel, int payloadType, uint8_t enable,
                                               int intervalSeconds) {
  return QXMedia_set_audio_rtp_keepalive(channel, enable != 0, intervalSeconds, payloadType);
}

// There is no enable parameter as in the audio method: the engine gets a fixed true, so this call
// can start or change the keepalive but not turn it off. Arguments (2, 126, 10) become (2, true,
// 10, 126).
int QXMediaLayer::QXML_set_video_rtp_keepalive(int channel, int payloadType, int intervalSeconds) {
  return QXMedia_set_video_rtp_keepalive(channel, true, intervalSeconds, payloadType);
}

// The engine's last argument is the inverse of dtx: dtx 0 passes true, and 1 or another nonzero
// value passes false. The 3 is fixed, so callers have no say in it.
int QXMediaLayer::QXML_set_VAD_status(int channel, uint8_t dtx) {
  return QXMedia_set_VAD_status(channel, 3, dtx == 0);
}

// The engine takes the network type as text. Every nonzero wifi value gives "wifi"; both texts are
// literals, so the pointer stays valid after the call.
int QXMediaLayer::QXML_set_network_type(int audioChannel, int videoChannel, uint8_t wifi) {
  return QXMedia_set_network_type(audioChannel, videoChannel, wifi != 0 ? "wifi" : "");
}

// The flag and the callback change places on the way to the engine. The callback is handed over
// even when flag is 0, so the engine sees both in either case.
int QXMediaLayer::QXML_set_key_frame_request_cb(int channel, QXMediaKeyFrameRequestCallback callback,
                                                uint8_t flag) {
  return QXMedia_set_key_frame_request_cb(channel, flag != 0, callback);
}

// callId comes last here but second in the engine call. The engine fills data and length through
// the caller's pointers; nothing is copied or freed on the way.
int QXMediaLayer::QXML_getStatsReports(int type, char** data, int* length, const char* callId) {
  return QXMedia_getStatsReports(type, callId, data, length);
}

// The effect's values go in before the switch, so that enabling does not begin with the values of
// an earlier call. They are also sent when enable is 0.
int QXMediaLayer::QXML_audio_set_magic_sound(int channel, uint8_t enable, int pitch, int tempo, int rate) {
  QXMedia_audio_set_magic_sound(channel, pitch, tempo, rate);
  // The caller gets the result of the switch. QXML_audio_enable_magic_sound makes the same engine
  // call without touching pitch, tempo or rate.
  return QXMedia_audio_enable_magic_sound(channel, enable != 0);
}

// The struct is filled by position, so its members must stay in the order width, height, maxfps.
// For example, 1280, 720, 30 asks for 1280 by 720 at up to 30 frames.
int QXMediaLayer::QXML_start_capture(int captureId, int width, int height, int maxfps) {
  return QXMedia_start_capture(captureId, QXCaptureCapability{width, height, maxfps});
}

// The size and frame rate travel in the same positional struct as in QXML_start_capture, while the
// bitrate stays a separate argument.
int QXMediaLayer::QXML_setVideoProfileLiveStream(void* handle, int cameraIndex, int width, int height, int maxfps,
                                                 int bitrate) {
  return QXMedia_setVideoProfileLiveStream(handle, cameraIndex, QXCaptureCapability{width, height, maxfps}, bitrate);
}

// The engine's answer becomes 1 for success and 0 for failure, so a caller must not read 0 as "no
// error" here. The unnamed last parameter is ignored.
int QXMediaLayer::QXML_select_screen(int deviceId, int64_t screenId, int) {
  return QXMedia_select_screen(deviceId, screenId) ? 1 : 0;
}

// Returns 1 or 0 like QXML_select_screen and ignores its last parameter too. The window id is an
// int, whereas a screen id is 64 bits wide.
int QXMediaLayer::QXML_select_window(int deviceId, int windowId, int) {
  return QXMedia_select_window(deviceId, windowId) ? 1 : 0;
}

// Any nonzero rtcp is reduced to exactly 1. The port is cut to 16 bits, so it has to be from 0 to
// 65535: 70000 would arrive as 4464.
int QXMediaLayer::QXML_sendRaw(int channel, const void* data, int length, int rtcp, int port, const char* ip) {
  return QXMedia_sendRaw(channel, data, length, rtcp != 0 ? 1 : 0, static_cast<uint16_t>(port), ip);
}

// Unlike QXML_sendRaw, the port is already 16 bits wide here, rtcp goes on as a bool, and the
// engine gets the caller's sent pointer as an extra output.
int QXMediaLayer::QXML_sendUDPPacket(int channel, const void* data, int length, int* sent, uint8_t rtcp,
                                     uint16_t port, const char* ip) {
  return QXMedia_sendUDPPacket(channel, data, length, sent, rtcp != 0, port, ip);
}

// Clears the flag before the engine is asked and whatever it answers, so a start is let through
// afterwards. The flag belongs to the layer object, not to a device id.
int QXMediaLayer::QXML_allocate_desktopShare_capture(int* deviceId) {
  desktopCapture_ = false;
  return QXMedia_allocate_desktopShare_capture(deviceId);
}

// The flag is cleared even if the engine's release fails; otherwise a failed release would leave
// later starts refused.
int QXMediaLayer::QXML_release_desktop_capture(int deviceId) {
  desktopCapture_ = false;
  return QXMedia_release_desktop_capture(deviceId);
}

// Stopping clears the flag in the same way, so stop followed by start works without allocating the
// device again.
int QXMediaLayer::QXML_stop_desktop_capture(int deviceId) {
  desktopCapture_ = false;
  return QXMedia_stop_desktop_capture(deviceId);
}

// Lets one start through until the flag is cleared again. A second start in a row gets the busy
// code, also for another deviceId, because there is one flag for all devices of this object.
int QXMediaLayer::QXML_start_desktop_capture(int deviceId, int fps) {
  // Refuses with 171510 before the engine is called, so a capture already under way is not
  // disturbed.
  if (desktopCapture_) return err::kCallCaptureRunning;
  int ret = QXMedia_start_desktop_capture(deviceId, fps);
  // A failed start counts too: the next start waits for a stop, an allocate or a release.
  desktopCapture_ = true;
  // The engine's own code is returned, so the caller can tell a failed start from the busy refusal
  // above.
  return ret;
}

// Answers -171005 without calling the engine; both arguments are ignored, so their values do not
// matter.
int QXMediaLayer::QXML_set_screen_share_activity(int, void*) { return engine::kEngineNotSupported; }

// Plain pass-throughs.

int QXMediaLayer::QXML_set_test_devices(const QXMediaTestDevices* devices) {
  // From here on the arguments keep their order and the engine's result is returned as it is.
  // Checks on null, ranges and channel numbers are left to the engine.
  return QXMedia_set_test_devices(devices);
}
int QXMediaLayer::QXML_init_audio() { return QXMedia_init_audio(); }
int QXMediaLayer::QXML_uninit_audio() { return QXMedia_uninit_audio(); }
int QXMediaLayer::QXML_init_video() { return QXMedia_init_video(); }
int QXMediaLayer::QXML_uninit_video() { return QXMedia_uninit_video(); }
int QXMediaLayer::QXML_set_trace(const char* path, int level) { return QXMedia_set_trace(path, level); }
int QXMediaLayer::QXML_set_trace_sink(QXMediaTraceCallback sink, long long maxBytes) {
  return QXMedia_set_trace_sink(sink, maxBytes);
}
int QXMediaLayer::QXML_un_trace() { return QXMedia_un_trace(); }
int QXMediaLayer::QXML_set_android_objects(void* javaVm, void* env, void* context) {
  return QXMedia_set_android_objects(javaVm, env, context);
}
const char* QXMediaLayer::QXML_get_Version() { return QXMedia_get_Version(); }
// The new channel number comes back through the pointer; the later calls take it by value.
int QXMediaLayer::QXML_audio_create_channel(int* channel, bool video) {
  return QXMedia_audio_create_channel(channel, video);
}
// Takes the address of the channel number, not its value, unlike the other calls on a channel. The
// video argument has to match the kind of channel that was created.
int QXMediaLayer::QXML_delete_channel(int* channel, bool video) {
  return QXMedia_delete_channel(channel, video);
}
int QXMediaLayer::QXML_set_local_receiver(int channel, int rtpPort, int rtcpPort) {
  return QXMedia_set_local_receiver(channel, rtpPort, rtcpPort);
}
int QXMediaLayer::QXML_video_set_local_receiver(int channel, int rtpPort, int rtcpPort) {
  return QXMedia_video_set_local_receiver(channel, rtpPort, rtcpPort);
}
// The way to switch IPv6 off again for an audio channel, since setting a send destination only
// switches it on.
int QXMediaLayer::QXML_EnableIPV6(int channel, bool on) { return QXMedia_EnableIPV6(channel, on); }
int QXMediaLayer::QXML_video_EnableIPV6(int channel, bool on) { return QXMedia_video_EnableIPV6(channel, on); }
// The header comes with an explicit length, so it may hold zero bytes. Audio and video channels
// each have their own call.
int QXMediaLayer::QXML_audio_set_socks5_send_data(int channel, const uint8_t* header, int length, bool rtcp) {
  return QXMedia_audio_set_socks5_send_data(channel, header, length, rtcp);
}
int QXMediaLayer::QXML_video_set_socks5_send_data(int channel, const uint8_t* header, int length, bool rtcp) {
  return QXMedia_video_set_socks5_send_data(channel, header, length, rtcp);
}
int QXMediaLayer::QXML_set_packet_timeout_noti(int channel, int seconds) {
  return QXMedia_set_packet_timeout_noti(channel, seconds);
}
int QXMediaLayer::QXML_set_NACK_status_video(int channel, bool on) {
  return QXMedia_set_NACK_status_video(channel, on);
}
int QXMediaLayer::QXML_set_RTCP_status_video(int channel, int mode) {
  return QXMedia_set_RTCP_status_video(channel, mode);
}
int QXMediaLayer::QXML_video_set_local_ssrc(int channel, unsigned int ssrc) {
  return QXMedia_video_set_local_ssrc(channel, ssrc);
}
int QXMediaLayer::QXML_video_request_remote_ssrc(int channel, unsigned int ssrc) {
  return QXMedia_video_request_remote_ssrc(channel, ssrc);
}
int QXMediaLayer::QXML_video_cancel_remote_ssrc(int channel) {
  return QXMedia_video_cancel_remote_ssrc(channel);
}
// Four texts of the same type stand in a row: own id, sipNo, conferenceNo, password. The compiler
// cannot detect two of them swapped. The port comes before the address here.
int QXMediaLayer::QXML_setVideoConferenceFlag(int channel, const char* selfId, const char* sipNo,
                                              const char* conferenceNo, const char* password, int port,
                                              const char* ip) {
  return QXMedia_setVideoConferenceFlag(channel, selfId, sipNo, conferenceNo, password, port, ip);
}
int QXMediaLayer::QXML_video_send_member_request(int channel, const QXMemberVideoRequest* request, int port,
                                                 const char* ip) {
  return QXMedia_video_send_member_request(channel, request, port, ip);
}
// The engine writes the text into the caller's buffer out, with outSize as its bound; forLog is
// handed on untouched.
int QXMediaLayer::QXML_member_request_text(const QXMemberVideoRequest* request, bool forLog, char* out,
                                           int outSize) {
  return QXMedia_member_request_text(request, forLog, out, outSize);
}
int QXMediaLayer::QXML_audio_start_receive(int channel) { return QXMedia_audio_start_receive(channel); }
int QXMediaLayer::QXML_audio_stop_receive(int channel) { return QXMedia_audio_stop_receive(channel); }
int QXMediaLayer::QXML_audio_start_send(int channel) { return QXMedia_audio_start_send(channel); }
int QXMediaLayer::QXML_audio_stop_send(int channel) { return QXMedia_audio_stop_send(channel); }
int QXMediaLayer::QXML_audio_start_playout(int channel) { return QXMedia_audio_start_playout(channel); }
int QXMediaLayer::QXML_audio_stop_playout(int channel) { return QXMedia_audio_stop_playout(channel); }
int QXMediaLayer::QXML_video_start_receive(int channel) { return QXMedia_video_start_receive(channel); }
int QXMediaLayer::QXML_video_stop_receive(int channel) { return QXMedia_video_stop_receive(channel); }
int QXMediaLayer::QXML_video_start_send(int channel) { return QXMedia_video_start_send(channel); }
int QXMediaLayer::QXML_video_stop_send(int channel) { return QXMedia_video_stop_send(channel); }
int QXMediaLayer::QXML_audio_start_record() { return QXMedia_audio_start_record(); }
int QXMediaLayer::QXML_audio_stop_record() { return QXMedia_audio_stop_record(); }
int QXMediaLayer::QXML_get_recording_status() { return QXMedia_get_recording_status(); }
int QXMediaLayer::QXML_Check_Record_Permission(int permission) {
  return QXMedia_Check_Record_Permission(permission);
}
int QXMediaLayer::QXML_num_of_supported_codecs_audio() { return QXMedia_num_of_supported_codecs_audio(); }
// The caller owns the array and gives its capacity; QXML_num_of_supported_codecs_audio supplies
// the count to size it by.
int QXMediaLayer::QXML_get_supported_codecs_audio(QXAudioCodec* codecs, int capacity) {
  return QXMedia_get_supported_codecs_audio(codecs, capacity);
}
int QXMediaLayer::QXML_set_send_codec_audio(int channel, const QXAudioCodec* codec) {
  return QXMedia_set_send_codec_audio(channel, codec);
}
int QXMediaLayer::QXML_set_receive_playloadType_audio(int channel, const QXAudioCodec* codec) {
  return QXMedia_set_receive_playloadType_audio(channel, codec);
}
int QXMediaLayer::QXML_setAudioRed(int channel, bool enable, int payloadType) {
  return QXMedia_setAudioRed(channel, enable, payloadType);
}
// Sending and receiving have separate payload types, so setting this one leaves the receive side
// to the next method.
int QXMediaLayer::QXML_set_send_telephone_event_payload_type(int channel, uint8_t payloadType) {
  return QXMedia_set_send_telephone_event_payload_type(channel, payloadType);
}
int QXMediaLayer::QXML_set_recv_telephone_event_payload_type(int channel, uint8_t payloadType) {
  return QXMedia_set_recv_telephone_event_payload_type(channel, payloadType);
}
int QXMediaLayer::QXML_send_dtmf(int channel, char digit) { return QXMedia_send_dtmf(channel, digit); }
int QXMediaLayer::QXML_num_of_supported_codecs_video() { return QXMedia_num_of_supported_codecs_video(); }
int QXMediaLayer::QXML_get_supported_codecs_video(QXVideoCodec* codecs, int capacity) {
  return QXMedia_get_supported_codecs_video(codecs, capacity);
}
int QXMediaLayer::QXML_set_send_codec_video(int channel, const QXVideoCodec* codec) {
  return QXMedia_set_send_codec_video(channel, codec);
}
int QXMediaLayer::QXML_get_send_codec_video(int channel, QXVideoCodec* codec) {
  return QXMedia_get_send_codec_video(channel, codec);
}
int QXMediaLayer::QXML_set_receive_codec_video(int channel, const QXVideoCodec* codec) {
  return QXMedia_set_receive_codec_video(channel, codec);
}
int QXMediaLayer::QXML_send_key_frame(int channel) { return QXMedia_send_key_frame(channel); }
int QXMediaLayer::QXML_set_frame_scale_type(int channel, int type) {
  return QXMedia_set_frame_scale_type(channel, type);
}
int QXMediaLayer::QXML_get_playout_device_num(int* count) { return QXMedia_get_playout_device_num(count); }
// No buffer sizes are passed, so name and guid must both be large enough for what the engine
// writes. QXML_get_capture_device, by contrast, takes a length for each buffer.
int QXMediaLayer::QXML_get_specified_playout_device_info(int index, char* name, char* guid) {
  return QXMedia_get_specified_playout_device_info(index, name, guid);
}
int QXMediaLayer::QXML_select_playout_device(int index) { return QXMedia_select_playout_device(index); }
int QXMediaLayer::QXML_get_record_device_num(int* count) { return QXMedia_get_record_device_num(count); }
int QXMediaLayer::QXML_get_specified_record_device_info(int index, char* name, char* guid) {
  return QXMedia_get_specified_record_device_info(index, name, guid);
}
int QXMediaLayer::QXML_select_record_device(int index) { return QXMedia_select_record_device(index); }
int QXMediaLayer::QXML_set_loudspeaker_status(bool on) { return QXMedia_set_loudspeaker_status(on); }
int QXMediaLayer::QXML_get_loudpeaker_status(bool* on) { return QXMedia_get_loudpeaker_status(on); }
int QXMediaLayer::QXML_set_mute_status(bool on) { return QXMedia_set_mute_status(on); }
int QXMediaLayer::QXML_get_mute_status(bool* on) { return QXMedia_get_mute_status(on); }
int QXMediaLayer::QXML_set_speaker_volume(unsigned int volume) { return QXMedia_set_speaker_volume(volume); }
int QXMediaLayer::QXML_get_speaker_volume(unsigned int* volume) { return QXMedia_get_speaker_volume(volume); }
int QXMediaLayer::QXML_set_mic_volume(unsigned int volume) { return QXMedia_set_mic_volume(volume); }
int QXMediaLayer::QXML_get_mic_volume(unsigned int* volume) { return QXMedia_get_mic_volume(volume); }
int QXMediaLayer::QXML_set_AgcStatus(bool on, int mode) { return QXMedia_set_AgcStatus(on, mode); }
int QXMediaLayer::QXML_set_EcStatus(bool on, int mode) { return QXMedia_set_EcStatus(on, mode); }
int QXMediaLayer::QXML_set_NsStatus(bool on, int mode) { return QXMedia_set_NsStatus(on, mode); }
// Switches the effect without sending values; use QXML_audio_set_magic_sound to set them and
// switch in one call.
int QXMediaLayer::QXML_audio_enable_magic_sound(int channel, bool enable) {
  return QXMedia_audio_enable_magic_sound(channel, enable);
}
// Start and stop both take the address of the handle, so the caller keeps that variable until the
// ring is stopped.
int QXMediaLayer::QXML_ring_start(int* handle, const char* file, bool loop) {
  return QXMedia_ring_start(handle, file, loop);
}
int QXMediaLayer::QXML_ring_stop(int* handle) { return QXMedia_ring_stop(handle); }
// This engine function has the prefix QXMdeia_, so a search for QXMedia_ does not find it.
int QXMediaLayer::QXML_num_of_capture_devices() { return QXMdeia_num_of_capture_devices(); }
int QXMediaLayer::QXML_get_capture_device(int index, char* name, int nameLength, char* id, int idLength) {
  return QXMedia_get_capture_device(index, name, nameLength, id, idLength);
}
int QXMediaLayer::QXML_num_of_capabilities(const char* id, int idLength) {
  return QXMedia_num_of_capabilities(id, idLength);
}
// Fills the same struct type that QXML_start_capture builds from its separate numbers, so a
// capability read here can be passed there member by member.
int QXMediaLayer::QXML_get_capture_capability(const char* id, int idLength, int index,
                                              QXCaptureCapability* capability) {
  return QXMedia_get_capture_capability(id, idLength, index, capability);
}
// The id written to captureId is what the capture calls below take by value.
int QXMediaLayer::QXML_allocate_capture_device(const char* id, int idLength, int* captureId) {
  return QXMedia_allocate_capture_device(id, idLength, captureId);
}
int QXMediaLayer::QXML_connect_capture_device(int captureId, int channel) {
  return QXMedia_connect_capture_device(captureId, channel);
}
// Camera capture does not touch desktopCapture_, so stopping it neither frees nor blocks a desktop
// capture start.
int QXMediaLayer::QXML_stop_capture(int captureId) { return QXMedia_stop_capture(captureId); }
int QXMediaLayer::QXML_getOrientation(const char* id, int* orientation) {
  return QXMedia_getOrientation(id, orientation);
}
int QXMediaLayer::QXML_set_rotate_captured_frames(int captureId, int rotation) {
  return QXMedia_set_rotate_captured_frames(captureId, rotation);
}
int QXMediaLayer::QXML_set_local_video_window(int captureId, intptr_t view) {
  return QXMedia_set_local_video_window(captureId, view);
}
int QXMediaLayer::QXML_check_window(intptr_t view) { return QXMedia_check_window(view); }
int QXMediaLayer::QXML_add_render(int channel, intptr_t view, QXMediaRenderSizeCallback callback) {
  return QXMedia_add_render(channel, view, callback);
}
// Takes a device id, not the view that was given to QXML_add_render.
int QXMediaLayer::QXML_stop_render(int channel, int deviceId) { return QXMedia_stop_render(channel, deviceId); }
// This engine function and the one for the mosaic below begin with QXmedia_, with a small m.
int QXMediaLayer::QXML_enable_EnableBeautyFilter(int captureId, bool on) {
  return QXmedia_enable_EnableBeautyFilter(captureId, on);
}
int QXMediaLayer::QXML_set_shield_mosaic(int channel, bool on) {
  return QXmedia_set_shield_mosaic(channel, on);
}
int QXMediaLayer::QXML_connect_desktop_captureDevice(int deviceId, int channel) {
  return QXMedia_connect_desktop_captureDevice(deviceId, channel);
}
// Needs only the channel. It leaves desktopCapture_ set, so a new start after a disconnect still
// needs a stop, a release or an allocate first.
int QXMediaLayer::QXML_disconnect_desktop_captureDevice(int channel) {
  return QXMedia_disconnect_desktop_captureDevice(channel);
}
// The caller receives a pointer to const ids, not a copy made here, and must not write through it.
// The ids have the 64-bit type that QXML_select_screen expects.
int QXMediaLayer::QXML_get_screen_list(int deviceId, const int64_t** ids) {
  return QXMedia_get_screen_list(deviceId, ids);
}
int QXMediaLayer::QXML_get_window_list(int deviceId, const QXShareWindow** windows) {
  return QXMedia_get_window_list(deviceId, windows);
}
int QXMediaLayer::QXML_get_desktop_capture_size(int deviceId, int* width, int* height) {
  return QXMedia_get_desktop_capture_size(deviceId, width, height);
}
int QXMediaLayer::QXML_init_srtp_audio(int channel) { return QXMedia_init_srtp_audio(channel); }
int QXMediaLayer::QXML_shutdown_srtp_audio(int channel) { return QXMedia_shutdown_srtp_audio(channel); }
// Send and receive keys are set by separate calls, and audio and video have their own sets. The
// key goes on without a length.
int QXMediaLayer::QXML_enable_srtp_send_audio(int channel, int suite, const char* key) {
  return QXMedia_enable_srtp_send_audio(channel, suite, key);
}
int QXMediaLayer::QXML_enable_srtp_recv_audio(int channel, int suite, const char* key) {
  return QXMedia_enable_srtp_recv_audio(channel, suite, key);
}
int QXMediaLayer::QXML_init_srtp_video(int channel) { return QXMedia_init_srtp_video(channel); }
int QXMediaLayer::QXML_shutdown_srtp_video(int channel) { return QXMedia_shutdown_srtp_video(channel); }
int QXMediaLayer::QXML_enable_srtp_send_video(int channel, int suite, const char* key) {
  return QXMedia_enable_srtp_send_video(channel, suite, key);
}
int QXMediaLayer::QXML_enable_srtp_recv_video(int channel, int suite, const char* key) {
  return QXMedia_enable_srtp_recv_video(channel, suite, key);
}
int QXMediaLayer::QXML_start_record_playout(int channel, const char* file) {
  return QXMedia_start_record_playout(channel, file);
}
int QXMediaLayer::QXML_stop_record_playout(int channel) { return QXMedia_stop_record_playout(channel); }
int QXMediaLayer::QXML_start_record_microphone(const char* file) {
  return QXMedia_start_record_microphone(file);
}
int QXMediaLayer::QXML_stop_record_microphone() { return QXMedia_stop_record_microphone(); }
int QXMediaLayer::QXML_start_record_send_voice(const char* file) {
  return QXMedia_start_record_send_voice(file);
}
int QXMediaLayer::QXML_stop_record_send_voice() { return QXMedia_stop_record_send_voice(); }
// The stop call takes the same channel, video and direction values, without the file.
int QXMediaLayer::QXML_start_rtp_dump(int channel, bool video, const char* file, int direction) {
  return QXMedia_start_rtp_dump(channel, video, file, direction);
}
int QXMediaLayer::QXML_stop_rtp_dump(int channel, bool video, int direction) {
  return QXMedia_stop_rtp_dump(channel, video, direction);
}
// Recording the screen is apart from desktop capture: it neither reads nor sets desktopCapture_.
// The matching stop is given the audio channel alone.
int QXMediaLayer::QXML_start_record_screen(int audioChannel, const char* file, int bitrates, int fps,
                                           int screenIndex) {
  return QXMedia_start_record_screen(audioChannel, file, bitrates, fps, screenIndex);
}
// The region is given as left, top, width and height, not as two corners: 100, 50, 640, 480 ends
// at 740 across and 530 down.
int QXMediaLayer::QXML_start_record_screen_ex(int audioChannel, const char* file, int bitrates, int fps,
                                              int screenIndex, int left, int top, int width, int height) {
  return QXMedia_start_record_screen_ex(audioChannel, file, bitrates, fps, screenIndex, left, top, width,
                                        height);
}
int QXMediaLayer::QXML_stop_record_screen(int audioChannel) { return QXMedia_stop_record_screen(audioChannel); }
int QXMediaLayer::QXML_start_record_remote_video(int audioChannel, int videoChannel, const char* file) {
  return QXMedia_start_record_remote_video(audioChannel, videoChannel, file);
}
int QXMediaLayer::QXML_stop_record_remote_video(int audioChannel, int videoChannel) {
  return QXMedia_stop_record_remote_video(audioChannel, videoChannel);
}
int QXMediaLayer::QXML_start_record_local_video(int audioChannel, int videoChannel, const char* file) {
  return QXMedia_start_record_local_video(audioChannel, videoChannel, file);
}
int QXMediaLayer::QXML_stop_record_local_video(int audioChannel, int videoChannel) {
  return QXMedia_stop_record_local_video(audioChannel, videoChannel);
}
// The engine sets the caller's data pointer itself, so no buffer is passed in. This layer neither
// copies nor frees the picture.
int QXMediaLayer::QXML_get_local_video_snapshot(int captureId, uint8_t** data, unsigned int* size,
                                                unsigned int* width, unsigned int* height) {
  return QXMedia_get_local_video_snapshot(captureId, data, size, width, height);
}
int QXMediaLayer::QXML_save_local_video_snapshot(int captureId, const char* file) {
  return QXMedia_save_local_video_snapshot(captureId, file);
}
int QXMediaLayer::QXML_get_remote_video_snapshot(int channel, uint8_t** data, unsigned int* size,
                                                 unsigned int* width, unsigned int* height) {
  return QXMedia_get_remote_video_snapshot(channel, data, size, width, height);
}
int QXMediaLayer::QXML_save_remote_video_snapshot(int channel, const char* file) {
  return QXMedia_save_remote_video_snapshot(channel, file);
}
// Five output pointers share one type, so their order matters: duration, SIM sent, SIM received,
// Wi-Fi sent, Wi-Fi received.
int QXMediaLayer::QXML_get_network_statistic(int audioChannel, int videoChannel, long long* durationMs,
                                             long long* sendTotalSim, long long* recvTotalSim,
                                             long long* sendTotalWifi, long long* recvTotalWifi) {
  return QXMedia_get_network_statistic(audioChannel, videoChannel, durationMs, sendTotalSim, recvTotalSim,
                                       sendTotalWifi, recvTotalWifi);
}
int QXMediaLayer::QXML_get_media_statistics(int channel, bool video, QXMediaStatistics* statistics) {
  return QXMedia_get_media_statistics(channel, video, statistics);
}
int QXMediaLayer::QXML_deletePbData(void* data) { return QXMedia_deletePbData(data); }
// Returns a handle instead of a result code. The layer keeps no copy, so the caller must hold on
// to it for the live-stream calls, up to QXML_releaseLiveStream.
void* QXMediaLayer::QXML_createLiveStream(int type) { return QXMedia_createLiveStream(type); }
int QXMediaLayer::QXML_playLiveStream(void* handle, const char* url, intptr_t view,
                                      QXLiveStreamVideoResolutionCallback callback) {
  return QXMedia_playLiveStream(handle, url, view, callback);
}
int QXMediaLayer::QXML_pushLiveStream(void* handle, const char* url, intptr_t view) {
  return QXMedia_pushLiveStream(handle, url, view);
}
int QXMediaLayer::QXML_stopLiveStream(void* handle) { return QXMedia_stopLiveStream(handle); }
// Stopping and releasing are separate engine calls; this one does not call stop first.
int QXMediaLayer::QXML_releaseLiveStream(void* handle) { return QXMedia_releaseLiveStream(handle); }
int QXMediaLayer::QXML_setLiveStreamNetworkCallBack(void* handle, QXLiveStreamNetworkStatusCallback callback) {
  return QXMedia_setLiveStreamNetworkCallBack(handle, callback);
}
int QXMediaLayer::QXML_SelectShareWindow(void* handle, int type, int windowId) {
  return QXMedia_SelectShareWindow(handle, type, windowId);
}
int QXMediaLayer::QXML_SetLiveVideoSource(void* handle, int source) {
  return QXMedia_SetLiveVideoSource(handle, source);
}
int QXMediaLayer::QXML_enableLiveStreamBeauty(void* handle) { return QXMedia_enableLiveStreamBeauty(handle); }
int QXMediaLayer::QXML_disableLiveStreamBeauty(void* handle) { return QXMedia_disableLiveStreamBeauty(handle); }
// The callback methods from here on store nothing in the layer: the function goes straight to the
// engine, and the caller must keep it valid while the engine may call it.
int QXMediaLayer::QXML_set_dtmf_cb(int channel, QXMediaDtmfCallback callback) {
  return QXMedia_set_dtmf_cb(channel, callback);
}
int QXMediaLayer::QXML_set_media_packet_timeout_cb(int channel, QXMediaPacketTimeoutCallback callback) {
  return QXMedia_set_media_packet_timeout_cb(channel, callback);
}
int QXMediaLayer::QXML_set_stun_cb(int channel, QXMediaStunCallback callback) {
  return QXMedia_set_stun_cb(channel, callback);
}
// A video channel needs its own registration; the method above reaches the engine's other STUN
// callback function.
int QXMediaLayer::QXML_set_stun_cb_video(int channel, QXMediaStunCallback callback) {
  return QXMedia_set_stun_cb_video(channel, callback);
}
int QXMediaLayer::QXML_set_audio_data_cb(int channel, QXMediaAudioDataCallback callback) {
  return QXMedia_set_audio_data_cb(channel, callback);
}
int QXMediaLayer::QXML_set_pcm_audio_data_cb(int channel, QXMediaPcmDataCallback callback) {
  return QXMedia_set_pcm_audio_data_cb(channel, callback);
}
int QXMediaLayer::QXML_set_video_data_cb(int channel, QXMediaVideoDataCallback callback) {
  return QXMedia_set_video_data_cb(channel, callback);
}
int QXMediaLayer::QXML_set_i420_framecallback(int channel, QXMediaI420FrameCallback callback) {
  return QXMedia_set_i420_framecallback(channel, callback);
}
int QXMediaLayer::QXML_set_voe_cb(int channel, QXMediaVoeCallback callback) {
  return QXMedia_set_voe_cb(channel, callback);
}
int QXMediaLayer::QXML_set_video_conf_cb(int channel, QXMediaVideoConferenceCallback callback) {
  return QXMedia_set_video_conf_cb(channel, callback);
}
// Takes neither a channel nor a device, unlike the other callback methods.
int QXMediaLayer::QXML_set_soundcard_on_cb(QXMediaSoundCardCallback callback) {
  return QXMedia_set_soundcard_on_cb(callback);
}
// Tied to a capture id, not to a channel, so the id from QXML_allocate_capture_device is needed
// first.
int QXMediaLayer::QXML_set_no_camera_capture_cb(int captureId, QXMediaCameraStateCallback callback) {
  return QXMedia_set_no_camera_capture_cb(captureId, callback);
}
// Needs both the desktop device and the channel, in that order; both are int, so a swap would
// compile.
int QXMediaLayer::QXML_set_desktop_share_window_change_cb(int deviceId, int channel,
                                                          QXMediaShareWindowSizeCallback callback) {
  return QXMedia_set_desktop_share_window_change_cb(deviceId, channel, callback);
}

}  // namespace qx
