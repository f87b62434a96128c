/*
 * Keeps a table from small integer handles to engine streams and passes each host operation
 * through it. WithStream looks the handle up and runs the operation; the engine's static callbacks
 * go the other way, through g_service and HandleOf, to the host's reports. Creation and release
 * change the table themselves, because a report must find a stream's handle from its first moment
 * and no longer once release has begun. The mutex covers the table alone and is dropped before the
 * engine is called.
 */
#include "call/call_live_stream.h"

#include <atomic>

#include "call/call_devices.h"
#include "call/call_media.h"
#include "call/call_video_rules.h"
#include "foundation/error_codes.h"
#include "foundation/redact.h"
#include "foundation/trace.h"
#include "media/media_settings.h"

namespace qx::call {

namespace {

// The engine's callbacks carry no context: the streams of the process's one machine.
// The service releases its streams before it goes, and the engine's release waits for the
// stream's reports: none reaches a service that is gone.
std::atomic<CallLiveStreamService*> g_service{nullptr};

// Trace text for a URL: a null pointer needs its own text, since a std::string cannot be built
// from null.
std::string Shown(const char* url) { return url ? UrlWithoutCredentials(url) : std::string("(null)"); }

}  // namespace

CallLiveStreamService::CallLiveStreamService(CallAccess& calls, CallDeviceService& devices, Reports reports)
    : calls_(calls), devices_(devices), reports_(std::move(reports)) {
  // Published last, when the members the callbacks use are already built. A service made later
  // takes the place over.
  g_service = this;
}

// The streams go first, while g_service still points here, and the pointer is withdrawn after
// that.
CallLiveStreamService::~CallLiveStreamService() {
  ReleaseAll();
  CallLiveStreamService* self = this;
  // Clears the pointer only if it still names this service; one built in the meantime stays
  // registered. The exchange writes to its first argument when it fails, hence the local copy.
  g_service.compare_exchange_strong(self, nullptr);
}

void CallLiveStreamService::ReleaseAll() {
  std::map<int, void*> streams;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Emptying the table under the lock and releasing outside it avoids a deadlock: the engine's
    // release waits for running reports, and those take mu_ in HandleOf. A second call finds the
    // table empty and returns.
    streams.swap(streams_);
  }
  if (streams.empty()) return;
  EngineLiveStreams* media = calls_.LiveStreams();
  for (const auto& entry : streams)
    if (media) media->ReleaseLiveStream(entry.second);
}

void* CallLiveStreamService::EngineHandle(int handle) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = streams_.find(handle);
  return it == streams_.end() ? nullptr : it->second;
}

// Searches by value, as the table is keyed by handle. 0 means unknown and is never a real handle,
// because next_ starts at 1.
int CallLiveStreamService::HandleOf(void* engineHandle) {
  std::lock_guard<std::mutex> g(mu_);
  for (const auto& entry : streams_)
    if (entry.second == engineHandle) return entry.first;
  return 0;
}

int CallLiveStreamService::OnNetworkStatus(void* engineHandle, int status) {
  CallLiveStreamService* s = g_service.load();
  const int handle = s ? s->HandleOf(engineHandle) : 0;
  // A handle above 0 also proves that s is not null. An empty std::function would throw when
  // called, so it is tested first. HandleOf has given mu_ back by now, so the receiver runs
  // without it.
  if (handle > 0 && s->reports_.status) s->reports_.status(handle, status);
  return 0;
}

int CallLiveStreamService::OnVideoResolution(void* engineHandle, int width, int height) {
  CallLiveStreamService* s = g_service.load();
  const int handle = s ? s->HandleOf(engineHandle) : 0;
  if (handle > 0 && s->reports_.size) s->reports_.size(handle, width, height);
  return 0;
}

int CallLiveStreamService::createLiveStream(int type, int* handle) {
  QX_TRACE_INFO("type=%d\n", type);
  if (!handle) return err::kCallBadArgument;
  // Media is started before the engine is asked for, and only after the argument check, so a null
  // `handle` starts nothing.
  calls_.StartMedia();
  EngineLiveStreams* media = calls_.LiveStreams();
  if (!media) return err::kEngineNotSupported;
  void* stream = media->CreateLiveStream(type);
  if (!stream) return err::kEngineNotSupported;
  {
    std::lock_guard<std::mutex> g(mu_);
    *handle = next_++;
    // Numbers are not reused: after 1 is created and released, the next stream is 2, so an old
    // handle cannot reach a newer stream.
    streams_[*handle] = stream;
  }
  // Watched only once the stream is in the table; a status that came earlier would find no handle
  // and be dropped.
  media->WatchLiveStreamNetwork(stream, &CallLiveStreamService::OnNetworkStatus);
  return 0;
}

