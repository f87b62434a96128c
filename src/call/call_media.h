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

class CallMedia {
 public:
  virtual ~CallMedia() = default;

  virtual void SetEvents(CallMediaEvents* events) = 0;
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
  // Associates the call's flows with the SOCKS5 relay and points the channels at it; 0, or
  // 171512 after the observer heard of the failure.
  virtual int StartRelays(QXcallProxy& proxy, const RelayCall& call, RelayObserver& observer) = 0;
  // One datagram from the channel's RTCP socket.
  virtual int SendUdpPacket(int channel, const std::string& data, int port, const std::string& ip) = 0;
  // One datagram from the RTP socket of a video channel.
  virtual int SendRtpPacket(int channel, const std::string& data, int port, const std::string& ip) {
    return SendUdpPacket(channel, data, port, ip);
  }

  // ---- media options (an engine without them accepts and ignores them) ----
  // Discontinuous transmission of a channel's audio.
  virtual int SetDtx(int /*channel*/, bool /*on*/) { return 0; }
  // RFC 2198 redundancy on a channel's sent audio, in the peer's RED payload type.
  virtual int SetAudioRed(int /*channel*/, bool /*on*/, int /*payloadType*/) { return 0; }
  // An empty RTP packet of the payload type whenever the stream sent nothing for `seconds`,
  // so that NAT bindings and the peer's time-out stay alive while nothing else flows.
  virtual int SetRtpKeepalive(int /*channel*/, MediaKind /*kind*/, int /*payloadType*/, int /*seconds*/) {
    return 0;
  }
  // Forgets the source a video channel asked the conference for.
  virtual int CancelRemoteSsrc(int /*channel*/) { return 0; }
  // 1: the channel's frames are scaled to the send codec's size.
  virtual int SetFrameScaleType(int /*channel*/, int /*type*/) { return 0; }
  // Platform objects of the engine (an Android VM, environment and context); none here.
  virtual int SetPlatformObjects(void* /*vm*/, void* /*env*/, void* /*context*/) { return 0; }
  // Voice-engine failures of an audio channel come back as OnVoiceEngineError.
  virtual int WatchVoiceEngine(int /*channel*/) { return 0; }
  // The engine's own trace: on with a file, a line function, a level and a size cap in bytes
  // (0 or less: none); off stops it.
  virtual int SetTrace(bool /*on*/, const std::string& /*path*/, void (* /*sink*/)(int, const char*),
                       int /*level*/, long long /*maxBytes*/) {
    return 0;
  }
  // Gain control (0), echo cancellation (1) or noise suppression (2) of the whole engine.
  virtual int SetAudioProcessing(int /*type*/, bool /*on*/, int /*mode*/) { return 0; }
  virtual int SetBeautyFilter(int /*captureId*/, bool /*on*/) { return 0; }
  // The voice changer of a channel: its values, then the switch.
  virtual int SetMagicSound(int /*channel*/, bool /*on*/, int /*pitch*/, int /*tempo*/, int /*rate*/) { return 0; }
  // Hands the channel's media data (`process`) and captured data (`capture`) to the events.
  virtual int SetMediaDataCallbacks(int /*channel*/, MediaKind /*kind*/, bool /*process*/, bool /*capture*/) {
    return 0;
  }
  // Statistics. A report (type 0 detail, 1 summary) is the engine's buffer, handed back to
  // DeleteReport exactly once; an engine without statistics has none.
  virtual int GetMediaStatistics(int /*channel*/, bool /*video*/, QXMediaStatistics* /*out*/) {
    return err::kEngineNotSupported;
  }
  virtual int GetNetworkStatistic(int /*audioChannel*/, int /*videoChannel*/, NetworkFigures* /*out*/) {
    return err::kEngineNotSupported;
  }
  virtual int GetStatsReport(int /*type*/, const std::string& /*callId*/, char** /*data*/, int* /*length*/) {
    return err::kEngineNotSupported;
  }
  virtual int DeleteReport(void* /*data*/) { return 0; }
  // ---- desktop sharing: the engine's desktop capture (an engine without one refuses all) ----
  virtual int AllocateDesktopCapture(int* deviceId);
  virtual int ReleaseDesktopCapture(int deviceId);
  virtual int ConnectDesktopCapture(int deviceId, int channel);
  virtual int DisconnectDesktopCapture(int channel);
  // Copies of the engine's lists; the count, or the engine's error.
  virtual int ScreenList(int deviceId, std::vector<int64_t>* ids);
  virtual int WindowList(int deviceId, std::vector<ShareWindow>* windows);
  // 1 when the engine took the selection, else 0.
  virtual int SelectScreen(int deviceId, int64_t screenId);
  virtual int SelectWindow(int deviceId, int windowId);
  virtual int DesktopCaptureSize(int deviceId, int* width, int* height);
  // A second start before a stop is refused with 171510.
  virtual int StartDesktopCapture(int deviceId, int fps);
  virtual int StopDesktopCapture(int deviceId);
  virtual int SetScreenShareActivity(int deviceId, void* activity);
  // Size changes of the area shared on `channel` come back as OnShareWindowSize.
  virtual int WatchShareWindow(int deviceId, int channel);
  virtual int GetSendCodecVideo(int channel, VideoCodec* codec);
  virtual int SetLocalVideoSsrc(int channel, uint32_t ssrc);

