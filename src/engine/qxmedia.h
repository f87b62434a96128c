// The media engine: channels of RTP audio and video over our own UDP sockets, with the codecs,
// jitter buffers, SRTP, DTMF, redundancy, retransmission, devices and capture that calls need.
// A flat C interface, as the call machine imports it; everything here stays inside
// libQXsdk.so (the version script exports only the SDK's own interface).
//
// Results: 0 is success; a negative value is a failure (see engine/engine_codes.h); counts and
// handles are returned as the result where the function says so.
//
// Threads: every function may be called from any thread; calls on different channels run
// concurrently. Callbacks run on the engine's I/O thread or on GStreamer streaming threads,
// never with an engine lock held, so they may call back into the engine.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------------
// Records

// One audio codec of the engine's list, as the caller copies, edits and hands back.
typedef struct QXAudioCodec {
  int pltype;       // RTP payload type
  char plname[32];  // encoding name: "PCMU", "PCMA", "G729", "opus", "AMR", "red", "telephone-event"
  int plfreq;       // RTP clock rate in Hz
  int pacsize;      // samples per packet at plfreq (20 ms: 160 at 8 kHz)
  int channels;
  int rate;         // bit rate in bit/s (0: the codec's default)
} QXAudioCodec;

// Codec types of QXVideoCodec.codecType.
enum { kQXVideoCodecVP8 = 0, kQXVideoCodecH264 = 1 };

typedef struct QXVideoCodec {
  int pltype;
  char plname[32];  // "VP8" or "H264"
  int codecType;    // kQXVideoCodecVP8 / kQXVideoCodecH264
  int width;
  int height;
  int maxFramerate;
  int startBitrate;  // kbit/s
  int minBitrate;    // kbit/s
  int maxBitrate;    // kbit/s
} QXVideoCodec;

// A camera's capture format (also the start_capture argument, passed by value).
typedef struct QXCaptureCapability {
  int width;
  int height;
  int maxfps;
} QXCaptureCapability;

// RTCP figures of one channel; the layout of the call statistics record the host reads.
#pragma pack(push, 1)
typedef struct QXMediaStatistics {
  uint16_t fractionLost;      // of the last report interval, in 1/256
  uint32_t cumulativeLost;    // packets expected but not received
  uint32_t extendedMax;       // highest sequence number received, with wrap count
  uint32_t jitterSamples;     // interarrival jitter in RTP clock units
  int32_t rttMs;              // round-trip time from RTCP, 0 when unknown
  uint32_t bytesSent;         // RTP payload bytes
  uint32_t packetsSent;
  uint32_t bytesReceived;
  uint32_t packetsReceived;
} QXMediaStatistics;
#pragma pack(pop)

// A window that can be shared; the id is the X11 window id.
typedef struct QXShareWindow {
  int id;
  char title[256];
} QXShareWindow;

// ---------------------------------------------------------------------------------------------
// Callbacks (plain functions: the caller keeps its own state)

typedef int (*QXMediaDtmfCallback)(int channel, char digit);  // '0'..'9', '*', '#', 'A'..'D'
typedef int (*QXMediaPacketTimeoutCallback)(int channel);
typedef int (*QXMediaRenderSizeCallback)(int channel, int width, int height);
typedef int (*QXMediaShareWindowSizeCallback)(int channel, int width, int height);
// The conference media server's answer to the channel's member-video request or cancel:
// status 0 accepted (any other value is the server's refusal), and the payload type of the
// video it sends.
typedef int (*QXMediaVideoConferenceCallback)(int channel, int status, int payloadType);
typedef int (*QXMediaKeyFrameRequestCallback)(int channel);
// Decoded or to-be-sent audio that the host may change in place (length in bytes, may shrink).
typedef int (*QXMediaAudioDataCallback)(int channel, void* samples, int* length, int sampleRate,
                                        int channels, bool send);
// Captured microphone PCM, 16-bit, read only.
typedef int (*QXMediaPcmDataCallback)(int channel, const void* samples, int length, int sampleRate,
                                      int channels, bool send);
