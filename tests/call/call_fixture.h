// A call machine stepped by hand: a host that records the signals sent and the events
// delivered, a media engine that records what it was asked, and the peer's signals made as the
// server would deliver them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "call/CallEventData.pb.h"
#include "call/call_events.h"
#include "call/call_host.h"
#include "call/call_layer.h"
#include "call/call_media_layer.h"
#include "call/call_media.h"
#include "call/call_proxy.h"
#include "foundation/error_codes.h"
#include "call/call_state_machine.h"
#include "login/MsgLite.pb.h"
#include "media/media_layer.h"
#include "schema/coder.h"
#include "transport/proto_message_item.h"

namespace calltest {

// Waits, polling, until `done` holds or `seconds` have passed; whether it holds.
template <typename Done>
bool Within(int seconds, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done();
}

using namespace qx::call;

struct SentSignal {
  uint32_t callEvent = 0;
  std::string callId, caller, called, cause, userData, router;
  bool front = true;
  bool hasSdp = false;
  CallEventDataInner data;
};

class RecordingHost : public CallMachineHost {
 public:
  ~RecordingHost() override = default;
  uint32_t NextSerial() override { return ++serial_; }
  void PutCallPacket(const ProtoMessageItem& packet, bool front) override;
  // Peer-to-peer call commands: recorded, answered with `p2pResult`.
  int SendP2PMessage(uint32_t* serial, const std::string& receiver, const std::string& text) override {
    std::lock_guard<std::mutex> g(mu_);
    p2pSent.push_back({*serial, receiver, text});
    return p2pResult;
  }
  struct P2PCommand {
    uint32_t serial;
    std::string receiver, json;
  };
  std::vector<P2PCommand> P2PSent() {
    std::lock_guard<std::mutex> g(mu_);
    return p2pSent;
  }
  std::vector<P2PCommand> p2pSent;
  int p2pResult = -1;
  void DeliverCallEvent(const CallEventRecord& record) override {
    std::lock_guard<std::mutex> g(mu_);
    events.push_back(record);
  }
  Proxy NetworkProxy() override { return proxy; }
  Proxy proxy;
  void DtmfReceived(const std::string& callId, int8_t digit) override {
    std::lock_guard<std::mutex> g(mu_);
    dtmf.emplace_back(callId, digit);
  }
  // The digits so far, for a test that reads them while the engine's thread may add more.
  std::vector<std::pair<std::string, int8_t>> Digits() {
    std::lock_guard<std::mutex> g(mu_);
    return dtmf;
  }
  void DeliverMediaData(MediaData kind, const std::string& callId, const intptr_t* values) override {
    std::lock_guard<std::mutex> g(mu_);
    mediaData.push_back({kind, callId, values[0]});
  }
  struct MediaDataSeen {
    MediaData kind;
    std::string callId;
    intptr_t first;
  };
  std::vector<MediaDataSeen> mediaData;
  bool WantConnected() override { return true; }
  std::string DeviceId() override { return "dev1"; }
  // The scale this host answers a share-window size change with.
  void ShareWindowSizeChanged(const std::string& callId, const std::string&, int width, int height,
                              float* scale) override {
    std::lock_guard<std::mutex> g(mu_);
    shareSizes.push_back({callId, width, height});
    *scale = shareScale;
  }
  struct ShareSize {
    std::string callId;
    int width, height;
  };
  float shareScale = 1.0f;
  std::vector<ShareSize> shareSizes;

  std::vector<uint32_t> SentEvents();
  std::vector<CallEventRecord> EventsOf(int code);
  std::vector<SentSignal> Sent();
  std::vector<CallEventRecord> Events();
  void Clear();

  std::vector<SentSignal> sent;
  std::vector<CallEventRecord> events;
  std::vector<std::pair<std::string, int8_t>> dtmf;