  // ---- peer-to-peer paths and relays, over the call's own sockets ----
  // Whether a call's peer-to-peer agent can send its STUN from the call's sockets; without,
  // calls search no path and the operations below refuse.
  virtual bool HasPeerSockets() { return false; }
  // STUN arriving on the channel's sockets goes to `callback`.
  virtual int WatchStun(int /*channel*/, MediaKind /*kind*/, QXMediaStunCallback /*callback*/) {
    return err::kEngineNotSupported;
  }
  // One datagram from the channel's RTP or RTCP socket.
  virtual int SendDatagram(int /*channel*/, MediaKind /*kind*/, bool /*rtcp*/, const uint8_t* /*data*/,
                           int /*length*/, int /*port*/, const std::string& /*ip*/) {
    return err::kEngineNotSupported;
  }
  // Where the channel's RTP and its RTCP go, each to an address of its own.
  virtual int SetSendDestinations(int /*channel*/, MediaKind /*kind*/, const std::string& /*rtpIp*/, int /*rtpPort*/,
                                  const std::string& /*rtcpIp*/, int /*rtcpPort*/) {
    return err::kEngineNotSupported;
  }
  // The SOCKS5 UDP header put before each RTP (or with `rtcp` RTCP) datagram of the channel.
  virtual int SetRelayHeader(int /*channel*/, MediaKind /*kind*/, const uint8_t* /*header*/, int /*length*/,
                             bool /*rtcp*/) {
    return err::kEngineNotSupported;
  }

  // ---- the engine's devices: cameras, sound devices, windows, recorders, live streams ----
  // An engine without them (false) feeds a call's video itself; the operations below then
  // refuse with kEngineNotSupported and the call room does not ask for them.
  virtual bool HasDevices() { return false; }

  // Recordings of a call's playout, video (the peer's, or with `local` this side's) and screen
  // (`area` in pixels, or the whole screen when `width` is 0), by the call's channels.
  virtual int StartRecordPlayout(int /*audio*/, const char* /*file*/) { return err::kEngineNotSupported; }
  virtual int StopRecordPlayout(int /*audio*/) { return err::kEngineNotSupported; }
  virtual int StartRecordVideo(int /*audio*/, int /*video*/, bool /*local*/, const char* /*file*/) {
    return err::kEngineNotSupported;
  }
  virtual int StopRecordVideo(int /*audio*/, int /*video*/, bool /*local*/) { return err::kEngineNotSupported; }
  virtual int StartRecordScreen(int /*audio*/, const char* /*file*/, int /*bitrates*/, int /*fps*/, int /*screen*/) {
    return err::kEngineNotSupported;
  }
  virtual int StartRecordScreenArea(int /*audio*/, const char* /*file*/, int /*bitrates*/, int /*fps*/,
                                    int /*screen*/, int /*left*/, int /*top*/, int /*width*/, int /*height*/) {
    return err::kEngineNotSupported;
  }
  virtual int StopRecordScreen(int /*audio*/) { return err::kEngineNotSupported; }
  // The engine's recordings of the microphone and of the voice sent.
  virtual int StartRecordMicrophone(const char* /*file*/) { return err::kEngineNotSupported; }
  virtual int StopRecordMicrophone() { return err::kEngineNotSupported; }
  virtual int StartRecordSendVoice(const char* /*file*/) { return err::kEngineNotSupported; }
  virtual int StopRecordSendVoice() { return err::kEngineNotSupported; }
  // A snapshot of the local camera (`local`, by capture id) or of a channel's remote video.
  virtual int VideoSnapshot(bool /*local*/, int /*id*/, uint8_t** /*data*/, unsigned* /*size*/, unsigned* /*width*/,
                            unsigned* /*height*/) {
    return err::kEngineNotSupported;
  }
  virtual int SaveVideoSnapshot(bool /*local*/, int /*id*/, const char* /*file*/) { return err::kEngineNotSupported; }
  virtual int StartRtpDump(int /*channel*/, bool /*video*/, const char* /*file*/, int /*direction*/) {
    return err::kEngineNotSupported;
  }
  virtual int StopRtpDump(int /*channel*/, bool /*video*/, int /*direction*/) { return err::kEngineNotSupported; }
  // The ring player; a started ring's handle is written to `handle`, a stopped one's cleared.
  virtual int StartRing(int* /*handle*/, const char* /*file*/, bool /*loop*/) { return err::kEngineNotSupported; }
  virtual int StopRing(int* /*handle*/) { return err::kEngineNotSupported; }

