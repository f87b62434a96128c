// What a call session asks of the media engine: channels, local receivers, codecs, send
// destinations, SRTP and the start and stop of the streams. The session sees the engine only
// through this interface, so the call machine runs against any engine (tests record the calls).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/call_machine.h"
#include "engine/qxmedia.h"
#include "foundation/error_codes.h"

namespace qx {
class QXcallProxy;
struct RelayCall;
class RelayObserver;
}  // namespace qx

namespace qx::call {

// An engine audio codec; sessions change only the payload type and the packet size of copies.
struct AudioCodec {
  int pltype = -1;
  std::string name;
  int plfreq = 0;
  int pacsize = 0;
  int channels = 1;
  int rate = 0;
};

// An engine video codec.
struct VideoCodec {
  int codecType = 0;
  std::string name;
  uint8_t plType = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t startBitrate = 0;
  uint32_t maxBitrate = 0;
  uint32_t minBitrate = 0;
  uint8_t maxFramerate = 0;
  uint8_t numberOfSimulcastStreams = 0;
};

enum MediaKind : int { kMediaAudio = 0, kMediaVideo = 1 };

// The engine's traffic figures of a call's two channels (bytes on the wire, by network type).
struct NetworkFigures {
  long long durationMs = 0;
  long long sendSim = 0, recvSim = 0;
  long long sendWifi = 0, recvWifi = 0;
};

// A window that can be shared, as the engine lists it.
struct ShareWindow {
  int id = 0;
  std::string title;
};

// What the engine reports back to the call machine (on engine threads).
class CallMediaEvents {
 public:
  virtual void OnDtmf(int channel, int digit) = 0;
  virtual void OnPacketTimeout(int channel) = 0;
  // The peer asks for a key frame on a video channel.
  virtual void OnKeyFrameRequest(int channel) = 0;
  // A sound device came back: 0 the playout device, 1 the recording device.
  virtual void OnSoundCardOn(int deviceType) = 0;
  // The first frame size of a rendered remote stream, and a camera the engine lost.
  virtual void OnRenderSize(int /*channel*/, int /*width*/, int /*height*/) {}
  virtual void OnCameraState(int /*captureId*/, int /*state*/) {}
  // The shared screen or window of a share channel changed size.
  virtual void OnShareWindowSize(int /*channel*/, int /*width*/, int /*height*/) {}
  // The conference media server answered a member channel's request (status 0 accepted).
  virtual void OnVideoConference(int /*channel*/, int /*status*/, int /*payloadType*/) {}
  // The voice engine failed on an audio channel (1: the microphone was lost).
  virtual void OnVoiceEngineError(int /*channel*/, int /*error*/) {}

  // ---- media data for the host (every frame, on the engine's threads; values unchanged) ----
  virtual void OnAudioData(int /*channel*/, void* /*samples*/, int* /*length*/, int /*rate*/, int /*channels*/,
                           bool /*send*/) {}
  virtual void OnVideoData(int /*channel*/, const uint8_t* /*data*/, int /*length*/, int /*width*/, int /*height*/,
                           bool /*send*/) {}
  virtual void OnPcmAudioData(int /*channel*/, const void* /*samples*/, int /*length*/, int /*rate*/,
                              int /*channels*/, bool /*send*/) {}
  virtual void OnI420Frame(int /*channel*/, const uint8_t* /*data*/, int /*length*/, int /*width*/, int /*height*/,
                           int /*yStride*/, int /*uvStride*/) {}

 protected:
  ~CallMediaEvents() = default;
};

// The engine is reached by role, as the call machine's services are: each role is a pure
// interface, so an engine (or a test's stand-in) that misses an operation does not build, and
// none answers for it by default. CallMedia is the whole engine; a piece of the call room
// that needs one role takes that role.

// A call's channels and streams: codecs, receivers and destinations, SRTP, the start and stop of
// sending, receiving and playout, digits and key frames.
class EngineStreams {
 public:
  virtual void SetEvents(CallMediaEvents* events) = 0;
  // The machine stops for good: the sound devices close (a test speaker's file is finished)
  // and the engine's socket thread ends; a later use starts them again.
  virtual void Stop() {}
  virtual std::vector<AudioCodec> AudioCodecs() = 0;
  virtual std::vector<VideoCodec> VideoCodecs() = 0;

