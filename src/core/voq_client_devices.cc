// The inner interface of devices and views: each hands its arguments to the call machine.
#include "core/voq_client_calls.h"
#include "core/voq_client_internal.h"
#include "transport/service_manage_trace.h"

extern "C" {

int getCameraInfo(const CallCameraDevice** list) {
  // Cleared before the core is looked up, so a caller without a core finds null beside the error
  // and not a pointer left from an earlier call.
  if (list) *list = nullptr;
  // The fallback is negated, giving -171003, while functions that pass no fallback answer a
  // positive 171003. A caller testing for failure here has to look for a negative value.
  return WithDevices([&](CallDeviceControl& m) { return m.getCameraInfo(list); }, -qx::err::kNoCore);
}

int selectCamera(int cameraIndex, int capabilityIndex, int fps, int rotate, bool force, float scale) {
  return WithDevices(
      [&](CallDeviceControl& m) { return m.selectCamera(cameraIndex, capabilityIndex, fps, rotate, force, scale); });
}

int getSpeakerInfo(const CallSoundDevice** list) {
  if (list) *list = nullptr;
  // Same negative fallback as the camera list, so the three device lists can share one error test.
  return WithDevices([&](CallDeviceControl& m) { return m.getSpeakerInfo(list); }, -qx::err::kNoCore);
}

int getMicroPhoneInfo(const CallSoundDevice** list) {
  if (list) *list = nullptr;
  return WithDevices([&](CallDeviceControl& m) { return m.getMicroPhoneInfo(list); }, -qx::err::kNoCore);
}

int selectSpeaker(int index) {
  // The index goes on as given, with no range test at this level; what the machine answers is what
  // the caller gets.
  return WithDevices([&](CallDeviceControl& m) { return m.selectSpeaker(index); });
}
int selectMicroPhone(int index) {
  return WithDevices([&](CallDeviceControl& m) { return m.selectMicroPhone(index); });
}
int getSpeakerVolume(unsigned* volume) {
  // The volume travels through the pointer and the return value carries the result code, so the
  // code has to be read before the volume is used.
  return WithDevices([&](CallDeviceControl& m) { return m.getSpeakerVolume(volume); });
}
int setSpeakerVolume(unsigned volume) {
  return WithDevices([&](CallDeviceControl& m) { return m.setSpeakerVolume(volume); });
}
int getMicVolume(unsigned* volume) {
  return WithDevices([&](CallDeviceControl& m) { return m.getMicVolume(volume); });
}
int setMicVolume(unsigned volume) {
  return WithDevices([&](CallDeviceControl& m) { return m.setMicVolume(volume); });
}
int setMute(bool on) {
  return WithDevices([&](CallDeviceControl& m) { return m.setMute(on); });
}
bool getMuteStatus() {
  // The helper works with int results, so the bool goes through as 1 or 0 and is turned back by
  // the comparison. The fallback 0 makes a missing core read as not muted; an error code such as
  // 171003 would be non-zero and read as muted.
  return WithDevices([&](CallDeviceControl& m) { return m.getMuteStatus() ? 1 : 0; }, 0) != 0;
}
int setSoftMute(const char* callId, bool on) {
  return WithDevices([&](CallDeviceControl& m) { return m.setSoftMute(callId, on); });
}
int getSoftMuteStatus(const char* callId, bool* muted) {
  // Without a core nothing here writes `muted`, so it keeps the caller's earlier value and only
  // the result code tells.
  return WithDevices([&](CallDeviceControl& m) { return m.getSoftMuteStatus(callId, muted); });
}
int enableLoudsSpeaker(bool on) {
  return WithDevices([&](CallDeviceControl& m) { return m.enableLoudsSpeaker(on); });
}
bool getLoudsSpeakerStatus() {
  // Needs the explicit 0 for the same reason as getMuteStatus: the usual error code would turn
  // into true.
  return WithDevices([&](CallDeviceControl& m) { return m.getLoudsSpeakerStatus() ? 1 : 0; }, 0) != 0;
}
int getRecordingStatus() {
  // The fallback is 1, unlike the two bool states, so a result of 1 alone does not prove that a
  // core is running.
  return WithDevices([&](CallDeviceControl& m) { return m.getRecordingStatus(); }, 1);
}
int setMicCapture(const char* callId, bool on) {
  return WithDevices([&](CallDeviceControl& m) { return m.setMicCapture(callId, on); });
}
int setSoftSpeak(const char* callId, bool on) {
  return WithDevices([&](CallDeviceControl& m) { return m.setSoftSpeak(callId, on); });
}
int setLocalCamera(const char* callId, bool on) {
  // The id is passed as a raw pointer, null included, whereas the call functions turn null into an
  // empty string first.
  return WithDevices([&](CallDeviceControl& m) { return m.setLocalCamera(callId, on); });
}
int getLocalCamera(bool* on) {
  return WithDevices([&](CallDeviceControl& m) { return m.getLocalCamera(on); });
}

int setVideoView(intptr_t view, intptr_t localView, intptr_t remoteShareView, intptr_t localShareView) {
  // The casts match %ld, as intptr_t need not be a long. Where long is 32 bits and pointers 64, as
  // on 64-bit Windows, the trace shows a shortened handle; the machine below still gets the full
  // values.
  SM_LOG(SM_INFO, "setVideoView,view=%ld,localView=%ld,remoteShareview=%ld,localShareView=%ld \n",
         static_cast<long>(view), static_cast<long>(localView), static_cast<long>(remoteShareView),
         static_cast<long>(localShareView));
  return WithDevices([&](CallDeviceControl& m) { return m.setVideoView(view, localView, remoteShareView, localShareView); });
}

int setVideoViewAttribute(int width, int height) {
  SM_LOG(SM_INFO, "width=%d,height=%d", width, height);
  return WithDevices([&](CallDeviceControl& m) { return m.setVideoViewAttribute(width, height); });
}

int resetVideoView(const char* callId, intptr_t remoteView, intptr_t localView) {
  // Null is replaced by an empty text for the trace only, because %s needs a valid string. The
  // call below passes the original pointer, so the machine can still tell null from empty.
  SM_LOG(SM_INFO, "resetVideoView,callid=%s,view=%ld,localView=%ld \n", callId ? callId : "",
         static_cast<long>(remoteView), static_cast<long>(localView));
  return WithDevices([&](CallDeviceControl& m) { return m.resetVideoViews(callId, remoteView, localView); });
}
}
