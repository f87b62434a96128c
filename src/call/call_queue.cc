// The call-event queue: messages and the machine's own tasks, one at a time on the call-event
// thread (or in RunQueue), in the order they were queued.
#include <chrono>
#include <utility>

#include "call/call_codes.h"
#include "call/call_session.h"
#include "call/call_state_machine.h"
#include "foundation/trace.h"
#include "platform/clock.h"

namespace qx::call {

struct QXCallStateMachine::EventTask {
  enum State { kQueued, kRunning, kDone, kDropped };
  std::function<int()> fn;
  bool waited = false;  // a host thread waits for the result (RunOnEventThread)
  std::mutex mu;
  std::condition_variable cv;
  State state = kQueued;
  int result = 0;
};

bool QXCallStateMachine::Enqueue(QueuedWork work, bool front) {
  {
    std::lock_guard<std::mutex> g(queueLock_);
    if (queueClosed_) return false;
    PushLocked(std::move(work), front);
  }
  WakeForQueued();
  return true;
}

void QXCallStateMachine::PushLocked(QueuedWork work, bool front) {
  if (front)
    m_callMsgQueue.push_front(std::move(work));
  else
    m_callMsgQueue.push_back(std::move(work));
  posted_.store(posted_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void QXCallStateMachine::PostCallMsg(const CallMsg& msg) { Enqueue(QueuedWork{msg, nullptr}, false); }

void QXCallStateMachine::PostCallMsgFront(const CallMsg& msg) { Enqueue(QueuedWork{msg, nullptr}, true); }

void QXCallStateMachine::PostCallMsgById(const char* callId, int msgId, int status) {
  CallMsg m(static_cast<uint32_t>(msgId), status);
  m.m_callId = callId ? callId : "";
  PostCallMsg(m);
}

void QXCallStateMachine::WakeForQueued() {
  // The call-event thread takes what it queued itself before it waits again; the waiter looks
  // at the queue under its lock, so the notice may come after the lock is let go.
  if (!OnEventThread()) queueWake_.notify_one();
}

void QXCallStateMachine::WakeToWatch() {
  {
    std::lock_guard<std::mutex> g(queueLock_);
    if (!sleeping_) return;
    watchAsked_ = true;
  }
  queueWake_.notify_one();
}

void QXCallStateMachine::WakeEventThread() {
  if (OnEventThread()) return;
  {
    std::lock_guard<std::mutex> g(queueLock_);
    wakeAsked_ = true;
  }
  queueWake_.notify_one();
}

void QXCallStateMachine::setSelectCallTime(int seconds) {
  QX_TRACE_INFO("timeOut=%d", seconds);
  m_selectCallTime = seconds;
  WakeEventThread();  // the timer thread takes the new wait when it next waits idle
}

size_t QXCallStateMachine::QueueSize() {
  std::lock_guard<std::mutex> g(queueLock_);
  return m_callMsgQueue.size();
}

bool QXCallStateMachine::PopFront(QueuedWork* work) {
  std::lock_guard<std::mutex> g(queueLock_);
  if (m_callMsgQueue.empty()) return false;
  *work = std::move(m_callMsgQueue.front());
  m_callMsgQueue.pop_front();
  return true;
}

// ---- tasks ----

std::shared_ptr<QXCallStateMachine::EventTask> QXCallStateMachine::PostEventTask(std::function<int()> fn) {
  auto task = std::make_shared<EventTask>();
  task->fn = std::move(fn);
  Enqueue(QueuedWork{CallMsg(), task}, false);
  return task;
}

void QXCallStateMachine::RunTask(EventTask& task) {
  {
    std::lock_guard<std::mutex> g(task.mu);
    if (task.state != EventTask::kQueued) return;
    task.state = EventTask::kRunning;
  }
  const int result = task.fn();
  // A host thread waiting for the task may look at what it sent once it has its result.
  if (task.waited) PutHeldPackets();
  std::lock_guard<std::mutex> g(task.mu);
  task.result = result;
  task.state = EventTask::kDone;
  task.cv.notify_all();
}

int QXCallStateMachine::RunOnEventThread(std::function<int()> fn) {
  const bool running = m_IsProcessing == kProcessRun && eventThread_.joinable();
  if (!running || OnEventThread()) return fn();
  auto task = std::make_shared<EventTask>();
  task->fn = std::move(fn);
  task->waited = true;
  if (!Enqueue(QueuedWork{CallMsg(), task}, false)) return task->fn();
  std::unique_lock<std::mutex> g(task->mu);
  auto over = [&] { return task->state == EventTask::kDone || task->state == EventTask::kDropped; };
  if (!task->cv.wait_for(g, std::chrono::seconds(3), over) && task->state == EventTask::kQueued) {
    // Never run later: its captures may be gone by then.
    task->state = EventTask::kDropped;
    QX_TRACE_ERR("RunOnEventThread,the call-event thread did not answer in 3 s");
  }
  // Once it runs it is waited for to its end.
  task->cv.wait(g, over);
  return task->state == EventTask::kDone ? task->result : err::kCallInternalError;
}

std::vector<CallMsg> QXCallStateMachine::CloseQueue() {
  std::deque<QueuedWork> queued;
  {
    std::lock_guard<std::mutex> g(queueLock_);
    queueClosed_ = true;
    queued.swap(m_callMsgQueue);
  }
  std::vector<CallMsg> messages;
  for (QueuedWork& w : queued) {
    if (!w.task) {
      messages.push_back(std::move(w.msg));
      continue;
    }
    std::lock_guard<std::mutex> t(w.task->mu);
    if (w.task->state == EventTask::kQueued) w.task->state = EventTask::kDropped;
    w.task->cv.notify_all();
  }
  return messages;
}

void QXCallStateMachine::DropWaitedTasks() {
  std::lock_guard<std::mutex> g(queueLock_);
  for (auto it = m_callMsgQueue.begin(); it != m_callMsgQueue.end();) {
    EventTask* task = it->task.get();
    if (!task || !task->waited) {
      ++it;
      continue;
    }
    {
      std::lock_guard<std::mutex> t(task->mu);
      if (task->state == EventTask::kQueued) task->state = EventTask::kDropped;
      task->cv.notify_all();
    }
    it = m_callMsgQueue.erase(it);
  }
}

// ---- dispatch ----

void QXCallStateMachine::DispatchOne(const QueuedWork& work) {
  if (work.task)
    RunTask(*work.task);
  else
    Dispatch(work.msg);
  statistics_.processMediaStatistics(false);
}

int QXCallStateMachine::RunQueue() {
  int n = 0;
  QueuedWork w;
  while (PopFront(&w)) {
    DispatchOne(w);
    ++n;
  }
  return n;
}

void QXCallStateMachine::CallEventProcessRound() {
  if (m_IsProcessing != kProcessRun) return;
  QueuedWork w;
  holdPackets_ = true;
  do {
    while (m_IsProcessing == kProcessRun && PopFront(&w)) {
      if (m_IsProcessing != kProcessRun) break;  // stopped while it took the item
      DispatchOne(w);
      if (heldPackets_.size() >= kMaxHeldPackets ||
          (!heldPackets_.empty() && MonotonicUs() - heldSinceUs_ >= maxHoldUs_.load(std::memory_order_relaxed)))
        PutHeldPackets();
    }
  } while (m_IsProcessing == kProcessRun && AwaitHostAnswer());
  holdPackets_ = false;
  PutHeldPackets();
  if (m_IsProcessing != kProcessRun) return;
  statistics_.processMediaStatistics(false);
  uint64_t seen;
  bool watch;
  {
    std::lock_guard<std::mutex> g(queueLock_);
    if (!m_callMsgQueue.empty()) return;
    seen = posted_.load(std::memory_order_relaxed);
    watch = std::exchange(watchAsked_, false);
  }
  // In a set-up the next signal or the host's answer comes within tens of microseconds of the
  // last, and a signal being read comes within a few: watching the count that long costs less
  // than a sleep and a wake-up.
  if ((watch || SetupUnderWay()) && SpinFor(kQueueSpin, [&] {
        return posted_.load(std::memory_order_acquire) != seen || m_IsProcessing != kProcessRun;
      }))
    return;
  std::unique_lock<std::mutex> g(queueLock_);
  auto woken = [this] {
    return wakeAsked_ || watchAsked_ || !m_callMsgQueue.empty() || m_IsProcessing != kProcessRun;
  };
  sleeping_ = true;
  const int seconds = m_selectCallTime;
  if (seconds < 0)
    queueWake_.wait(g, woken);
  else
    queueWake_.wait_for(g, std::chrono::seconds(seconds), woken);
  sleeping_ = false;
  wakeAsked_ = false;
}

// A host often answers an incoming call from its event: the trying then waits for what the
// event's callback queues, as a SIP server's trying waits for its user's first answer, so that
// trying, alerting and answer leave together. True when there is work to run first; false once
// the callback has returned or the hold's time is up.
bool QXCallStateMachine::AwaitHostAnswer() {
  if (hostDecides_ == 0) return false;
  uint64_t seen;
  {
    std::lock_guard<std::mutex> g(queueLock_);
    if (!m_callMsgQueue.empty()) return true;
    seen = posted_.load(std::memory_order_relaxed);
  }
  const uint64_t now = MonotonicUs();
  if (!heldPackets_.empty() && !notifier_.Delivered(hostDecides_) && now < hostDecidesUntilUs_) {
    SpinFor(std::chrono::microseconds(hostDecidesUntilUs_ - now), [&] {
      return posted_.load(std::memory_order_acquire) != seen || notifier_.Delivered(hostDecides_) ||
             m_IsProcessing != kProcessRun;
    });
    if (posted_.load(std::memory_order_acquire) != seen) return true;
  }
  // What the callback queued before it returned is counted by now.
  hostDecides_ = 0;
  return posted_.load(std::memory_order_acquire) != seen;
}

bool QXCallStateMachine::SetupUnderWay() const {
  // Sessions change only on this thread: reading the map here needs no lock.
  for (const auto& entry : m_sessionMap) {
    switch (entry.second->currentState) {
      case stSend100TryWaitUserAlerting:
      case stSend180WaitUserAnswer:
      case stSend200WaitACK:
      case stOutSendInviteWaitCTAlerting:
      case stOutRecv180WaitCTAnswer:
        return true;
      default:
        break;
    }
  }
  return false;
}

void QXCallStateMachine::CallEventLoop() {
  while (m_IsProcessing == kProcessRun) CallEventProcessRound();
  m_IsProcessing = kProcessOver;
  QX_TRACE_INFO("m_IsProcessing=PROCESS_STATUS_OVER\n");
}

}  // namespace qx::call
