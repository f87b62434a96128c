// The live-stream exports: each logs its arguments (a URL without its user and password) and
// hands them to the call machine's live streams.
#include <string>

#include "core/voq_client_live.h"
#include "foundation/qxlog.h"
#include "foundation/redact.h"
#include "qxsdk/qxsdk.h"

namespace {

// Used for log lines alone; the live-stream calls get the caller's url unchanged. A null url is
// shown as the word null and never reaches UrlWithoutCredentials.
std::string Shown(const char* url) { return url ? qx::UrlWithoutCredentials(url) : std::string("null"); }

// What the SDK does not do for live streams.
constexpr int kLiveNotSupported = -1;

}  // namespace

extern "C" {

QXSDK_API int CreateLiveStream(int type, int* handle) {
  const int ret = createLiveStream(type, handle);
  // The handle is read when creation returned 0 and the pointer is not null; otherwise -1 is
  // logged, so a value that was never set is not read.
  QX_SDKLOG("      %s, nRet:%d, type:%d, handle:%d", "CreateLiveStream", ret, type, ret == 0 && handle ? *handle : -1);
  return ret;
}

// Logs before the call, so the line is written even if the call takes long, but it cannot show the
// return code.
QXSDK_API int PlayLiveStream(int handle, const char* url, int renderView) {
  QX_SDKLOG("      %s  handle:%d, url:%s, renderView:%d", "PlayLiveStream", handle, Shown(url).c_str(), renderView);
  return playLiveStream(handle, url, renderView);
}

QXSDK_API int PushLiveStream(int handle, const char* url, int renderView) {
  QX_SDKLOG("      %s  handle:%d, url:%s, renderView:%d", "PushLiveStream", handle, Shown(url).c_str(), renderView);
  return pushLiveStream(handle, url, renderView);
}

QXSDK_API int StopLiveStream(int handle) {
  QX_SDKLOG("      %s  handle:%d", "StopLiveStream", handle);
  return stopLiveStream(handle);
}

QXSDK_API int ReleaseLiveStream(int handle) {
  QX_SDKLOG("      %s  handle:%d", "ReleaseLiveStream", handle);
  return releaseLiveStream(handle);
}

QXSDK_API int SetVideoProfileLiveStream(int handle, int cameraIndex, int capabilityIndex) {
  QX_SDKLOG("      %s  handle:%d, cameraIndex:%d, capabilityIndex:%d", "SetVideoProfileLiveStream", handle,
            cameraIndex, capabilityIndex);
  return setVideoProfileLiveStream(handle, cameraIndex, capabilityIndex);
}

// Logs after the call so that the line can carry the result.
QXSDK_API int SetLiveStreamBeauty(int handle, bool enable) {
  const int ret = setLiveStreamBeauty(handle, enable);
  QX_SDKLOG("      %s, nRet:%d, enable:%d", "SetLiveStreamBeauty", ret, enable);
  return ret;
}

// Never reaches the live streams: the arguments are logged, the handle is not checked, and the
// answer is -1 for every input.
QXSDK_API int SelectLiveStreamShareWindow(int handle, int type, int windowid) {
  QX_SDKLOG("      %s  handle:%d,type:%d,windowid:%d", "SelectLiveStreamShareWindow", handle, type, windowid);
  return kLiveNotSupported;
}

// Answers -1 whatever the source, so callers cannot use it to test whether a handle exists.
QXSDK_API int SetLiveStreamVideoSource(int handle, int videoSource) {
  QX_SDKLOG("      %s  handle:%d,videoSource:%d", "SetLiveStreamVideoSource", handle, videoSource);
  return kLiveNotSupported;
}
}