  // Channel ids are 0 or more; a negative result is an engine error.
  virtual int CreateChannel(MediaKind kind, int* channel) = 0;
  virtual int DeleteChannel(int channel, MediaKind kind) = 0;
  virtual int SetLocalReceiver(int channel, MediaKind kind, int rtpPort, int rtcpPort) = 0;
  virtual int SetSendDestination(int channel, MediaKind kind, const std::string& ip, int rtpPort, int rtcpPort) = 0;
  virtual int SetSendCodecAudio(int channel, const AudioCodec& codec) = 0;
  virtual int SetReceiveCodecAudio(int channel, const AudioCodec& codec) = 0;
  virtual int SetTelephoneEventPayloadTypes(int channel, int send, int receive) = 0;
  virtual int SetSendCodecVideo(int channel, const VideoCodec& codec) = 0;
  virtual int SetReceiveCodecVideo(int channel, const VideoCodec& codec) = 0;
  // The codec last set on a video channel.
  virtual int GetSendCodecVideo(int channel, VideoCodec* codec) = 0;
  virtual int SetLocalVideoSsrc(int channel, uint32_t ssrc) = 0;
  virtual int SetPacketTimeout(int channel, int seconds) = 0;
  // Suites 1..4 of the SRTP suite table; keys are secrets and never logged.
  virtual int EnableSrtp(int channel, MediaKind kind, bool send, int suite, const std::string& key) = 0;
  virtual int ShutdownSrtp(int channel, MediaKind kind) = 0;

  virtual int StartSend(int channel, MediaKind kind) = 0;
  virtual int StopSend(int channel, MediaKind kind) = 0;
  virtual int StartReceive(int channel, MediaKind kind) = 0;
  virtual int StopReceive(int channel, MediaKind kind) = 0;
  virtual int StartPlayout(int channel) = 0;
  virtual int StopPlayout(int channel) = 0;
  virtual int StartRecord() = 0;
  virtual int StopRecord() = 0;
  virtual int SendDtmf(int channel, int digit) = 0;
  virtual int SendKeyFrame(int channel) = 0;
  // NACK with RTCP mode 2 and no mosaic shield when on; no NACK and the shield when off.
  virtual int SetVideoNack(int channel, bool on) = 0;
  // Whether the call's path runs over Wi-Fi (or a LAN).
  virtual int SetNetworkType(int audioChannel, int videoChannel, bool wifi) = 0;
  // One datagram from the channel's RTCP socket, and one from the RTP socket of a video channel.
  virtual int SendUdpPacket(int channel, const std::string& data, int port, const std::string& ip) = 0;
  virtual int SendRtpPacket(int channel, const std::string& data, int port, const std::string& ip) = 0;

 protected:
  ~EngineStreams() = default;
};

// The media options of a call's streams.
class EngineStreamOptions {
 public:
  // Discontinuous transmission of a channel's audio.
  virtual int SetDtx(int channel, bool on) = 0;
  // RFC 2198 redundancy on a channel's sent audio, in the peer's RED payload type.
  virtual int SetAudioRed(int channel, bool on, int payloadType) = 0;
  // An empty RTP packet of the payload type whenever the stream sent nothing for `seconds`,
  // so that NAT bindings and the peer's time-out stay alive while nothing else flows.
  virtual int SetRtpKeepalive(int channel, MediaKind kind, int payloadType, int seconds) = 0;
  // Forgets the source a video channel asked the conference for.
  virtual int CancelRemoteSsrc(int channel) = 0;
  // 1: the channel's frames are scaled to the send codec's size.
  virtual int SetFrameScaleType(int channel, int type) = 0;
  // Voice-engine failures of an audio channel come back as OnVoiceEngineError.
  virtual int WatchVoiceEngine(int channel) = 0;
  // The voice changer of a channel: its values, then the switch.
  virtual int SetMagicSound(int channel, bool on, int pitch, int tempo, int rate) = 0;
  // Hands the channel's media data (`process`) and captured data (`capture`) to the events.
  virtual int SetMediaDataCallbacks(int channel, MediaKind kind, bool process, bool capture) = 0;

