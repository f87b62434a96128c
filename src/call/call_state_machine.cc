/*
 * Carries a call from request to end. Host threads mostly do not touch a session: they check it
 * briefly under the session lock, then queue a message or task for the call-event thread, which
 * turns an invite into a session, looks up the session for other messages and removes it once its
 * state is stEnd. The session map and the current-call pointer are shared by all threads under
 * sessionLock_, while the ended ids and the held packets belong to the event thread. Teardown
 * joins the threads first and only then takes the remaining sessions apart, so no handler can be
 * running on them.
 */
#include "call/call_state_machine.h"

#include <cJSON.h>
#include <strings.h>

#include <algorithm>
#include <chrono>

#include "call/call_codes.h"
#include "call/call_layer.h"
#include "call/call_sdp.h"
#include "call/call_session.h"
#include "call/call_session_p2p.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/sysinfo.h"

namespace qx::call {

namespace {

// Shared by every machine in the process, so session numbers do not repeat between machines; the
// first one handed out is 1.
std::atomic<int32_t> g_sessionNo{0};

// A value below `span` from the kernel's CSPRNG; 0 when it gives nothing.
uint32_t RandomBelow(uint32_t span) {
  uint32_t v = 0;
  if (!RandomBytes(&v, sizeof v)) {
    // The caller still gets a usable value: with 0, InitManual counts call ids from 0 and takes
    // ports from the start of the range.
    QX_TRACE_ERR("no random bytes: counting from 0");
    return 0;
  }
  // `span` must not be 0. A random 10 with a span of 4 gives 2.
  return v % span;
}

// Types 1 and 3 to 8 are video; 0, 2 and anything outside that range are not.
bool IsVideoType(int t) { return t == 1 || (t >= 3 && t <= 8); }

// cJSON member lookup without regard to letter case; the last one of a repeated name counts.
std::string JsonText(const cJSON* root, const char* name) {
  std::string out;
  // There is no early exit, which is what lets a later duplicate win. A member of the right name
  // that is not a string is skipped and leaves an earlier value in place; a null root gives an
  // empty text.
  for (const cJSON* c = root ? root->child : nullptr; c; c = c->next)
    if (c->string && strcasecmp(c->string, name) == 0 && cJSON_IsString(c) && c->valuestring) out = c->valuestring;
  return out;
}

}  // namespace

// A null `media` is replaced by the silent one, so the rest of the class calls media_ without a
// null check. The callbacks given to the helpers capture `this`, so they must not be called once
// the machine is gone.
QXCallStateMachine::QXCallStateMachine(CallMachineHost* host, std::unique_ptr<CallMedia> media)
    : host_(host),
      media_(media ? std::move(media) : std::make_unique<SilentCallMedia>()),
      sdp_(std::make_unique<QXCallSdp>()),
      statistics_(*this, host),
      recordings_(*this),
      imitation_(*this,
                 [this](const std::string& callId) {
                   // The flag is read under the lock because the event thread takes a session out
                   // of the map under the same lock before destroying it. An unknown call gives
                   // -1.
                   std::lock_guard<std::mutex> g(sessionLock_);
                   QXcallsession* s = FindSessionLocked(callId);
                   return s == nullptr ? -1 : s->m_bRemoteVideoArrived ? 20000 : 200;
                 }),
      options_(*this, {[this](bool on) { return setBeautyFilter(on); },
                       [this](const std::string& host, int port) { return setStunServer(host, port); }}),
      sharing_(*this),
      devices_(*this, [this](int device, const char* callId, int type) { CallEvt_NoCamera(device, callId, type); }),
      liveStreams_(*this, devices_,
                   {[this](int handle, int status) { CallEvt_LiveStreamNetworkStatus(handle, status); },
                    [this](int handle, int width, int height) { CallEvt_LiveStreamVideoResolution(handle, width, height); }}),
      memberVideo_(*this),
      notifiers_(std::make_shared<NotifierTracker>()) {
  // The cast is valid because the initialiser list has just made sdp_ a QXCallSdp.
  static_cast<QXCallSdp*>(sdp_.get())->SetP2PSource(&P2PPathsOf);
}

// Ends the threads but leaves the sessions in the map and reports no release; Stop is the variant
// that tells the host about calls still up. The destructor runs this too, so it has to tolerate a
// second call.
void QXCallStateMachine::Shutdown() {
  {
    std::lock_guard<std::mutex> g(startLock_);
    destroying_ = true;
  }
  StopThreads();
  notifier_.Stop();
}

// The order matters: with the threads joined nothing else works on the sessions, so they can be
// released here. The media stops last, after the calls, the ring and the live streams that use it.
void QXCallStateMachine::Stop() {
  {
    std::lock_guard<std::mutex> g(startLock_);
    destroying_ = true;
  }
  StopThreads();
  ReportLeftCalls();
  recordings_.StopRing();
  liveStreams_.ReleaseAll();
  // The releases reported above reach the host before the notifier thread is joined.
  notifier_.Stop();
  WaitTrackedThreads();
  media_->Stop();
}

void QXCallStateMachine::ReportLeftCalls() {
  // Closing the queue hands back what was never processed. An invite among it has no session yet,
  // so the loop over sessions below would miss it; other leftover messages are dropped.
  for (const CallMsg& m : CloseQueue()) {
    // Placed by the host, never sent: the peer never rang.
    if (m.id == CallMsg_User_Invite) CallEvt_Hangup(m.m_callId, ERR_CALL_NOT_DELIVERED, 0, m.id, m.bInternalCall);
  }
  // The sessions are moved out under the lock and released outside it, so a lookup made meanwhile
  // finds no call and reporting does not run with sessionLock_ held.
  std::map<std::string, std::unique_ptr<QXcallsession>> left;
  {
    std::lock_guard<std::mutex> g(sessionLock_);
    m_currentCall = nullptr;
    left.swap(m_sessionMap);
  }
  for (auto& [id, s] : left) {
    s->DeleteChannel();
    s->ReportReleased(0, CallMsg_User_BYE);
  }
}

void QXCallStateMachine::WaitTrackedThreads() {
  std::unique_lock<std::mutex> g(notifiers_->mu);
  // The wait is bounded: after 5 seconds the shutdown goes on even if a notifier thread is still
  // counted as running.
  notifiers_->cv.wait_for(g, std::chrono::seconds(5), [&] { return notifiers_->running == 0; });
}

QXCallStateMachine::~QXCallStateMachine() {
  Shutdown();
  liveStreams_.ReleaseAll();
  statistics_.DropHeldReports();
  // Detached before the members go, so that the engine does not deliver events to a destroyed
  // machine.
  if (m_bInitMedia) media_->SetEvents(nullptr);
  // The id is -1 until a desktop capture exists, so 0 is a valid capture to release.
  if (share().deviceId() >= 0) media_->ReleaseDesktopCapture(share().deviceId());
  WaitTrackedThreads();
  std::map<std::string, std::unique_ptr<QXcallsession>> left;
  {
    std::lock_guard<std::mutex> g(sessionLock_);
    m_currentCall = nullptr;
    left.swap(m_sessionMap);
  }
  // A call still up when the machine goes leaves no camera running.
  for (auto& [id, s] : left) s->StopCamera();
  // Sessions hold a pointer to this machine, so they are destroyed here, while its members still
  // exist.
  left.clear();
  QX_TRACE_INFO("~QXCallStateMachine");
}

void QXCallStateMachine::InitManual() {
  QX_TRACE_INFO("------> Run CallStateMachine Success \n");
  InitStateTables();
  // Hosts on one machine (or one host restarted) make ids of the same second and device: each
  // machine counts from its own random start, and takes its ports from a random place of the
  // range, so that neither collides with another process's.
  const uint32_t start = RandomBelow(kCallIdCounterSpan);
  m_callIdCounter = static_cast<int>(start);
  {
    std::lock_guard<std::mutex> g(portLock_);
    // Ports are dealt in pairs, so the start moves in steps of two: a random 3 gives
    // kFirstLocalPort + 6.
    m_localPort = kFirstLocalPort + 2 * static_cast<int>(RandomBelow(kLocalPortPairs));
  }
  // With lazy start the media comes up from StartMediaInBackground or, at the latest, when
  // PrehandleMessage creates the first session.
  if (!lazyMediaInit_) InitMedia();
}

int QXCallStateMachine::Init() {
  InitManual();
  // Both flags are set before the threads start; set afterwards, they could overwrite what a
  // thread had already stored.
  m_IsProcessing = kProcessRun;
  m_IsProcessingTimer = kProcessRun;
  StartEventThread();
  timerThread_.Start("qx-call-timer", [this] { TimerLoop(); });
  return 0;
}

void QXCallStateMachine::StartEventThread() {
  std::lock_guard<std::mutex> g(startLock_);
  StartEventThreadLocked();
}

// The caller holds startLock_. An earlier event thread is joined first, so there are never two of
// them working on the sessions.
void QXCallStateMachine::StartEventThreadLocked() {
  eventThread_.Join();
  eventThread_.Start("qx-call-event", [this] {
    // Stored by the thread itself before the loop begins, so OnEventThread is already true for the
    // first message handled.
    eventThreadId_ = std::this_thread::get_id();
    CallEventLoop();
  });
}

void QXCallStateMachine::StartMediaInBackground() {
  std::lock_guard<std::mutex> g(mediaThreadLock_);
  // A joinable thread means a start is under way or finished but not yet joined, so repeated calls
  // start only one.
  if (m_bInitMedia || destroying_ || mediaStartThread_.joinable()) return;
  if (!mediaStartThread_.Start("qx-media-start", [this] { InitMedia(); }))
    QX_TRACE_ERR("media-start thread refused: the media starts with the first call");
}

void QXCallStateMachine::WaitMediaStart() {
  // The lock is held during the join, so InitMedia, which runs on that thread, must not take
  // mediaThreadLock_.
  std::lock_guard<std::mutex> g(mediaThreadLock_);
  mediaStartThread_.Join();
}

// Must not be called from the event or timer thread, since it joins both. The background media
// start is waited for first, so it cannot be bringing the engine up while the rest is torn down.
void QXCallStateMachine::StopThreads() {
  WaitMediaStart();
  imitation_.Stop(destroying_);
  m_IsProcessing = kProcessStop;
  m_IsProcessingTimer = kProcessStop;
  WakeEventThread();
  timerWake_.Signal();
  // Waits up to 3000 rounds of about 1 ms and signals again each round, in case a thread went back
  // to sleep after the first wake. The joins below follow either way and have no time limit.
  for (int i = 0; i < 3000; ++i) {
    // A thread that was never started is not joinable and counts as done; otherwise its flag would
    // never reach kProcessOver.
    const bool eventDone = !eventThread_.joinable() || m_IsProcessing == kProcessOver;
    const bool timerDone = !timerThread_.joinable() || m_IsProcessingTimer == kProcessOver;
    if (eventDone && timerDone) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    WakeEventThread();
    timerWake_.Signal();
  }
  {
    std::lock_guard<std::mutex> g(startLock_);
    eventThread_.Join();
  }
  timerThread_.Join();
  // The system may give a finished thread's id to a new one; clearing it keeps OnEventThread from
  // being true on an unrelated thread.
  eventThreadId_ = std::thread::id();
  DropWaitedTasks();
}

bool QXCallStateMachine::OnEventThread() const { return eventThreadId_.load() == std::this_thread::get_id(); }

// ---- call operations ----

int QXCallStateMachine::MapReleaseReason(int reason) {
  // Negative reasons become 0. From 1000 up only the last three digits count, so 1486 gives 486,
  // but 171000 to 171999 stay whole: 171486 / 1000 is 171. Smaller values pass unchanged.
  if (reason < 0) return 0;
  if (reason >= 1000 && reason / 1000 != 171) return reason % 1000;
  return reason;
}

// 0 means only that the invite was queued. The session is made later on the event thread, and a
// refusal there, such as an overlong id, reaches the host as a hangup event.
int QXCallStateMachine::makeCall(const std::string& callId, int callType, const std::string& called,
                                 int internalCall) {
  CallMsg m(CallMsg_User_Invite);
  m.m_callId = callId;
  m.m_CallType = callType;
  m.m_Called = called;
  m.bInternalCall = internalCall;
  // A machine that has stopped places nothing: the host hears the refusal, not a call that
  // would never end.
  return Enqueue(QueuedWork{m, nullptr}, false) ? 0 : err::kNoCore;
}

int QXCallStateMachine::alertingCall(const std::string& callId) {
  PostCallMsgById(callId.c_str(), CallMsg_User_180Ring);
  return 0;
}

// The result is 0 even for an unknown call; OnUnexpectedEvent then ignores the answer without a
// trace.
int QXCallStateMachine::acceptCall(const std::string& callId) {
  PostCallMsgById(callId.c_str(), CallMsg_User_200OK);
  return 0;
}

// An empty call id releases every call.
int QXCallStateMachine::releaseCall(const std::string& callId, int reason, int internalCall) {
  if (callId.empty()) {
    ReleaseAllCalls();
    return 0;
  }
  CallMsg m(CallMsg_User_BYE, MapReleaseReason(reason));
  m.m_callId = callId;
  m.bInternalCall = internalCall;
  {
    // The search and the push share one hold of the lock, so no invite can slip into the queue
    // between them.
    std::lock_guard<std::mutex> g(queueLock_);
    // A release that overtakes its own call's invite: the call is never placed, and the BYE
    // (finding no session) reports its release once.
    for (auto it = m_callMsgQueue.begin(); it != m_callMsgQueue.end(); ++it) {
      // Queue entries carry either a task or a message, so tasks are skipped. The loop ends at the
      // first match, as erasing makes the iterator invalid.
      if (!it->task && it->msg.id == CallMsg_User_Invite && it->msg.m_callId == callId) {
        m_callMsgQueue.erase(it);
        break;
      }
    }
    PushLocked(QueuedWork{m, nullptr}, true);
  }
  WakeForQueued();
  return 0;
}

// Type 2 gives the invite's text, any other type the answer's. `*out` is left untouched when the
// call is unknown.
bool QXCallStateMachine::CallUserData(const std::string& callId, int type, std::string* out) {
  std::lock_guard<std::mutex> g(sessionLock_);
  QXcallsession* s = FindSessionLocked(callId);
  if (!s) return false;
  *out = type == 2 ? s->m_UserDataForInvite : s->m_UserDataFor200OK;
  return true;
}

// Checks the call at once so that the host gets an immediate refusal, then queues the work. The
// call can still end before the message is handled. `value` travels in m_CallType, which holds the
// media type for a switch request.
int QXCallStateMachine::PostCallRequest(const std::string& callId, uint32_t msgId, bool needsVideo, int value) {
  if (callId.empty()) return ERR_CALL_BAD_ARGUMENT;
  {
    std::lock_guard<std::mutex> g(sessionLock_);
    QXcallsession* s = FindSessionLocked(callId);
    // Conference calls are held and switched by the conference, not by one member.
    if (!s || !s->m_ConfNumber.empty() || (needsVideo && !s->IsVideoCall())) return err::kNotSupported;
  }
  CallMsg m(msgId);
  m.m_callId = callId;
  m.m_CallType = value;
  PostCallMsg(m);
  return 0;
}

int QXCallStateMachine::pauseCall(const std::string& callId) {
  return PostCallRequest(callId, CallMsg_User_pause, false, 0);
}

int QXCallStateMachine::resumeCall(const std::string& callId) {
  return PostCallRequest(callId, CallMsg_User_resume, false, 0);
}

int QXCallStateMachine::requestSwitchCallMedia(const std::string& callId, int mediaType) {
  return PostCallRequest(callId, CallMsg_User_requestSwitchCallMedia, true, mediaType);
}

int QXCallStateMachine::responseSwitchCallMedia(const std::string& callId, int mediaType) {
  return PostCallRequest(callId, CallMsg_User_responseSwitchCallMedia, true, mediaType);
}

int QXCallStateMachine::sendDTMF(const std::string& callId, char digit) {
  QX_TRACE_INFO("callid=%s,dtmf=%d", callId.c_str(), digit);
  int channel = -1;
  {
    std::lock_guard<std::mutex> g(sessionLock_);
    QXcallsession* s = FindSessionLocked(callId);
    if (!s || s->m_audio.channel < 0) return ERR_CALL_BAD_ARGUMENT;
    // Only the channel number leaves the lock, so the engine is not called with sessionLock_ held.
    channel = s->m_audio.channel;
  }
  return media_->SendDtmf(channel, digit);
}

// ---- lookups ----

int32_t QXCallStateMachine::NextSessionNo() { return ++g_sessionNo; }

// The caller holds sessionLock_, and the pointer is good only while it does, except on the event
// thread, which is the one that removes sessions.
QXcallsession* QXCallStateMachine::FindSessionLocked(const std::string& callId) {
  auto it = m_sessionMap.find(callId);
  return it == m_sessionMap.end() ? nullptr : it->second.get();
}

QXcallsession* QXCallStateMachine::FindSession(const std::string& callId) {
  std::lock_guard<std::mutex> g(sessionLock_);
  return FindSessionLocked(callId);
}

QXcallsession* QXCallStateMachine::currentSession() {
  std::lock_guard<std::mutex> g(sessionLock_);
  return m_currentCall;
}

// An empty id means the current call. The bare pointer is returned without a lock, which is why
// this is for the event thread alone.
QXcallsession* QXCallStateMachine::EventThreadCall(const std::string& callId) {
  return callId.empty() ? currentSession() : FindSession(callId);
}

void QXCallStateMachine::setCurrentSession(QXcallsession* session) {
  std::lock_guard<std::mutex> g(sessionLock_);
  m_currentCall = session;
}

bool QXCallStateMachine::HasSession(const std::string& callId) { return FindSession(callId) != nullptr; }

size_t QXCallStateMachine::SessionCount() {
  std::lock_guard<std::mutex> g(sessionLock_);
  return m_sessionMap.size();
}

std::string QXCallStateMachine::CurrentCallId() {
  std::lock_guard<std::mutex> g(sessionLock_);
  return m_currentCall ? m_currentCall->m_callId : std::string();
}

int QXCallStateMachine::CallType(const std::string& callId) {
  std::lock_guard<std::mutex> g(sessionLock_);
  QXcallsession* s = FindSessionLocked(callId);
  return s ? s->m_CallType : -1;
}

void QXCallStateMachine::setSRTP(int transportType, int cryptoType) { m_settings.setSRTP(transportType, cryptoType); }

std::string QXCallStateMachine::CallIdOfChannel(int channel, int kind) {
  std::lock_guard<std::mutex> g(sessionLock_);
  auto matches = [&](const QXcallsession* s) {
    return kind == kMediaAudio ? s->m_audio.channel == channel : s->m_video.channel == channel;
  };
  // The current call is tried first and wins if another session shows the same channel number. Any
  // kind other than audio is compared with the video channel.
  if (m_currentCall && matches(m_currentCall)) return m_currentCall->m_callId;
  for (const auto& [id, s] : m_sessionMap)
    if (matches(s.get())) return id;
  return std::string();
}

// ---- dispatch ----

QXcallsession* QXCallStateMachine::NewSession(const std::string& callId,
                                              const std::function<void(QXcallsession*)>& fill) {
  auto s = std::make_unique<QXcallsession>(this, NextSessionNo(), common_, callId);
  fill(s.get());  // complete before other threads can find it
  QXcallsession* raw = s.get();
  std::lock_guard<std::mutex> g(sessionLock_);
  // Assigning would destroy a session already stored under this id, so PrehandleMessage looks the
  // id up first. The map owns the session; the raw pointer stays good until it is taken out.
  m_sessionMap[callId] = std::move(s);
  return raw;
}

void QXCallStateMachine::SetAnswerUserData(QXcallsession* session, const std::string& text) {
  // Locked although the event thread owns the session, because CallUserData copies this text on
  // host threads.
  std::lock_guard<std::mutex> g(sessionLock_);
  session->m_UserDataFor200OK = text;
}

// Finds or creates the session a message belongs to. Only the two invites create one; null means
// refused or unknown.
QXcallsession* QXCallStateMachine::PrehandleMessage(const CallMsg& msg) {
  QX_TRACE_INFO("<%-64s> <id=%u,-- %-32s>  status<%d> Recv msg at PrehandleMessage()", msg.m_callId.c_str(), msg.id,
                GetMsgName(msg.id).c_str(), msg.status);
  // Outside input names calls: an empty or overlong call id or party never starts a session.
  const bool bounded = !msg.m_callId.empty() && msg.m_callId.size() <= kMaxCallIdLength &&
                       msg.m_Caller.size() <= kMaxPartyLength && msg.m_Called.size() <= kMaxPartyLength;
  if (msg.id == CallMsg_User_Invite) {
    if (!bounded) {
      QX_TRACE_ERR("<%s> invite refused: call id or party empty or too long", msg.m_callId.c_str());
      return nullptr;
    }
    // A second outgoing invite must not replace a running call of the same id.
    if (FindSession(msg.m_callId)) {
      QX_TRACE_ERR("<%s> invite refused: the call id is in use", msg.m_callId.c_str());
      return nullptr;
    }
    InitMedia();
    QXcallsession* s = NewSession(msg.m_callId, [&](QXcallsession* n) {
      n->m_Caller = LocalUserId();
      n->m_LocalDisNumber = LocalUserId2();
      n->m_Called = msg.m_Called;
      n->m_CallType = msg.m_CallType;
      n->m_bCaller = true;
      n->SetVideoCall(IsVideoType(msg.m_CallType));
    });
    QX_TRACE_INFO("<%s> create session ok!!! ", msg.m_callId.c_str());
    // An outgoing call becomes the current one at once; the incoming branch below leaves the
    // current call as it is.
    setCurrentSession(s);
    return s;
  }
  if (msg.id == CallMsg_ProtoBuf_Invite) {
    // A repeated incoming invite goes to the session it already has. The length check comes after,
    // since it only guards the creation of a session.
    if (QXcallsession* s = FindSession(msg.m_callId)) return s;
    if (!bounded) {
      QX_TRACE_ERR("<%s> incoming invite dropped: call id or party empty or too long", msg.m_callId.c_str());
      return nullptr;
    }
    InitMedia();
    QXcallsession* s = NewSession(msg.m_callId, [&](QXcallsession* n) {
      n->m_Caller = msg.m_Caller;
      n->m_Called = msg.m_Called;
      n->m_UserDataForInvite = msg.m_UserDataForInvite;
      if (m_settings.protoRouter() && !msg.m_protoRouter.empty()) n->m_protoRouter = msg.m_protoRouter;
    });
    QX_TRACE_INFO("<%s> create session ok!!! ", msg.m_callId.c_str());
    QX_TRACE_INFO("<%s> psession->m_protoRouter=%s,msg.m_protoRouter=%s", msg.m_callId.c_str(),
                  s->m_protoRouter.c_str(), msg.m_protoRouter.c_str());
    return s;
  }
  return FindSession(msg.m_callId);
}

// Once the state is stEnd the session is destroyed here, so the caller must not use the pointer
// afterwards.
void QXCallStateMachine::HandleAfterEnterStateProcessed(QXcallsession* session) {
  if (session->currentState != stEnd) return;
  PutHeldPackets();  // a call's last signals leave while it is still known
  QX_TRACE_INFO("<%s> ======Session will be deleted and close", session->m_callId.c_str());
  // Recorded before the session leaves the map, so a late BYE from the host is recognised as
  // belonging to an ended call.
  RememberEnded(session->m_callId);
  // Declared outside the locked block so that the session's destructor runs at the end of the
  // function, after sessionLock_ is released.
  std::unique_ptr<QXcallsession> doomed;
  {
    std::lock_guard<std::mutex> g(sessionLock_);
    if (m_currentCall == session) m_currentCall = nullptr;
    auto it = m_sessionMap.find(session->m_callId);
    // The pointer is compared as well as the id, so a different session stored under the same id
    // would not be removed.
    if (it != m_sessionMap.end() && it->second.get() == session) {
      doomed = std::move(it->second);
      m_sessionMap.erase(it);
    }
  }
  imitation_.Wake();
}

bool QXCallStateMachine::OnUnexpectedEvent(const CallMsg& msg) {
  QX_TRACE_INFO("<%s>OnUnexpectedEvent,msgid=%u,msgname= %-64s", msg.m_callId.c_str(), msg.id,
                GetMsgName(msg.id).c_str());
  switch (msg.id) {
    // A ping is answered even without a session, with the same call id and parties, and goes to
    // the front of the queue.
    case CallMsg_ProtoBuf_Ping: {
      CallMsg ack(CallMsg_User_Ping);
      ack.m_callId = msg.m_callId;
      ack.m_Caller = msg.m_Caller;
      ack.m_Called = msg.m_Called;
      QXProtolBufCallLayer layer;
      layer.SendDataProcess(NextSerial(), ack);
      if (layer.m_Packet.hasData()) PutCallPacketFront(layer.m_Packet);
      break;
    }
    case CallMsg_User_BYE:
      // A call that ended here has reported its release already; only a call this machine
      // never knew gets one now.
      if (std::find(endedIds_.begin(), endedIds_.end(), msg.m_callId) == endedIds_.end())
        CallEvt_Hangup(msg.m_callId, 0, -1, static_cast<uint32_t>(-1), msg.bInternalCall);
      break;
    case CallMsg_User_Invite:
      // Repeats the limits of PrehandleMessage to tell why the invite was refused. A duplicate id
      // gets no hangup event here, as that would name the call still running.
      if (msg.m_callId.empty() || msg.m_callId.size() > kMaxCallIdLength || msg.m_Called.size() > kMaxPartyLength)
        CallEvt_Hangup(msg.m_callId, ERR_CALL_BAD_ARGUMENT, -1, msg.id, msg.bInternalCall);
      break;
    case CallMsg_User_SipMessageCmdData: {
      cJSON* root = cJSON_Parse(msg.m_VoqCustomData.c_str());
      if (!root) {
        QX_TRACE_ERR("CallMsg_User_SipMessageCmdData,cJSON_Parse(data)");
        break;
      }
      const std::string room = JsonText(root, "roomid");
      const std::string source = JsonText(root, "datasource");
      // Both texts were copied into strings above, so the tree can be freed before they are
      // checked.
      cJSON_Delete(root);
      if (room.empty() || source.empty()) {
        QX_TRACE_INFO("CallMsg_User_SipMessageCmdData,datasoure=%s,roomid=%s\n", source.c_str(), room.c_str());
        break;
      }
      bool filed = false;
      {
        std::lock_guard<std::mutex> g(sessionLock_);
        for (auto& [id, s] : m_sessionMap) {
          // The room id only has to occur within the conference number: "123" matches "90123". The
          // first matching call in id order takes the data.
          if (!s->m_ConfNumber.empty() && s->m_ConfNumber.find(room) != std::string::npos) {
            s->m_SipMessageCmdData = msg.m_VoqCustomData;
            filed = true;
            break;
          }
        }
      }
      if (!filed)
        QX_TRACE_INFO("CallMsg_User_SipMessageCmdData,tmpcall id NULL,datasoure=%s,roomid=%s\n", source.c_str(),
                      room.c_str());
      break;
    }
    case CallMsg_User_200OK:
      break;
    default:
      QX_TRACE_INFO("<%s>[Warnning] <-- %-64s  Recv unexpected msg, psession not found!!!", msg.m_callId.c_str(),
                    GetMsgName(msg.id).c_str());
      break;
  }
  return true;
}

void QXCallStateMachine::ReleaseAllCalls() {
  // Behind everything already queued, so that the releases and signals asked for before it
  // are sent first.
  RunOnEventThread([this] {
    ReleaseAllCallsOnEventThread();
    return 0;
  });
}

void QXCallStateMachine::ReleaseAllCallsOnEventThread() {
  // Members' channels first: those by SSRC share the calls' sockets.
  memberVideo_.releaseVideoConferenceALL();
  // The ids are copied first because Dispatch can remove sessions from the map, which would break
  // a loop running over it.
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> g(sessionLock_);
    for (const auto& [id, s] : m_sessionMap) ids.push_back(id);
  }
  // Each call gets its BYE (or cancel or refusal, as its state says) sent and its release
  // reported; a call left waiting for an answer is then ended by its timer message.
  for (const auto& id : ids) {
    CallMsg bye(CallMsg_User_BYE);
    bye.m_callId = id;
    Dispatch(bye);
    CallMsg expired(CallSessionTimer_Expired);
    expired.m_callId = id;
    expired.m_CallType = 0;
    Dispatch(expired);
  }
  {
    // Cleared after the dispatches, so timers those messages set are dropped too.
    std::lock_guard<std::mutex> g(timerLock_);
    m_timers.clear();
  }
  // Holds whatever the two messages did not end; these calls are closed and reported directly.
  std::map<std::string, std::unique_ptr<QXcallsession>> left;
  {
    std::lock_guard<std::mutex> g(sessionLock_);
    m_currentCall = nullptr;
    left.swap(m_sessionMap);
  }
  imitation_.Wake();
  for (auto& [id, s] : left) {
    RememberEnded(id);
    s->DeleteChannel();
    s->ReportReleased(0, CallMsg_User_BYE);
  }
}