  // Cameras: the list, a camera's capture formats and orientation, its captures by id.
  virtual int CameraCount() { return 0; }
  virtual int CameraDevice(int /*index*/, char* /*name*/, int /*nameLength*/, char* /*id*/, int /*idLength*/) {
    return err::kEngineNotSupported;
  }
  virtual int CameraCapabilityCount(const char* /*id*/, int /*idLength*/) { return 0; }
  virtual int CameraCapability(const char* /*id*/, int /*idLength*/, int /*index*/, CallCameraCapability* /*out*/) {
    return err::kEngineNotSupported;
  }
  virtual int CameraOrientation(const char* /*id*/, int* /*orientation*/) { return err::kEngineNotSupported; }
  virtual int AllocateCamera(const char* /*id*/, int /*idLength*/, int* /*capture*/) {
    return err::kEngineNotSupported;
  }
  // A capture that fails from now on comes back as OnCameraState.
  virtual int WatchCamera(int /*capture*/) { return err::kEngineNotSupported; }
  virtual int ConnectCamera(int /*capture*/, int /*channel*/) { return err::kEngineNotSupported; }
  virtual int RotateCapturedFrames(int /*capture*/, int /*degrees*/) { return err::kEngineNotSupported; }
  virtual int StartCapture(int /*capture*/, int /*width*/, int /*height*/, int /*fps*/) {
    return err::kEngineNotSupported;
  }
  virtual int StopCapture(int /*capture*/) { return err::kEngineNotSupported; }
  virtual int SetLocalVideoWindow(int /*capture*/, intptr_t /*view*/) { return err::kEngineNotSupported; }
  // kEngineNoWindow when a host's view names no window of the display.
  virtual int CheckWindow(intptr_t /*view*/) { return err::kEngineNotSupported; }
  // A channel's video into a window; the first frame's size comes back as OnRenderSize, and a
  // window closed while it is drawn into as the size 0x0.
  virtual int AddRender(int /*channel*/, intptr_t /*view*/) { return err::kEngineNotSupported; }
  virtual int StopRender(int /*channel*/, int /*capture*/) { return err::kEngineNotSupported; }
  // The source (and the size it is shown at) a video channel asks the conference for.
  virtual int RequestRemoteSsrc(int /*channel*/, uint32_t /*ssrc*/) { return err::kEngineNotSupported; }

  // Sound devices, `playout` the speakers and else the microphones; volumes, `speaker` the
  // speaker's and else the microphone's.
  virtual int SoundDeviceCount(bool /*playout*/, int* /*count*/) { return err::kEngineNotSupported; }
  virtual int SoundDeviceInfo(bool /*playout*/, int /*index*/, char* /*name*/, char* /*guid*/) {
    return err::kEngineNotSupported;
  }
  virtual int SelectSoundDevice(bool /*playout*/, int /*index*/) { return err::kEngineNotSupported; }
  virtual int Volume(bool /*speaker*/, unsigned* /*volume*/) { return err::kEngineNotSupported; }
  virtual int SetVolume(bool /*speaker*/, unsigned /*volume*/) { return err::kEngineNotSupported; }
  virtual int SetMute(bool /*on*/) { return err::kEngineNotSupported; }
  virtual int MuteStatus(bool* /*on*/) { return err::kEngineNotSupported; }
  virtual int SetLoudspeaker(bool /*on*/) { return err::kEngineNotSupported; }
  virtual int LoudspeakerStatus(bool* /*on*/) { return err::kEngineNotSupported; }
  virtual int RecordingStatus() { return err::kEngineNotSupported; }
  virtual int CheckRecordPermission(int /*permission*/) { return err::kEngineNotSupported; }