 protected:
  ~EngineStreamOptions() = default;
};

// What holds for the whole engine.
class EngineSettings {
 public:
  // Platform objects of the engine (an Android VM, environment and context); none here.
  virtual int SetPlatformObjects(void* vm, void* env, void* context) = 0;
  // The engine's own trace: on with a file, a line function, a level and a size cap in bytes
  // (0 or less: none); off stops it.
  virtual int SetTrace(bool on, const std::string& path, void (*sink)(int, const char*), int level,
                       long long maxBytes) = 0;
  // Gain control (0), echo cancellation (1) or noise suppression (2).
  virtual int SetAudioProcessing(int type, bool on, int mode) = 0;
  virtual int SetBeautyFilter(int captureId, bool on) = 0;

 protected:
  ~EngineSettings() = default;
};

// Statistics. A report (type 0 detail, 1 summary) is the engine's buffer, handed back to
// DeleteReport exactly once.
class EngineStatistics {
 public:
  virtual int GetMediaStatistics(int channel, bool video, QXMediaStatistics* out) = 0;
  virtual int GetNetworkStatistic(int audioChannel, int videoChannel, NetworkFigures* out) = 0;
  virtual int GetStatsReport(int type, const std::string& callId, char** data, int* length) = 0;
  virtual int DeleteReport(void* data) = 0;

 protected:
  ~EngineStatistics() = default;
};

// The engine's desktop capture, the source of every share stream.
class EngineDesktop {
 public:
  virtual int AllocateDesktopCapture(int* deviceId) = 0;
  virtual int ReleaseDesktopCapture(int deviceId) = 0;
  virtual int ConnectDesktopCapture(int deviceId, int channel) = 0;
  virtual int DisconnectDesktopCapture(int channel) = 0;
  // Copies of the engine's lists; the count, or the engine's error.
  virtual int ScreenList(int deviceId, std::vector<int64_t>* ids) = 0;
  virtual int WindowList(int deviceId, std::vector<ShareWindow>* windows) = 0;
  // 1 when the engine took the selection, else 0.
  virtual int SelectScreen(int deviceId, int64_t screenId) = 0;
  virtual int SelectWindow(int deviceId, int windowId) = 0;
  virtual int DesktopCaptureSize(int deviceId, int* width, int* height) = 0;
  // A second start before a stop is refused with 171510.
  virtual int StartDesktopCapture(int deviceId, int fps) = 0;
  virtual int StopDesktopCapture(int deviceId) = 0;
  virtual int SetScreenShareActivity(int deviceId, void* activity) = 0;
  // Size changes of the area shared on `channel` come back as OnShareWindowSize.
  virtual int WatchShareWindow(int deviceId, int channel) = 0;

 protected:
  ~EngineDesktop() = default;
};

// Peer-to-peer paths and SOCKS5 relays, over the call's own sockets.
class EnginePaths {
 public:
  // Whether a call's peer-to-peer agent can send its STUN from the call's sockets; without,
  // calls search no path.
  virtual bool HasPeerSockets() = 0;
  // STUN arriving on the channel's sockets goes to `callback`.
  virtual int WatchStun(int channel, MediaKind kind, QXMediaStunCallback callback) = 0;
  // One datagram from the channel's RTP or RTCP socket.
  virtual int SendDatagram(int channel, MediaKind kind, bool rtcp, const uint8_t* data, int length, int port,
                           const std::string& ip) = 0;
  // Where the channel's RTP and its RTCP go, each to an address of its own.
  virtual int SetSendDestinations(int channel, MediaKind kind, const std::string& rtpIp, int rtpPort,
                                  const std::string& rtcpIp, int rtcpPort) = 0;
  // The SOCKS5 UDP header put before each RTP (or with `rtcp` RTCP) datagram of the channel.
  virtual int SetRelayHeader(int channel, MediaKind kind, const uint8_t* header, int length, bool rtcp) = 0;
  // Associates the call's flows with the SOCKS5 relay and points the channels at it; 0, or
  // 171512 after the observer heard of the failure.
  virtual int StartRelays(QXcallProxy& proxy, const RelayCall& call, RelayObserver& observer) = 0;

