// Screen and window sharing of the call machine: the engine's one desktop capture, the lists of
// what can be shared, the selection, and the settings that turn a capture size into the share
// video's send size and frame rate. Host threads change it while the call-event thread reads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "call/call_access.h"
#include "call/call_video_rules.h"
#include "core/call_machine.h"

namespace qx::call {

class EngineDesktop;
class QXcallsession;

#pragma pack(push, 1)
// Records handed to the host by address; each list stays valid until the same query is made again.
struct WindowInfo {
  int64_t id;
  char name[512];
};
struct ShareDeviceInfo {
  int64_t id;
  char name[512];
  int32_t type;  // 0 screen, 1 window
};
#pragma pack(pop)

// Device types of a selection.
constexpr int kShareScreen = 0;
constexpr int kShareWindow = 1;
// A window's name is this much of its title.
constexpr size_t kShareWindowNameBytes = 32;

// The three ways a call carries a share video on its share channel.
enum class ShareForm {
  kShare,    // a share-only call (types 3 and 4) on the video address
  kSlides,   // the second stream of a type-7 call, on the share address
  kFloor,    // the floor-controlled second stream of types 6 and 8, after the BFCP answer
};

class ShareState {
 public:
  struct Selection {
    int type = -1;
    int64_t id = -1;
    int fps = 5;
    float scale = 1.0f;
  };
  struct Sizing {
    int scaleMode = 0;
    int scaleWidth = 1280;
    int scaleHeight = 720;
    int division = 4;
  };

  int deviceId() const { return deviceId_; }
  void setDeviceId(int id) { deviceId_ = id; }
  bool localShare() const { return localShare_; }
  void setLocalShare(bool on) { localShare_ = on; }

  Selection selection() const {
    std::lock_guard<std::mutex> g(mu_);
    return selection_;
  }
  // Keeps the type and id; the frame rate only in 1..30, the scale only above 0.
  void select(int type, int64_t id, int maxFps, float scale);
  Sizing sizing() const {
    std::lock_guard<std::mutex> g(mu_);
    return sizing_;
  }
  // Below 1 is refused (false): the size rule divides by it.
  bool setDivision(int division);
  // Mode 1 takes the fixed size when both sides are above 0; any other mode is 0.
  void setScaleMode(int mode, int width, int height);

  // The send size of a capture of `width` x `height` under the current settings.
  VideoSize SendSize(int width, int height) const;
  VideoSize SendSize(int width, int height, float scale) const;

  // The lists kept for the host (guarded by `listMu`).
  std::mutex listMu;
  std::vector<int64_t> screens;
  std::vector<WindowInfo> windows;
  std::vector<ShareDeviceInfo> devices;

 private:
  mutable std::mutex mu_;
  Selection selection_;
  Sizing sizing_;
  std::atomic<int> deviceId_{-1};
  std::atomic<bool> localShare_{false};
};

// The host's share operations. The lists and the selection are the state's; a selection that
// re-encodes the current call's share video and the share switch with its floor messages run on
// the call-event thread (CallAccess::RunOnEventThread), which owns the sessions.
class CallShareService : public CallShareControl {
 public:
  // `calls` outlives the service.
  explicit CallShareService(CallAccess& calls) : calls_(calls) {}
  CallShareService(const CallShareService&) = delete;
  CallShareService& operator=(const CallShareService&) = delete;

  // The lists stay the service's until the same query is made again. These and the setters
  // below first make sure the media engine is initialised.
  int getShareScreenInfo(const int64_t** list);
  int getShareScreenInfo(std::vector<int64_t>* ids) override;
  int getShareWindowInfo(const WindowInfo** list);
  int getShareWindowInfo(std::vector<ShareDeviceEntry>* windows) override;
  int getShareDeviceInfo(const ShareDeviceInfo** list);
  int getShareDeviceInfo(std::vector<ShareDeviceEntry>* list) override;
  int getShareDeviceSize(int type, int64_t id, int* width, int* height) override;
  int selectShareDevice(int type, int64_t id, int maxFps, float scale) override;
  int setShareDeviceCodecDivision(int division) override;
  int setShareScaleMode(int mode, int width, int height) override;
  int setLocalShareDevice(const std::string& callId, bool on) override;
  int getLocalShareDevice(bool* on) override;
  int setScreenShareActivity(void* activity);

  // The engine just started: its one desktop capture is allocated and the first screen selected.
  void OpenCapture(EngineDesktop& media);
  // The shared area of the current call `s` changed size: its share video is re-encoded for it
  // (call-event thread).
  void ResizeShare(QXcallsession* s, int width, int height, float scale);
  ShareState& state() { return state_; }

 private:
  // The engine's selection and the kept one; 1 when the engine took it.
  int SelectShareTarget(int type, int64_t id, int maxFps, float scale);

  CallAccess& calls_;
  ShareState state_;
};

}  // namespace qx::call