// Encoded video frames: send true for our outgoing frames, false for received ones.
typedef int (*QXMediaVideoDataCallback)(int channel, const uint8_t* data, int length, int width,
                                        int height, bool send);
// A decoded I420 frame of the remote video: planes packed one after the other.
typedef int (*QXMediaI420FrameCallback)(int channel, const uint8_t* data, int length, int width,
                                        int height, int yStride, int uvStride);
// STUN on a media socket: source address, rtcp true for the RTCP socket, video for video channels.
typedef int (*QXMediaStunCallback)(int channel, const uint8_t* data, int length, const char* ip,
                                   int port, bool rtcp, bool video);
typedef int (*QXMediaCameraStateCallback)(int captureId, int state);  // 1: capture failed
typedef int (*QXMediaVoeCallback)(int channel, int reason);          // 1: microphone failed
typedef int (*QXMediaSoundCardCallback)(int deviceType);              // 0 playout, 1 record
typedef int (*QXLiveStreamNetworkStatusCallback)(void* handle, int status);
typedef int (*QXLiveStreamVideoResolutionCallback)(void* handle, int width, int height);

// ---------------------------------------------------------------------------------------------
// Test devices: a tone or WAV-file microphone, a WAV-file speaker and a test-pattern camera,
// listed (and selected) in place of real devices while on, so calls run headless. Set before
// QXMedia_init_audio / QXMedia_init_video, or between calls. The demo and the tests also turn
// them on through the environment: QX_MEDIA_TEST_DEVICES=1, QX_MEDIA_TEST_TONE_HZ,
// QX_MEDIA_TEST_MIC_WAV, QX_MEDIA_TEST_SPEAKER_WAV; QX_MEDIA_TEST_CAMERA=0 lists no camera.
typedef struct QXMediaTestDevices {
  bool enabled;
  int toneHz;              // microphone sine frequency (when micWav is empty); 0: 440
  double toneLevel;        // sine amplitude 0..1; 0: 0.5
  const char* micWav;      // WAV file the microphone plays in a loop, or null
  const char* speakerWav;  // WAV file the speaker writes (16-bit mono 48 kHz), or null: discard
  int cameraPattern;       // videotestsrc pattern number (0 SMPTE bars, 18 ball)
} QXMediaTestDevices;
int QXMedia_set_test_devices(const QXMediaTestDevices* devices);

// ---------------------------------------------------------------------------------------------
// Engine life cycle and trace
int QXMedia_init_audio(void);
int QXMedia_uninit_audio(void);
int QXMedia_init_video(void);
int QXMedia_uninit_video(void);
// GStreamer's tasks run on GLib's shared thread pool, whose idle threads outlive the last
// pipeline (15 s by GLib's default). Not kept, a pool thread ends as soon as it falls idle and
// those idle now end at once: the SDK keeps them only while it runs, so that its stop leaves
// no thread behind. 0.
int QXMedia_keep_idle_threads(bool keep);
// The engine's own trace (its errors go to the SDK trace as well). set_trace (re)starts it with
// a file (null or empty: none) and a level handed to the sink with each line; the sink and the
// file's size cap in bytes (0 or less: none; a full file moves to "<file>.1") hold from the next
// line on; a file that cannot be opened makes set_trace fail with the trace on for the sink alone.
// un_trace stops it and forgets the sink.
typedef void (*QXMediaTraceCallback)(int level, const char* line);
int QXMedia_set_trace(const char* path, int level);
int QXMedia_set_trace_sink(QXMediaTraceCallback sink, long long maxBytes);
int QXMedia_un_trace(void);
const char* QXMedia_get_Version(void);
int QXMedia_set_android_objects(void* javaVm, void* env, void* context);  // no meaning here: 0

// ---------------------------------------------------------------------------------------------
// Channels and transport
int QXMedia_audio_create_channel(int* channel, bool video);
// The channel's last operation; the id is set to -1.
int QXMedia_delete_channel(int* channel, bool video);
// Binds the RTP and the RTCP socket; both or neither (the caller then tries other ports).
int QXMedia_set_local_receiver(int channel, int rtpPort, int rtcpPort);
int QXMedia_video_set_local_receiver(int channel, int rtpPort, int rtcpPort);
int QXMedia_audio_set_send_destination(int channel, int rtpPort, const char* ip, int sourcePort,
                                       int rtcpPort, const char* rtcpIp);
