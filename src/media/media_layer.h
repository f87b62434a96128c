// QXMediaLayer: the call machine's only path to the media engine. One method per engine
// function, named QXML_ plus the function's operation name, that passes its arguments through
// and returns the engine's result unchanged; a few methods add a fixed value or a small rule,
// marked below. It writes no log and takes no lock.
//
// One desktop capture runs at a time per layer: a second start without a stop, allocate or
// release in between is refused with kMediaDesktopCaptureBusy before reaching the engine.
#pragma once

#include <cstdint>

#include "engine/qxmedia.h"
#include "media/media_codes.h"

namespace qx {

class QXMediaLayer {
 public:
  QXMediaLayer() = default;
  QXMediaLayer(const QXMediaLayer&) = delete;
  QXMediaLayer& operator=(const QXMediaLayer&) = delete;

  // Whether a desktop capture was started through this layer and not stopped since.
  bool desktopCaptureStarted() const { return desktopCapture_; }

  // Test devices in place of real ones (tests and the demo)
  int QXML_set_test_devices(const QXMediaTestDevices* devices);

  // Engine life cycle and trace
  int QXML_init_audio();
  int QXML_uninit_audio();
  int QXML_init_video();
  int QXML_uninit_video();
  int QXML_set_trace(const char* path, int level);
  int QXML_set_trace_sink(QXMediaTraceCallback sink, long long maxBytes);
  int QXML_set_android_objects(void* javaVm, void* env, void* context);
  int QXML_un_trace();
  const char* QXML_get_Version();

  // Channels and transport
  int QXML_audio_create_channel(int* channel, bool video);
  int QXML_delete_channel(int* channel, bool video);
  int QXML_set_local_receiver(int channel, int rtpPort, int rtcpPort);
  int QXML_video_set_local_receiver(int channel, int rtpPort, int rtcpPort);
  // An IP text with a ":" first switches IPv6 on for the channel (never off again); a null
  // RTCP IP text means the RTP one.
  int QXML_audio_set_send_destination(int channel, int rtpPort, const char* ip, int sourcePort, int rtcpPort,
                                      const char* rtcpIp);
  // As for audio; the engine takes the RTCP IP before the RTCP port.
  int QXML_video_set_send_destination(int channel, const char* ip, int rtpPort, int rtcpPort,
                                      const char* rtcpIp);
  int QXML_EnableIPV6(int channel, bool on);
  int QXML_video_EnableIPV6(int channel, bool on);
  int QXML_audio_set_socks5_send_data(int channel, const uint8_t* header, int length, bool rtcp);
  int QXML_video_set_socks5_send_data(int channel, const uint8_t* header, int length, bool rtcp);
  // "wifi" for a set flag, else "".
  int QXML_set_network_type(int audioChannel, int videoChannel, uint8_t wifi);
  int QXML_set_packet_timeout_noti(int channel, int seconds);
  // The engine takes (channel, enable, interval, payload type).
  int QXML_set_audio_rtp_keepalive(int channel, int payloadType, uint8_t enable, int intervalSeconds);
  // Always enabled.
  int QXML_set_video_rtp_keepalive(int channel, int payloadType, int intervalSeconds);
  int QXML_set_NACK_status_video(int channel, bool on);
  int QXML_set_RTCP_status_video(int channel, int mode);
  // The RTCP flag is reduced to 0 or 1, the port to 16 bits.
  int QXML_sendRaw(int channel, const void* data, int length, int rtcp, int port, const char* ip);
  int QXML_sendUDPPacket(int channel, const void* data, int length, int* sent, uint8_t rtcp, uint16_t port,
                         const char* ip);
  int QXML_video_set_local_ssrc(int channel, unsigned int ssrc);
  int QXML_video_request_remote_ssrc(int channel, unsigned int ssrc);
  int QXML_video_cancel_remote_ssrc(int channel);
  int QXML_setVideoConferenceFlag(int channel, const char* selfId, const char* sipNo, const char* conferenceNo,
                                  const char* password, int port, const char* ip);
  int QXML_video_send_member_request(int channel, const QXMemberVideoRequest* request, int port, const char* ip);
  int QXML_member_request_text(const QXMemberVideoRequest* request, bool forLog, char* out, int outSize);

