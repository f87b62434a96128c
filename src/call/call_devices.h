// The call machine's devices: the camera, speaker and microphone lists it hands to the host,
// the camera selection that a call's video starts with, and the windows calls render into.
// Host threads list and select; the call-event thread reads the selection when a call's video
// starts, and engine threads look at nothing here. One lock guards it all.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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

}  // namespace qx::call