// An unknown handle and an absent engine give the same error, and `op` does not run. Otherwise its
// result is returned unchanged.
template <typename Op>
int CallLiveStreamService::WithStream(int handle, Op op) {
  void* stream = EngineHandle(handle);
  EngineLiveStreams* media = calls_.LiveStreams();
  if (!stream || !media) return err::kCallBadArgument;
  return op(*media, stream);
}

int CallLiveStreamService::playLiveStream(int handle, const char* url, int renderView) {
  QX_TRACE_INFO("handle=%d,url=%s,renderView=%d\n", handle, Shown(url).c_str(), renderView);
  return WithStream(handle, [&](EngineLiveStreams& media, void* stream) {
    // The size callback is handed over with each play; pushing has none.
    return media.PlayLiveStream(stream, url, renderView, &CallLiveStreamService::OnVideoResolution);
  });
}

int CallLiveStreamService::pushLiveStream(int handle, const char* url, int renderView) {
  QX_TRACE_INFO("handle=%d,url=%s,renderView=%d\n", handle, Shown(url).c_str(), renderView);
  return WithStream(
      handle, [&](EngineLiveStreams& media, void* stream) { return media.PushLiveStream(stream, url, renderView); });
}

int CallLiveStreamService::stopLiveStream(int handle) {
  QX_TRACE_INFO("handle=%d\n", handle);
  return WithStream(handle, [&](EngineLiveStreams& media, void* stream) { return media.StopLiveStream(stream); });
}

int CallLiveStreamService::releaseLiveStream(int handle) {
  QX_TRACE_INFO("handle=%d\n", handle);
  void* stream;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = streams_.find(handle);
    if (it == streams_.end()) return err::kCallBadArgument;
    stream = it->second;
    // Taken out before the engine releases it: of two releases of one handle only the first finds
    // it, and late reports no longer match.
    streams_.erase(it);
  }
  EngineLiveStreams* media = calls_.LiveStreams();
  return media ? media->ReleaseLiveStream(stream) : err::kCallBadArgument;
}

int CallLiveStreamService::setVideoProfileLiveStream(int handle, int cameraIndex, int capabilityIndex) {
  QX_TRACE_INFO("handle=%d,cameraIndex=%d,capabilityIndex=%d\n", handle, cameraIndex, capabilityIndex);
  return WithStream(handle, [&](EngineLiveStreams& media, void* stream) {
    // The capability query below takes no index, so the selection must come first. Being inside
    // the operation, it is skipped for an unknown handle.
    devices_.SelectCameraIndexes(cameraIndex, capabilityIndex);
    CallCameraCapability capability;
    int fps = 0;
    if (!devices_.GetCurrentCameraCapability(&capability, &fps)) return err::kCallBadArgument;
    const int configured = calls_.settings().videoBitrates();
    // A configured bitrate of 1 or more is used as it is; 0 or a negative value means one worked
    // out from the camera's size and maximum frame rate.
    const int bitrate = configured >= 1 ? configured
                                        : static_cast<int>(VideoStartBitrate(
                                              capability.width, capability.height, capability.maxfps));
    return media.SetLiveStreamProfile(stream, cameraIndex, capability.width, capability.height, capability.maxfps,
                                      bitrate);
  });
}

int CallLiveStreamService::selectLiveStreamShareWindow(int handle, int type, int windowId) {
  QX_TRACE_INFO("handle=%d,type=%d,windowid=%d\n", handle, type, windowId);
  // Type and window id go through unchecked; the engine's result is the answer.
  return WithStream(
      handle,
      [&](EngineLiveStreams& media, void* stream) { return media.SelectLiveStreamWindow(stream, type, windowId); });
}

int CallLiveStreamService::setLiveStreamVideoSource(int handle, int videoSource) {
  QX_TRACE_INFO("handle=%d,videoSource=%d\n", handle, videoSource);
  return WithStream(
      handle, [&](EngineLiveStreams& media, void* stream) { return media.SetLiveStreamSource(stream, videoSource); });
}

int CallLiveStreamService::setLiveStreamBeauty(int handle, bool enable) {
  QX_TRACE_INFO("handle=%d,enable=%d\n", handle, enable ? 1 : 0);
  return WithStream(handle, [&](EngineLiveStreams& media, void* stream) {
    return media.SetLiveStreamBeauty(stream, enable);
  });
}

}  // namespace qx::call