  // Audio streams
  int QXML_audio_start_receive(int channel);
  int QXML_audio_stop_receive(int channel);
  int QXML_audio_start_send(int channel);
  int QXML_audio_stop_send(int channel);
  int QXML_audio_start_playout(int channel);
  int QXML_audio_stop_playout(int channel);

  // Video streams
  int QXML_video_start_receive(int channel);
  int QXML_video_stop_receive(int channel);
  int QXML_video_start_send(int channel);
  int QXML_video_stop_send(int channel);
  int QXML_audio_start_record();
  int QXML_audio_stop_record();
  int QXML_get_recording_status();
  int QXML_Check_Record_Permission(int permission);

  // Codecs and in-band events
  int QXML_num_of_supported_codecs_audio();
  int QXML_get_supported_codecs_audio(QXAudioCodec* codecs, int capacity);
  int QXML_set_send_codec_audio(int channel, const QXAudioCodec* codec);
  int QXML_set_receive_playloadType_audio(int channel, const QXAudioCodec* codec);
  int QXML_setAudioRed(int channel, bool enable, int payloadType);
  int QXML_set_send_telephone_event_payload_type(int channel, uint8_t payloadType);
  int QXML_set_recv_telephone_event_payload_type(int channel, uint8_t payloadType);
  int QXML_send_dtmf(int channel, char digit);
  int QXML_num_of_supported_codecs_video();
  int QXML_get_supported_codecs_video(QXVideoCodec* codecs, int capacity);
  int QXML_set_send_codec_video(int channel, const QXVideoCodec* codec);
  int QXML_get_send_codec_video(int channel, QXVideoCodec* codec);
  int QXML_set_receive_codec_video(int channel, const QXVideoCodec* codec);
  int QXML_send_key_frame(int channel);
  int QXML_set_frame_scale_type(int channel, int type);

  // Audio devices and processing (names and guids are 128 bytes)
  int QXML_get_playout_device_num(int* count);
  int QXML_get_specified_playout_device_info(int index, char* name, char* guid);
  int QXML_select_playout_device(int index);
  int QXML_get_record_device_num(int* count);
  int QXML_get_specified_record_device_info(int index, char* name, char* guid);
  int QXML_select_record_device(int index);
  int QXML_set_loudspeaker_status(bool on);
  int QXML_get_loudpeaker_status(bool* on);
  int QXML_set_mute_status(bool on);
  int QXML_get_mute_status(bool* on);
  int QXML_set_speaker_volume(unsigned int volume);
  int QXML_get_speaker_volume(unsigned int* volume);
  int QXML_set_mic_volume(unsigned int volume);
  int QXML_get_mic_volume(unsigned int* volume);
  int QXML_set_AgcStatus(bool on, int mode);
  int QXML_set_EcStatus(bool on, int mode);
  int QXML_set_NsStatus(bool on, int mode);
  // VAD mode 3; DTX off in the engine exactly when the switch is off.
  int QXML_set_VAD_status(int channel, uint8_t dtx);
  // Sets the voice changer, then switches it; the result of the switch.
  int QXML_audio_set_magic_sound(int channel, uint8_t enable, int pitch, int tempo, int rate);
  int QXML_audio_enable_magic_sound(int channel, bool enable);
  int QXML_ring_start(int* handle, const char* file, bool loop);
  int QXML_ring_stop(int* handle);