  // Live streams by the engine's handle (null: none made); their reports come to the callbacks.
  virtual void* CreateLiveStream(int /*type*/) { return nullptr; }
  virtual int WatchLiveStreamNetwork(void* /*stream*/, QXLiveStreamNetworkStatusCallback /*callback*/) {
    return err::kEngineNotSupported;
  }
  virtual int PlayLiveStream(void* /*stream*/, const char* /*url*/, intptr_t /*view*/,
                             QXLiveStreamVideoResolutionCallback /*callback*/) {
    return err::kEngineNotSupported;
  }
  virtual int PushLiveStream(void* /*stream*/, const char* /*url*/, intptr_t /*view*/) {
    return err::kEngineNotSupported;
  }
  virtual int StopLiveStream(void* /*stream*/) { return err::kEngineNotSupported; }
  virtual int ReleaseLiveStream(void* /*stream*/) { return err::kEngineNotSupported; }
  virtual int SetLiveStreamProfile(void* /*stream*/, int /*camera*/, int /*width*/, int /*height*/, int /*fps*/,
                                   int /*bitrate*/) {
    return err::kEngineNotSupported;
  }
  virtual int SelectLiveStreamWindow(void* /*stream*/, int /*type*/, int /*windowId*/) {
    return err::kEngineNotSupported;
  }
  virtual int SetLiveStreamSource(void* /*stream*/, int /*source*/) { return err::kEngineNotSupported; }
  virtual int SetLiveStreamBeauty(void* /*stream*/, bool /*on*/) { return err::kEngineNotSupported; }

  // ---- conference member video: video channels of their own, outside any call ----
  // A video channel without the key-frame callback of a call's channels.
  virtual int CreateMemberChannel(int* /*channel*/) { return err::kEngineNotSupported; }
  // The conference server's answers on the channel come back as OnVideoConference.
  virtual int WatchVideoConference(int /*channel*/) { return err::kEngineNotSupported; }
  // NACK and the mosaic shield as SetVideoNack, and RTCP mode 2 either way.
  virtual int SetMemberVideoNack(int /*channel*/, bool /*on*/) { return err::kEngineNotSupported; }
  // The steps of EnableSrtp one by one: the context first, then each direction's key.
  virtual int InitSrtp(int /*channel*/, MediaKind /*kind*/) { return err::kEngineNotSupported; }
  virtual int SetSrtpKey(int /*channel*/, MediaKind /*kind*/, bool /*send*/, int /*suite*/,
                         const std::string& /*key*/) {
    return err::kEngineNotSupported;
  }
  virtual int SendMemberRequest(int /*channel*/, const QXMemberVideoRequest& /*request*/, int /*port*/,
                                const std::string& /*ip*/) {
    return err::kEngineNotSupported;
  }
  // The request as text (`forLog`: with its secrets left out) into `out`.
  virtual int MemberRequestText(const QXMemberVideoRequest& /*request*/, bool /*forLog*/, char* /*out*/,
                                int /*outSize*/) {
    return err::kEngineNotSupported;
  }
};

// The engine when it has devices, else null.
inline CallMedia* WithDevices(CallMedia& media) { return media.HasDevices() ? &media : nullptr; }

// An engine that accepts everything and carries no media: the call machine's default until a
// real engine is attached.
class SilentCallMedia : public CallMedia {
 public:
  void SetEvents(CallMediaEvents*) override {}
  std::vector<AudioCodec> AudioCodecs() override;
  std::vector<VideoCodec> VideoCodecs() override;
  int CreateChannel(MediaKind, int* channel) override {
    *channel = next_++;
    return 0;
  }
  int DeleteChannel(int, MediaKind) override { return 0; }
  int SetLocalReceiver(int, MediaKind, int, int) override { return 0; }
  int SetSendDestination(int, MediaKind, const std::string&, int, int) override { return 0; }
  int SetSendCodecAudio(int, const AudioCodec&) override { return 0; }
  int SetReceiveCodecAudio(int, const AudioCodec&) override { return 0; }
  int SetTelephoneEventPayloadTypes(int, int, int) override { return 0; }
  int SetSendCodecVideo(int, const VideoCodec&) override { return 0; }
  int SetReceiveCodecVideo(int, const VideoCodec&) override { return 0; }
  int SetPacketTimeout(int, int) override { return 0; }
  int EnableSrtp(int, MediaKind, bool, int, const std::string&) override { return 0; }
  int ShutdownSrtp(int, MediaKind) override { return 0; }
  int StartSend(int, MediaKind) override { return 0; }
  int StopSend(int, MediaKind) override { return 0; }
  int StartReceive(int, MediaKind) override { return 0; }
  int StopReceive(int, MediaKind) override { return 0; }
  int StartPlayout(int) override { return 0; }
  int StopPlayout(int) override { return 0; }
  int StartRecord() override { return 0; }
  int StopRecord() override { return 0; }
  int SendDtmf(int, int) override { return 0; }
  int SendKeyFrame(int) override { return 0; }
  int SetVideoNack(int, bool) override { return 0; }
  int SetNetworkType(int, int, bool) override { return 0; }
  int StartRelays(QXcallProxy&, const RelayCall&, RelayObserver&) override { return 0; }
  int SendUdpPacket(int, const std::string&, int, const std::string&) override { return 0; }

 private:
  int next_ = 0;
};

}  // namespace qx::call