 protected:
  ~EnginePaths() = default;
};

// Recordings of a call's playout, video (the peer's, or with `local` this side's) and screen
// (`area` in pixels, or the whole screen when `width` is 0), by the call's channels; the
// microphone's and the sent voice's; snapshots, RTP dumps and the ring player.
class EngineRecorders {
 public:
  virtual int StartRecordPlayout(int audio, const char* file) = 0;
  virtual int StopRecordPlayout(int audio) = 0;
  virtual int StartRecordVideo(int audio, int video, bool local, const char* file) = 0;
  virtual int StopRecordVideo(int audio, int video, bool local) = 0;
  virtual int StartRecordScreen(int audio, const char* file, int bitrates, int fps, int screen) = 0;
  virtual int StartRecordScreenArea(int audio, const char* file, int bitrates, int fps, int screen, int left, int top,
                                    int width, int height) = 0;
  virtual int StopRecordScreen(int audio) = 0;
  virtual int StartRecordMicrophone(const char* file) = 0;
  virtual int StopRecordMicrophone() = 0;
  virtual int StartRecordSendVoice(const char* file) = 0;
  virtual int StopRecordSendVoice() = 0;
  // A snapshot of the local camera (`local`, by capture id) or of a channel's remote video.
  virtual int VideoSnapshot(bool local, int id, uint8_t** data, unsigned* size, unsigned* width,
                            unsigned* height) = 0;
  virtual int SaveVideoSnapshot(bool local, int id, const char* file) = 0;
  virtual int StartRtpDump(int channel, bool video, const char* file, int direction) = 0;
  virtual int StopRtpDump(int channel, bool video, int direction) = 0;
  // A started ring's handle is written to `handle`, a stopped one's cleared.
  virtual int StartRing(int* handle, const char* file, bool loop) = 0;
  virtual int StopRing(int* handle) = 0;

 protected:
  ~EngineRecorders() = default;
};

// Cameras (the list, a camera's capture formats and orientation, its captures by id) and views.
class EngineCameras {
 public:
  virtual int CameraCount() = 0;
  virtual int CameraDevice(int index, char* name, int nameLength, char* id, int idLength) = 0;
  virtual int CameraCapabilityCount(const char* id, int idLength) = 0;
  virtual int CameraCapability(const char* id, int idLength, int index, CallCameraCapability* out) = 0;
  virtual int CameraOrientation(const char* id, int* orientation) = 0;
  virtual int AllocateCamera(const char* id, int idLength, int* capture) = 0;
  // A capture that fails from now on comes back as OnCameraState.
  virtual int WatchCamera(int capture) = 0;
  virtual int ConnectCamera(int capture, int channel) = 0;
  virtual int RotateCapturedFrames(int capture, int degrees) = 0;
  virtual int StartCapture(int capture, int width, int height, int fps) = 0;
  virtual int StopCapture(int capture) = 0;
  virtual int SetLocalVideoWindow(int capture, intptr_t view) = 0;
  // kEngineNoWindow when a host's view names no window of the display.
  virtual int CheckWindow(intptr_t view) = 0;
  // A channel's video into a window; the first frame's size comes back as OnRenderSize, and a
  // window closed while it is drawn into as the size 0x0.
  virtual int AddRender(int channel, intptr_t view) = 0;
  virtual int StopRender(int channel, int capture) = 0;
  // The source (and the size it is shown at) a video channel asks the conference for.
  virtual int RequestRemoteSsrc(int channel, uint32_t ssrc) = 0;

 protected:
  ~EngineCameras() = default;
};

// Sound devices, `playout` the speakers and else the microphones; volumes, `speaker` the
// speaker's and else the microphone's.
class EngineSound {
 public:
  virtual int SoundDeviceCount(bool playout, int* count) = 0;
  virtual int SoundDeviceInfo(bool playout, int index, char* name, char* guid) = 0;
  virtual int SelectSoundDevice(bool playout, int index) = 0;
  virtual int Volume(bool speaker, unsigned* volume) = 0;
  virtual int SetVolume(bool speaker, unsigned volume) = 0;
  virtual int SetMute(bool on) = 0;
  virtual int MuteStatus(bool* on) = 0;
  virtual int SetLoudspeaker(bool on) = 0;
  virtual int LoudspeakerStatus(bool* on) = 0;
  virtual int RecordingStatus() = 0;
  virtual int CheckRecordPermission(int permission) = 0;