  // Cameras, capture and rendering
  int QXML_num_of_capture_devices();
  int QXML_get_capture_device(int index, char* name, int nameLength, char* id, int idLength);
  int QXML_num_of_capabilities(const char* id, int idLength);
  int QXML_get_capture_capability(const char* id, int idLength, int index, QXCaptureCapability* capability);
  int QXML_allocate_capture_device(const char* id, int idLength, int* captureId);
  int QXML_connect_capture_device(int captureId, int channel);
  // The three values go to the engine as one capability record.
  int QXML_start_capture(int captureId, int width, int height, int maxfps);
  int QXML_stop_capture(int captureId);
  int QXML_getOrientation(const char* id, int* orientation);
  int QXML_set_rotate_captured_frames(int captureId, int rotation);
  int QXML_set_local_video_window(int captureId, intptr_t view);
  int QXML_check_window(intptr_t view);
  int QXML_add_render(int channel, intptr_t view, QXMediaRenderSizeCallback callback);
  int QXML_stop_render(int channel, int deviceId);
  int QXML_enable_EnableBeautyFilter(int captureId, bool on);
  int QXML_set_shield_mosaic(int channel, bool on);

  // Desktop and window sharing (X11; empty lists without a display)
  // Allocate, release and stop clear the desktop-capture flag before calling the engine.
  int QXML_allocate_desktopShare_capture(int* deviceId);
  int QXML_release_desktop_capture(int deviceId);
  int QXML_connect_desktop_captureDevice(int deviceId, int channel);
  int QXML_disconnect_desktop_captureDevice(int channel);
  int QXML_get_screen_list(int deviceId, const int64_t** ids);
  int QXML_get_window_list(int deviceId, const QXShareWindow** windows);
  // The third argument is not used; 1 when the engine took the selection, else 0.
  int QXML_select_screen(int deviceId, int64_t screenId, int unused);
  int QXML_select_window(int deviceId, int windowId, int unused);
  int QXML_get_desktop_capture_size(int deviceId, int* width, int* height);
  // kMediaDesktopCaptureBusy while the flag is set; otherwise the engine's result, and the flag
  // is set whatever that was.
  int QXML_start_desktop_capture(int deviceId, int fps);
  int QXML_stop_desktop_capture(int deviceId);
  // No engine function on this platform: always kMediaEngineUnsupported.
  int QXML_set_screen_share_activity(int deviceId, void* activity);

  // SRTP. suite 1 AES_CM_128_HMAC_SHA1_80, 2 AES_CM_128_HMAC_SHA1_32, 3 AES_CM_256_HMAC_SHA1_80,
  int QXML_init_srtp_audio(int channel);
  int QXML_shutdown_srtp_audio(int channel);
  int QXML_enable_srtp_send_audio(int channel, int suite, const char* key);
  int QXML_enable_srtp_recv_audio(int channel, int suite, const char* key);
  int QXML_init_srtp_video(int channel);
  int QXML_shutdown_srtp_video(int channel);
  int QXML_enable_srtp_send_video(int channel, int suite, const char* key);
  int QXML_enable_srtp_recv_video(int channel, int suite, const char* key);

  // Recording, dumps and snapshots (audio files are WAV, video files Matroska; snapshots PNG or
  int QXML_start_record_playout(int channel, const char* file);
  int QXML_stop_record_playout(int channel);
  int QXML_start_record_microphone(const char* file);
  int QXML_stop_record_microphone();
  int QXML_start_record_send_voice(const char* file);
  int QXML_stop_record_send_voice();
  int QXML_start_rtp_dump(int channel, bool video, const char* file, int direction);
  int QXML_stop_rtp_dump(int channel, bool video, int direction);
  int QXML_start_record_screen(int audioChannel, const char* file, int bitrates, int fps, int screenIndex);
  int QXML_start_record_screen_ex(int audioChannel, const char* file, int bitrates, int fps, int screenIndex,
                                  int left, int top, int width, int height);
  int QXML_stop_record_screen(int audioChannel);
  int QXML_start_record_remote_video(int audioChannel, int videoChannel, const char* file);
  int QXML_stop_record_remote_video(int audioChannel, int videoChannel);
  int QXML_start_record_local_video(int audioChannel, int videoChannel, const char* file);
  int QXML_stop_record_local_video(int audioChannel, int videoChannel);
  int QXML_get_local_video_snapshot(int captureId, uint8_t** data, unsigned int* size, unsigned int* width,
                                    unsigned int* height);
  int QXML_save_local_video_snapshot(int captureId, const char* file);
  int QXML_get_remote_video_snapshot(int channel, uint8_t** data, unsigned int* size, unsigned int* width,
                                     unsigned int* height);
  int QXML_save_remote_video_snapshot(int channel, const char* file);

