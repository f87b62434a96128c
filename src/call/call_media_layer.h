// The call machine's media side over the media layer (and so over the media engine).
#pragma once

#include <memory>

#include "call/call_media.h"

namespace qx {
class QXMediaLayer;
}

namespace qx::call {

// The engine's render-size and camera-state callbacks, reported to the events set last.
int OnMediaRenderSize(int channel, int width, int height);
int OnMediaCameraState(int captureId, int state);
// The conference media server's answer on a member channel.
int OnMediaVideoConference(int channel, int status, int payloadType);

class LayerCallMedia : public CallMedia {
 public:
  LayerCallMedia();
  ~LayerCallMedia() override;

  // The engine's callbacks carry no context: the events of the process's one machine.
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
  int StartRelays(QXcallProxy& proxy, const RelayCall& call, RelayObserver& observer) override;
  int SendUdpPacket(int channel, const std::string& data, int port, const std::string& ip) override;
  int SetDtx(int channel, bool on) override;
  int SetAudioRed(int channel, bool on, int payloadType) override;
  int SetRtpKeepalive(int channel, MediaKind kind, int payloadType, int seconds) override;
  int CancelRemoteSsrc(int channel) override;
  int SetFrameScaleType(int channel, int type) override;
  int WatchVoiceEngine(int channel) override;
  int SetPlatformObjects(void* vm, void* env, void* context) override;
  int SetTrace(bool on, const std::string& path, void (*sink)(int, const char*), int level,
               long long maxBytes) override;
  int SetAudioProcessing(int type, bool on, int mode) override;
  int SetBeautyFilter(int captureId, bool on) override;
  int SetMagicSound(int channel, bool on, int pitch, int tempo, int rate) override;
  int SetMediaDataCallbacks(int channel, MediaKind kind, bool process, bool capture) override;
  // Statistics
  int GetMediaStatistics(int channel, bool video, QXMediaStatistics* out) override;
  int GetNetworkStatistic(int audioChannel, int videoChannel, NetworkFigures* out) override;
  int GetStatsReport(int type, const std::string& callId, char** data, int* length) override;
  int DeleteReport(void* data) override;
  // ---- desktop sharing ----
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
  int GetSendCodecVideo(int channel, VideoCodec* codec) override;
  int SetLocalVideoSsrc(int channel, uint32_t ssrc) override;

  QXMediaLayer* P2PLayer() override { return layer_.get(); }

  QXMediaLayer& layer() { return *layer_; }
  QXMediaLayer* Devices() override { return layer_.get(); }

 private:
  std::unique_ptr<QXMediaLayer> layer_;
  bool initialised_ = false;
};

}  // namespace qx::call