 private:
  std::mutex mu_;
  uint32_t serial_ = 0;
};

struct MediaCall {
  std::string what;
  int channel = -1;
  int a = 0;
  std::string text;
};

class RecordingMedia : public CallMedia {
 public:
  // With `engineBehind` the devices, recorders, live streams and member channels are those of
  // the linked engine (the recording engine, or the real one) through the room's own adapter;
  // without, the machine sees an engine that has none.
  explicit RecordingMedia(bool engineBehind = false) : devices_(engineBehind) {}
  void SetEvents(CallMediaEvents*) override {}
  std::vector<AudioCodec> AudioCodecs() override;
  std::vector<VideoCodec> VideoCodecs() override;
  int CreateChannel(MediaKind kind, int* channel) override;
  int DeleteChannel(int channel, MediaKind) override { return Rec("delete", channel); }
  int SetLocalReceiver(int channel, MediaKind, int rtp, int) override { return Rec("receiver", channel, rtp); }
  int SetSendDestination(int channel, MediaKind, const std::string& ip, int rtp, int) override {
    return Rec("destination", channel, rtp, ip);
  }
  // The audio codecs carry the payload type in a and "<name>/<rate>" in text; "dtmfpt" the
  // payload type digits go out with in a and the one they come in with in text.
  int SetSendCodecAudio(int channel, const AudioCodec& c) override {
    return Rec("sendcodec", channel, c.pltype, c.name + "/" + std::to_string(c.plfreq));
  }
  int SetReceiveCodecAudio(int channel, const AudioCodec& c) override {
    return Rec("recvcodec", channel, c.pltype, c.name + "/" + std::to_string(c.plfreq));
  }
  int SetTelephoneEventPayloadTypes(int channel, int send, int receive) override {
    return Rec("dtmfpt", channel, send, std::to_string(receive));
  }
  int SetSendCodecVideo(int channel, const VideoCodec& c) override;
  int SetReceiveCodecVideo(int channel, const VideoCodec& c) override { return Rec("vrecvcodec", channel, c.plType); }
  int SetPacketTimeout(int channel, int s) override { return Rec("timeout", channel, s); }
  int EnableSrtp(int channel, MediaKind, bool send, int suite, const std::string& key) override {
    return Rec(send ? "srtpsend" : "srtprecv", channel, suite, key);
  }
  int ShutdownSrtp(int channel, MediaKind) override { return Rec("srtpoff", channel); }
  int StartSend(int channel, MediaKind) override { return Rec("startsend", channel); }
  int StopSend(int channel, MediaKind) override { return Rec("stopsend", channel); }
  int StartReceive(int channel, MediaKind) override { return Rec("startrecv", channel); }
  int StopReceive(int channel, MediaKind) override { return Rec("stoprecv", channel); }
  int StartPlayout(int channel) override { return Rec("startplayout", channel); }
  int StopPlayout(int channel) override { return Rec("stopplayout", channel); }
  int StartRecord() override { return Rec("startrecord", -1); }
  int StopRecord() override { return Rec("stoprecord", -1); }
  int SendDtmf(int channel, int digit) override { return Rec("dtmf", channel, digit); }
  int SendKeyFrame(int channel) override { return Rec("keyframe", channel); }
  int SetVideoNack(int channel, bool on) override { return Rec("nack", channel, on ? 1 : 0); }
  int SetNetworkType(int audio, int, bool wifi) override { return Rec("network", audio, wifi ? 1 : 0); }
  int StartRelays(qx::QXcallProxy&, const qx::RelayCall& call, qx::RelayObserver&) override {
    Rec("relay", call.audioChannel, call.peerAudioPort, call.peerAudioIp);
    return relayFails ? qx::err::kCallRelayConnect : 0;
  }
  bool relayFails = false;
  int SendUdpPacket(int channel, const std::string& data, int port, const std::string&) override {
    return Rec("udp", channel, port, data);
  }
  // Media options: "datacb" carries 1 for media data and 2 for captured data, "video" in text
  // for a video channel.
  int SetDtx(int channel, bool on) override { return Rec("dtx", channel, on ? 1 : 0); }
  int SetAudioRed(int channel, bool on, int pt) override { return Rec(on ? "redon" : "redoff", channel, pt); }
  // "keepalive" carries the payload type in a and "<kind>,<seconds>" in text.
  int SetRtpKeepalive(int channel, MediaKind kind, int pt, int seconds) override {
    return Rec("keepalive", channel, pt, (kind == kMediaVideo ? "video," : "audio,") + std::to_string(seconds));
  }
  int CancelRemoteSsrc(int channel) override { return Rec("cancelssrc", channel); }
  int SetFrameScaleType(int channel, int type) override { return Rec("framescale", channel, type); }
  int WatchVoiceEngine(int channel) override { return Rec("voe", channel); }
  int SetAudioProcessing(int type, bool on, int mode) override {
    return Rec("audioproc", type, on ? 1 : 0, std::to_string(mode));
  }
  int SetBeautyFilter(int captureId, bool on) override { return Rec("beauty", captureId, on ? 1 : 0); }
  int SetMagicSound(int channel, bool on, int pitch, int tempo, int rate) override {
    return Rec("magic", channel, on ? 1 : 0,
               std::to_string(pitch) + "," + std::to_string(tempo) + "," + std::to_string(rate));
  }
  int SetMediaDataCallbacks(int channel, MediaKind kind, bool process, bool capture) override {
    return Rec("datacb", channel, (process ? 1 : 0) | (capture ? 2 : 0), kind == kMediaVideo ? "video" : "audio");
  }
  // The engine-wide settings are taken and recorded; statistics this engine has none of.
  int SetPlatformObjects(void*, void*, void*) override { return Rec("platform", -1); }
  int SetTrace(bool on, const std::string& path, void (*)(int, const char*), int, long long) override {
    return Rec("trace", -1, on ? 1 : 0, path);
  }
  int GetMediaStatistics(int, bool, QXMediaStatistics*) override { return qx::err::kEngineNotSupported; }
  int GetNetworkStatistic(int, int, NetworkFigures*) override { return qx::err::kEngineNotSupported; }
  int GetStatsReport(int, const std::string&, char**, int*) override { return qx::err::kEngineNotSupported; }
  int DeleteReport(void*) override { return 0; }
  // With `withP2P` calls get a peer-to-peer agent over the linked engine's sockets.
  bool withP2P = false;
  bool HasPeerSockets() override { return withP2P; }
  int WatchStun(int channel, MediaKind kind, QXMediaStunCallback callback) override {
    return engine_.WatchStun(channel, kind, callback);
  }
  int SendDatagram(int channel, MediaKind kind, bool rtcp, const uint8_t* data, int length, int port,
                   const std::string& ip) override {
    return engine_.SendDatagram(channel, kind, rtcp, data, length, port, ip);
  }
  int SetSendDestinations(int channel, MediaKind kind, const std::string& rtpIp, int rtpPort,
                          const std::string& rtcpIp, int rtcpPort) override {
    return engine_.SetSendDestinations(channel, kind, rtpIp, rtpPort, rtcpIp, rtcpPort);
  }
  int SetRelayHeader(int channel, MediaKind kind, const uint8_t* header, int length, bool rtcp) override {
    return engine_.SetRelayHeader(channel, kind, header, length, rtcp);
  }