  // Statistics
  int QXML_get_network_statistic(int audioChannel, int videoChannel, long long* durationMs,
                                 long long* sendTotalSim, long long* recvTotalSim, long long* sendTotalWifi,
                                 long long* recvTotalWifi);
  int QXML_get_media_statistics(int channel, bool video, QXMediaStatistics* statistics);
  // The engine takes the call id before the out arguments. *data goes back to
  // QXML_deletePbData exactly once.
  int QXML_getStatsReports(int type, char** data, int* length, const char* callId);
  int QXML_deletePbData(void* data);

  // Live streams: not in this engine; every function answers kQxEngineNotSupported (-171005),
  void* QXML_createLiveStream(int type);
  int QXML_playLiveStream(void* handle, const char* url, intptr_t view,
                          QXLiveStreamVideoResolutionCallback callback);
  int QXML_pushLiveStream(void* handle, const char* url, intptr_t view);
  int QXML_stopLiveStream(void* handle);
  int QXML_releaseLiveStream(void* handle);
  // Size and frame rate go to the engine as one capability record.
  int QXML_setVideoProfileLiveStream(void* handle, int cameraIndex, int width, int height, int maxfps,
                                     int bitrate);
  int QXML_setLiveStreamNetworkCallBack(void* handle, QXLiveStreamNetworkStatusCallback callback);
  int QXML_SelectShareWindow(void* handle, int type, int windowId);
  int QXML_SetLiveVideoSource(void* handle, int source);
  int QXML_enableLiveStreamBeauty(void* handle);
  int QXML_disableLiveStreamBeauty(void* handle);

  // Callback registration (null clears)
  int QXML_set_dtmf_cb(int channel, QXMediaDtmfCallback callback);
  int QXML_set_media_packet_timeout_cb(int channel, QXMediaPacketTimeoutCallback callback);
  int QXML_set_stun_cb(int channel, QXMediaStunCallback callback);
  int QXML_set_stun_cb_video(int channel, QXMediaStunCallback callback);
  int QXML_set_audio_data_cb(int channel, QXMediaAudioDataCallback callback);
  int QXML_set_pcm_audio_data_cb(int channel, QXMediaPcmDataCallback callback);
  int QXML_set_video_data_cb(int channel, QXMediaVideoDataCallback callback);
  int QXML_set_i420_framecallback(int channel, QXMediaI420FrameCallback callback);
  // The engine takes the flag before the callback.
  int QXML_set_key_frame_request_cb(int channel, QXMediaKeyFrameRequestCallback callback, uint8_t flag);
  int QXML_set_voe_cb(int channel, QXMediaVoeCallback callback);
  int QXML_set_video_conf_cb(int channel, QXMediaVideoConferenceCallback callback);
  int QXML_set_soundcard_on_cb(QXMediaSoundCardCallback callback);
  int QXML_set_no_camera_capture_cb(int captureId, QXMediaCameraStateCallback callback);
  int QXML_set_desktop_share_window_change_cb(int deviceId, int channel,
                                              QXMediaShareWindowSizeCallback callback);

 private:
  // A plain flag: the sharing operations that read and write it run one at a time.
  bool desktopCapture_ = false;
};

}  // namespace qx