int QXMedia_video_set_send_destination(int channel, const char* ip, int rtpPort,
                                       const char* rtcpIp, int rtcpPort);
int QXMedia_EnableIPV6(int channel, bool on);
int QXMedia_video_EnableIPV6(int channel, bool on);
// Every datagram of the flow (0 RTP, 1 RTCP) goes out with this SOCKS5 UDP header in front, and
// received datagrams of the flow that carry one have it stripped. length 0 clears it.
int QXMedia_audio_set_socks5_send_data(int channel, const uint8_t* header, int length, bool rtcp);
int QXMedia_video_set_socks5_send_data(int channel, const uint8_t* header, int length, bool rtcp);
int QXMedia_set_network_type(int audioChannel, int videoChannel, const char* type);  // "wifi" or ""
int QXMedia_set_packet_timeout_noti(int channel, int seconds);
int QXMedia_set_audio_rtp_keepalive(int channel, bool enable, int intervalSeconds, int payloadType);
int QXMedia_set_video_rtp_keepalive(int channel, bool enable, int intervalSeconds, int payloadType);
int QXMedia_set_NACK_status_video(int channel, bool on);
// 0 sends no RTCP reports; 1 and 2 send them (feedback always travels in compound packets).
int QXMedia_set_RTCP_status_video(int channel, int mode);
// One datagram from the channel's RTP (rtcp 0) or RTCP (rtcp 1) socket; the result is 0.
int QXMedia_sendRaw(int channel, const void* data, int length, int rtcp, uint16_t port,
                    const char* ip);
int QXMedia_sendUDPPacket(int channel, const void* data, int length, int* sent, bool rtcp,
                          uint16_t port, const char* ip);
int QXMedia_video_set_local_ssrc(int channel, unsigned int ssrc);
// Conference video by SSRC. A video channel whose bind failed on the very ports another video
// channel of this engine holds (a conference call's) shares that channel's sockets once it asks
// for a stream here (an ordinary bind failure still sends the caller to other ports): what it
// sends leaves from those ports, and each datagram that arrives there goes to the
// channel that asked for its stream here (RTP by its SSRC, RTCP by its sender's), to the
// holder otherwise (or to a sharer whose party sent it when the holder's did not). The low four
// bits of the SSRC are the picture size asked for, not part of the stream's name. Until the
// stream's first packet arrives the channel asks the sender for it once a second (a picture
// loss indication naming the SSRC). Cancel gives the stream back to the holder.
int QXMedia_video_request_remote_ssrc(int channel, unsigned int ssrc);
int QXMedia_video_cancel_remote_ssrc(int channel);
// The member-video answer the channel waits for: from the media server at ip (port in network
// byte order, as a 16-bit value; the answer may come from port + 1 too) naming this conference
// and member; its status reaches the channel's conference callback once.
int QXMedia_setVideoConferenceFlag(int channel, const char* selfId, const char* sipNo,
                                   const char* conferenceNo, const char* password, int port,
                                   const char* ip);

// A member-video request or cancel for the conference media server.
typedef struct QXMemberVideoRequest {
  const char* clientId;      // the name prefix and the local user id, joined
  const char* conferenceNo;
  const char* member;        // the member's number
  const char* password;      // null or empty: none
  int reqType;               // 1 request on the RTP flow, 3 the same on the RTCP flow, 0 cancel
  bool encodeIds;            // base64 for the three ids (the channel uses SRTP)
} QXMemberVideoRequest;
// Sends the request text from the channel's RTP socket to ip:port (req_type 3: from its RTCP
// socket to port + 1) and waits for the server's answer, which reaches the conference callback
// (status, payload type). kQxEngineRequestTooLong (-171611) for a text over 511 bytes, nothing
// sent; the engine's trace shows the text without its conf_pass item.
int QXMedia_video_send_member_request(int channel, const QXMemberVideoRequest* request, int port,
                                      const char* ip);