  // ---- desktop sharing: off unless `desktop` is set, then a capture of the size below ----
  bool desktop = false;
  int desktopWidth = 1920, desktopHeight = 1080;
  std::vector<int64_t> screens{0, 1};
  std::vector<ShareWindow> windows;
  int windowError = 0;  // the window list's result when not 0
  int AllocateDesktopCapture(int* id) override;
  int ReleaseDesktopCapture(int id) override { return Desktop("sharerelease", id); }
  int ConnectDesktopCapture(int id, int channel) override { return Desktop("shareconnect", channel, id); }
  int DisconnectDesktopCapture(int channel) override { return Desktop("sharedisconnect", channel); }
  int ScreenList(int id, std::vector<int64_t>* ids) override;
  int WindowList(int id, std::vector<ShareWindow>* list) override;
  int SelectScreen(int, int64_t id) override { return Desktop("selectscreen", -1, static_cast<int>(id)) == 0; }
  int SelectWindow(int, int id) override { return Desktop("selectwindow", -1, id) == 0; }
  int DesktopCaptureSize(int id, int* width, int* height) override;
  int StartDesktopCapture(int id, int fps) override { return Desktop("sharestart", id, fps); }
  int StopDesktopCapture(int id) override { return Desktop("sharestop", id); }
  int WatchShareWindow(int id, int channel) override { return Desktop("sharewatch", channel, id); }
  int SetScreenShareActivity(int id, void*) override { return Desktop("shareactivity", -1, id); }
  // The codec last set on the channel.
  int GetSendCodecVideo(int channel, VideoCodec* codec) override;
  int SetLocalVideoSsrc(int channel, uint32_t ssrc) override {
    return Rec("localssrc", channel, static_cast<int>(ssrc));
  }
  std::vector<std::pair<int, VideoCodec>> videoCodecs();

