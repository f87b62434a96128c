// What a service of the call machine (devices, sharing, recordings, statistics) reaches of the
// calls: a call's engine ids, the call-event thread, the media settings and the engine by role.
// The machine implements it; a service needs nothing else of the machine, and of the engine
// only the roles it asks for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qx {
class MediaSettings;
}

namespace qx::call {

class EngineStreams;
class EngineStreamOptions;
class EngineSettings;
class EngineStatistics;
class EngineDesktop;
class EnginePaths;
class EngineRecorders;
class EngineCameras;
class EngineSound;
class EngineLiveStreams;
class EngineMemberChannels;
class QXcallsession;
struct CallEventRecord;
struct VideoCodec;

// The engine ids one media operation of a call works on, read under the session lock.
struct CallMediaIds {
  int audio = -1;
  int video = -1;
  int share = -1;
  int capture = -1;
  // The call's channels are going: its recordings ended and no new one starts.
  bool recordingsEnded = false;
};

// What a device operation copies of a call under the session lock.
struct CallDeviceIds {
  std::string callId;
  int state = 0;
  bool video = false;
  int audioChannel = -1, videoChannel = -1, shareChannel = -1, capture = -1, shareCapture = -1;
  uint32_t ssrc = 0;
};

// The media of the call of a conference, as a member video by SSRC shares it.
struct ConferenceCallMedia {
  std::string callId;
  uint16_t videoPort = 0, sharePort = 0;  // local RTP ports
  std::string videoIp, shareIp;           // the peer's
  uint16_t remoteVideoPort = 0, remoteSharePort = 0;
};

class CallAccess {
 public:
  // The engine ids of a call (any thread); false for a null, empty or unknown call id.
  virtual bool FindCallMediaIds(const char* callId, CallMediaIds* ids) = 0;
  // The call with the id, or with an empty (or null) id the current call when `current` (any
  // thread).
  virtual bool FindDeviceCall(const char* callId, bool current, CallDeviceIds* out) = 0;
  // A call's camera was reopened by a host thread: the call keeps the new capture id.
  virtual void SetCallCapture(const std::string& callId, int captureId) = 0;
  // Runs `fn` on the call-event thread and waits for its result (at most 3 s, then
  // kCallInternalError); inline on that thread, or when the machine runs no thread.
  virtual int RunOnEventThread(std::function<int()> fn) = 0;
  // The media settings of every call.
  virtual MediaSettings& settings() = 0;
  // Starts the engine: the first caller starts it, the others wait for that start.
  virtual void StartMedia() = 0;
  // The engine by role, started or not.
  virtual EngineStreams& Streams() = 0;
  virtual EngineStreamOptions& StreamOptions() = 0;
  virtual EngineSettings& EngineWide() = 0;
  virtual EngineStatistics& Figures() = 0;
  virtual EngineDesktop& Desktop() = 0;
  virtual EnginePaths& Paths() = 0;
  // The device roles: null on an engine without devices, which feeds a call's video itself.
  virtual EngineRecorders* Recorders() = 0;
  virtual EngineCameras* Cameras() = 0;
  virtual EngineSound* Sound() = 0;
  virtual EngineLiveStreams* LiveStreams() = 0;
  virtual EngineMemberChannels* MemberChannels() = 0;
  // How often, in seconds, the call-event thread wakes up without work.
  virtual void setSelectCallTime(int seconds) = 0;
  // Only on the call-event thread: the call with the id, or with an empty id the current call;
  // null for none.
  virtual QXcallsession* EventThreadCall(const std::string& callId) = 0;
  // Queues a message of a call for the call-event thread.
  virtual void PostCallMsgById(const char* callId, int msgId, int status) = 0;
  // A server media command (call-event thread).
  virtual void SipMessageCmdDataProcess(int var, const char* json) = 0;

  // ---- what conference member video needs besides (any thread) ----
  virtual std::string LocalUserId() const = 0;
  virtual uint16_t AllocLocalPort(int type) = 0;
  // A copy of the machine's video codec of the payload type; null for none.
  virtual std::unique_ptr<VideoCodec> GetCodecInstVideo(int pltype) = 0;
  // A call timer: it keeps the call-timer thread in its rounds until it is stopped or expires.
  virtual int32_t StartTimer(const std::string& callId, uint32_t ms) = 0;
  virtual void StopTimer(int32_t timerId) = 0;
  // A call event for the host, delivered on the notifier thread in posting order.
  virtual void PostEvent(const CallEventRecord& record) = 0;
  // The first call (in call-id order) whose conference id contains `conferenceNo`.
  virtual bool FindConferenceCall(const std::string& conferenceNo, ConferenceCallMedia* out) = 0;

 protected:
  ~CallAccess() = default;
};

}  // namespace qx::call
