// Placeholders of the engine functions not built yet; each answers kEngineNotSupported.
#include "engine/engine_codes.h"
#include "engine/qxmedia.h"

using qx::engine::kEngineNotSupported;

extern "C" {

int QXMedia_set_test_devices(const QXMediaTestDevices*) { return kEngineNotSupported; }
int QXMedia_init_audio(void) { return kEngineNotSupported; }
int QXMedia_uninit_audio(void) { return kEngineNotSupported; }
int QXMedia_init_video(void) { return kEngineNotSupported; }
int QXMedia_uninit_video(void) { return kEngineNotSupported; }
int QXMedia_set_trace(const char*, int) { return kEngineNotSupported; }
int QXMedia_un_trace(void) { return kEngineNotSupported; }
const char* QXMedia_get_Version(void) { return "QXMedia 1.0"; }
int QXMedia_set_android_objects(void*, void*, void*) { return kEngineNotSupported; }
int QXMedia_audio_create_channel(int*, bool) { return kEngineNotSupported; }
int QXMedia_delete_channel(int*, bool) { return kEngineNotSupported; }
int QXMedia_set_local_receiver(int, int, int) { return kEngineNotSupported; }
int QXMedia_video_set_local_receiver(int, int, int) { return kEngineNotSupported; }
int QXMedia_audio_set_send_destination(int, int, const char*, int, int, const char*) { return kEngineNotSupported; }
int QXMedia_video_set_send_destination(int, const char*, int, const char*, int) { return kEngineNotSupported; }
int QXMedia_EnableIPV6(int, bool) { return kEngineNotSupported; }
int QXMedia_video_EnableIPV6(int, bool) { return kEngineNotSupported; }
int QXMedia_audio_set_socks5_send_data(int, const uint8_t*, int, bool) { return kEngineNotSupported; }
int QXMedia_video_set_socks5_send_data(int, const uint8_t*, int, bool) { return kEngineNotSupported; }
int QXMedia_set_network_type(int, int, const char*) { return kEngineNotSupported; }
int QXMedia_set_packet_timeout_noti(int, int) { return kEngineNotSupported; }
int QXMedia_set_audio_rtp_keepalive(int, bool, int, int) { return kEngineNotSupported; }
int QXMedia_set_video_rtp_keepalive(int, bool, int, int) { return kEngineNotSupported; }
int QXMedia_set_NACK_status_video(int, bool) { return kEngineNotSupported; }
int QXMedia_set_RTCP_status_video(int, int) { return kEngineNotSupported; }
int QXMedia_sendRaw(int, const void*, int, int, uint16_t, const char*) { return kEngineNotSupported; }
int QXMedia_sendUDPPacket(int, const void*, int, int*, bool, uint16_t, const char*) { return kEngineNotSupported; }
int QXMedia_video_set_local_ssrc(int, unsigned int) { return kEngineNotSupported; }
int QXMedia_video_request_remote_ssrc(int, unsigned int) { return kEngineNotSupported; }
int QXMedia_video_cancel_remote_ssrc(int) { return kEngineNotSupported; }
int QXMedia_setVideoConferenceFlag(int, const char*, const char*, const char*, const char*, int, const char*) { return kEngineNotSupported; }
int QXMedia_audio_start_receive(int) { return kEngineNotSupported; }
int QXMedia_audio_stop_receive(int) { return kEngineNotSupported; }
int QXMedia_audio_start_send(int) { return kEngineNotSupported; }
int QXMedia_audio_stop_send(int) { return kEngineNotSupported; }
int QXMedia_audio_start_playout(int) { return kEngineNotSupported; }
int QXMedia_audio_stop_playout(int) { return kEngineNotSupported; }
int QXMedia_audio_start_record(void) { return kEngineNotSupported; }
int QXMedia_audio_stop_record(void) { return kEngineNotSupported; }
int QXMedia_get_recording_status(void) { return kEngineNotSupported; }
int QXMedia_Check_Record_Permission(int) { return kEngineNotSupported; }
int QXMedia_num_of_supported_codecs_audio(void) { return kEngineNotSupported; }
int QXMedia_get_supported_codecs_audio(QXAudioCodec*, int) { return kEngineNotSupported; }
int QXMedia_set_send_codec_audio(int, const QXAudioCodec*) { return kEngineNotSupported; }
int QXMedia_set_receive_playloadType_audio(int, const QXAudioCodec*) { return kEngineNotSupported; }
int QXMedia_setAudioRed(int, bool, int) { return kEngineNotSupported; }
int QXMedia_set_send_telephone_event_payload_type(int, uint8_t) { return kEngineNotSupported; }
int QXMedia_set_recv_telephone_event_payload_type(int, uint8_t) { return kEngineNotSupported; }
int QXMedia_send_dtmf(int, char) { return kEngineNotSupported; }
int QXMedia_num_of_supported_codecs_video(void) { return kEngineNotSupported; }
int QXMedia_get_supported_codecs_video(QXVideoCodec*, int) { return kEngineNotSupported; }
int QXMedia_set_send_codec_video(int, const QXVideoCodec*) { return kEngineNotSupported; }
int QXMedia_get_send_codec_video(int, QXVideoCodec*) { return kEngineNotSupported; }
int QXMedia_set_receive_codec_video(int, const QXVideoCodec*) { return kEngineNotSupported; }
int QXMedia_send_key_frame(int) { return kEngineNotSupported; }
int QXMedia_set_frame_scale_type(int, int) { return kEngineNotSupported; }
int QXMedia_get_playout_device_num(int*) { return kEngineNotSupported; }
int QXMedia_get_specified_playout_device_info(int, char*, char*) { return kEngineNotSupported; }
int QXMedia_select_playout_device(int) { return kEngineNotSupported; }
int QXMedia_get_record_device_num(int*) { return kEngineNotSupported; }
int QXMedia_get_specified_record_device_info(int, char*, char*) { return kEngineNotSupported; }
int QXMedia_select_record_device(int) { return kEngineNotSupported; }
int QXMedia_set_loudspeaker_status(bool) { return kEngineNotSupported; }
int QXMedia_get_loudpeaker_status(bool*) { return kEngineNotSupported; }
int QXMedia_set_mute_status(bool) { return kEngineNotSupported; }
int QXMedia_get_mute_status(bool*) { return kEngineNotSupported; }
int QXMedia_set_speaker_volume(unsigned int) { return kEngineNotSupported; }
int QXMedia_get_speaker_volume(unsigned int*) { return kEngineNotSupported; }
int QXMedia_set_mic_volume(unsigned int) { return kEngineNotSupported; }
int QXMedia_get_mic_volume(unsigned int*) { return kEngineNotSupported; }
int QXMedia_set_AgcStatus(bool, int) { return kEngineNotSupported; }
int QXMedia_set_EcStatus(bool, int) { return kEngineNotSupported; }
int QXMedia_set_NsStatus(bool, int) { return kEngineNotSupported; }
int QXMedia_set_VAD_status(int, int, bool) { return kEngineNotSupported; }
int QXMedia_audio_set_magic_sound(int, int, int, int) { return kEngineNotSupported; }
int QXMedia_audio_enable_magic_sound(int, bool) { return kEngineNotSupported; }
int QXMedia_ring_start(int*, const char*, bool) { return kEngineNotSupported; }
int QXMedia_ring_stop(int*) { return kEngineNotSupported; }
int QXMdeia_num_of_capture_devices(void) { return kEngineNotSupported; }
int QXMedia_get_capture_device(int, char*, int, char*, int) { return kEngineNotSupported; }
int QXMedia_num_of_capabilities(const char*, int) { return kEngineNotSupported; }
int QXMedia_get_capture_capability(const char*, int, int, QXCaptureCapability*) { return kEngineNotSupported; }
int QXMedia_allocate_capture_device(const char*, int, int*) { return kEngineNotSupported; }
int QXMedia_connect_capture_device(int, int) { return kEngineNotSupported; }
int QXMedia_start_capture(int, QXCaptureCapability) { return kEngineNotSupported; }
int QXMedia_stop_capture(int) { return kEngineNotSupported; }
int QXMedia_getOrientation(const char*, int*) { return kEngineNotSupported; }
int QXMedia_set_rotate_captured_frames(int, int) { return kEngineNotSupported; }
int QXMedia_set_local_video_window(int, intptr_t) { return kEngineNotSupported; }
int QXMedia_add_render(int, intptr_t, QXMediaRenderSizeCallback) { return kEngineNotSupported; }
int QXMedia_stop_render(int, int) { return kEngineNotSupported; }
int QXmedia_enable_EnableBeautyFilter(int, bool) { return kEngineNotSupported; }
int QXmedia_set_shield_mosaic(int, bool) { return kEngineNotSupported; }
int QXMedia_allocate_desktopShare_capture(int*) { return kEngineNotSupported; }
int QXMedia_release_desktop_capture(int) { return kEngineNotSupported; }
int QXMedia_connect_desktop_captureDevice(int, int) { return kEngineNotSupported; }
int QXMedia_disconnect_desktop_captureDevice(int) { return kEngineNotSupported; }
int QXMedia_get_screen_list(int, const int64_t**) { return kEngineNotSupported; }
int QXMedia_get_window_list(int, const QXShareWindow**) { return kEngineNotSupported; }
bool QXMedia_select_screen(int, int64_t) { return false; }
bool QXMedia_select_window(int, int) { return false; }
int QXMedia_get_desktop_capture_size(int, int*, int*) { return kEngineNotSupported; }
int QXMedia_start_desktop_capture(int, int) { return kEngineNotSupported; }
int QXMedia_stop_desktop_capture(int) { return kEngineNotSupported; }
int QXMedia_init_srtp_audio(int) { return kEngineNotSupported; }
int QXMedia_shutdown_srtp_audio(int) { return kEngineNotSupported; }
int QXMedia_enable_srtp_send_audio(int, int, const char*) { return kEngineNotSupported; }
int QXMedia_enable_srtp_recv_audio(int, int, const char*) { return kEngineNotSupported; }
int QXMedia_init_srtp_video(int) { return kEngineNotSupported; }
int QXMedia_shutdown_srtp_video(int) { return kEngineNotSupported; }
int QXMedia_enable_srtp_send_video(int, int, const char*) { return kEngineNotSupported; }
int QXMedia_enable_srtp_recv_video(int, int, const char*) { return kEngineNotSupported; }
int QXMedia_start_record_playout(int, const char*) { return kEngineNotSupported; }
int QXMedia_stop_record_playout(int) { return kEngineNotSupported; }
int QXMedia_start_record_microphone(const char*) { return kEngineNotSupported; }
int QXMedia_stop_record_microphone(void) { return kEngineNotSupported; }
int QXMedia_start_record_send_voice(const char*) { return kEngineNotSupported; }
int QXMedia_stop_record_send_voice(void) { return kEngineNotSupported; }
int QXMedia_start_rtp_dump(int, bool, const char*, int) { return kEngineNotSupported; }
int QXMedia_stop_rtp_dump(int, bool, int) { return kEngineNotSupported; }
int QXMedia_start_record_screen(int, const char*, int, int, int) { return kEngineNotSupported; }
int QXMedia_start_record_screen_ex(int, const char*, int, int, int, int, int, int, int) { return kEngineNotSupported; }
int QXMedia_stop_record_screen(int) { return kEngineNotSupported; }
int QXMedia_start_record_remote_video(int, int, const char*) { return kEngineNotSupported; }
int QXMedia_stop_record_remote_video(int, int) { return kEngineNotSupported; }
int QXMedia_start_record_local_video(int, int, const char*) { return kEngineNotSupported; }
int QXMedia_stop_record_local_video(int, int) { return kEngineNotSupported; }
int QXMedia_get_local_video_snapshot(int, uint8_t**, unsigned int*, unsigned int*, unsigned int*) { return kEngineNotSupported; }
int QXMedia_save_local_video_snapshot(int, const char*) { return kEngineNotSupported; }
int QXMedia_get_remote_video_snapshot(int, uint8_t**, unsigned int*, unsigned int*, unsigned int*) { return kEngineNotSupported; }
int QXMedia_save_remote_video_snapshot(int, const char*) { return kEngineNotSupported; }
int QXMedia_get_network_statistic(int, int, long long*, long long*, long long*, long long*, long long*) { return kEngineNotSupported; }
int QXMedia_get_media_statistics(int, bool, QXMediaStatistics*) { return kEngineNotSupported; }
int QXMedia_getStatsReports(int, const char*, char**, int*) { return kEngineNotSupported; }
int QXMedia_deletePbData(void*) { return kEngineNotSupported; }
void* QXMedia_createLiveStream(int) { return nullptr; }
int QXMedia_playLiveStream(void*, const char*, intptr_t, QXLiveStreamVideoResolutionCallback) { return kEngineNotSupported; }
int QXMedia_pushLiveStream(void*, const char*, intptr_t) { return kEngineNotSupported; }
int QXMedia_stopLiveStream(void*) { return kEngineNotSupported; }
int QXMedia_releaseLiveStream(void*) { return kEngineNotSupported; }
int QXMedia_setVideoProfileLiveStream(void*, int, QXCaptureCapability, int) { return kEngineNotSupported; }
int QXMedia_setLiveStreamNetworkCallBack(void*, QXLiveStreamNetworkStatusCallback) { return kEngineNotSupported; }
int QXMedia_SelectShareWindow(void*, int, int) { return kEngineNotSupported; }
int QXMedia_SetLiveVideoSource(void*, int) { return kEngineNotSupported; }
int QXMedia_enableLiveStreamBeauty(void*) { return kEngineNotSupported; }
int QXMedia_disableLiveStreamBeauty(void*) { return kEngineNotSupported; }
int QXMedia_set_dtmf_cb(int, QXMediaDtmfCallback) { return kEngineNotSupported; }
int QXMedia_set_media_packet_timeout_cb(int, QXMediaPacketTimeoutCallback) { return kEngineNotSupported; }
int QXMedia_set_stun_cb(int, QXMediaStunCallback) { return kEngineNotSupported; }
int QXMedia_set_stun_cb_video(int, QXMediaStunCallback) { return kEngineNotSupported; }
int QXMedia_set_audio_data_cb(int, QXMediaAudioDataCallback) { return kEngineNotSupported; }
int QXMedia_set_pcm_audio_data_cb(int, QXMediaPcmDataCallback) { return kEngineNotSupported; }
int QXMedia_set_video_data_cb(int, QXMediaVideoDataCallback) { return kEngineNotSupported; }
int QXMedia_set_i420_framecallback(int, QXMediaI420FrameCallback) { return kEngineNotSupported; }
int QXMedia_set_key_frame_request_cb(int, bool, QXMediaKeyFrameRequestCallback) { return kEngineNotSupported; }
int QXMedia_set_voe_cb(int, QXMediaVoeCallback) { return kEngineNotSupported; }
int QXMedia_set_video_conf_cb(int, QXMediaVideoConferenceCallback) { return kEngineNotSupported; }
int QXMedia_set_soundcard_on_cb(QXMediaSoundCardCallback) { return kEngineNotSupported; }
int QXMedia_set_no_camera_capture_cb(int, QXMediaCameraStateCallback) { return kEngineNotSupported; }
int QXMedia_set_desktop_share_window_change_cb(int, int, QXMediaShareWindowSizeCallback) { return kEngineNotSupported; }

}  // extern "C"