  // ---- the engine behind ----
  bool HasDevices() override { return devices_; }
  int SendRtpPacket(int channel, const std::string& data, int port, const std::string& ip) override {
    return devices_ ? engine_.SendRtpPacket(channel, data, port, ip) : SendUdpPacket(channel, data, port, ip);
  }
  int StartRecordPlayout(int audio, const char* file) override { return Engine().StartRecordPlayout(audio, file); }
  int StopRecordPlayout(int audio) override { return Engine().StopRecordPlayout(audio); }
  int StartRecordVideo(int audio, int video, bool local, const char* file) override {
    return Engine().StartRecordVideo(audio, video, local, file);
  }
  int StopRecordVideo(int audio, int video, bool local) override {
    return Engine().StopRecordVideo(audio, video, local);
  }
  int StartRecordScreen(int audio, const char* file, int bitrates, int fps, int screen) override {
    return Engine().StartRecordScreen(audio, file, bitrates, fps, screen);
  }
  int StartRecordScreenArea(int audio, const char* file, int bitrates, int fps, int screen, int left, int top,
                            int width, int height) override {
    return Engine().StartRecordScreenArea(audio, file, bitrates, fps, screen, left, top, width, height);
  }
  int StopRecordScreen(int audio) override { return Engine().StopRecordScreen(audio); }
  int StartRecordMicrophone(const char* file) override { return Engine().StartRecordMicrophone(file); }
  int StopRecordMicrophone() override { return Engine().StopRecordMicrophone(); }
  int StartRecordSendVoice(const char* file) override { return Engine().StartRecordSendVoice(file); }
  int StopRecordSendVoice() override { return Engine().StopRecordSendVoice(); }
  int VideoSnapshot(bool local, int id, uint8_t** data, unsigned* size, unsigned* width, unsigned* height) override {
    return Engine().VideoSnapshot(local, id, data, size, width, height);
  }
  int SaveVideoSnapshot(bool local, int id, const char* file) override {
    return Engine().SaveVideoSnapshot(local, id, file);
  }
  int StartRtpDump(int channel, bool video, const char* file, int direction) override {
    return Engine().StartRtpDump(channel, video, file, direction);
  }
  int StopRtpDump(int channel, bool video, int direction) override {
    return Engine().StopRtpDump(channel, video, direction);
  }
  int StartRing(int* handle, const char* file, bool loop) override { return Engine().StartRing(handle, file, loop); }
  int StopRing(int* handle) override { return Engine().StopRing(handle); }
  int CameraCount() override { return Engine().CameraCount(); }
  int CameraDevice(int index, char* name, int nameLength, char* id, int idLength) override {
    return Engine().CameraDevice(index, name, nameLength, id, idLength);
  }
  int CameraCapabilityCount(const char* id, int idLength) override {
    return Engine().CameraCapabilityCount(id, idLength);
  }
  int CameraCapability(const char* id, int idLength, int index, CallCameraCapability* out) override {
    return Engine().CameraCapability(id, idLength, index, out);
  }
  int CameraOrientation(const char* id, int* orientation) override {
    return Engine().CameraOrientation(id, orientation);
  }
  int AllocateCamera(const char* id, int idLength, int* capture) override {
    return Engine().AllocateCamera(id, idLength, capture);
  }
  int WatchCamera(int capture) override { return Engine().WatchCamera(capture); }
  int ConnectCamera(int capture, int channel) override { return Engine().ConnectCamera(capture, channel); }
  int RotateCapturedFrames(int capture, int degrees) override {
    return Engine().RotateCapturedFrames(capture, degrees);
  }
  int StartCapture(int capture, int width, int height, int fps) override {
    return Engine().StartCapture(capture, width, height, fps);
  }
  int StopCapture(int capture) override { return Engine().StopCapture(capture); }
  int SetLocalVideoWindow(int capture, intptr_t view) override { return Engine().SetLocalVideoWindow(capture, view); }
  int CheckWindow(intptr_t view) override { return Engine().CheckWindow(view); }
  int AddRender(int channel, intptr_t view) override { return Engine().AddRender(channel, view); }
  int StopRender(int channel, int capture) override { return Engine().StopRender(channel, capture); }
  int RequestRemoteSsrc(int channel, uint32_t ssrc) override { return Engine().RequestRemoteSsrc(channel, ssrc); }
  int SoundDeviceCount(bool playout, int* count) override { return Engine().SoundDeviceCount(playout, count); }
  int SoundDeviceInfo(bool playout, int index, char* name, char* guid) override {
    return Engine().SoundDeviceInfo(playout, index, name, guid);
  }
  int SelectSoundDevice(bool playout, int index) override { return Engine().SelectSoundDevice(playout, index); }
  int Volume(bool speaker, unsigned* volume) override { return Engine().Volume(speaker, volume); }
  int SetVolume(bool speaker, unsigned volume) override { return Engine().SetVolume(speaker, volume); }
  int SetMute(bool on) override { return Engine().SetMute(on); }
  int MuteStatus(bool* on) override { return Engine().MuteStatus(on); }
  int SetLoudspeaker(bool on) override { return Engine().SetLoudspeaker(on); }
  int LoudspeakerStatus(bool* on) override { return Engine().LoudspeakerStatus(on); }
  int RecordingStatus() override { return Engine().RecordingStatus(); }
  int CheckRecordPermission(int permission) override { return Engine().CheckRecordPermission(permission); }
  void* CreateLiveStream(int type) override { return Engine().CreateLiveStream(type); }
  int WatchLiveStreamNetwork(void* stream, QXLiveStreamNetworkStatusCallback callback) override {
    return Engine().WatchLiveStreamNetwork(stream, callback);
  }
  int PlayLiveStream(void* stream, const char* url, intptr_t view,
                     QXLiveStreamVideoResolutionCallback callback) override {
    return Engine().PlayLiveStream(stream, url, view, callback);
  }
  int PushLiveStream(void* stream, const char* url, intptr_t view) override {
    return Engine().PushLiveStream(stream, url, view);
  }
  int StopLiveStream(void* stream) override { return Engine().StopLiveStream(stream); }
  int ReleaseLiveStream(void* stream) override { return Engine().ReleaseLiveStream(stream); }
  int SetLiveStreamProfile(void* stream, int camera, int width, int height, int fps, int bitrate) override {
    return Engine().SetLiveStreamProfile(stream, camera, width, height, fps, bitrate);
  }
  int SelectLiveStreamWindow(void* stream, int type, int windowId) override {
    return Engine().SelectLiveStreamWindow(stream, type, windowId);
  }
  int SetLiveStreamSource(void* stream, int source) override { return Engine().SetLiveStreamSource(stream, source); }
  int SetLiveStreamBeauty(void* stream, bool on) override { return Engine().SetLiveStreamBeauty(stream, on); }
  int CreateMemberChannel(int* channel) override { return Engine().CreateMemberChannel(channel); }
  int WatchVideoConference(int channel) override { return Engine().WatchVideoConference(channel); }
  int SetMemberVideoNack(int channel, bool on) override { return Engine().SetMemberVideoNack(channel, on); }
  int InitSrtp(int channel, MediaKind kind) override { return Engine().InitSrtp(channel, kind); }
  int SetSrtpKey(int channel, MediaKind kind, bool send, int suite, const std::string& key) override {
    return Engine().SetSrtpKey(channel, kind, send, suite, key);
  }
  int SendMemberRequest(int channel, const QXMemberVideoRequest& request, int port, const std::string& ip) override {
    return Engine().SendMemberRequest(channel, request, port, ip);
  }
  int MemberRequestText(const QXMemberVideoRequest& request, bool forLog, char* out, int outSize) override {
    return Engine().MemberRequestText(request, forLog, out, outSize);
  }

