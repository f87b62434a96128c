// The call machine's media side over the media layer (and so over the media engine).
#pragma once

#include <memory>

#include "call/call_media.h"

namespace qx {
// Declared and not included, which keeps the media layer's header out of the files that use this
// class. The unique_ptr below then needs the constructor and destructor defined in the .cc, where
// the type is complete.
class QXMediaLayer;
}

namespace qx::call {

// The engine's render-size and camera-state callbacks, reported to the events set last.
int OnMediaRenderSize(int channel, int width, int height);
int OnMediaCameraState(int captureId, int state);
// The conference media server's answer on a member channel.
int OnMediaVideoConference(int channel, int status, int payloadType);

// The object owns its layer, but the receiver of events is shared by the whole process: SetEvents
// on a second object would replace the receiver set through the first. The channel ids that the
// methods take are those handed out by CreateChannel.
class LayerCallMedia : public CallMedia {
 public:
  LayerCallMedia();
  ~LayerCallMedia() override;

  // The engine's callbacks carry no context: the events of the process's one machine.
  void SetEvents(CallMediaEvents* events) override;
  // Leaves the events set. A receiver that is going away needs SetEvents(nullptr) as well.
  void Stop() override;
  // Returns the engine's own payload types. InitMedia renumbers its copy afterwards, so opus at
  // 16000 Hz becomes 122 and mono PCMU 0, and GetCodecInst finds a codec by those numbers.
  std::vector<AudioCodec> AudioCodecs() override;
  // Call AudioCodecs first, as InitMedia does. The payload types are again the engine's; InitMedia
  // then gives VP8 120 and H264 96 in its own table.
  std::vector<VideoCodec> VideoCodecs() override;
  // A result of 0 or more means success, and *channel is to be used only then.
  int CreateChannel(MediaKind kind, int* channel) override;
  int DeleteChannel(int channel, MediaKind kind) override;
  // The ports go in as a pair. AllocLocalPort hands out even RTP ports with RTCP on the odd one
  // above, so an RTP port of 20000 goes with 20001.
  int SetLocalReceiver(int channel, MediaKind kind, int rtpPort, int rtcpPort) override;
  // Names a single address for both streams; SetSendDestinations is the one to use when RTCP goes
  // to a different host.
  int SetSendDestination(int channel, MediaKind kind, const std::string& ip, int rtpPort, int rtcpPort) override;
  int SetSendCodecAudio(int channel, const AudioCodec& codec) override;
  int SetReceiveCodecAudio(int channel, const AudioCodec& codec) override;
  int SetTelephoneEventPayloadTypes(int channel, int send, int receive) override;
  int SetSendCodecVideo(int channel, const VideoCodec& codec) override;
  int SetReceiveCodecVideo(int channel, const VideoCodec& codec) override;
  int SetPacketTimeout(int channel, int seconds) override;
  // Works on one direction at a time, so a channel protected both ways takes two calls, each with
  // its own key. The one with send true also initialises SRTP.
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
  // Goes out flagged as RTCP, despite the general name. SendRtpPacket sends the same kind of data
  // flagged as RTP.
  int SendUdpPacket(int channel, const std::string& data, int port, const std::string& ip) override;
  int SetDtx(int channel, bool on) override;
  int SetAudioRed(int channel, bool on, int payloadType) override;
  int SetRtpKeepalive(int channel, MediaKind kind, int payloadType, int seconds) override;
  int CancelRemoteSsrc(int channel) override;
  int SetFrameScaleType(int channel, int type) override;
  int WatchVoiceEngine(int channel) override;
  int SetPlatformObjects(void* vm, void* env, void* context) override;
  // The path, sink, level and maxBytes are used only when on is true. Switching off returns 0
  // whatever the engine answers.
  int SetTrace(bool on, const std::string& path, void (*sink)(int, const char*), int level,
               long long maxBytes) override;
  int SetAudioProcessing(int type, bool on, int mode) override;
  int SetBeautyFilter(int captureId, bool on) override;
  int SetMagicSound(int channel, bool on, int pitch, int tempo, int rate) override;
  // Cannot be used to unregister: a switch that is false is skipped, and a callback registered by
  // an earlier call stays.
  int SetMediaDataCallbacks(int channel, MediaKind kind, bool process, bool capture) override;
  // Statistics
  int GetMediaStatistics(int channel, bool video, QXMediaStatistics* out) override;
  int GetNetworkStatistic(int audioChannel, int videoChannel, NetworkFigures* out) override;
  // The engine supplies the buffer through *data and its size through *length. DeleteReport passes
  // such a buffer back to the engine, so it is not for the caller to free in another way.
  int GetStatsReport(int type, const std::string& callId, char** data, int* length) override;
  int DeleteReport(void* data) override;
  // ---- desktop sharing ----
  int AllocateDesktopCapture(int* deviceId) override;
  int ReleaseDesktopCapture(int deviceId) override;
  int ConnectDesktopCapture(int deviceId, int channel) override;
  // Takes the channel, not the device id that ConnectDesktopCapture paired with it.
  int DisconnectDesktopCapture(int channel) override;
  // Returns the engine's count as it came, which can differ from ids->size(): a negative result
  // leaves the list empty.
  int ScreenList(int deviceId, std::vector<int64_t>* ids) override;
  // Like ScreenList, this replaces the old contents even on failure, so go by the size of the
  // vector and not by the result.
  int WindowList(int deviceId, std::vector<ShareWindow>* windows) override;
  // Screen ids are 64 bits wide, as ScreenList returns them, while window ids are plain ints; do
  // not pass one through the other's type.
  int SelectScreen(int deviceId, int64_t screenId) override;
  int SelectWindow(int deviceId, int windowId) override;
  int DesktopCaptureSize(int deviceId, int* width, int* height) override;
  int StartDesktopCapture(int deviceId, int fps) override;
  int StopDesktopCapture(int deviceId) override;
  int SetScreenShareActivity(int deviceId, void* activity) override;
  // The channel given here comes back with each size change. The machine ignores a change whose
  // channel is not the current call's share channel, so this has to be the share's and not the
  // camera video's.
  int WatchShareWindow(int deviceId, int channel) override;
  // Check the result before using *codec, since a failure also writes to it.
  int GetSendCodecVideo(int channel, VideoCodec* codec) override;
  int SetLocalVideoSsrc(int channel, uint32_t ssrc) override;

