// The inner client interface of live streams: straight to the call machine.
#include "core/voq_client_live.h"
#include "core/voq_client_internal.h"

namespace {

// Narrows WithCore to the live stream control, so the exported functions below name only the
// stream method they want. The method's int travels back through both lambdas unchanged, and the
// core stays held until it returns.
template <typename Op>
int WithStreams(Op op) {
  return WithCore([&](ServiceCore& c) { return op(c.callMachine()->LiveStreamControl()); });
}

}  // namespace

extern "C" {

// Without a core the handle variable is not touched, so after 171003 it still has its old content
// and must not be used as a stream.
int createLiveStream(int type, int* handle) {
  return WithStreams([&](CallLiveStreamControl& l) { return l.createLiveStream(type, handle); });
}
// The handle is not checked here, and each call looks up the current core afresh. A handle kept
// across a restart is therefore presented to the new core's machine.
int playLiveStream(int handle, const char* url, int renderView) {
  return WithStreams([&](CallLiveStreamControl& l) { return l.playLiveStream(handle, url, renderView); });
}
int pushLiveStream(int handle, const char* url, int renderView) {
  return WithStreams([&](CallLiveStreamControl& l) { return l.pushLiveStream(handle, url, renderView); });
}
int stopLiveStream(int handle) {
  return WithStreams([&](CallLiveStreamControl& l) { return l.stopLiveStream(handle); });
}
int releaseLiveStream(int handle) {
  return WithStreams([&](CallLiveStreamControl& l) { return l.releaseLiveStream(handle); });
}
int setVideoProfileLiveStream(int handle, int cameraIndex, int capabilityIndex) {
  return WithStreams(
      [&](CallLiveStreamControl& l) { return l.setVideoProfileLiveStream(handle, cameraIndex, capabilityIndex); });
}
int selectLiveStreamShareWindow(int handle, int type, int windowId) {
  return WithStreams([&](CallLiveStreamControl& l) { return l.selectLiveStreamShareWindow(handle, type, windowId); });
}
int setLiveStreamVideoSource(int handle, int videoSource) {
  return WithStreams([&](CallLiveStreamControl& l) { return l.setLiveStreamVideoSource(handle, videoSource); });
}
int setLiveStreamBeauty(int handle, bool enable) {
  return WithStreams([&](CallLiveStreamControl& l) { return l.setLiveStreamBeauty(handle, enable); });
}
}
