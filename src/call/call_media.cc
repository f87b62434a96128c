/*
 * Implements the whole CallMedia interface without any media, so that a call can be set up and
 * torn down with no real engine behind it. Setting up and running a call's streams mostly reports
 * success, while operations that need devices, files, statistics or sockets mostly report
 * kEngineNotSupported or an empty result. The answers are fixed and do not depend on the
 * arguments; the only state is next_, the source of channel ids. Nothing is checked or remembered,
 * so the methods need no order of calls, and no event ever comes back because SetEvents drops its
 * argument.
 */
#include "call/call_media.h"

#include "foundation/error_codes.h"

namespace qx::call {

// Each entry gives payload type, name, clock rate, samples per packet, channels and bitrate. The
// packets all last 20 ms: 160 samples at 8000 Hz, or 320 at 16000 Hz. Types 0 and 18 are the
// static RTP numbers of their codecs; 101 and 111 lie in the dynamic range, where the number means
// something only once both sides have agreed on it. telephone-event carries digits and not sound,
// so its bitrate is 0.
std::vector<AudioCodec> SilentCallMedia::AudioCodecs() {
  return {{0, "PCMU", 8000, 160, 1, 64000},
          {18, "G729", 8000, 160, 1, 8000},
          {111, "opus", 16000, 320, 1, 32000},
          {101, "telephone-event", 8000, 160, 1, 0}};
}

// One format only, 640x480 at up to 15 frames a second. Its payload type 100 is dynamic and
// differs from those of the audio list. The bitrates keep their default of 0, so a caller must not
// take them for usable limits.
std::vector<VideoCodec> SilentCallMedia::VideoCodecs() {
  VideoCodec h264;
  h264.name = "H264";
  h264.plType = 100;
  h264.width = 640;
  h264.height = 480;
  h264.maxFramerate = 15;
  return {h264};
}

// The silent engine takes a call's streams and their options and does nothing with them; it has
// nothing else.
void SilentCallMedia::SetEvents(CallMediaEvents*) {}
// Audio and video draw from one counter, so an id is unique across both kinds: a call's audio
// channel may get 0 and its video channel 1. 0 is a valid id, and success is told by the return
// value.
int SilentCallMedia::CreateChannel(MediaKind, int* channel) {
  *channel = next_++;
  return 0;
}
// Accepts any id, even one never given out, and does not free the number: next_ only grows, so a
// deleted channel's id does not come back.
int SilentCallMedia::DeleteChannel(int, MediaKind) { return 0; }
int SilentCallMedia::SetLocalReceiver(int, MediaKind, int, int) { return 0; }
int SilentCallMedia::SetSendDestination(int, MediaKind, const std::string&, int, int) { return 0; }
int SilentCallMedia::SetSendCodecAudio(int, const AudioCodec&) { return 0; }
int SilentCallMedia::SetReceiveCodecAudio(int, const AudioCodec&) { return 0; }
int SilentCallMedia::SetTelephoneEventPayloadTypes(int, int, int) { return 0; }
// The codec is accepted but not kept, which is why GetSendCodecVideo below has nothing to return.
int SilentCallMedia::SetSendCodecVideo(int, const VideoCodec&) { return 0; }
int SilentCallMedia::SetReceiveCodecVideo(int, const VideoCodec&) { return 0; }
// The output is reset to a default codec (no name, payload type 0, size 0x0) before the error is
// returned, so a caller that ignores the result reads defined values and not leftovers of its own.
int SilentCallMedia::GetSendCodecVideo(int, VideoCodec* codec) {
  *codec = VideoCodec();
  return err::kEngineNotSupported;
}
// Unlike the setters around it this one reports an error, so a caller must not treat its failure
// as a broken channel.
int SilentCallMedia::SetLocalVideoSsrc(int, uint32_t) { return err::kEngineNotSupported; }
// No timer runs behind this: OnPacketTimeout never fires, however long a call goes without
// packets.
int SilentCallMedia::SetPacketTimeout(int, int) { return 0; }
// Reports success without looking at the suite or the key, and the key is not stored. A 0 here
// says nothing about encryption.
int SilentCallMedia::EnableSrtp(int, MediaKind, bool, int, const std::string&) { return 0; }
int SilentCallMedia::ShutdownSrtp(int, MediaKind) { return 0; }
int SilentCallMedia::StartSend(int, MediaKind) { return 0; }
int SilentCallMedia::StopSend(int, MediaKind) { return 0; }
int SilentCallMedia::StartReceive(int, MediaKind) { return 0; }
int SilentCallMedia::StopReceive(int, MediaKind) { return 0; }
int SilentCallMedia::StartPlayout(int) { return 0; }
int SilentCallMedia::StopPlayout(int) { return 0; }
int SilentCallMedia::StartRecord() { return 0; }
int SilentCallMedia::StopRecord() { return 0; }
// The digit is dropped. Nothing comes back through OnDtmf either.
int SilentCallMedia::SendDtmf(int, int) { return 0; }
int SilentCallMedia::SendKeyFrame(int) { return 0; }
int SilentCallMedia::SetVideoNack(int, bool) { return 0; }
int SilentCallMedia::SetNetworkType(int, int, bool) { return 0; }
// There is no socket, so the datagram is discarded although the result is 0; the caller cannot
// tell it from one that was sent.
int SilentCallMedia::SendUdpPacket(int, const std::string&, int, const std::string&) { return 0; }
int SilentCallMedia::SendRtpPacket(int, const std::string&, int, const std::string&) { return 0; }
int SilentCallMedia::SetDtx(int, bool) { return 0; }
int SilentCallMedia::SetAudioRed(int, bool, int) { return 0; }
int SilentCallMedia::SetRtpKeepalive(int, MediaKind, int, int) { return 0; }
int SilentCallMedia::CancelRemoteSsrc(int) { return 0; }
int SilentCallMedia::SetFrameScaleType(int, int) { return 0; }
// Accepted, but no failure will be reported through OnVoiceEngineError.
int SilentCallMedia::WatchVoiceEngine(int) { return 0; }
int SilentCallMedia::SetMagicSound(int, bool, int, int, int) { return 0; }
int SilentCallMedia::SetMediaDataCallbacks(int, MediaKind, bool, bool) { return 0; }
int SilentCallMedia::SetPlatformObjects(void*, void*, void*) { return 0; }
// The line function is never called and no trace file is opened, whatever the level or size cap.
int SilentCallMedia::SetTrace(bool, const std::string&, void (*)(int, const char*), int, long long) { return 0; }
int SilentCallMedia::SetAudioProcessing(int, bool, int) { return 0; }
int SilentCallMedia::SetBeautyFilter(int, bool) { return 0; }
// The statistics calls leave their outputs untouched, so the caller must go by the result before
// it reads them.
int SilentCallMedia::GetMediaStatistics(int, bool, QXMediaStatistics*) { return err::kEngineNotSupported; }
int SilentCallMedia::GetNetworkStatistic(int, int, NetworkFigures*) { return err::kEngineNotSupported; }
int SilentCallMedia::GetStatsReport(int, const std::string&, char**, int*) { return err::kEngineNotSupported; }
// GetStatsReport hands out no buffer, so there is nothing to free and the pointer is ignored.
int SilentCallMedia::DeleteReport(void*) { return 0; }
// The id is set to -1 as well as returning the error, so that an unset variable is not mistaken
// for a capture device.
int SilentCallMedia::AllocateDesktopCapture(int* deviceId) {
  *deviceId = -1;
  return err::kEngineNotSupported;
}
int SilentCallMedia::ReleaseDesktopCapture(int) { return err::kEngineNotSupported; }
int SilentCallMedia::ConnectDesktopCapture(int, int) { return err::kEngineNotSupported; }
int SilentCallMedia::DisconnectDesktopCapture(int) { return err::kEngineNotSupported; }
// The list is emptied first: a vector reused from an earlier query does not keep old entries after
// the error.
int SilentCallMedia::ScreenList(int, std::vector<int64_t>* ids) {
  ids->clear();
  return err::kEngineNotSupported;
}
int SilentCallMedia::WindowList(int, std::vector<ShareWindow>* windows) {
  windows->clear();
  return err::kEngineNotSupported;
}
// In the two selection calls 0 does not mean success: the interface returns 1 when a selection was
// taken, so this is a refusal.
int SilentCallMedia::SelectScreen(int, int64_t) { return 0; }
int SilentCallMedia::SelectWindow(int, int) { return 0; }
// Width and height are not written on this error.
int SilentCallMedia::DesktopCaptureSize(int, int*, int*) { return err::kEngineNotSupported; }
int SilentCallMedia::StartDesktopCapture(int, int) { return err::kEngineNotSupported; }
int SilentCallMedia::StopDesktopCapture(int) { return err::kEngineNotSupported; }
int SilentCallMedia::SetScreenShareActivity(int, void*) { return err::kEngineNotSupported; }
int SilentCallMedia::WatchShareWindow(int, int) { return err::kEngineNotSupported; }
// False tells the call not to look for a peer-to-peer path, which fits the errors of WatchStun and
// SendDatagram below.
bool SilentCallMedia::HasPeerSockets() { return false; }
int SilentCallMedia::WatchStun(int, MediaKind, QXMediaStunCallback) { return err::kEngineNotSupported; }
int SilentCallMedia::SendDatagram(int, MediaKind, bool, const uint8_t*, int, int, const std::string&) {
  return err::kEngineNotSupported;
}
int SilentCallMedia::SetSendDestinations(int, MediaKind, const std::string&, int, const std::string&, int) {
  return err::kEngineNotSupported;
}
int SilentCallMedia::SetRelayHeader(int, MediaKind, const uint8_t*, int, bool) { return err::kEngineNotSupported; }
// Returns 0 without using the proxy or calling the observer. The caller goes on as if the relays
// were in place, and no failure report will follow.
int SilentCallMedia::StartRelays(QXcallProxy&, const RelayCall&, RelayObserver&) { return 0; }
int SilentCallMedia::StartRecordPlayout(int, const char*) { return err::kEngineNotSupported; }
int SilentCallMedia::StopRecordPlayout(int) { return err::kEngineNotSupported; }
int SilentCallMedia::StartRecordVideo(int, int, bool, const char*) { return err::kEngineNotSupported; }
int SilentCallMedia::StopRecordVideo(int, int, bool) { return err::kEngineNotSupported; }
int SilentCallMedia::StartRecordScreen(int, const char*, int, int, int) { return err::kEngineNotSupported; }
int SilentCallMedia::StartRecordScreenArea(int, const char*, int, int, int, int, int, int, int) {
  return err::kEngineNotSupported;
}
int SilentCallMedia::StopRecordScreen(int) { return err::kEngineNotSupported; }
int SilentCallMedia::StartRecordMicrophone(const char*) { return err::kEngineNotSupported; }
int SilentCallMedia::StopRecordMicrophone() { return err::kEngineNotSupported; }
int SilentCallMedia::StartRecordSendVoice(const char*) { return err::kEngineNotSupported; }
int SilentCallMedia::StopRecordSendVoice() { return err::kEngineNotSupported; }
// No picture is allocated and none of the four outputs is written, so there is nothing for the
// caller to free after the error.
int SilentCallMedia::VideoSnapshot(bool, int, uint8_t**, unsigned*, unsigned*, unsigned*) {
  return err::kEngineNotSupported;
}
int SilentCallMedia::SaveVideoSnapshot(bool, int, const char*) { return err::kEngineNotSupported; }
int SilentCallMedia::StartRtpDump(int, bool, const char*, int) { return err::kEngineNotSupported; }
int SilentCallMedia::StopRtpDump(int, bool, int) { return err::kEngineNotSupported; }
// The handle is left as the caller had it, both here and in StopRing, because no ring was started.
int SilentCallMedia::StartRing(int*, const char*, bool) { return err::kEngineNotSupported; }
int SilentCallMedia::StopRing(int*) { return err::kEngineNotSupported; }
// A count of 0 and not an error: a loop over the cameras simply runs zero times.
// CameraCapabilityCount answers in the same way.
int SilentCallMedia::CameraCount() { return 0; }
int SilentCallMedia::CameraDevice(int, char*, int, char*, int) { return err::kEngineNotSupported; }
int SilentCallMedia::CameraCapabilityCount(const char*, int) { return 0; }
int SilentCallMedia::CameraCapability(const char*, int, int, CallCameraCapability*) {
  return err::kEngineNotSupported;
}
int SilentCallMedia::CameraOrientation(const char*, int*) { return err::kEngineNotSupported; }
// `capture` is not written, so the caller has no id to use in the capture calls that follow.
int SilentCallMedia::AllocateCamera(const char*, int, int*) { return err::kEngineNotSupported; }
int SilentCallMedia::WatchCamera(int) { return err::kEngineNotSupported; }
int SilentCallMedia::ConnectCamera(int, int) { return err::kEngineNotSupported; }
int SilentCallMedia::RotateCapturedFrames(int, int) { return err::kEngineNotSupported; }
int SilentCallMedia::StartCapture(int, int, int, int) { return err::kEngineNotSupported; }
int SilentCallMedia::StopCapture(int) { return err::kEngineNotSupported; }
int SilentCallMedia::SetLocalVideoWindow(int, intptr_t) { return err::kEngineNotSupported; }
// The view is not examined; this result means that windows are not supported, and not that this
// one is missing, which has its own code, kEngineNoWindow.
int SilentCallMedia::CheckWindow(intptr_t) { return err::kEngineNotSupported; }
int SilentCallMedia::AddRender(int, intptr_t) { return err::kEngineNotSupported; }
int SilentCallMedia::StopRender(int, int) { return err::kEngineNotSupported; }
// Asking for a source fails, while CancelRemoteSsrc succeeds: there is never a source to forget,
// so clean-up can run without an error.
int SilentCallMedia::RequestRemoteSsrc(int, uint32_t) { return err::kEngineNotSupported; }
int SilentCallMedia::SoundDeviceCount(bool, int*) { return err::kEngineNotSupported; }
int SilentCallMedia::SoundDeviceInfo(bool, int, char*, char*) { return err::kEngineNotSupported; }
int SilentCallMedia::SelectSoundDevice(bool, int) { return err::kEngineNotSupported; }
// Neither Volume nor the two status queries below write their output when they fail.
int SilentCallMedia::Volume(bool, unsigned*) { return err::kEngineNotSupported; }
int SilentCallMedia::SetVolume(bool, unsigned) { return err::kEngineNotSupported; }
int SilentCallMedia::SetMute(bool) { return err::kEngineNotSupported; }
int SilentCallMedia::MuteStatus(bool*) { return err::kEngineNotSupported; }
int SilentCallMedia::SetLoudspeaker(bool) { return err::kEngineNotSupported; }
int SilentCallMedia::LoudspeakerStatus(bool*) { return err::kEngineNotSupported; }
int SilentCallMedia::RecordingStatus() { return err::kEngineNotSupported; }
int SilentCallMedia::CheckRecordPermission(int) { return err::kEngineNotSupported; }
// Null is the interface's sign that no stream was made. CallLiveStreamService::createLiveStream
// turns it into kEngineNotSupported before it stores a handle, so the stream calls below are not
// reached through that service.
void* SilentCallMedia::CreateLiveStream(int) { return nullptr; }
int SilentCallMedia::WatchLiveStreamNetwork(void*, QXLiveStreamNetworkStatusCallback) {
  return err::kEngineNotSupported;
}
int SilentCallMedia::PlayLiveStream(void*, const char*, intptr_t, QXLiveStreamVideoResolutionCallback) {
  return err::kEngineNotSupported;
}
int SilentCallMedia::PushLiveStream(void*, const char*, intptr_t) { return err::kEngineNotSupported; }
int SilentCallMedia::StopLiveStream(void*) { return err::kEngineNotSupported; }
int SilentCallMedia::ReleaseLiveStream(void*) { return err::kEngineNotSupported; }
int SilentCallMedia::SetLiveStreamProfile(void*, int, int, int, int, int) { return err::kEngineNotSupported; }
int SilentCallMedia::SelectLiveStreamWindow(void*, int, int) { return err::kEngineNotSupported; }
int SilentCallMedia::SetLiveStreamSource(void*, int) { return err::kEngineNotSupported; }
int SilentCallMedia::SetLiveStreamBeauty(void*, bool) { return err::kEngineNotSupported; }
int SilentCallMedia::CreateMemberChannel(int*) { return err::kEngineNotSupported; }
int SilentCallMedia::WatchVideoConference(int) { return err::kEngineNotSupported; }
int SilentCallMedia::SetMemberVideoNack(int, bool) { return err::kEngineNotSupported; }
// The step-by-step SRTP calls of member channels fail, while EnableSrtp for a call's own channels
// returns 0. The two ways are not interchangeable here.
int SilentCallMedia::InitSrtp(int, MediaKind) { return err::kEngineNotSupported; }
int SilentCallMedia::SetSrtpKey(int, MediaKind, bool, int, const std::string&) { return err::kEngineNotSupported; }
int SilentCallMedia::SendMemberRequest(int, const QXMemberVideoRequest&, int, const std::string&) {
  return err::kEngineNotSupported;
}
// Nothing is written to `out`, not even a terminator, so the buffer must not be read as text after
// this error.
int SilentCallMedia::MemberRequestText(const QXMemberVideoRequest&, bool, char*, int) {
  return err::kEngineNotSupported;
}
// False makes WithDevices return null, so code that goes through it does not get as far as the
// device methods above.
bool SilentCallMedia::HasDevices() { return false; }

}  // namespace qx::call