void QXCallStateMachine::RememberEnded(const std::string& callId) {
  // Long enough that a host's late release of a call that ended long ago still finds it here
  // and is not reported as a second release; a lookup is a short scan on the call-event thread.
  constexpr size_t kEndedIdsKept = 4096;
  endedIds_.push_back(callId);
  // The oldest id goes first: adding the 4097th drops the first. No lock is taken, since the list
  // belongs to the event thread.
  if (endedIds_.size() > kEndedIdsKept) endedIds_.pop_front();
}

// ---- signals ----

uint32_t QXCallStateMachine::NextSerial() { return host_ ? host_->NextSerial() : 0; }

void QXCallStateMachine::PutCallPacketFront(const ProtoMessageItem& packet) { HoldOrPut(packet, true); }

void QXCallStateMachine::PutCallPacket(const ProtoMessageItem& packet) { HoldOrPut(packet, false); }

void QXCallStateMachine::HoldOrPut(const ProtoMessageItem& packet, bool front) {
  if (!host_) return;
  // Other threads, and the event thread when it is not holding, send directly. The held list is
  // therefore touched by one thread and needs no lock.
  if (!OnEventThread() || !holdPackets_) {
    host_->PutCallPacket(packet, front);
    return;
  }
  // The time is that of the oldest held packet; later ones do not move it.
  if (heldPackets_.empty()) heldSinceUs_ = MonotonicUs();
  heldPackets_.push_back(Held{packet, front});
}