  int SendRtpPacket(int channel, const std::string& data, int port, const std::string& ip) override;

  // True makes InitMedia look up the STUN server when the settings allow peer-to-peer, before the
  // first call needs the address. With false that look-up would be skipped.
  bool HasPeerSockets() override { return true; }
  int WatchStun(int channel, MediaKind kind, QXMediaStunCallback callback) override;
  int SendDatagram(int channel, MediaKind kind, bool rtcp, const uint8_t* data, int length, int port,
                   const std::string& ip) override;
  int SetSendDestinations(int channel, MediaKind kind, const std::string& rtpIp, int rtpPort,
                          const std::string& rtcpIp, int rtcpPort) override;
  // RTP and RTCP each have their own header, chosen by rtcp, so a relay that carries both needs a
  // call for each.
  int SetRelayHeader(int channel, MediaKind kind, const uint8_t* header, int length, bool rtcp) override;

  // ---- devices (call_media_devices.cc) ----
  bool HasDevices() override { return true; }
  int StartRecordPlayout(int audio, const char* file) override;
  int StopRecordPlayout(int audio) override;
  int StartRecordVideo(int audio, int video, bool local, const char* file) override;
  int StopRecordVideo(int audio, int video, bool local) override;
  int StartRecordScreen(int audio, const char* file, int bitrates, int fps, int screen) override;
  int StartRecordScreenArea(int audio, const char* file, int bitrates, int fps, int screen, int left, int top,
                            int width, int height) override;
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
  int CreateMemberChannel(int* channel) override;
  int WatchVideoConference(int channel) override;
  int SetMemberVideoNack(int channel, bool on) override;
  // EnableSrtp calls this ahead of SetSrtpKey when it sets up the send side. Code that sets keys
  // directly has to make this call itself.
  int InitSrtp(int channel, MediaKind kind) override;
  int SetSrtpKey(int channel, MediaKind kind, bool send, int suite, const std::string& key) override;
  int SendMemberRequest(int channel, const QXMemberVideoRequest& request, int port, const std::string& ip) override;
  int MemberRequestText(const QXMemberVideoRequest& request, bool forLog, char* out, int outSize) override;

  // Lends the layer without giving it up: the reference is good for as long as this object lives.
  QXMediaLayer& layer() { return *layer_; }

 private:
  // Made in the constructor, which is why the methods use it without a null check.
  std::unique_ptr<QXMediaLayer> layer_;
  // True from the start made in AudioCodecs until Stop. VideoCodecs and the channel calls do not
  // test it, so keeping them between those two is up to the caller.
  bool initialised_ = false;
};

}  // namespace qx::call