// The request text into out (with its NUL); forLog leaves the conf_pass item out. The text's
// length, or kQxEngineRequestTooLong, or the bad-argument code (also when out is too small).
int QXMedia_member_request_text(const QXMemberVideoRequest* request, bool forLog, char* out,
                                int outSize);

// ---------------------------------------------------------------------------------------------
// Audio streams
int QXMedia_audio_start_receive(int channel);
int QXMedia_audio_stop_receive(int channel);
int QXMedia_audio_start_send(int channel);
int QXMedia_audio_stop_send(int channel);
int QXMedia_audio_start_playout(int channel);
int QXMedia_audio_stop_playout(int channel);
// Microphone capture for the engine as a whole.
int QXMedia_audio_start_record(void);
int QXMedia_audio_stop_record(void);
int QXMedia_get_recording_status(void);               // 1 while the microphone runs, else 0
int QXMedia_Check_Record_Permission(int permission);  // 0: desktops ask no permission

// ---------------------------------------------------------------------------------------------
// Codecs and in-band events
int QXMedia_num_of_supported_codecs_audio(void);
// Copies up to `capacity` entries; the number copied.
int QXMedia_get_supported_codecs_audio(QXAudioCodec* codecs, int capacity);
int QXMedia_set_send_codec_audio(int channel, const QXAudioCodec* codec);
int QXMedia_set_receive_playloadType_audio(int channel, const QXAudioCodec* codec);
int QXMedia_setAudioRed(int channel, bool enable, int payloadType);
int QXMedia_set_send_telephone_event_payload_type(int channel, uint8_t payloadType);
int QXMedia_set_recv_telephone_event_payload_type(int channel, uint8_t payloadType);
// digit: '0'..'9', '*', '#', 'A'..'D' or the event number 0..15.
int QXMedia_send_dtmf(int channel, char digit);
int QXMedia_num_of_supported_codecs_video(void);
int QXMedia_get_supported_codecs_video(QXVideoCodec* codecs, int capacity);
int QXMedia_set_send_codec_video(int channel, const QXVideoCodec* codec);
int QXMedia_get_send_codec_video(int channel, QXVideoCodec* codec);
int QXMedia_set_receive_codec_video(int channel, const QXVideoCodec* codec);
int QXMedia_video_start_receive(int channel);
int QXMedia_video_stop_receive(int channel);
int QXMedia_video_start_send(int channel);
int QXMedia_video_stop_send(int channel);
int QXMedia_send_key_frame(int channel);  // asks the peer for a key frame (RTCP PLI)
int QXMedia_set_frame_scale_type(int channel, int type);  // 1: scale frames to the codec size

// ---------------------------------------------------------------------------------------------
// Audio devices and processing (names and guids are 128 bytes)
int QXMedia_get_playout_device_num(int* count);
int QXMedia_get_specified_playout_device_info(int index, char* name, char* guid);
int QXMedia_select_playout_device(int index);
int QXMedia_get_record_device_num(int* count);
int QXMedia_get_specified_record_device_info(int index, char* name, char* guid);
int QXMedia_select_record_device(int index);
int QXMedia_set_loudspeaker_status(bool on);
int QXMedia_get_loudpeaker_status(bool* on);
int QXMedia_set_mute_status(bool on);
int QXMedia_get_mute_status(bool* on);
int QXMedia_set_speaker_volume(unsigned int volume);  // 0..255
int QXMedia_get_speaker_volume(unsigned int* volume);
int QXMedia_set_mic_volume(unsigned int volume);  // 0..255
int QXMedia_get_mic_volume(unsigned int* volume);
// Modes: AGC 0 unchanged, 1 adaptive analog, 2 adaptive digital, 3 fixed digital;
// EC 0 unchanged, 1 conference, 2 AEC, 3 AECM; NS 0 unchanged, 1 low .. 4 very high.
int QXMedia_set_AgcStatus(bool on, int mode);
int QXMedia_set_EcStatus(bool on, int mode);
int QXMedia_set_NsStatus(bool on, int mode);
// VAD/DTX of the send stream: mode 0..3 (aggressiveness), disableDTX true sends every packet.
int QXMedia_set_VAD_status(int channel, int mode, bool disableDTX);
int QXMedia_audio_set_magic_sound(int channel, int pitch, int tempo, int rate);
int QXMedia_audio_enable_magic_sound(int channel, bool enable);
// Plays a WAV file on the speaker (in a loop when asked); the handle names it for ring_stop.
int QXMedia_ring_start(int* handle, const char* file, bool loop);
int QXMedia_ring_stop(int* handle);