void QXCallStateMachine::PutHeldPackets() {
  if (heldPackets_.empty()) return;
  heldRefs_.clear();
  for (const Held& h : heldPackets_) heldRefs_.push_back({&h.packet, h.front});
  // The whole batch is passed in one call, in the order it was held. The references point into
  // heldPackets_, so that list is cleared only afterwards; with no host the packets are dropped.
  if (host_) host_->PutCallPackets(heldRefs_.data(), heldRefs_.size());
  heldPackets_.clear();
}

int QXCallStateMachine::SendCallCmdToServer(uint32_t* serial, const std::string& receiver, const std::string& text) {
  if (OnEventThread()) PutHeldPackets();  // a candidate never overtakes the call's signals
  return host_ ? host_->SendP2PMessage(serial, receiver, text) : -1;
}

// ---- local address, network, accounts ----

void QXCallStateMachine::SetLocalIP(const char* ip) {
  const std::string address = ip ? ip : "";
  // Read before the new address is stored, because the comparison at the end needs the old one.
  const std::string previous = LocalIPCall();
  QX_TRACE_INFO("m_LocalIPCall=%s,m_LocalIP=%s,localIP=%s\n", previous.c_str(), LocalIP().c_str(), address.c_str());
  std::string current;
  int p2pReinvite = -1;
  {
    std::lock_guard<std::mutex> g(sessionLock_);
    if (m_currentCall) {
      current = m_currentCall->m_callId;
      p2pReinvite = m_currentCall->m_P2PReinvite;
    }
  }
  {
    // Set before the call hears of it: a search that starts again takes the new address.
    std::lock_guard<std::mutex> g(textLock_);
    m_LocalIP = (address.find('.') != std::string::npos || address.find(':') != std::string::npos) ? address
                                                                                                    : "127.0.0.1";
    m_LocalIPCall = address;
  }
  if (current.empty()) return;
  // The reconnect notice and the renegotiation run on the call-event thread, which owns the session.
  PostEventTask([this, current] {
    RunP2PMessage(P2PWork::kReconnect, current);
    return 0;
  });
  // The reconnect task above is queued even for an unchanged address; this renegotiation needs a
  // changed one and a call whose m_P2PReinvite is not negative.
  if (strcasecmp(address.c_str(), previous.c_str()) != 0 && p2pReinvite >= 0)
    PostCallMsgById(current.c_str(), CallMsg_User_reconnectOK);
}

