// What a call session asks of the media engine: channels, local receivers, codecs, send
// destinations, SRTP and the start and stop of the streams. The session sees the engine only
// through this interface, so the call machine runs against any engine (tests record the calls).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/error_codes.h"

struct QXMediaStatistics;

namespace qx {
class QXMediaLayer;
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
  // The engine's cameras, sound devices and windows; null for an engine that has none and
  // feeds a call's video itself.
  virtual QXMediaLayer* Devices() { return nullptr; }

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

  // ---- peer-to-peer paths ----
  // The media layer a call's peer-to-peer agent sends its STUN through, from the call's own
  // sockets; null for an engine without sockets, whose calls search no path.
  virtual QXMediaLayer* P2PLayer() { return nullptr; }
};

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