 protected:
  ~EngineSound() = default;
};

// Live streams by the engine's handle (null: none made); their reports come to the callbacks.
class EngineLiveStreams {
 public:
  virtual void* CreateLiveStream(int type) = 0;
  virtual int WatchLiveStreamNetwork(void* stream, QXLiveStreamNetworkStatusCallback callback) = 0;
  virtual int PlayLiveStream(void* stream, const char* url, intptr_t view,
                             QXLiveStreamVideoResolutionCallback callback) = 0;
  virtual int PushLiveStream(void* stream, const char* url, intptr_t view) = 0;
  virtual int StopLiveStream(void* stream) = 0;
  virtual int ReleaseLiveStream(void* stream) = 0;
  virtual int SetLiveStreamProfile(void* stream, int camera, int width, int height, int fps, int bitrate) = 0;
  virtual int SelectLiveStreamWindow(void* stream, int type, int windowId) = 0;
  virtual int SetLiveStreamSource(void* stream, int source) = 0;
  virtual int SetLiveStreamBeauty(void* stream, bool on) = 0;

 protected:
  ~EngineLiveStreams() = default;
};

// Conference member video: video channels of their own, outside any call.
class EngineMemberChannels {
 public:
  // A video channel without the key-frame callback of a call's channels.
  virtual int CreateMemberChannel(int* channel) = 0;
  // The conference server's answers on the channel come back as OnVideoConference.
  virtual int WatchVideoConference(int channel) = 0;
  // NACK and the mosaic shield as SetVideoNack, and RTCP mode 2 either way.
  virtual int SetMemberVideoNack(int channel, bool on) = 0;
  // The steps of EnableSrtp one by one: the context first, then each direction's key.
  virtual int InitSrtp(int channel, MediaKind kind) = 0;
  virtual int SetSrtpKey(int channel, MediaKind kind, bool send, int suite, const std::string& key) = 0;
  virtual int SendMemberRequest(int channel, const QXMemberVideoRequest& request, int port,
                                const std::string& ip) = 0;
  // The request as text (`forLog`: with its secrets left out) into `out`.
  virtual int MemberRequestText(const QXMemberVideoRequest& request, bool forLog, char* out, int outSize) = 0;

