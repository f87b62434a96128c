// The device and view operations, run on the host's threads: cameras, speakers and
// microphones listed and selected, the camera's capture format applied to the call in
// progress, volumes, mute and loudspeaker, the per-call playout, microphone and camera
// switches, and a call's video moved between windows.
#include <cstring>

#include "call/call_codes.h"
#include "call/call_devices.h"
#include "call/call_media.h"
#include "call/call_session.h"
#include "call/call_video_rules.h"
#include "foundation/trace.h"
#include "media/media_codes.h"
#include "media/media_settings.h"

namespace qx::call {

namespace {

// Carries out the host's device and view requests against the media engine and the selection kept
// in `devices_`. Sound requests start the engine and go straight to it, while camera and window
// choices are also stored for calls to pick up. When a call already has a capture device,
// selectCamera swaps it and sets up the send codec again. Calls are reached through ids copied by
// FindDeviceCall. The `mu` lock is released before the host is told of a missing camera, and
// `cameraMu` is taken before `mu` wherever both are held.
bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// An engine operation, or kMediaEngineUnsupported for an engine without devices.
template <typename Op>
int OrUnsupported(EngineSound* sound, Op op) {
  return sound ? op(*sound) : kMediaEngineUnsupported;
}

// The comparison stops at the first terminator, so leftover bytes behind it do not count as a
// change, and N keeps it inside the arrays when there is none.
template <size_t N>
bool SameText(const char (&a)[N], const char (&b)[N]) {
  return strncmp(a, b, N) == 0;
}

}  // namespace

int CameraRotation(int rotate) {
  switch (rotate) {
    // -1 is a marker, not an angle: selectCamera replaces it with the device's orientation before
    // frames are rotated.
    case 0: return -1;
    case 2: return 90;
    case 3: return 180;
    case 4: return 270;
    default: return 0;
  }
}

// The cameras decide for the whole engine: without them the result is empty and tests false.
// Callers that test only the result and then use `sound` count on the two coming together.
DeviceEngine CallDeviceService::Engine() {
  EngineCameras* cameras = calls_.Cameras();
  if (!cameras) return {};
  return {cameras, calls_.Sound(), &calls_.EngineWide(), &calls_.Streams()};
}

// The start has to come first, because Engine() reports only what is there at that moment.
DeviceEngine CallDeviceService::StartedEngine() {
  calls_.StartMedia();
  return Engine();
}

// ---- lists ----

void CallDeviceService::LoadCameras() {
  // RefreshCameras does not lock by itself, so `mu` is taken here for it.
  std::lock_guard<std::mutex> g(devices_.mu);
  RefreshCameras(true);
}

// Call with `mu` held. The engine's list is read into fresh vectors and replaces the stored one
// only when the count, a name or an id differs. Addresses given to the host therefore hold until a
// refresh finds such a difference or no camera.
int CallDeviceService::RefreshCameras(bool selectFirstWhenNone) {
  const DeviceEngine layer = Engine();
  CallDevices& d = devices_;
  const int n = layer ? layer.cameras->CameraCount() : 0;
  const size_t old = d.cameras.size();
  // Dropping the index to -1 lets a later load select a camera again. A negative count goes back
  // to the caller as it came; a missing engine counts as 0.
  if (n <= 0) {
    d.cameras.clear();
    d.capabilities.clear();
    d.cameraIndex = -1;
    return n;
  }
  bool changed = static_cast<size_t>(n) != old;
  std::vector<CallCameraDevice> cameras(static_cast<size_t>(n));
  std::vector<std::vector<CallCameraCapability>> capabilities(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    CallCameraDevice& c = cameras[static_cast<size_t>(i)];
    // One byte less than each array is offered, which leaves room for the terminator.
    layer.cameras->CameraDevice(i, c.name, sizeof c.name - 1, c.id, sizeof c.id - 1);
    const int idLength = static_cast<int>(strnlen(c.id, sizeof c.id));
    const int count = layer.cameras->CameraCapabilityCount(c.id, idLength);
    c.index = i;
    c.capabilityCount = count > 0 ? count : 0;
    if (!changed && (!SameText(c.name, d.cameras[static_cast<size_t>(i)].name) ||
                     !SameText(c.id, d.cameras[static_cast<size_t>(i)].id)))
      changed = true;
    // A camera without capabilities stays in the list with a count of 0, but is passed over for
    // selection.
    if (count <= 0) continue;
    std::vector<CallCameraCapability>& caps = capabilities[static_cast<size_t>(i)];
    caps.resize(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j) {
      layer.cameras->CameraCapability(c.id, idLength, j, &caps[static_cast<size_t>(j)]);
    }
    c.capability = caps.data();
    // On a load the test turns false once an index is set, so the first usable camera wins and an
    // earlier selection stays. With camera 0 lacking capabilities and cameras 1 and 2 having some,
    // camera 1 is taken with capability 0 and that capability's top frame rate.
    const bool select = selectFirstWhenNone ? d.cameraIndex < 0 : changed;
    if (select) {
      d.cameraIndex = i;
      d.capabilityIndex = 0;
      d.fps = caps[0].maxfps;
    }
  }
  // Moving the outer vector keeps each capability array where the entries point.
  if (changed) {
    d.cameras = std::move(cameras);
    d.capabilities = std::move(capabilities);
  }
  return n;
}

int CallDeviceService::getCameraInfo(const CallCameraDevice** list) {
  // The engine is started before the lock is taken: LoadCameras, meant for a just started engine,
  // locks the same mutex, which is not recursive.
  calls_.StartMedia();
  std::lock_guard<std::mutex> g(devices_.mu);
  const int n = RefreshCameras(false);
  // The host receives the address of the stored list, not a copy; an empty list is given as null.
  if (list) *list = devices_.cameras.empty() ? nullptr : devices_.cameras.data();
  QX_TRACE_INFO("m_cameraNum=%d,m_pCameraInfo=%s,m_cameraIndex=%d,m_fps=%d", n,
                devices_.cameras.empty() ? "NULL" : "NOT NULL", devices_.cameraIndex, devices_.fps);
  return n;
}

// Call with `mu` held. It works like the camera refresh: the stored list is replaced only when the
// count, a name or a guid differs, so an unchanged list keeps its address.
int CallDeviceService::RefreshSoundDevices(bool playout) {
  const DeviceEngine layer = Engine();
  std::vector<CallSoundDevice>& list = playout ? devices_.speakers : devices_.microphones;
  if (!layer) {
    list.clear();
    return kMediaEngineUnsupported;
  }
  int count = 0;
  const int r = layer.sound->SoundDeviceCount(playout, &count);
  // An engine error takes precedence over the count, and in both cases the old list is cleared.
  if (r != 0 || count <= 0) {
    list.clear();
    return r != 0 ? r : count;
  }
  std::vector<CallSoundDevice> fresh(static_cast<size_t>(count));
  bool changed = fresh.size() != list.size();
  for (int i = 0; i < count; ++i) {
    CallSoundDevice& e = fresh[static_cast<size_t>(i)];
    e.index = i;
    layer.sound->SoundDeviceInfo(playout, i, e.name, e.guid);
    // The engine gets these arrays without their sizes, so both are terminated before they are
    // compared or handed out.
    e.name[sizeof e.name - 1] = e.guid[sizeof e.guid - 1] = '\0';
    if (!changed && (!SameText(e.name, list[static_cast<size_t>(i)].name) ||
                     !SameText(e.guid, list[static_cast<size_t>(i)].guid)))
      changed = true;
  }
  if (changed) list = std::move(fresh);
  return count;
}

int CallDeviceService::getSpeakerInfo(const CallSoundDevice** list) {
  calls_.StartMedia();
  std::lock_guard<std::mutex> g(devices_.mu);
  const int r = RefreshSoundDevices(true);
  if (list) *list = devices_.speakers.empty() ? nullptr : devices_.speakers.data();
  return r;
}

int CallDeviceService::getMicroPhoneInfo(const CallSoundDevice** list) {
  calls_.StartMedia();
  std::lock_guard<std::mutex> g(devices_.mu);
  const int r = RefreshSoundDevices(false);
  if (list) *list = devices_.microphones.empty() ? nullptr : devices_.microphones.data();
  return r;
}

// ---- the current camera ----

bool CallDeviceService::GetCurrentCameraInfo(CurrentCamera* camera) {
  std::lock_guard<std::mutex> g(devices_.mu);
  const CallDevices& d = devices_;
  QX_TRACE_INFO("m_cameraNum=%d,m_pCameraInfo=%s,m_cameraIndex=%d,m_fps=%d", static_cast<int>(d.cameras.size()),
                d.cameras.empty() ? "NULL" : "NOT NULL", d.cameraIndex, d.fps);
  // A frame rate of 0 or less counts as nothing selected, and `camera` is left untouched on false.
  if (d.cameraIndex < 0 || static_cast<size_t>(d.cameraIndex) >= d.cameras.size() || d.fps <= 0) return false;
  const CallCameraDevice& c = d.cameras[static_cast<size_t>(d.cameraIndex)];
  camera->index = c.index;
  camera->id.assign(c.id, strnlen(c.id, sizeof c.id));
  camera->fps = d.fps;
  camera->rotation = d.rotation;
  camera->scale = d.scale;
  camera->alignment = d.sizeAlignment;
  return true;
}

// Call with `mu` held. The stored indexes may be stale or never checked, so both are tested
// against the current list before use.
bool CallDeviceService::CurrentCapabilityLocked(CallCameraCapability* capability) {
  CallDevices& d = devices_;
  if (d.cameraIndex < 0 || static_cast<size_t>(d.cameraIndex) >= d.cameras.size()) return false;
  const CallCameraDevice& c = d.cameras[static_cast<size_t>(d.cameraIndex)];
  if (!c.capability || d.capabilityIndex < 0 || d.capabilityIndex >= c.capabilityCount) return false;
  *capability = c.capability[d.capabilityIndex];
  // The correction goes into the stored selection, so callers read the frame rate after this call.
  // With a maximum of 15, a stored 30 becomes 15, and so does an unset -1.
  if (d.fps > capability->maxfps || d.fps < 1) d.fps = capability->maxfps;
  return true;
}

bool CallDeviceService::GetCurrentCameraCapability(CallCameraCapability* capability, int* fps, int captureId) {
  int missing = 0;
  {
    std::lock_guard<std::mutex> g(devices_.mu);
    const CallDevices& d = devices_;
    const bool camera = d.cameraIndex >= 0 && static_cast<size_t>(d.cameraIndex) < d.cameras.size();
    if (CurrentCapabilityLocked(capability)) {
      *fps = devices_.fps;
      return true;
    }
    missing = camera ? 4 : 3;
  }
  // The lock's scope has ended by now, so a handler that calls back into this service does not
  // block on `mu`.
  noCamera_(captureId, nullptr, missing);
  return false;
}

// The indexes are stored unchecked; CurrentCapabilityLocked tests them when they are used. Frame
// rate, rotation and scale stay as they were.
void CallDeviceService::SelectCameraIndexes(int cameraIndex, int capabilityIndex) {
  std::lock_guard<std::mutex> g(devices_.mu);
  devices_.cameraIndex = cameraIndex;
  devices_.capabilityIndex = capabilityIndex;
}

// All four values are read under one lock, so the two windows come from the same setVideoView
// call.
void CallDeviceService::Views(intptr_t* remote, intptr_t* local, int* width, int* height) {
  std::lock_guard<std::mutex> g(devices_.mu);
  *remote = devices_.remoteView;
  *local = devices_.localView;
  *width = devices_.viewWidth;
  *height = devices_.viewHeight;
}

// ---- camera selection ----

int CallDeviceService::selectCamera(int cameraIndex, int capabilityIndex, int frameRate, int rotate, bool force,
                                     float scale) {
  // Once the frame rate has passed its check, the result is 0: later failures are traced or told
  // to the host through `noCamera_`, not returned.
  calls_.StartMedia();
  const int rotation = CameraRotation(rotate);
  if (frameRate < 1) return err::kCallFrameRate;
  const DeviceEngine layer = Engine();
  // `cameraMu` stays held to the end, so setLocalCamera cannot stop the capture halfway through
  // the swap. `mu` is given up earlier.
  std::lock_guard<std::mutex> camera(devices_.cameraMu);
  std::unique_lock<std::mutex> g(devices_.mu);
  CallDevices& d = devices_;
  // A scale of 0 or less means keep the present one.
  if (scale > 0) d.scale = scale;
  auto store = [&] {
    d.cameraIndex = cameraIndex;
    d.capabilityIndex = capabilityIndex;
    d.fps = frameRate;
    d.rotation = rotation;
    d.force = force;
  };
  CallDeviceIds call;
  // With no engine, no call or no capture device in the call, the choice is only remembered, for a
  // later call to start with.
  if (!layer || !calls_.FindDeviceCall(nullptr, true, &call) || call.capture == -1) {
    store();
    return 0;
  }
  char name[256] = {}, id[256] = {};
  // For the same camera and capability without `force`, the capture keeps running and only its
  // rotation is changed.
  if (cameraIndex == d.cameraIndex && capabilityIndex == d.capabilityIndex && !force) {
    d.force = force;
    d.rotation = rotation;
    int orientation = rotation;
    if (orientation == -1 && layer.cameras->CameraDevice(cameraIndex, name, 255, id, 255) >= 0)
      layer.cameras->CameraOrientation(id, &orientation);
    // If the device's orientation could not be read, the -1 marker is still here and the frames
    // are left unturned.
    layer.cameras->RotateCapturedFrames(call.capture, orientation == -1 ? 0 : orientation);
    return 0;
  }
  // The device is looked up before anything is stopped or stored, so an unknown index leaves the
  // running camera and the selection as they were.
  if (layer.cameras->CameraDevice(cameraIndex, name, 255, id, 255) < 0) {
    QX_TRACE_ERR("Can not find video device \n");
    return 0;
  }
  const int idLength = static_cast<int>(strnlen(id, sizeof id));
  layer.cameras->StopCapture(call.capture);
  store();
  int capture = -1;
  if (layer.cameras->AllocateCamera(id, idLength, &capture) < 0 || capture < 0) {
    QX_TRACE_ERR("QXML_allocate_capture_device,Open Camera:%s Failed!  \n", id);
    return 0;
  }
  // `call` is only a copy, so the new capture id has to be written to the call itself; later
  // operations read it from there.
  calls_.SetCallCapture(call.callId, capture);
  layer.cameras->WatchCamera(capture);
  layer.settings->SetBeautyFilter(capture, calls_.settings().beautyFilter());
  if (cameraIndex >= 0 && static_cast<size_t>(cameraIndex) < d.cameras.size())
    memcpy(d.cameras[static_cast<size_t>(cameraIndex)].id, id, sizeof id);
  if (layer.cameras->ConnectCamera(capture, call.videoChannel) < 0)
    QX_TRACE_ERR("QXML_connect_capture_device,Open Camera:%s Failed!  \n", id);
  int orientation = 0;
  layer.cameras->CameraOrientation(id, &orientation);
  // A rotation chosen by the host overrides the device's, including 0 for upright.
  if (rotation != -1) orientation = rotation;
  layer.cameras->RotateCapturedFrames(capture, orientation);
  CallCameraCapability cap;
  if (!CurrentCapabilityLocked(&cap)) {
    const int missing = d.cameraIndex >= 0 && static_cast<size_t>(d.cameraIndex) < d.cameras.size() ? 4 : 3;
    g.unlock();
    noCamera_(capture, call.callId.c_str(), missing);
    return 0;
  }
  // These are copied while `mu` is still held, since the rest runs without it. The frame rate is
  // read only now because CurrentCapabilityLocked may just have corrected it.
  const int fps = d.fps;
  const float factor = d.scale;
  const int alignment = d.sizeAlignment;
  const intptr_t localView = d.localView;
  g.unlock();
  // With the local camera switched off, the device is prepared but not started, and the codec
  // below is still set.
  if (localCamera_ && layer.cameras->StartCapture(capture, cap.width, cap.height, fps) != 0)
    noCamera_(capture, call.callId.c_str(), 2);
  if (localView != 0) layer.cameras->SetLocalVideoWindow(capture, localView);
  VideoCodec codec;
  layer.streams->GetSendCodecVideo(call.videoChannel, &codec);
  // The bitrate is based on the size at alignment 1, while the codec's size further down uses the
  // stored alignment, so the alignment has no influence on the bitrate.
  const VideoSize scaled = CameraSize(cap.width, cap.height, factor, orientation, 1);
  codec.maxFramerate = static_cast<uint8_t>(fps & 0xff);
  // A bitrate from the settings beats the computed one. The limits are half and one and a half
  // times the start value: a start of 400 gives 200 and 600.
  const int bitrates = calls_.settings().videoBitrates();
  const int start =
      bitrates > 0 ? bitrates
                   : static_cast<int>(VideoStartBitrate(scaled.width, scaled.height, fps));
  codec.startBitrate = static_cast<uint32_t>(start);
  codec.minBitrate = static_cast<uint32_t>(start / 2);
  codec.maxBitrate = static_cast<uint32_t>(start * 3 / 2);
  const VideoSize size = CameraSize(cap.width, cap.height, factor, orientation, alignment);
  codec.width = static_cast<uint16_t>(size.width);
  codec.height = static_cast<uint16_t>(size.height);
  uint32_t ssrc = call.ssrc;
  // An SSRC of 0 is passed on unmarked. Otherwise it takes in the picture size and frame rate, so
  // this has to come after the codec's final width and height are set.
  if (ssrc != 0) {
    SetSsrcMediaType(&ssrc, 1);
    SetSsrcMediaAttribute(&ssrc, codec.width, codec.height, codec.maxFramerate);
  }
  layer.streams->SetLocalVideoSsrc(call.videoChannel, ssrc);
  const int ret = layer.streams->SetSendCodecVideo(call.videoChannel, codec);
  QX_TRACE_INFO("selectCamera,camera=%d,capability=%d,fps=%d,rotation=%d,width=%d,height=%d,ret=%d", cameraIndex,
                capabilityIndex, fps, orientation, codec.width, codec.height, ret);
  return 0;
}

// ---- sound devices, volumes, mute ----

int CallDeviceService::selectSpeaker(int index) {
  // In the calls of this group that take a side, true means playout and false the microphone, as
  // in RefreshSoundDevices.
  return OrUnsupported(StartedEngine().sound, [&](EngineSound& e) { return e.SelectSoundDevice(true, index); });
}

int CallDeviceService::selectMicroPhone(int index) {
  return OrUnsupported(StartedEngine().sound, [&](EngineSound& e) { return e.SelectSoundDevice(false, index); });
}

int CallDeviceService::getSpeakerVolume(unsigned* volume) {
  // Without an engine `volume` is not written, so check the result before reading it.
  return OrUnsupported(StartedEngine().sound, [&](EngineSound& e) { return e.Volume(true, volume); });
}

int CallDeviceService::setSpeakerVolume(unsigned volume) {
  return OrUnsupported(StartedEngine().sound, [&](EngineSound& e) { return e.SetVolume(true, volume); });
}

int CallDeviceService::getMicVolume(unsigned* volume) {
  return OrUnsupported(StartedEngine().sound, [&](EngineSound& e) { return e.Volume(false, volume); });
}

int CallDeviceService::setMicVolume(unsigned volume) {
  return OrUnsupported(StartedEngine().sound, [&](EngineSound& e) { return e.SetVolume(false, volume); });
}

int CallDeviceService::setMute(bool on) {
  calls_.StartMedia();
  QX_TRACE_INFO("on=%d", on ? 1 : 0);
  const DeviceEngine layer = Engine();
  const int ret = layer ? layer.sound->SetMute(on) : kMediaEngineUnsupported;
  QX_TRACE_INFO("on=%d,ret=%d", on ? 1 : 0, ret);
  return ret;
}

// Without an engine this reports not muted, the same as an unmuted microphone.
bool CallDeviceService::getMuteStatus() {
  calls_.StartMedia();
  bool on = false;
  if (const DeviceEngine layer = Engine()) layer.sound->MuteStatus(&on);
  return on;
}

int CallDeviceService::setSoftMute(const char* callId, bool on) {
  // The microphone is one for all calls: the call id only names the caller's intent.
  QX_TRACE_INFO("callid=%s,on=%d", callId ? callId : "", on ? 1 : 0);
  return setMute(on);
}

// The call id is ignored, a null `muted` is accepted, and the result is 0 in every case.
int CallDeviceService::getSoftMuteStatus(const char*, bool* muted) {
  if (muted) *muted = getMuteStatus();
  return 0;
}

int CallDeviceService::enableLoudsSpeaker(bool on) {
  return OrUnsupported(StartedEngine().sound, [&](EngineSound& e) { return e.SetLoudspeaker(on); });
}

bool CallDeviceService::getLoudsSpeakerStatus() {
  calls_.StartMedia();
  bool on = false;
  if (const DeviceEngine layer = Engine()) layer.sound->LoudspeakerStatus(&on);
  return on;
}

// The engine's status and kMediaEngineUnsupported share the one return value.
int CallDeviceService::getRecordingStatus() {
  return OrUnsupported(StartedEngine().sound, [](EngineSound& e) { return e.RecordingStatus(); });
}

int CallDeviceService::checkRecordPermission(int permission) {
  return OrUnsupported(StartedEngine().sound, [&](EngineSound& e) { return e.CheckRecordPermission(permission); });
}

// ---- per-call switches ----

int CallDeviceService::setMicCapture(const char* callId, bool on) {
  CallDeviceIds call;
  const DeviceEngine layer = Engine();
  // Only a call in the talking state is accepted, though recording itself is switched for the
  // engine as a whole: neither stream operation takes a channel.
  if (Empty(callId) || !calls_.FindDeviceCall(callId, false, &call) || call.state != stVoipTalking)
    return ERR_CALL_BAD_ARGUMENT;
  // Recording is stopped in both cases, so switching on is a restart and returns the result of the
  // start.
  int ret = layer ? layer.streams->StopRecord() : kMediaEngineUnsupported;
  if (on && layer) ret = layer.streams->StartRecord();
  QX_TRACE_INFO("callid= %s ,ret=%d\n", callId, ret);
  return ret;
}

int CallDeviceService::setSoftSpeak(const char* callId, bool on) {
  // Stored before the call is looked up, so the choice holds for later calls even when this one
  // ends in an error.
  softSpeak_ = on;
  CallDeviceIds call;
  // With no call found, an empty id is a success, since the switch itself was set; an id that
  // matches no call is an error.
  if (!calls_.FindDeviceCall(callId, true, &call)) return Empty(callId) ? 0 : ERR_CALL_BAD_ARGUMENT;
  const DeviceEngine layer = Engine();
  if (!layer) return kMediaEngineUnsupported;
  return on ? layer.streams->StartPlayout(call.audioChannel) : layer.streams->StopPlayout(call.audioChannel);
}

int CallDeviceService::setLocalCamera(const char* callId, bool on) {
  // This has to be set before selectCamera runs, which starts the capture only when the switch is
  // on.
  localCamera_ = on;
  CallDeviceIds call;
  int ret = 0;
  if (!calls_.FindDeviceCall(callId, true, &call)) {
    ret = Empty(callId) ? 0 : ERR_CALL_BAD_ARGUMENT;
  } else if (on) {
    int camera, capability, fps;
    float factor;
    {
      // The lock covers just the copying: selectCamera takes `cameraMu` and `mu` itself and would
      // deadlock if `mu` were still held.
      std::lock_guard<std::mutex> g(devices_.mu);
      camera = devices_.cameraIndex;
      capability = devices_.capabilityIndex;
      fps = devices_.fps;
      factor = devices_.scale;
    }
    // `force` is needed because camera and capability are the stored ones; without it selectCamera
    // would only adjust the rotation and not reopen the device.
    ret = selectCamera(camera, capability, fps, 0, true, factor);
  } else if (const DeviceEngine layer = Engine()) {
    // Stopping takes the camera lock too, so it cannot fall into the middle of a camera swap.
    std::lock_guard<std::mutex> camera(devices_.cameraMu);
    ret = layer.cameras->StopCapture(call.capture);
  }
  std::lock_guard<std::mutex> g(devices_.mu);
  QX_TRACE_INFO("ret=%d,m_bEnableLocalCamera=%d,m_cameraNum=%d,m_pCameraInfo=%s,m_cameraIndex=%d,m_fps=%d", ret,
                on ? 1 : 0, static_cast<int>(devices_.cameras.size()), devices_.cameras.empty() ? "NULL" : "NOT NULL",
                devices_.cameraIndex, devices_.fps);
  return ret;
}

int CallDeviceService::getLocalCamera(bool* on) {
  if (!on) return ERR_CALL_BAD_ARGUMENT;
  *on = localCamera_;
  return 0;
}

// ---- views ----

int CallDeviceService::setRemoteShow(const char* callId, int camera, int share) {
  CallDeviceIds call;
  if (!calls_.FindDeviceCall(callId, true, &call)) return ERR_CALL_BAD_ARGUMENT;
  const DeviceEngine layer = Engine();
  if (!layer) return kMediaEngineUnsupported;
  intptr_t remoteView, remoteShareView;
  {
    // The windows are copied out so that the engine is called without `mu` held.
    std::lock_guard<std::mutex> g(devices_.mu);
    remoteView = devices_.remoteView;
    remoteShareView = devices_.remoteShareView;
  }
  int ret = 0;
  // 0 stops the picture. 1 stops it and adds it again, which moves it to the window stored now,
  // but does nothing when none is stored. Other values leave it alone.
  if (camera == 0 || (camera == 1 && remoteView != 0)) ret = layer.cameras->StopRender(call.videoChannel, call.capture);
  if (camera == 1 && remoteView != 0) ret = layer.cameras->AddRender(call.videoChannel, remoteView);
  // The shared screen follows the same rules on its own channel. The result returned is that of
  // the last engine call made.
  if (share == 0 || (share == 1 && remoteShareView != 0))
    ret = layer.cameras->StopRender(call.shareChannel, call.shareCapture);
  if (share == 1 && remoteShareView != 0)
    ret = layer.cameras->AddRender(call.shareChannel, remoteShareView);
  return ret;
}

// Starts the engine, because only it can test a window. Views of 0 are skipped, results other than
// kEngineNoWindow pass, and without an engine nothing is tested.
int CallDeviceService::CheckViews(std::initializer_list<intptr_t> views) {
  const DeviceEngine layer = StartedEngine();
  if (!layer) return 0;
  for (intptr_t view : views)
    if (view != 0 && layer.cameras->CheckWindow(view) == err::kEngineNoWindow) return err::kEngineNoWindow;
  return 0;
}

int CallDeviceService::setVideoView(intptr_t view, intptr_t localView, intptr_t remoteShareView,
                                     intptr_t localShareView) {
  // All four windows are tested before one is stored, so a bad one leaves the old set complete.
  // The windows are only stored here; a running call is moved by resetVideoViews or setRemoteShow.
  if (int ret = CheckViews({view, localView, remoteShareView, localShareView})) return ret;
  std::lock_guard<std::mutex> g(devices_.mu);
  devices_.remoteView = view;
  devices_.localView = localView;
  devices_.remoteShareView = remoteShareView;
  devices_.localShareView = localShareView;
  return 0;
}

int CallDeviceService::setVideoViewAttribute(int width, int height) {
  calls_.StartMedia();
  if (width < 1 || height < 1) return ERR_CALL_BAD_ARGUMENT;
  std::lock_guard<std::mutex> g(devices_.mu);
  devices_.viewWidth = width;
  devices_.viewHeight = height;
  return 0;
}

int CallDeviceService::resetVideoViews(const char* callId, intptr_t remoteView, intptr_t localView) {
  if (Empty(callId)) return ERR_CALL_BAD_ARGUMENT;
  CallDeviceIds call;
  // A call that is not found and a call without video get the same answer.
  if (!calls_.FindDeviceCall(callId, false, &call) || !call.video) return err::kNotSupported;
  if (int ret = CheckViews({remoteView, localView})) return ret;
  QX_TRACE_INFO("middle, video channelid:%d, deviceid:%d", call.videoChannel, call.capture);
  const DeviceEngine layer = Engine();
  {
    // The two share windows keep their values, unlike in setVideoView.
    std::lock_guard<std::mutex> g(devices_.mu);
    devices_.remoteView = remoteView;
    devices_.localView = localView;
  }
  if (!layer) return 0;
  // Rendering is stopped before the new window is added, so the old one does not go on showing the
  // call. A remote view of 0 leaves it stopped, and a local view of 0 makes no engine call.
  layer.cameras->StopRender(call.videoChannel, call.capture);
  if (remoteView != 0) layer.cameras->AddRender(call.videoChannel, remoteView);
  if (localView != 0) layer.cameras->SetLocalVideoWindow(call.capture, localView);
  return 0;
}

}  // namespace qx::call