// ---------------------------------------------------------------------------------------------
// Cameras, capture and rendering
int QXMdeia_num_of_capture_devices(void);
// The camera's name and id, each whole with its NUL; kEngineBadArgument when either does not fit.
int QXMedia_get_capture_device(int index, char* name, int nameLength, char* id, int idLength);
int QXMedia_num_of_capabilities(const char* id, int idLength);
int QXMedia_get_capture_capability(const char* id, int idLength, int index,
                                   QXCaptureCapability* capability);
int QXMedia_allocate_capture_device(const char* id, int idLength, int* captureId);
int QXMedia_connect_capture_device(int captureId, int channel);
int QXMedia_start_capture(int captureId, QXCaptureCapability capability);
int QXMedia_stop_capture(int captureId);
int QXMedia_getOrientation(const char* id, int* orientation);  // degrees: 0, 90, 180, 270
int QXMedia_set_rotate_captured_frames(int captureId, int rotation);
// view: an X11 window id of the host, or 0 for none.
int QXMedia_set_local_video_window(int captureId, intptr_t view);
// kEngineNoWindow when a view names no window of $DISPLAY; a view the user closes while it is
// drawn into ends its rendering and reports the render size 0x0.
int QXMedia_check_window(intptr_t view);
int QXMedia_add_render(int channel, intptr_t view, QXMediaRenderSizeCallback callback);
int QXMedia_stop_render(int channel, int deviceId);
int QXmedia_enable_EnableBeautyFilter(int captureId, bool on);
int QXmedia_set_shield_mosaic(int channel, bool on);

// ---------------------------------------------------------------------------------------------
// Desktop and window sharing (X11; empty lists without a display)
int QXMedia_allocate_desktopShare_capture(int* deviceId);
int QXMedia_release_desktop_capture(int deviceId);
int QXMedia_connect_desktop_captureDevice(int deviceId, int channel);
int QXMedia_disconnect_desktop_captureDevice(int channel);
// The number of screens; *ids points at the engine's list until the next call.
int QXMedia_get_screen_list(int deviceId, const int64_t** ids);
int QXMedia_get_window_list(int deviceId, const QXShareWindow** windows);
bool QXMedia_select_screen(int deviceId, int64_t screenId);
bool QXMedia_select_window(int deviceId, int windowId);
int QXMedia_get_desktop_capture_size(int deviceId, int* width, int* height);
int QXMedia_start_desktop_capture(int deviceId, int fps);
int QXMedia_stop_desktop_capture(int deviceId);
// A rectangle of the default screen as packed RGB (rows top down, width * height * 3 bytes);
// *rgb is the engine's, released with QXMedia_deletePbData. kEngineBadArgument for an empty
// rectangle or one not inside the screen, kEngineNoDevice without a display.
int QXMedia_capture_screen_rect(int x, int y, int width, int height, uint8_t** rgb);
enum { kQXPicturePng = 1, kQXPictureBmp = 2, kQXPictureJpeg = 3 };
// Packed RGB saved as a picture of that format (any other is PNG); the file is replaced whole
// or not at all.
int QXMedia_save_rgb_picture(const uint8_t* rgb, int width, int height, int format, const char* file);

