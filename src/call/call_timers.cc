// Call timers and the call-timer thread. Timers are kept sorted latest expiry first, so the
// one due next is the last element; the thread checks every 100 ms while any timer runs (and
// steps the member-video requests and a peer-to-peer search then) and otherwise sleeps its idle
// wait (m_selectCallTime), woken only for a timer due before that or for stepped work.
#include <algorithm>
#include <chrono>

#include "call/call_state_machine.h"
#include "foundation/trace.h"
#include "platform/clock.h"

namespace qx::call {

namespace {
std::atomic<int32_t> g_timerId{0};
}

uint64_t QXCallStateMachine::GetCurrentMs() { return MonotonicMs(); }

int32_t QXCallStateMachine::StartTimer(const std::string& callId, uint32_t ms, bool stepped) {
  const uint64_t now = GetCurrentMs();
  int32_t id;
  {
    std::lock_guard<std::mutex> g(timerLock_);
    id = ++g_timerId;
    // A call's timers run for tens of seconds: the thread finds them when it next looks (within
    // 100 ms while a timer runs, else within its idle wait). Only one due before that wakes it,
    // so a set-up's signals do not wait for the timer thread's wake-up.
    if (stepped || now + ms < timerNextLook_) timerWake_.Signal();
    m_timers.push_back({id, callId, now + ms});
    std::stable_sort(m_timers.begin(), m_timers.end(),
                     [](const CallTimer& a, const CallTimer& b) { return a.expiry > b.expiry; });
  }
  QX_TRACE_INFO("<%-64s>StartTimer:timerID=%d,time=%ld,curTime=%ld\n", callId.c_str(), id,
                static_cast<long>(now + ms), static_cast<long>(now));
  WakeEventThread();
  return id;
}

void QXCallStateMachine::StopTimer(int32_t timerId) {
  std::string callId;
  bool found = false;
  {
    std::lock_guard<std::mutex> g(timerLock_);
    for (auto it = m_timers.begin(); it != m_timers.end();) {
      if (it->id == timerId) {
        callId = it->callId;
        found = true;
        it = m_timers.erase(it);
      } else {
        ++it;
      }
    }
  }
  if (found)
    QX_TRACE_INFO("<%-64s>StopTimer:timerID=%d\n", callId.c_str(), timerId);
  else
    QX_TRACE_ERR("<%-64s>StopTimer no finded, timerID=%d\n", callId.c_str(), timerId);
}

bool QXCallStateMachine::GetTimerMessage(CallMsg* msg, bool* hasTimers) {
  if (m_IsProcessingTimer != kProcessRun) return false;
  std::lock_guard<std::mutex> g(timerLock_);
  if (m_timers.empty()) {
    *hasTimers = false;
    QX_TRACE_DEBUG("GetTimerMessage empty\n");
    return false;
  }
  *hasTimers = true;
  const uint64_t now = GetCurrentMs();
  const CallTimer& t = m_timers.back();
  if (t.expiry >= now) return false;
  *msg = CallMsg(CallSessionTimer_Expired);
  msg->m_callId = t.callId;
  msg->m_CallType = t.id;
  QX_TRACE_INFO("<%-64s>timeid=%u, success:time=%ld,curTime=%ld\n", t.callId.c_str(), static_cast<unsigned>(t.id),
                static_cast<long>(t.expiry), static_cast<long>(now));
  m_timers.pop_back();
  return true;
}

bool QXCallStateMachine::IsTimerIdle(bool* hasTimers) {
  std::lock_guard<std::mutex> g(timerLock_);
  *hasTimers = !m_timers.empty();
  if (m_IsProcessingTimer != kProcessRun || m_timers.empty()) return true;
  return m_timers.back().expiry >= GetCurrentMs();
}

size_t QXCallStateMachine::TimerCount() {
  std::lock_guard<std::mutex> g(timerLock_);
  return m_timers.size();
}

void QXCallStateMachine::ProcessTimer() {
  // Manual stepping (InitManual) runs with the flag left at stop: treat it as running.
  const bool manual = !timerThread_.joinable();
  if (manual) m_IsProcessingTimer = kProcessRun;
  PostExpiredTimers();
  if (TimerCount() > 0) {
    memberVideo_.checkMemberVideoTimeouts();
    RunP2PTimer();
  }
  if (manual) m_IsProcessingTimer = kProcessStop;
}

void QXCallStateMachine::PostExpiredTimers() {
  bool hasTimers = false;
  while (!IsTimerIdle(&hasTimers)) {
    CallMsg m;
    if (!GetTimerMessage(&m, &hasTimers)) break;
    if (m_IsProcessingTimer != kProcessRun) break;
    PostCallMsg(m);
    QX_TRACE_DEBUG("CallEventProcessTherad GetTimerMessage not empty\n");
  }
}

void QXCallStateMachine::TimerLoop() {
  // Not ProcessTimer: its manual test reads timerThread_, which Init may still be assigning,
  // and taken for manual stepping it would stop this loop at once.
  while (m_IsProcessingTimer == kProcessRun) {
    PostExpiredTimers();
    if (m_IsProcessingTimer != kProcessRun) break;
    bool hasTimers = false;
    IsTimerIdle(&hasTimers);
    if (hasTimers) {
      memberVideo_.checkMemberVideoTimeouts();
      RunP2PTimer();
    }
    bool idle = false;
    int waitMs = 0;
    {
      // Told to StartTimer before the wait: a timer started after this either is seen at that
      // look or wakes the wait (a wake-up left before it ends the wait at once).
      std::lock_guard<std::mutex> g(timerLock_);
      idle = m_timers.empty();
      waitMs = idle ? m_selectCallTime * 1000 : 100;
      timerNextLook_ = GetCurrentMs() + static_cast<uint64_t>(std::max(waitMs, 0));
    }
    if (timerWake_.Wait(waitMs) < 0 && idle) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  m_IsProcessingTimer = kProcessOver;
  QX_TRACE_INFO(" m_IsProcessingTimer=PROCESS_STATUS_OVER\n");
}

}  // namespace qx::call