  int Count(const std::string& what);
  std::vector<MediaCall> calls();
  int createFailures = 0;  // the next CreateChannel calls that fail
  // Whether engine calls are kept for calls() and Count() (set before calls start); the set-up
  // benchmark times the machine without the bookkeeping.
  bool keepRecords = true;
  std::vector<AudioCodec> extraAudio;  // after the three codecs of every engine

 private:
  int Rec(const char* what, int channel, int a = 0, const std::string& text = std::string());
  CallMedia& Engine() { return devices_ ? static_cast<CallMedia&>(engine_) : none_; }
  const bool devices_;
  LayerCallMedia engine_;
  SilentCallMedia none_;
  // Recorded, and 0, with a desktop; without one the engine's refusal.
  int Desktop(const char* what, int channel, int a = 0);
  std::mutex mu_;
  std::vector<std::pair<int, VideoCodec>> videoCodecs_;
  std::vector<MediaCall> calls_;
  int next_ = 0;
};

// alice's machine at 10.0.0.1, stepped by hand, events delivered on the posting thread.
std::unique_ptr<QXCallStateMachine> ManualMachine(CallMachineHost* host, std::unique_ptr<CallMedia> media);

// alice's machine at 127.0.0.1 on the real engine's test devices, stepped by hand, events
// delivered on the posting thread; `configure` runs before the machine starts. Null when the
// engine refuses the devices. The media time-out is off: the tests' peers are sockets that
// send no audio, and on a starved machine a test outlives the 20 s after which a silent peer's
// call is ended (the next RunQueue would take the release in the middle of what the test
// watches). A test of the time-out sets its own.
inline std::unique_ptr<QXCallStateMachine> EngineMachine(
    CallMachineHost* host, const QXMediaTestDevices& devices,
    const std::function<void(QXCallStateMachine&)>& configure = nullptr) {
  auto media = std::make_unique<LayerCallMedia>();
  if (media->layer().QXML_set_test_devices(&devices) != 0) return nullptr;
  auto m = std::make_unique<QXCallStateMachine>(host, std::move(media));
  m->SetInlineEvents(true);
  m->setLocalUserId("alice");
  m->SetLocalIP("127.0.0.1");
  m->settings().setMediaPacketTimeout(0);
  if (configure) configure(*m);
  m->InitManual();
  return m;
}

// The frame of a signal from the peer (as the server pushes it: no serial).
std::string PeerFrame(const CallMsg& msg, bool withCallType = true);
// Signal `id` of call `callId` from bob to alice, handed to the machine as the transport does.
void FromPeer(QXCallStateMachine& machine, uint32_t id, int32_t status, std::unique_ptr<qx::SdpSession> sdp,
              const std::string& callId = "c1");
// The frame of a pushed signal made field by field.
std::string FrameOf(const CallEventDataInner& data);
// An SDP offer or answer of a peer at 10.0.0.2 with PCMU on `port`.
std::unique_ptr<qx::SdpSession> PeerSdp(int port, bool savp = false, const std::string& key = std::string());

}  // namespace calltest