// ---------------------------------------------------------------------------------------------
// SRTP. suite 1 AES_CM_128_HMAC_SHA1_80, 2 AES_CM_128_HMAC_SHA1_32, 3 AES_CM_256_HMAC_SHA1_80,
// 4 AES_CM_256_HMAC_SHA1_32; key: base64 of master key and salt (30 or 46 bytes), or of a
// text of at least that many characters whose leading bytes are taken.
int QXMedia_init_srtp_audio(int channel);
int QXMedia_shutdown_srtp_audio(int channel);
int QXMedia_enable_srtp_send_audio(int channel, int suite, const char* key);
int QXMedia_enable_srtp_recv_audio(int channel, int suite, const char* key);
int QXMedia_init_srtp_video(int channel);
int QXMedia_shutdown_srtp_video(int channel);
int QXMedia_enable_srtp_send_video(int channel, int suite, const char* key);
int QXMedia_enable_srtp_recv_video(int channel, int suite, const char* key);

// ---------------------------------------------------------------------------------------------
// Recording, dumps and snapshots (audio files are WAV, video files WebM; snapshots PNG or
// JPEG by the file name's extension)
int QXMedia_start_record_playout(int channel, const char* file);
int QXMedia_stop_record_playout(int channel);
int QXMedia_start_record_microphone(const char* file);
int QXMedia_stop_record_microphone(void);
int QXMedia_start_record_send_voice(const char* file);
int QXMedia_stop_record_send_voice(void);
// direction 0 both, 1 received, 2 sent; one rtpdump file per channel and direction.
int QXMedia_start_rtp_dump(int channel, bool video, const char* file, int direction);
int QXMedia_stop_rtp_dump(int channel, bool video, int direction);
// Screen and call-video recordings hold the pictures only; the audio channel names the call.
int QXMedia_start_record_screen(int audioChannel, const char* file, int bitrates, int fps,
                                int screenIndex);
int QXMedia_start_record_screen_ex(int audioChannel, const char* file, int bitrates, int fps,
                                   int screenIndex, int left, int top, int width, int height);
int QXMedia_stop_record_screen(int audioChannel);
int QXMedia_start_record_remote_video(int audioChannel, int videoChannel, const char* file);
int QXMedia_stop_record_remote_video(int audioChannel, int videoChannel);
int QXMedia_start_record_local_video(int audioChannel, int videoChannel, const char* file);
int QXMedia_stop_record_local_video(int audioChannel, int videoChannel);
// The last frame as packed I420; *data is the engine's, released with QXMedia_deletePbData.
int QXMedia_get_local_video_snapshot(int captureId, uint8_t** data, unsigned int* size,
                                     unsigned int* width, unsigned int* height);
int QXMedia_save_local_video_snapshot(int captureId, const char* file);
int QXMedia_get_remote_video_snapshot(int channel, uint8_t** data, unsigned int* size,
                                      unsigned int* width, unsigned int* height);
int QXMedia_save_remote_video_snapshot(int channel, const char* file);

// ---------------------------------------------------------------------------------------------
// Statistics
// Bytes on the wire (UDP payloads) of both channels since they were created, by network type.
int QXMedia_get_network_statistic(int audioChannel, int videoChannel, long long* durationMs,
                                  long long* sendTotalSim, long long* recvTotalSim,
                                  long long* sendTotalWifi, long long* recvTotalWifi);
int QXMedia_get_media_statistics(int channel, bool video, QXMediaStatistics* statistics);
// An encoded MediaStatisticsDataInner of every channel (type 0 detail, 1 summary); *data is
// the engine's and goes back to QXMedia_deletePbData exactly once.
int QXMedia_getStatsReports(int type, const char* callId, char** data, int* length);
int QXMedia_deletePbData(void* data);