void QXCallStateMachine::setNetworkType(int type) {
  const bool wifi = type == 1 || type == 5;
  // The exchange returns the old value, so a change between types 1 and 5, both Wi-Fi here, does
  // not reach the engine.
  if (m_bWifi.exchange(wifi) == wifi) return;
  std::lock_guard<std::mutex> g(sessionLock_);
  // Runs with sessionLock_ held, so the engine must not call back from here into a lookup such as
  // CallIdOfChannel.
  for (const auto& [id, s] : m_sessionMap) media_->SetNetworkType(s->m_audio.channel, s->m_video.channel, wifi);
}

void QXCallStateMachine::setLocalUserId(const char* user) { Set(m_localUserId, user ? user : ""); }
void QXCallStateMachine::setLocalUserId2(const char* user) { Set(m_localUserId2, user ? user : ""); }

// Returns 0 in every case; null, unparsable JSON and unknown calls are dropped.
int QXCallStateMachine::PushRemoteCandidate(const char* json) {
  if (!json) return 0;
  QX_TRACE_INFO("pJson=%s", json);
  cJSON* root = cJSON_Parse(json);
  if (!root) return 0;
  const cJSON* ev = cJSON_GetObjectItem(root, "callEvent");
  const cJSON* id = cJSON_GetObjectItem(root, "callid");
  if (cJSON_IsString(id) && id->valuestring && HasSession(id->valuestring)) {
    // callEvent 3 reports a finished reconnect and becomes a message; anything else, including a
    // missing number, is passed on as candidates.
    if (cJSON_IsNumber(ev) && ev->valueint == 3) {
      PostCallMsgById(id->valuestring, CallMsg_ProtoBuf_reconnectOK);
    } else {
      // The agent takes the candidates on the call-event thread, like every other input of the call.
      PostEventTask([this, callId = std::string(id->valuestring), text = std::string(json)] {
        RunP2PMessage(P2PWork::kCandidates, callId, text);
        return 0;
      });
    }
  }
  cJSON_Delete(root);
  return 0;
}

bool QXCallStateMachine::IsCurrentCallPeer(const std::string& account) {
  std::lock_guard<std::mutex> g(sessionLock_);
  // An empty account is refused, or it would match a call whose other party is not filled in.
  if (!m_currentCall || account.empty()) return false;
  // The peer is the called party on an outgoing call and the caller on an incoming one.
  return account == (m_currentCall->m_bCaller ? m_currentCall->m_Called : m_currentCall->m_Caller);
}

}  // namespace qx::call
