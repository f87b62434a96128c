// The call machine's live streams: a thin layer over the engine's stream handles, which it
// names by small integers of its own (an engine handle does not fit the host's int). Host
// threads create, start, change, stop and release streams; the engine's watcher thread reports
// their network state and played picture size, which go up as they come.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "call/call_access.h"
#include "core/call_machine.h"

namespace qx::call {

class CallDeviceService;

class CallLiveStreamService : public CallLiveStreamControl {
 public:
  struct Reports {
    std::function<void(int handle, int status)> status;
    std::function<void(int handle, int width, int height)> size;
  };
  // `calls` and `devices` outlive the service.
  CallLiveStreamService(CallAccess& calls, CallDeviceService& devices, Reports reports);
  // Releases the streams still there: no engine report reaches the service afterwards.
  ~CallLiveStreamService();
  CallLiveStreamService(const CallLiveStreamService&) = delete;
  CallLiveStreamService& operator=(const CallLiveStreamService&) = delete;

  int createLiveStream(int type, int* handle) override;
  int playLiveStream(int handle, const char* url, int renderView) override;
  int pushLiveStream(int handle, const char* url, int renderView) override;
  int stopLiveStream(int handle) override;
  int releaseLiveStream(int handle) override;
  int setVideoProfileLiveStream(int handle, int cameraIndex, int capabilityIndex) override;
  int selectLiveStreamShareWindow(int handle, int type, int windowId) override;
  int setLiveStreamVideoSource(int handle, int videoSource) override;
  int setLiveStreamBeauty(int handle, bool enable) override;
  void ReleaseAll();

  // The engine's callbacks (any engine thread).
  static int OnNetworkStatus(void* engineHandle, int status);
  static int OnVideoResolution(void* engineHandle, int width, int height);

 private:
  void* EngineHandle(int handle);
  // The engine operation on a known handle's stream, or 171500.
  template <typename Op>
  int WithStream(int handle, Op op);
  int HandleOf(void* engineHandle);

  CallAccess& calls_;
  CallDeviceService& devices_;
  Reports reports_;
  std::mutex mu_;  // the table; never held while the engine runs
  std::map<int, void*> streams_;
  int next_ = 1;
};

}  // namespace qx::call
