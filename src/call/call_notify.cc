// Call events for the host. A poster fills a record and the machine's notifier thread delivers
// it into the core callback table, in posting order, so no host code ever runs on the
// call-event thread.
#include "call/call_codes.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "foundation/trace.h"
#include "platform/clock.h"

namespace qx::call {

// Runs `fn` on a detached thread while the tracker counts it. The thread holds the tracker by
// shared_ptr, so the count and its condition variable stay alive until `fn` has ended, whatever
// becomes of the machine.
void QXCallStateMachine::RunTracked(const char* name, std::function<void()> fn) {
  std::shared_ptr<NotifierTracker> tracker = notifiers_;
  {
    std::lock_guard<std::mutex> g(tracker->mu);
    // Counted before the thread starts, so a waiter cannot see zero between the start and the
    // first line of the thread.
    ++tracker->running;
  }
  auto body = [tracker, fn = std::move(fn)] {
    fn();
    std::lock_guard<std::mutex> g(tracker->mu);
    --tracker->running;
    tracker->cv.notify_all();
  };
  Thread t;
  if (t.Start(name, body)) {
    t.Detach();
    return;
  }
  // With no thread to be had, the work runs here and the caller waits for it; `body` takes the
  // count down again just the same.
  body();
}

void QXCallStateMachine::PostEvent(const CallEventRecord& record) { PostNumberedEvent(record); }

// Returns the notifier's post number, or 0 when nothing is left to wait for: no host, delivery
// inline, or a notifier that ran the work on this thread.
uint64_t QXCallStateMachine::PostNumberedEvent(const CallEventRecord& record) {
  if (!host_) return 0;
  if (inlineEvents_) {
    host_->DeliverCallEvent(record);
    return 0;
  }
  // The work captures the host pointer and a copy of the record, not the machine, so it needs
  // neither the poster's record nor `this` when it runs.
  CallMachineHost* host = host_;
  return notifier_.Post([host, record] { host->DeliverCallEvent(record); });
}

namespace {

CallEventRecord Record(int32_t code, const std::string& callId) {
  CallEventRecord r;
  r.code = code;
  CopyEventText(r.callId, callId.c_str());
  return r;
}

}  // namespace

void QXCallStateMachine::CallEvt_IncomingCall(int callType, int confType, const std::string& callId,
                                              const std::string& party) {
  CallEventRecord r = Record(kEvtIncomingCall, callId);
  r.param1 = callType;
  r.param2 = confType;
  CopyEventText(r.text1, party.c_str());
  const uint64_t number = PostNumberedEvent(r);
  // Notes which post the host has still to handle and until when, in microseconds: at 5,000,000
  // with a hold of 20,000 the limit is 5,020,000. A number of 0 leaves nothing pending, and off
  // the event thread the two fields are not touched.
  if (number != 0 && OnEventThread()) {
    hostDecides_ = number;
    hostDecidesUntilUs_ = MonotonicUs() + maxHoldUs_.load(std::memory_order_relaxed);
  }
}

void QXCallStateMachine::CallEvt_Proceeding(const std::string& callId) { PostEvent(Record(kEvtProceeding, callId)); }
void QXCallStateMachine::CallEvt_Alerting(const std::string& callId) { PostEvent(Record(kEvtAlerting, callId)); }

void QXCallStateMachine::CallEvt_Answered(const std::string& callId, int internalCall) {
  // Done before the post, so the start time is set by the time the host hears of the answer.
  statistics_.setMediaStatisticsStartTimestamp(true, callId.c_str());
  CallEventRecord r = Record(kEvtAnswered, callId);
  r.param1 = internalCall;
  PostEvent(r);
}

void QXCallStateMachine::CallEvt_Hangup(const std::string& callId, int reason, int state, uint32_t event,
                                        int internalCall) {
  // Reasons 1 to 999 are moved up by kPeerReasonOffset, so 486 reaches the host as
  // kPeerReasonOffset + 486; 0, negative values and 1000 upwards pass unchanged. The trace below
  // shows the moved value.
  if (reason >= 1 && reason <= 999) reason += kPeerReasonOffset;
  QX_TRACE_INFO("callid=%s,reason=%d,state=%d,CallEvent=[%d %s],bInternalCall=%d\n", callId.c_str(), reason, state,
                static_cast<int>(event), GetMsgName(event).c_str(), internalCall);
  CallEventRecord r = Record(kEvtHangup, callId);
  r.param1 = reason;
  r.param2 = state;
  r.param3 = static_cast<int32_t>(event);
  r.param4 = internalCall;
  PostEvent(r);
}

namespace {
// The order is crossed: `first` lands in param2 and `second` in param1, so a pause with 3 and 7
// gives param1 = 7 and param2 = 3.
CallEventRecord Pair(int32_t code, const std::string& callId, int first, int second) {
  CallEventRecord r = Record(code, callId);
  r.param2 = first;
  r.param1 = second;
  return r;
}
}  // namespace

void QXCallStateMachine::CallEvt_SwitchCallMediaRequest(const std::string& callId, int first, int second) {
  PostEvent(Pair(kEvtSwitchMediaRequest, callId, first, second));
}
void QXCallStateMachine::CallEvt_SwitchCallMediaResponse(const std::string& callId, int first, int second) {
  PostEvent(Pair(kEvtSwitchMediaResponse, callId, first, second));
}
void QXCallStateMachine::CallEvt_Paused(const std::string& callId, int first, int second) {
  PostEvent(Pair(kEvtPaused, callId, first, second));
}
void QXCallStateMachine::CallEvt_Resumed(const std::string& callId, int first, int second) {
  PostEvent(Pair(kEvtResumed, callId, first, second));
}

void QXCallStateMachine::CallEvt_MediaDestinationChanged(const std::string& callId, int mediaType,
                                                         const std::string& ip, int port, int path) {
  CallEventRecord r = Record(kEvtMediaDestinationChanged, callId);
  r.param1 = mediaType;
  CopyEventText(r.text1, ip.c_str());
  r.param2 = port;
  r.param3 = path;
  PostEvent(r);
}

void QXCallStateMachine::CallEvt_FloorStatus(const std::string& callId, int status) {
  CallEventRecord r = Record(kEvtFloorStatus, callId);
  r.param1 = status;
  PostEvent(r);
}

void QXCallStateMachine::CallEvt_NoCamera(int device, const char* callId, int type) {
  QX_TRACE_INFO("deviceid=%d,callid=%s,type=%d\n", device, callId ? callId : "NULL", type);
  std::string id = callId ? callId : "";
  // Without a call id the device picks the call: the current call first, then the first session in
  // the map that captures from it. If none does, or the device is negative, the event goes out
  // with an empty id. The lock ends with this block because an inline PostEvent runs host code.
  if (!callId && device >= 0) {
    std::lock_guard<std::mutex> g(sessionLock_);
    auto uses = [&](const QXcallsession* s) { return s->m_deviceidCapture == device; };
    if (m_currentCall && uses(m_currentCall)) id = m_currentCall->m_callId;
    for (auto it = m_sessionMap.begin(); id.empty() && it != m_sessionMap.end(); ++it)
      if (uses(it->second.get())) id = it->first;
  }
  PostEvent(Record(kEvtNoCamera, id));
}

void QXCallStateMachine::CallEvt_NoMicRecording(int channel, const char* callId, int type, int reason) {
  QX_TRACE_INFO("channelid=%d,callid=%s,type=%d,reason=%d\n", channel, callId ? callId : "NULL", type, reason);
  // A missing call id is looked up from the audio channel; `type` is only traced.
  CallEventRecord r = Record(kEvtNoMicRecording, callId ? callId : CallIdOfChannel(channel, kMediaAudio));
  r.param1 = reason;
  PostEvent(r);
}

void QXCallStateMachine::CallEvt_DtmfReceived(int channel, int digit) {
  QX_TRACE_INFO("channelid=%d,dtmf=%d\n", channel, digit);
  const std::string callId = CallIdOfChannel(channel, kMediaAudio);
  // A digit on a channel that belongs to no call is dropped.
  if (callId.empty() || !host_) return;
  // In line with the call's other events, and off the engine's thread.
  CallMachineHost* host = host_;
  if (inlineEvents_)
    host->DtmfReceived(callId, static_cast<int8_t>(digit));
  else
    notifier_.Post([host, callId, digit] { host->DtmfReceived(callId, static_cast<int8_t>(digit)); });
}

void QXCallStateMachine::CallEvt_MediaRequestKeyFrame(int channel) {
  // At most one a second, on the monotonic clock: a wall-clock step must not stop or flood them.
  const int64_t now = static_cast<int64_t>(MonotonicMs());
  // With the last request at 5000 ms, one at 5999 is dropped and one at 6000 passes. When two
  // threads read the same old time, the exchange lets only one through. The limit is shared by all
  // channels.
  int64_t last = lastKeyFrameMs_.load();
  if (now - last < 1000 || !lastKeyFrameMs_.compare_exchange_strong(last, now)) return;
  QX_TRACE_INFO("key frame asked for, channelid=%d", channel);
  // The session is looked up when the task runs, not now, since the call may have ended in
  // between; then nothing is sent.
  PostEventTask([this, channel] {
    QXcallsession* s = nullptr;
    {
      std::lock_guard<std::mutex> g(sessionLock_);
      for (auto& [id, x] : m_sessionMap)
        if (x->m_video.channel == channel) {
          s = x.get();
          break;
        }
    }
    if (s) s->BuildINFO();
    return 0;
  });
}

void QXCallStateMachine::CallEvt_SoundCardOn(int deviceType) {
  QX_TRACE_INFO("deviceType=%d\n", deviceType);
  PostEventTask([this, deviceType] {
    // Channels are gathered under the lock and the media calls made after it, so the engine is not
    // entered with sessionLock_ held. Two talking calls on channels 3 and 5 with type 0 give
    // StartPlayout(3) and StartPlayout(5); with no talking call nothing is started.
    std::vector<int> talking;
    {
      std::lock_guard<std::mutex> g(sessionLock_);
      for (auto& [id, x] : m_sessionMap)
        if (x->currentState == stVoipTalking) talking.push_back(x->m_audio.channel);
    }
    for (int channel : talking) {
      if (deviceType == 0) media_->StartPlayout(channel);
      if (deviceType == 1) media_->StartRecord();
    }
    return 0;
  });
}

void QXCallStateMachine::CallEvt_MediaPacketTimeout(int channel) {
  QX_TRACE_ERR(" channelid=%d\n", channel);
  std::string callId;
  {
    std::lock_guard<std::mutex> g(sessionLock_);
    auto held = [&](const QXcallsession* s) { return s->m_audio.channel == channel && s->AudioInactive >= 1; };
    auto owns = [&](const QXcallsession* s) { return s->m_audio.channel == channel; };
    // The current call is asked first, then the map, and only audio channels are compared.
    const QXcallsession* s = (m_currentCall && owns(m_currentCall)) ? m_currentCall : nullptr;
    if (!s)
      for (const auto& [id, x] : m_sessionMap)
        if (owns(x.get())) {
          s = x.get();
          break;
        }
    // A call whose AudioInactive is 1 or more is expected to be silent and is kept; a channel
    // without a call is ignored.
    if (!s || held(s)) return;
    callId = s->m_callId;
  }
  // Works on the copied id once the lock is let go, so releaseCall is not entered with
  // sessionLock_ held.
  releaseCall(callId, ERR_CALL_NO_MEDIA_PACKETS, 0);
}

// The engine's live-stream reports go to the host on the engine's thread, as they came.
void QXCallStateMachine::CallEvt_LiveStreamNetworkStatus(int handle, int status) {
  QX_TRACE_INFO("handle=%d,Status=%d\n", handle, status);
  // This goes past the notifier's queue, so it may reach the host before call events posted
  // earlier, and the engine's thread waits until the host returns.
  if (host_) host_->LiveStreamNetworkStatus(handle, status);
}

void QXCallStateMachine::CallEvt_LiveStreamVideoResolution(int handle, int width, int height) {
  QX_TRACE_INFO("handle=%d,width=%d,height=%d\n", handle, width, height);
  if (host_) host_->LiveStreamVideoResolution(handle, width, height);
}

}  // namespace qx::call