// ---------------------------------------------------------------------------------------------
// Live streams over RTMP. A handle names one stream of the engine from create to release (it
// is never dereferenced); one the engine does not know gets kQxEngineNoStream (-171613).
// A push sends the selected camera (or, with source kQXLiveSourceShare, the shared screen or
// window, scaled into the same size) in H.264 at the profile's size and rate, and the
// microphone in AAC, as FLV to the URL; a play receives an RTMP stream, draws its video into
// the view (an X11 window id, 0 for none; a push's view shows what it sends) and plays its
// sound on the speaker. A new push or play ends the stream's last one. URLs are
// "rtmp://[user:password@]host[:port]/app/stream"; anything else is refused with
// kQxEngineBadStreamUrl (-171612) before any network step. A user and password go to the
// server's authentication and never into a log.
//
// The network callback runs on the stream's watcher thread: kQXLiveStreamConnecting when a
// push or play starts, kQXLiveStreamConnected once the server took it, then kQXLiveStreamLost
// when the server goes away, the played stream ends or its bytes stand still for 10 s; or
// kQXLiveStreamFailed when no connection comes up (refused, rejected, 15 s without an answer).
// After lost or failed the stream has stopped and its threads have ended. The play's size
// callback runs on the same thread with the first picture's size and each change of it.
// Stop and release return once the stream's threads have ended; either may be called from the
// stream's own callbacks. The profile, source and shared area start a running push again.
enum {
  kQXLiveStreamConnecting = 1,
  kQXLiveStreamConnected = 2,
  kQXLiveStreamLost = 3,
  kQXLiveStreamFailed = 4,
};
enum { kQXLiveSourceCamera = 0, kQXLiveSourceShare = 1 };
// type: the caller's kind of stream; the engine has one.
void* QXMedia_createLiveStream(int type);
int QXMedia_playLiveStream(void* handle, const char* url, intptr_t view,
                           QXLiveStreamVideoResolutionCallback callback);
int QXMedia_pushLiveStream(void* handle, const char* url, intptr_t view);
int QXMedia_stopLiveStream(void* handle);
int QXMedia_releaseLiveStream(void* handle);
// The camera (an index of the camera list), its even picture size and rate, and the bit rate in
// kbit/s (0: about 0.1 bit a pixel).
int QXMedia_setVideoProfileLiveStream(void* handle, int cameraIndex,
                                      QXCaptureCapability capability, int bitrate);
int QXMedia_setLiveStreamNetworkCallBack(void* handle, QXLiveStreamNetworkStatusCallback callback);
// type 0: screen number windowId of $DISPLAY; type 1: the X11 window windowId.
int QXMedia_SelectShareWindow(void* handle, int type, int windowId);
// kQXLiveSourceCamera or kQXLiveSourceShare.
int QXMedia_SetLiveVideoSource(void* handle, int source);
int QXMedia_enableLiveStreamBeauty(void* handle);
int QXMedia_disableLiveStreamBeauty(void* handle);

// ---------------------------------------------------------------------------------------------
// Callback registration (null clears)
int QXMedia_set_dtmf_cb(int channel, QXMediaDtmfCallback callback);
int QXMedia_set_media_packet_timeout_cb(int channel, QXMediaPacketTimeoutCallback callback);
int QXMedia_set_stun_cb(int channel, QXMediaStunCallback callback);
int QXMedia_set_stun_cb_video(int channel, QXMediaStunCallback callback);
int QXMedia_set_audio_data_cb(int channel, QXMediaAudioDataCallback callback);
int QXMedia_set_pcm_audio_data_cb(int channel, QXMediaPcmDataCallback callback);
int QXMedia_set_video_data_cb(int channel, QXMediaVideoDataCallback callback);
int QXMedia_set_i420_framecallback(int channel, QXMediaI420FrameCallback callback);
// flag: unused (callers pass 0). The callback runs when the peer asks us for a key frame.
int QXMedia_set_key_frame_request_cb(int channel, bool flag, QXMediaKeyFrameRequestCallback callback);
int QXMedia_set_voe_cb(int channel, QXMediaVoeCallback callback);
int QXMedia_set_video_conf_cb(int channel, QXMediaVideoConferenceCallback callback);
int QXMedia_set_soundcard_on_cb(QXMediaSoundCardCallback callback);
int QXMedia_set_no_camera_capture_cb(int captureId, QXMediaCameraStateCallback callback);
int QXMedia_set_desktop_share_window_change_cb(int deviceId, int channel,
                                               QXMediaShareWindowSizeCallback callback);

#ifdef __cplusplus
}  // extern "C"
#endif