 protected:
  ~EngineMemberChannels() = default;
};

// The whole engine.
class CallMedia : public EngineStreams,
                  public EngineStreamOptions,
                  public EngineSettings,
                  public EngineStatistics,
                  public EngineDesktop,
                  public EnginePaths,
                  public EngineRecorders,
                  public EngineCameras,
                  public EngineSound,
                  public EngineLiveStreams,
                  public EngineMemberChannels {
 public:
  virtual ~CallMedia() = default;
  // Whether the engine has devices (recorders, cameras, sound devices, live streams, member
  // channels). One without feeds a call's video itself; the call room does not ask it for them.
  virtual bool HasDevices() = 0;
};

// The engine when it has devices, else null.
inline CallMedia* WithDevices(CallMedia& media) { return media.HasDevices() ? &media : nullptr; }

// An engine that carries no media: the call machine's default until a real engine is attached.
// It takes a call's streams and their options and does nothing with them; it has no devices,
// desktop capture, own sockets or statistics.
class SilentCallMedia : public CallMedia {
 public:
  // ---- EngineStreams ----
  void SetEvents(CallMediaEvents* events) override;
  std::vector<AudioCodec> AudioCodecs() override;
  std::vector<VideoCodec> VideoCodecs() override;
  int CreateChannel(MediaKind kind, int* channel) override;
  int DeleteChannel(int channel, MediaKind kind) override;
  int SetLocalReceiver(int channel, MediaKind kind, int rtpPort, int rtcpPort) override;
  int SetSendDestination(int channel, MediaKind kind, const std::string& ip, int rtpPort, int rtcpPort) override;
  int SetSendCodecAudio(int channel, const AudioCodec& codec) override;
  int SetReceiveCodecAudio(int channel, const AudioCodec& codec) override;
  int SetTelephoneEventPayloadTypes(int channel, int send, int receive) override;
  int SetSendCodecVideo(int channel, const VideoCodec& codec) override;
  int SetReceiveCodecVideo(int channel, const VideoCodec& codec) override;
  int GetSendCodecVideo(int channel, VideoCodec* codec) override;
  int SetLocalVideoSsrc(int channel, uint32_t ssrc) override;
  int SetPacketTimeout(int channel, int seconds) override;
  int EnableSrtp(int channel, MediaKind kind, bool send, int suite, const std::string& key) override;
  int ShutdownSrtp(int channel, MediaKind kind) override;
  int StartSend(int channel, MediaKind kind) override;
  int StopSend(int channel, MediaKind kind) override;
  int StartReceive(int channel, MediaKind kind) override;
  int StopReceive(int channel, MediaKind kind) override;
  int StartPlayout(int channel) override;
  int StopPlayout(int channel) override;
  int StartRecord() override;
  int StopRecord() override;
  int SendDtmf(int channel, int digit) override;
  int SendKeyFrame(int channel) override;
  int SetVideoNack(int channel, bool on) override;
  int SetNetworkType(int audioChannel, int videoChannel, bool wifi) override;
  int SendUdpPacket(int channel, const std::string& data, int port, const std::string& ip) override;
  int SendRtpPacket(int channel, const std::string& data, int port, const std::string& ip) override;
  // ---- EngineStreamOptions ----
  int SetDtx(int channel, bool on) override;
  int SetAudioRed(int channel, bool on, int payloadType) override;
  int SetRtpKeepalive(int channel, MediaKind kind, int payloadType, int seconds) override;
  int CancelRemoteSsrc(int channel) override;
  int SetFrameScaleType(int channel, int type) override;
  int WatchVoiceEngine(int channel) override;
  int SetMagicSound(int channel, bool on, int pitch, int tempo, int rate) override;
  int SetMediaDataCallbacks(int channel, MediaKind kind, bool process, bool capture) override;
  // ---- EngineSettings ----
  int SetPlatformObjects(void* vm, void* env, void* context) override;
  int SetTrace(bool on, const std::string& path, void (*sink)(int, const char*), int level, long long maxBytes) override;
  int SetAudioProcessing(int type, bool on, int mode) override;
  int SetBeautyFilter(int captureId, bool on) override;
  // ---- EngineStatistics ----
  int GetMediaStatistics(int channel, bool video, QXMediaStatistics* out) override;
  int GetNetworkStatistic(int audioChannel, int videoChannel, NetworkFigures* out) override;
  int GetStatsReport(int type, const std::string& callId, char** data, int* length) override;
  int DeleteReport(void* data) override;
  // ---- EngineDesktop ----
  int AllocateDesktopCapture(int* deviceId) override;
  int ReleaseDesktopCapture(int deviceId) override;
  int ConnectDesktopCapture(int deviceId, int channel) override;
  int DisconnectDesktopCapture(int channel) override;
  int ScreenList(int deviceId, std::vector<int64_t>* ids) override;
  int WindowList(int deviceId, std::vector<ShareWindow>* windows) override;
  int SelectScreen(int deviceId, int64_t screenId) override;
  int SelectWindow(int deviceId, int windowId) override;
  int DesktopCaptureSize(int deviceId, int* width, int* height) override;
  int StartDesktopCapture(int deviceId, int fps) override;
  int StopDesktopCapture(int deviceId) override;
  int SetScreenShareActivity(int deviceId, void* activity) override;
  int WatchShareWindow(int deviceId, int channel) override;
  // ---- EnginePaths ----
  bool HasPeerSockets() override;
  int WatchStun(int channel, MediaKind kind, QXMediaStunCallback callback) override;
  int SendDatagram(int channel, MediaKind kind, bool rtcp, const uint8_t* data, int length, int port, const std::string& ip) override;
  int SetSendDestinations(int channel, MediaKind kind, const std::string& rtpIp, int rtpPort, const std::string& rtcpIp, int rtcpPort) override;
  int SetRelayHeader(int channel, MediaKind kind, const uint8_t* header, int length, bool rtcp) override;
  int StartRelays(QXcallProxy& proxy, const RelayCall& call, RelayObserver& observer) override;
  // ---- EngineRecorders ----
  int StartRecordPlayout(int audio, const char* file) override;
  int StopRecordPlayout(int audio) override;
  int StartRecordVideo(int audio, int video, bool local, const char* file) override;
  int StopRecordVideo(int audio, int video, bool local) override;
  int StartRecordScreen(int audio, const char* file, int bitrates, int fps, int screen) override;
  int StartRecordScreenArea(int audio, const char* file, int bitrates, int fps, int screen, int left, int top, int width, int height) override;
  int StopRecordScreen(int audio) override;
  int StartRecordMicrophone(const char* file) override;
  int StopRecordMicrophone() override;
  int StartRecordSendVoice(const char* file) override;
  int StopRecordSendVoice() override;
  int VideoSnapshot(bool local, int id, uint8_t** data, unsigned* size, unsigned* width, unsigned* height) override;
  int SaveVideoSnapshot(bool local, int id, const char* file) override;
  int StartRtpDump(int channel, bool video, const char* file, int direction) override;
  int StopRtpDump(int channel, bool video, int direction) override;
  int StartRing(int* handle, const char* file, bool loop) override;
  int StopRing(int* handle) override;
  // ---- EngineCameras ----
  int CameraCount() override;
  int CameraDevice(int index, char* name, int nameLength, char* id, int idLength) override;
  int CameraCapabilityCount(const char* id, int idLength) override;
  int CameraCapability(const char* id, int idLength, int index, CallCameraCapability* out) override;
  int CameraOrientation(const char* id, int* orientation) override;
  int AllocateCamera(const char* id, int idLength, int* capture) override;
  int WatchCamera(int capture) override;
  int ConnectCamera(int capture, int channel) override;
  int RotateCapturedFrames(int capture, int degrees) override;
  int StartCapture(int capture, int width, int height, int fps) override;
  int StopCapture(int capture) override;
  int SetLocalVideoWindow(int capture, intptr_t view) override;
  int CheckWindow(intptr_t view) override;
  int AddRender(int channel, intptr_t view) override;
  int StopRender(int channel, int capture) override;
  int RequestRemoteSsrc(int channel, uint32_t ssrc) override;
  // ---- EngineSound ----
  int SoundDeviceCount(bool playout, int* count) override;
  int SoundDeviceInfo(bool playout, int index, char* name, char* guid) override;
  int SelectSoundDevice(bool playout, int index) override;
  int Volume(bool speaker, unsigned* volume) override;
  int SetVolume(bool speaker, unsigned volume) override;
  int SetMute(bool on) override;
  int MuteStatus(bool* on) override;
  int SetLoudspeaker(bool on) override;
  int LoudspeakerStatus(bool* on) override;
  int RecordingStatus() override;
  int CheckRecordPermission(int permission) override;
  // ---- EngineLiveStreams ----
  void* CreateLiveStream(int type) override;
  int WatchLiveStreamNetwork(void* stream, QXLiveStreamNetworkStatusCallback callback) override;
  int PlayLiveStream(void* stream, const char* url, intptr_t view, QXLiveStreamVideoResolutionCallback callback) override;
  int PushLiveStream(void* stream, const char* url, intptr_t view) override;
  int StopLiveStream(void* stream) override;
  int ReleaseLiveStream(void* stream) override;
  int SetLiveStreamProfile(void* stream, int camera, int width, int height, int fps, int bitrate) override;
  int SelectLiveStreamWindow(void* stream, int type, int windowId) override;
  int SetLiveStreamSource(void* stream, int source) override;
  int SetLiveStreamBeauty(void* stream, bool on) override;
  // ---- EngineMemberChannels ----
  int CreateMemberChannel(int* channel) override;
  int WatchVideoConference(int channel) override;
  int SetMemberVideoNack(int channel, bool on) override;
  int InitSrtp(int channel, MediaKind kind) override;
  int SetSrtpKey(int channel, MediaKind kind, bool send, int suite, const std::string& key) override;
  int SendMemberRequest(int channel, const QXMemberVideoRequest& request, int port, const std::string& ip) override;
  int MemberRequestText(const QXMemberVideoRequest& request, bool forLog, char* out, int outSize) override;
  bool HasDevices() override;
 private:
  int next_ = 0;
};

}  // namespace qx::call
