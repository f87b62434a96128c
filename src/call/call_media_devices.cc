// The media layer's devices, recorders and live streams behind the call room's media.
#include "call/call_media_layer.h"
#include "media/media_layer.h"

namespace qx::call {

// ---- recordings ----

int LayerCallMedia::StartRecordPlayout(int audio, const char* file) {
  // The layer's result goes back unchanged and nothing is remembered here about the running
  // recording. StopRecordPlayout therefore has to be given the same audio number to name it again.
  return layer_->QXML_start_record_playout(audio, file);
}
int LayerCallMedia::StopRecordPlayout(int audio) { return layer_->QXML_stop_record_playout(audio); }

int LayerCallMedia::StartRecordVideo(int audio, int video, bool local, const char* file) {
  // Start and stop each choose the local or remote recorder from their own flag, and no record is
  // kept of which one was started. A recording begun with local true must be stopped with local
  // true, or the stop goes to the other recorder.
  return local ? layer_->QXML_start_record_local_video(audio, video, file)
               : layer_->QXML_start_record_remote_video(audio, video, file);
}
int LayerCallMedia::StopRecordVideo(int audio, int video, bool local) {
  return local ? layer_->QXML_stop_record_local_video(audio, video)
               : layer_->QXML_stop_record_remote_video(audio, video);
}

int LayerCallMedia::StartRecordScreen(int audio, const char* file, int bitrates, int fps, int screen) {
  return layer_->QXML_start_record_screen(audio, file, bitrates, fps, screen);
}
// The area is given as a corner plus a size, not as two corners: left 100, top 50, width 640,
// height 480 reaches to 740 across and 530 down. The numbers are not clamped to the screen here.
int LayerCallMedia::StartRecordScreenArea(int audio, const char* file, int bitrates, int fps, int screen, int left,
                                          int top, int width, int height) {
  return layer_->QXML_start_record_screen_ex(audio, file, bitrates, fps, screen, left, top, width, height);
}
int LayerCallMedia::StopRecordScreen(int audio) { return layer_->QXML_stop_record_screen(audio); }

int LayerCallMedia::StartRecordMicrophone(const char* file) { return layer_->QXML_start_record_microphone(file); }
int LayerCallMedia::StopRecordMicrophone() { return layer_->QXML_stop_record_microphone(); }
int LayerCallMedia::StartRecordSendVoice(const char* file) { return layer_->QXML_start_record_send_voice(file); }
int LayerCallMedia::StopRecordSendVoice() { return layer_->QXML_stop_record_send_voice(); }

int LayerCallMedia::VideoSnapshot(bool local, int id, uint8_t** data, unsigned* size, unsigned* width,
                                  unsigned* height) {
  // The id goes to a different layer call for each side, so it must belong to the side that local
  // names. The four out pointers are passed straight on, and nothing here copies or frees the
  // image behind data.
  return local ? layer_->QXML_get_local_video_snapshot(id, data, size, width, height)
               : layer_->QXML_get_remote_video_snapshot(id, data, size, width, height);
}
int LayerCallMedia::SaveVideoSnapshot(bool local, int id, const char* file) {
  return local ? layer_->QXML_save_local_video_snapshot(id, file) : layer_->QXML_save_remote_video_snapshot(id, file);
}

int LayerCallMedia::StartRtpDump(int channel, bool video, const char* file, int direction) {
  return layer_->QXML_start_rtp_dump(channel, video, file, direction);
}
// There is no handle for a dump: channel, video and direction together name it, so they should
// match what StartRtpDump was given.
int LayerCallMedia::StopRtpDump(int channel, bool video, int direction) {
  return layer_->QXML_stop_rtp_dump(channel, video, direction);
}

int LayerCallMedia::StartRing(int* handle, const char* file, bool loop) {
  return layer_->QXML_ring_start(handle, file, loop);
}
// Takes the address of the handle, as StartRing does, so the layer is able to change the caller's
// variable and not just read it.
int LayerCallMedia::StopRing(int* handle) { return layer_->QXML_ring_stop(handle); }

// ---- cameras and windows ----

int LayerCallMedia::CameraCount() { return layer_->QXML_num_of_capture_devices(); }
int LayerCallMedia::CameraDevice(int index, char* name, int nameLength, char* id, int idLength) {
  return layer_->QXML_get_capture_device(index, name, nameLength, id, idLength);
}
int LayerCallMedia::CameraCapabilityCount(const char* id, int idLength) {
  return layer_->QXML_num_of_capabilities(id, idLength);
}
int LayerCallMedia::CameraCapability(const char* id, int idLength, int index, CallCameraCapability* out) {
  // Zeroed first because the result is copied out even when the call fails. If the layer leaves it
  // untouched, the caller sees 0, 0, 0 instead of stray memory.
  QXCaptureCapability e{};
  const int ret = layer_->QXML_get_capture_capability(id, idLength, index, &e);
  *out = {e.width, e.height, e.maxfps};
  // The out values are written whatever this is, so callers must check it before relying on them.
  // out itself must not be null. A mode of 1280 by 720 at 30 arrives as {1280, 720, 30}.
  return ret;
}
int LayerCallMedia::CameraOrientation(const char* id, int* orientation) {
  return layer_->QXML_getOrientation(id, orientation);
}
// The number stored through capture is the one the later camera calls take by value to connect,
// rotate, start and stop.
int LayerCallMedia::AllocateCamera(const char* id, int idLength, int* capture) {
  return layer_->QXML_allocate_capture_device(id, idLength, capture);
}
int LayerCallMedia::WatchCamera(int capture) {
  // The handler is one fixed function and no object pointer is registered with it, so it can't
  // reach this instance through the registration.
  return layer_->QXML_set_no_camera_capture_cb(capture, &OnMediaCameraState);
}
int LayerCallMedia::ConnectCamera(int capture, int channel) {
  return layer_->QXML_connect_capture_device(capture, channel);
}
int LayerCallMedia::RotateCapturedFrames(int capture, int degrees) {
  return layer_->QXML_set_rotate_captured_frames(capture, degrees);
}
int LayerCallMedia::StartCapture(int capture, int width, int height, int fps) {
  return layer_->QXML_start_capture(capture, width, height, fps);
}
int LayerCallMedia::StopCapture(int capture) { return layer_->QXML_stop_capture(capture); }
int LayerCallMedia::SetLocalVideoWindow(int capture, intptr_t view) {
  return layer_->QXML_set_local_video_window(capture, view);
}
int LayerCallMedia::CheckWindow(intptr_t view) { return layer_->QXML_check_window(view); }
int LayerCallMedia::AddRender(int channel, intptr_t view) {
  // The same handler serves two paths: the layer keeps it for size reports, and the window check
  // below calls it directly.
  const int ret = layer_->QXML_add_render(channel, view, &OnMediaRenderSize);
  // A view gone before its video starts (the exports check theirs when given) is told to the
  // host as one closed while drawn into: the size 0x0.
  if (ret == err::kEngineNoWindow) OnMediaRenderSize(channel, 0, 0);
  // The error still reaches the caller after the host was told. That direct call runs on the
  // caller's thread before this return, so a lock held around AddRender is still held inside the
  // handler. Other errors are returned without any size report.
  return ret;
}
int LayerCallMedia::StopRender(int channel, int capture) { return layer_->QXML_stop_render(channel, capture); }
int LayerCallMedia::RequestRemoteSsrc(int channel, uint32_t ssrc) {
  return layer_->QXML_video_request_remote_ssrc(channel, ssrc);
}

// ---- sound devices ----

int LayerCallMedia::SoundDeviceCount(bool playout, int* count) {
  // The number of devices comes back through count and the return value is the layer's result,
  // unlike CameraCount, which returns its layer call's value directly.
  return playout ? layer_->QXML_get_playout_device_num(count) : layer_->QXML_get_record_device_num(count);
}
// No buffer lengths are passed, unlike in CameraDevice, so name and guid must already have room
// for whatever the layer writes.
int LayerCallMedia::SoundDeviceInfo(bool playout, int index, char* name, char* guid) {
  return playout ? layer_->QXML_get_specified_playout_device_info(index, name, guid)
                 : layer_->QXML_get_specified_record_device_info(index, name, guid);
}
int LayerCallMedia::SelectSoundDevice(bool playout, int index) {
  // Playout and record devices are indexed separately. An index found with playout true only makes
  // sense when selected with playout true.
  return playout ? layer_->QXML_select_playout_device(index) : layer_->QXML_select_record_device(index);
}
int LayerCallMedia::Volume(bool speaker, unsigned* volume) {
  return speaker ? layer_->QXML_get_speaker_volume(volume) : layer_->QXML_get_mic_volume(volume);
}
int LayerCallMedia::SetVolume(bool speaker, unsigned volume) {
  return speaker ? layer_->QXML_set_speaker_volume(volume) : layer_->QXML_set_mic_volume(volume);
}
int LayerCallMedia::SetMute(bool on) { return layer_->QXML_set_mute_status(on); }
// Read from the layer on each call; no copy of the mute state is kept here that could drift from
// it.
int LayerCallMedia::MuteStatus(bool* on) { return layer_->QXML_get_mute_status(on); }
int LayerCallMedia::SetLoudspeaker(bool on) { return layer_->QXML_set_loudspeaker_status(on); }
int LayerCallMedia::LoudspeakerStatus(bool* on) { return layer_->QXML_get_loudpeaker_status(on); }
int LayerCallMedia::RecordingStatus() { return layer_->QXML_get_recording_status(); }
int LayerCallMedia::CheckRecordPermission(int permission) {
  return layer_->QXML_Check_Record_Permission(permission);
}

// ---- live streams ----

void* LayerCallMedia::CreateLiveStream(int type) { return layer_->QXML_createLiveStream(type); }
// The callback is supplied by the caller, whereas camera, render and conference events go to fixed
// handlers. stream is the opaque pointer that CreateLiveStream returned.
int LayerCallMedia::WatchLiveStreamNetwork(void* stream, QXLiveStreamNetworkStatusCallback callback) {
  return layer_->QXML_setLiveStreamNetworkCallBack(stream, callback);
}
int LayerCallMedia::PlayLiveStream(void* stream, const char* url, intptr_t view,
                                   QXLiveStreamVideoResolutionCallback callback) {
  return layer_->QXML_playLiveStream(stream, url, view, callback);
}
// Takes no callback, unlike PlayLiveStream, so a pusher that wants network reports has to register
// through WatchLiveStreamNetwork.
int LayerCallMedia::PushLiveStream(void* stream, const char* url, intptr_t view) {
  return layer_->QXML_pushLiveStream(stream, url, view);
}
int LayerCallMedia::StopLiveStream(void* stream) { return layer_->QXML_stopLiveStream(stream); }
// Stopping and releasing are separate steps and neither calls the other here. The caller owns the
// stream pointer and must drop it once it has been released.
int LayerCallMedia::ReleaseLiveStream(void* stream) { return layer_->QXML_releaseLiveStream(stream); }
int LayerCallMedia::SetLiveStreamProfile(void* stream, int camera, int width, int height, int fps, int bitrate) {
  return layer_->QXML_setVideoProfileLiveStream(stream, camera, width, height, fps, bitrate);
}
int LayerCallMedia::SelectLiveStreamWindow(void* stream, int type, int windowId) {
  return layer_->QXML_SelectShareWindow(stream, type, windowId);
}
int LayerCallMedia::SetLiveStreamSource(void* stream, int source) {
  return layer_->QXML_SetLiveVideoSource(stream, source);
}
int LayerCallMedia::SetLiveStreamBeauty(void* stream, bool on) {
  return on ? layer_->QXML_enableLiveStreamBeauty(stream) : layer_->QXML_disableLiveStreamBeauty(stream);
}

// ---- conference member video ----

int LayerCallMedia::CreateMemberChannel(int* channel) { return layer_->QXML_audio_create_channel(channel, true); }
int LayerCallMedia::WatchVideoConference(int channel) {
  return layer_->QXML_set_video_conf_cb(channel, &OnMediaVideoConference);
}
int LayerCallMedia::SetMemberVideoNack(int channel, bool on) {
  const int ret = layer_->QXML_set_NACK_status_video(channel, on);
  // The shield is the inverse of NACK: on true gives NACK true and shield false, on false gives
  // NACK false and shield true. Changing one without the other breaks that pairing.
  layer_->QXML_set_shield_mosaic(channel, !on);
  // The RTCP setting is the same for both values of on.
  layer_->QXML_set_RTCP_status_video(channel, 2);
  // Only the NACK result is reported, so a caller can't tell from it whether the shield and RTCP
  // calls succeeded.
  return ret;
}
int LayerCallMedia::InitSrtp(int channel, MediaKind kind) {
  // Any kind other than kMediaVideo is handled as audio. No key is installed here; that is left to
  // SetSrtpKey.
  return kind == kMediaVideo ? layer_->QXML_init_srtp_video(channel) : layer_->QXML_init_srtp_audio(channel);
}
// Each call sets one direction of one medium, so protecting both ways takes two calls. For
// example, kMediaVideo with send false reaches only the video receive call. The key is passed
// without its length, so a zero byte inside it would end it early for a reader of C strings.
int LayerCallMedia::SetSrtpKey(int channel, MediaKind kind, bool send, int suite, const std::string& key) {
  if (kind == kMediaVideo)
    return send ? layer_->QXML_enable_srtp_send_video(channel, suite, key.c_str())
                : layer_->QXML_enable_srtp_recv_video(channel, suite, key.c_str());
  return send ? layer_->QXML_enable_srtp_send_audio(channel, suite, key.c_str())
              : layer_->QXML_enable_srtp_recv_audio(channel, suite, key.c_str());
}
int LayerCallMedia::SendMemberRequest(int channel, const QXMemberVideoRequest& request, int port,
                                      const std::string& ip) {
  // Both pointers refer to the caller's objects and are only good while those live unchanged.
  return layer_->QXML_video_send_member_request(channel, &request, port, ip.c_str());
}
// Works from the same request structure that SendMemberRequest takes, but has it written as text
// into the caller's buffer. outSize tells the layer how much room out has, and forLog is passed on
// for it to choose the form.
int LayerCallMedia::MemberRequestText(const QXMemberVideoRequest& request, bool forLog, char* out, int outSize) {
  return layer_->QXML_member_request_text(&request, forLog, out, outSize);
}

}  // namespace qx::call
