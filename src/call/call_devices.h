// The call room's devices: the camera, speaker and microphone lists it hands to the host,
// the camera selection that a call's video starts with, and the windows calls render into.
// Host threads list and select; the call-event thread reads the selection when a call's video
// starts, and engine threads look at nothing here. One lock guards it all, the camera lock
// comes before it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "call/call_access.h"
#include "call/call_video_rules.h"
#include "core/call_machine.h"

namespace qx::call {

// The rotation in degrees of selectCamera's `rotate` argument: 0 follows the device (-1),
// 2, 3 and 4 turn by 90, 180 and 270, anything else keeps the picture upright.
int CameraRotation(int rotate);

// The camera a call's video uses, as copied out of the selection.
struct CurrentCamera {
  int index = -1;
  std::string id;
  int fps = -1;
  int rotation = -1;  // -1: the device's own orientation
  double scale = 1.0;
  int alignment = 4;
};

class CallDevices {
 public:
  std::mutex mu;
  // Taken before `mu` by whatever opens, stops or replaces a call's camera (the host's
  // selection and the call-event thread), so that no capture outlives its call.
  std::mutex cameraMu;

  // The lists handed out by address. A camera entry's capability array lives in
  // `capabilities` at the same index; a list that did not change keeps its arrays.
  std::vector<CallCameraDevice> cameras;
  std::vector<std::vector<CallCameraCapability>> capabilities;
  std::vector<CallSoundDevice> speakers;
  std::vector<CallSoundDevice> microphones;

  // The camera selection.
  int cameraIndex = -1;
  int capabilityIndex = -1;
  int fps = -1;
  int rotation = -1;
  bool force = false;
  float scale = 1.0f;
  uint16_t sizeAlignment = 4;

  // Windows (0: none) and the size of the remote view, announced in the remote SSRC.
  intptr_t remoteView = 0, localView = 0, remoteShareView = 0, localShareView = 0;
  int viewWidth = 640, viewHeight = 480;
};

// The engine as the device service uses it: cameras and views, sound devices, the beauty filter
// and the streams of a call whose devices change; none on an engine without devices.
struct DeviceEngine {
  EngineCameras* cameras = nullptr;
  EngineSound* sound = nullptr;
  EngineSettings* settings = nullptr;
  EngineStreams* streams = nullptr;
  explicit operator bool() const { return cameras != nullptr; }
};

// The host's device, camera and view operations, and what a call's camera reads of them. A host
// thread touches a call only through the ids CallAccess copies under the session lock, and
// writes back only the capture id of a camera it reopened.
class CallDeviceService : public CallDeviceControl {
 public:
  // The host hears of a missing camera: the device (capture id), the call (null for the one of
  // the device) and the kind (1 failed, 2 would not start, 3 none, 4 no capability).
  using NoCamera = std::function<void(int device, const char* callId, int type)>;
  // `calls` outlives the service.
  CallDeviceService(CallAccess& calls, NoCamera noCamera) : calls_(calls), noCamera_(std::move(noCamera)) {}
  CallDeviceService(const CallDeviceService&) = delete;
  CallDeviceService& operator=(const CallDeviceService&) = delete;

  int getCameraInfo(const CallCameraDevice** list) override;
  int selectCamera(int cameraIndex, int capabilityIndex, int frameRate, int rotate, bool force, float scale) override;
  int getSpeakerInfo(const CallSoundDevice** list) override;
  int getMicroPhoneInfo(const CallSoundDevice** list) override;
  int selectSpeaker(int index) override;
  int selectMicroPhone(int index) override;
  int getSpeakerVolume(unsigned* volume) override;
  int setSpeakerVolume(unsigned volume) override;
  int getMicVolume(unsigned* volume) override;
  int setMicVolume(unsigned volume) override;
  int setMute(bool on) override;
  bool getMuteStatus() override;
  int setSoftMute(const char* callId, bool on) override;
  int getSoftMuteStatus(const char* callId, bool* muted) override;
  int enableLoudsSpeaker(bool on) override;
  bool getLoudsSpeakerStatus() override;
  int getRecordingStatus() override;
  int checkRecordPermission(int permission) override;
  int setMicCapture(const char* callId, bool on) override;
  int setSoftSpeak(const char* callId, bool on) override;
  int setLocalCamera(const char* callId, bool on) override;
  int getLocalCamera(bool* on) override;
  int setRemoteShow(const char* callId, int camera, int share) override;
  int setVideoView(intptr_t view, intptr_t localView, intptr_t remoteShareView, intptr_t localShareView) override;
  int setVideoViewAttribute(int width, int height) override;
  int resetVideoViews(const char* callId, intptr_t remoteView, intptr_t localView) override;

  // The engine just started: the camera list is read and its first camera selected.
  void LoadCameras();
  // The selected camera when the list holds it and a frame rate was chosen.
  bool GetCurrentCameraInfo(CurrentCamera* camera);
  // Its selected capability; without one the host hears of a missing camera (3 no camera,
  // 4 no capability; the call is the one of `captureId`). Lowers the frame rate to the
  // capability's when that is below it.
  bool GetCurrentCameraCapability(CallCameraCapability* capability, int* fps, int captureId = -1);
  // A live stream's profile: the camera and capability that calls use from now on.
  void SelectCameraIndexes(int cameraIndex, int capabilityIndex);
  std::mutex& CameraLock() { return devices_.cameraMu; }
  // The windows and the remote view's size.
  void Views(intptr_t* remote, intptr_t* local, int* width, int* height);
  // The host's switches of the local camera and the local playout, which a call's start follows.
  bool LocalCamera() const { return localCamera_; }
  bool SoftSpeak() const { return softSpeak_; }

 private:
  // Reads the engine's camera list; selects a camera as a changed list asks.
  int RefreshCameras(bool selectFirstWhenNone);
  int RefreshSoundDevices(bool playout);
  bool CurrentCapabilityLocked(CallCameraCapability* capability);
  // The engine when it has devices (null without), and the same after its start.
  DeviceEngine Engine();
  DeviceEngine StartedEngine();
  // kEngineNoWindow when a view other than 0 names no window of the display.
  int CheckViews(std::initializer_list<intptr_t> views);

  CallAccess& calls_;
  NoCamera noCamera_;
  CallDevices devices_;
  std::atomic<bool> softSpeak_{true};
  std::atomic<bool> localCamera_{true};
};

}  // namespace qx::call
