// CClientVOQ's call events: incoming calls, progress, answer and release to the host's VoIP
// table (meeting calls to the meeting table), DTMF, media switches, hold, the three-party
// notices, and the client's call state that goes with them. A call is reported only when the
// register holds its record; the release removes it, so each call is released once.
#include "events/client_voq.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/call_machine.h"
#include "core/voq_client_calls.h"
#include "events/client_voq_internal.h"
#include "events/register/sn_mgr.h"
#include "foundation/base64.h"
#include "foundation/error_codes.h"
#include "foundation/qxlog.h"
#include "foundation/user_data.h"

namespace qxsdk {
namespace {

// Passed to getUserData as the size of the whole buffer, its terminator included.
constexpr int kUserDataSize = 4097;
constexpr int kNoConference = -1;
// The meeting call types run from 200 to 203 without a gap. onCallReleased tests them as a range
// by its two ends, so a type added outside that range would be treated there as a plain VoIP call.
constexpr int kMeetingCreated = 200;
constexpr int kMeetingJoined = 201;
constexpr int kMeetingExit = 202;
constexpr int kInterphone = 203;
// The two var values that onReceiveThreePartConfNotification accepts; a notice with another value
// is dropped.
constexpr int kThreePartyStart = 601;
constexpr int kThreePartyEnd = 602;
// These numbers reach the host in the event field of VoIPCallEventRecord, so they are part of its
// interface and must keep their values, the unused 2 included.
enum CallEvent { kProceeding = 0, kAlerting = 1, kAnswered = 3, kReleased = 4 };

// kMeetingExit (202) is left out on purpose of the list, so Progress and onCallAnswered handle
// such a call as a VoIP call, while onCallReleased, which tests the range 200 to 203, treats it as
// a meeting call.
bool IsMeetingCall(int type) {
  return type == kMeetingCreated || type == kMeetingJoined || type == kInterphone;
}

// A user-data value; one of fewer than two characters counts as absent.
std::string DataValue(const std::string& data, const char* key) {
  std::string value;
  if (!qx::UserDataValue(data, key, &value) || value.size() < 2) return std::string();
  return value;
}

// The member text from its first "$" on, without the "$"; unchanged without one.
std::string AfterDollar(const char* member) {
  // A null member reads as empty text, so callers can pass the media layer's pointer straight in.
  std::string m = member ? member : "";
  const size_t at = m.find('$');
  // Only the first "$" splits: "a$1001" gives "1001", and "a$b$c" gives "b$c". The result is the
  // key under which members are stored and looked up.
  return at == std::string::npos ? m : m.substr(at + 1);
}

// Reads the user data the call layer holds for a call: the incoming handler asks for kind 2, the
// answer handler for kind 3. The buffer starts zeroed and the call's result is not looked at, so
// when nothing is written the function returns an empty string.
std::string FetchUserData(int kind, const char* callId) {
  char buffer[kUserDataSize] = {0};
  getUserData(kind, buffer, sizeof buffer, callId, nullptr);
  return buffer;
}

// Builds the record handed to the host's pfnonCallEvents from the call's registered data. It is
// zeroed first, so a field that is not filled reads as zero or empty text rather than as stack
// content.
VoIPCallEventRecord EventRecord(int event, const char* callId, const CallInfoRecord& info) {
  VoIPCallEventRecord r;
  memset(&r, 0, sizeof r);
  r.event = event;
  r.callType = info.callType;
  CopyIfFits(r.callId, callId);
  CopyIfFits(r.caller, info.caller);
  CopyIfFits(r.called, info.called);
  return r;
}

// Builds an item whose call id and type travel in the extras, where DispatchCall reads them back.
// A null call id becomes an empty string, so the host gets "" and not a null pointer at delivery.
CallBackQueueItem CallItem(int code, const char* callId, int reason, int type) {
  CallBackQueueItem item;
  item.code = code;
  item.reason = reason;
  item.Extra().targetId = callId ? callId : "";
  item.Extra().type = type;
  return item;
}

// Turns the kept request for a meeting into the result record for the host, so the host sees the
// settings it asked for next to the outcome. QueueMeetingCreated uses it for success and failure
// alike.
MeetingResultRecord MeetingResult(const MeetingRequestRecord& m) {
  MeetingResultRecord r;
  memset(&r, 0, sizeof r);
  r.meetingType = m.meetingType;
  r.hasPassword = m.hasPassword;
  r.square = m.square;
  CopyIfFits(r.meetingId, m.meetingId);
  CopyIfFits(r.meetingName, m.meetingName);
  CopyIfFits(r.creator, m.creator);
  CopyIfFits(r.keywords, m.keywords);
  return r;
}

}  // namespace

// Returns kNoCallDataKey only when the key's text occurs nowhere in the data. If the text occurs
// but no pair has that name, for example because it is part of another value, the result is kOk
// and out is left unchanged, so a caller should set out beforehand.
int CallDataValue(const std::string& data, const char* key, char* out) {
  if (data.find(key) == std::string::npos) return qx::err::kNoCallDataKey;
  std::string_view value;
  bool found = false;
  for (const qx::UserDataPair& p : qx::ReadUserData(data))
    if (p.name == key) {
      // The loop does not stop at a match, so when a key occurs twice the last value wins.
      value = p.value;
      found = true;
    }
  if (found) {
    memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
  }
  return qx::kOk;
}

// ---- call state ----------------------------------------------------------------------------

void CClientVOQ::SetRingFile(const std::string& file) {
  // StartSound reads the name at the moment a sound begins, so setting it here does not change a
  // sound that is already on.
  std::lock_guard<std::mutex> lock(call_mu_);
  ring_file_ = file;
}
void CClientVOQ::SetRingbackFile(const std::string& file) {
  std::lock_guard<std::mutex> lock(call_mu_);
  ringback_file_ = file;
}
std::string CClientVOQ::RingFile() {
  std::lock_guard<std::mutex> lock(call_mu_);
  return ring_file_;
}
std::string CClientVOQ::RingbackFile() {
  std::lock_guard<std::mutex> lock(call_mu_);
  return ringback_file_;
}
// Starts the looping player of the ring or ring-back file in place of the one that is on; a
// file that is not there (the defaults need not exist) plays nothing.
void CClientVOQ::StartSound(int which) {
  // Services() is called before call_mu_ is taken, so it never runs under that lock. The start
  // itself does run under it, which keeps a start and a stop from overlapping; a sound service
  // that called back into RingFile or StopPlay on the same thread would block, as the mutex is not
  // recursive.
  const CoreServices services = Services();
  std::lock_guard<std::mutex> lock(call_mu_);
  // The mark is set even when no startSound service is present; StopPlay then clears it again.
  playing_.store(which);
  const std::string& file = which == 1 ? ring_file_ : ringback_file_;
  if (services.startSound) services.startSound(file.c_str());
  if (which == 1) QX_SDKLOG("      %s  m_sRingFileName:%s", "qxsdk::CClientVOQ::PlayRing", file.c_str());
  else QX_SDKLOG("      %s m_sRingbackFileName:%s", "qxsdk::CClientVOQ::PlayRingback", file.c_str());
}
// 1 selects the ring and 2 the ring-back; 0 is kept in playing_ for no sound, so a further sound
// needs another nonzero number.
void CClientVOQ::PlayRing() { StartSound(1); }
void CClientVOQ::PlayRingback() { StartSound(2); }
// The mark is read and cleared in one step. A second StopPlay, or one for a call that never rang,
// finds 0 and returns without reaching the service, so a release after an answer does not stop a
// sound twice.
void CClientVOQ::StopPlay() {
  const CoreServices services = Services();
  std::lock_guard<std::mutex> lock(call_mu_);
  // Only a sound this client asked for is stopped.
  if (playing_.exchange(0) == 0 || !services.stopSound) return;
  const int ret = services.stopSound();
  QX_SDKLOG("      %s , nRet:%d", "qxsdk::CClientVOQ::StopPlay", ret);
}

// The data fetched at the answer takes precedence over the data that came with the incoming call.
// The latter still serves when the answer brought none, and after a release both are empty.
std::string CClientVOQ::CurrentCallData() {
  std::lock_guard<std::mutex> lock(call_mu_);
  return answered_data_.empty() ? incoming_data_ : answered_data_;
}
// Empty until onCallAnswered stores an id, and again once that same call is released.
std::string CClientVOQ::AnsweredCallId() {
  std::lock_guard<std::mutex> lock(call_mu_);
  return answered_call_;
}
std::string CClientVOQ::GetSelfName() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return self_name_;
}
std::string CClientVOQ::GetSelfPhone() {
  std::lock_guard<std::mutex> lock(state_mu_);
  return self_phone_;
}

// ---- handlers ------------------------------------------------------------------------------

int CClientVOQ::onMakeCallBack(unsigned int serial, int reason) {
  QX_SDKLOG("      %s  clientNo:%d, reason:%d", "qxsdk::CClientVOQ::onMakeCallBack",
            static_cast<int>(serial), reason);
  // Without the VoIP table the handler leaves before FindRequest, so the register is not consulted
  // for a result nobody would receive.
  if (!CheckCallBackInterface(HostTable::kVoIP)) return 0;
  SnRequestPtr request = CSnMgr::GetInstance().FindRequest(static_cast<int>(serial), true);
  if (!request) return 0;
  const VoIPCallBackInterface* v = VoIP();
  // Only a request that holds a callBack record is reported. That record goes along in the item,
  // and DispatchCall gives it to the host with the serial and the reason.
  if (request->callBack && v->pfonMakeCallBack) {
    CallBackQueueItem item = ResultItem(kEvMakeCallBack, serial, reason);
    item.SetRecord(*request->callBack);
    InsertCallBackQueue(std::move(item));
  }
  return 0;
}

// Registers the call, starts the ring and keeps the user data before it looks at the host's
// tables, so the client's own state is right even when the host registered nothing. Then confType
// decides the path: a plain call is reported at once on this thread, a conference call goes
// through the queue to the meeting table.
int CClientVOQ::onIncomingCallReceived(int callType, int confType, const char* callId,
                                       const char* caller) {
  static const char kName[] = "qxsdk::CClientVOQ::onIncomingCallReceived";
  QX_SDKLOG("      %s :%d, confType:%d, callId:%s, caller:%s", kName, callType, confType,
            OrNull(callId), OrNull(caller));
  // A call during another call is refused by the call machine; the host never hears of it.
  if (IsInCall()) return 0;
  if (callId == nullptr || *callId == '\0') return 0;
  // This must come before the later events of the call: Progress, onCallAnswered and
  // onCallReleased look the call up by this id, and the last two do nothing at all when it is not
  // there.
  CSnMgr::GetInstance().SetMediaCallInfo(callId, callType, GetUserName().c_str(), caller);
  PlayRing();
  const std::string data = FetchUserData(2, callId);
  {
    // The fetch above runs outside the lock; only the store is guarded, so CurrentCallData never
    // waits for the call layer.
    std::lock_guard<std::mutex> lock(call_mu_);
    incoming_data_ = data;
  }
  alertingCall(callId);
  if (confType == kNoConference) {
    if (!CheckCallBackInterface(HostTable::kVoIP)) return 0;
    const VoIPCallBackInterface* v = VoIP();
    if (!v->pfonCallIncoming) return 0;
    IncomingCallRecord r;
    // The record lives on the stack and is passed by pointer, so the host may use it only during
    // the callback and must copy what it wants to keep.
    memset(&r, 0, sizeof r);
    r.callType = callType;
    CopyIfFits(r.callId, callId);
    CopyIfFits(r.caller, caller);
    CopyIfFits(r.nickname, DataValue(data, "nickname").c_str());
    CopyIfFits(r.tel, DataValue(data, "tel").c_str());
    v->pfonCallIncoming(&r);
    return 0;
  }
  if (!CheckCallBackInterface(HostTable::kMeeting)) return 0;
  const MeetingCallBackInterface* m = Meeting();
  if (!m->pfonMeetingIncoming) {
    QX_SDKLOG("      %s : pfonConfIncoming", kName);
    return 0;
  }
  MeetingIncomingRecord record;
  memset(&record, 0, sizeof record);
  record.confType = confType;
  CopyIfFits(record.callId, callId);
  CopyIfFits(record.caller, caller);
  std::string tel = DataValue(data, "tel");
  const std::string dpname = DataValue(data, "dpname");
  // A dpname value replaces tel: with tel=1001 and dpname=Desk the record's tel field gets "Desk",
  // and without a dpname of at least two characters it stays "1001".
  if (!dpname.empty()) tel = dpname;
  CopyIfFits(record.tel, tel.c_str());
  CopyIfFits(record.nickname, DataValue(data, "nickname").c_str());
  CopyIfFits(record.confId, DataValue(data, "confid").c_str());
  std::string sud;
  // The sud value is Base64 text. Decoded data with a zero byte in it is left out altogether,
  // because the record field is a C string and would otherwise show the host a cut-off value.
  if (Base64DecodeBytes(DataValue(data, "sud"), &sud) && sud.find('\0') == std::string::npos) {
    CopyIfFits(record.userData, sud.c_str());
  }
  CallBackQueueItem item;
  item.code = kEvMeetingIncoming;
  item.SetRecord(record);
  InsertCallBackQueue(std::move(item));
  return 0;
}

// The meeting table hears of a meeting call on the delivery thread, in order with the
// meeting's notices and request results, which come that way.
namespace {

// The extras are filled only when there is a meeting id. DispatchCall relies on that for
// kEvInterphoneStarted: an item without extras reaches the host with a null id, which marks a
// start that matched no request.
void QueueMeetingCallEvent(int code, unsigned int serial, int reason, const char* meetingId, int type) {
  CallBackQueueItem item = ResultItem(code, serial, reason);
  if (meetingId != nullptr) {
    item.Extra().targetId = meetingId;
    item.Extra().type = type;
  }
  CClientVOQ::GetInstance().InsertCallBackQueue(std::move(item));
}

void QueueMeetingCreated(const SnRequestPtr& pending, int reason) {
  // Without a kept request there is no serial to answer to, so the host gets serial -1 and
  // kNoPendingRequest. The reason passed in is dropped in that case, even if it was kServerOk.
  if (!pending || !pending->meeting) {
    CClientVOQ::GetInstance().InsertCallBackQueue(
        ResultItem(kEvCreateMeeting, static_cast<unsigned>(-1), qx::err::kNoPendingRequest));
    return;
  }
  CallBackQueueItem item = ResultItem(kEvCreateMeeting, static_cast<unsigned>(pending->meeting->serial), reason);
  item.SetRecord(MeetingResult(*pending->meeting));
  CClientVOQ::GetInstance().InsertCallBackQueue(std::move(item));
}


// Shared body of the proceeding and alerting handlers. It looks the call up without removing it,
// as the answer and the release still need the record, and calls the host directly on the current
// thread.
int Progress(CClientVOQ& client, const char* name, int event, const char* callId) {
  if (!client.CheckCallBackInterface(HostTable::kVoIP)) return 0;
  QX_SDKLOG("      %s callId:%s", name, OrNull(callId));
  const VoIPCallBackInterface* v = client.VoIP();
  SnRequestPtr info = CSnMgr::GetInstance().FindMediaCallInfo(callId, false);
  if (!info || !info->call) {
    // An unknown call is still reported here, with an error code and a null record, so the host's
    // function has to look at the code before it reads the record. The answer and release handlers
    // stay silent in the same case.
    if (v->pfnonCallEvents) v->pfnonCallEvents(qx::err::kNoPendingRequest, nullptr);
    return 0;
  }
  // The host hears nothing of the progress of a meeting call; its first news of one is the queued
  // result of the answer or the release.
  if (IsMeetingCall(info->call->callType)) {
    QX_SDKLOG("      %s callId:%s,Meeting", name, callId);
    return 0;
  }
  if (!v->pfnonCallEvents) {
    QX_SDKLOG("      %s ,pfnonCallEvents= nullptr", name);
    return 0;
  }
  // Ring-back plays only for call types below 2 and only on alerting. The test stands after the
  // check of pfnonCallEvents, so a host without that function gets no ring-back either.
  if (event == kAlerting && info->call->callType < 2) client.PlayRingback();
  VoIPCallEventRecord r = EventRecord(event, callId, *info->call);
  v->pfnonCallEvents(qx::kServerOk, &r);
  return 0;
}

}  // namespace

int CClientVOQ::onCallProceeding(const char* callId) {
  return Progress(*this, "qxsdk::CClientVOQ::onCallProceeding", kProceeding, callId);
}

int CClientVOQ::onCallAlerting(const char* callId) {
  return Progress(*this, "qxsdk::CClientVOQ::onCallAlerting", kAlerting, callId);
}

int CClientVOQ::onCallAnswered(const char* callId) {
  static const char kName[] = "qxsdk::CClientVOQ::onCallAnswered";
  QX_SDKLOG("      %s callId:%s", kName, OrNull(callId));
  // Only a call the client knows is marked answered: the answer of a call whose release came
  // first must not leave an answered call, its user data or a stopped ring behind.
  SnRequestPtr info = CSnMgr::GetInstance().FindMediaCallInfo(callId, false);
  if (!info || !info->call) return 0;
  meetings_.CallEnded(callId);
  // Stops the ring or ring-back before the tables are checked, so the sound ends for each known
  // call whether or not the host listens.
  StopPlay();
  const std::string data = FetchUserData(3, callId);
  {
    // Id and user data are stored under one lock, so a reader holding it cannot find the new id
    // next to the old data.
    std::lock_guard<std::mutex> lock(call_mu_);
    answered_call_ = callId ? callId : "";
    answered_data_ = data;
  }
  // A reference into the request, valid as long as info is held; info therefore has to stay in
  // scope for the rest of the method.
  const CallInfoRecord& call = *info->call;
  QX_SDKLOG("      %s callId:%s type:%d ", kName, callId, call.callType);
  if (!IsMeetingCall(call.callType)) {
    if (!CheckCallBackInterface(HostTable::kVoIP)) return 0;
    const VoIPCallBackInterface* v = VoIP();
    if (!v->pfnonCallEvents) {
      QX_SDKLOG("      %s, pfnonCallEvents= nullptr", kName);
      return 0;
    }
    VoIPCallEventRecord r = EventRecord(kAnswered, callId, call);
    v->pfnonCallEvents(qx::kServerOk, &r);
    return 0;
  }
  // The called party of a meeting call is the meeting's id.
  if (!CheckCallBackInterface(HostTable::kMeeting)) return 0;
  const MeetingCallBackInterface* m = Meeting();
  // The lookup is made for a join as well, although that case does not read the result.
  // onCallReleased takes a request that is still found as the sign of a call that was never
  // answered, so skipping it here would make the normal end of a joined meeting look like a failed
  // join.
  SnRequestPtr pending = CSnMgr::GetInstance().FindMeetingRequest(call.called, true);
  switch (call.callType) {
    case kMeetingCreated:
      // Each case queues only when the host set the matching function, and DispatchCall tests the
      // function again at delivery, which happens later and on another thread.
      if (m->pfonCreateMultimediaMeeting) QueueMeetingCreated(pending, qx::kServerOk);
      break;
    case kMeetingJoined:
      if (m->pfonJoinMeeting) QueueMeetingCallEvent(kEvMeetingJoined, 0, qx::kServerOk, call.called, 0);
      break;
    case kInterphone:
      if (!m->pfonCreateInterphoneMeeting) break;
      if (!pending || !pending->meeting) {
        // No request matches, so there is neither a serial nor a meeting id to give: the host gets
        // serial -1, the error code and a null id.
        QueueMeetingCallEvent(kEvInterphoneStarted, static_cast<unsigned>(-1), qx::err::kNoPendingRequest, nullptr, 0);
      } else {
        QueueMeetingCallEvent(kEvInterphoneStarted, static_cast<unsigned>(pending->meeting->serial), qx::kServerOk,
                              call.called, 0);
      }
      break;
  }
  return 0;
}

// Takes the call out of the register, resets the client's call state and then tells the host. For
// meeting types the outcome depends on whether the request is still pending: if so the creation or
// join failed, otherwise a running meeting has ended.
int CClientVOQ::onCallReleased(const char* callId, int reason, int state, int callEvent) {
  static const char kName[] = "qxsdk::CClientVOQ::onCallReleased";
  QX_SDKLOG("      %s reason:%d,callId:%s, state:%d, callEvent:%d", kName, reason, OrNull(callId),
            state, callEvent);
  // Only a call the client knew touches its state: the release of a call refused as busy
  // must not end the call in progress.
  SnRequestPtr info = CSnMgr::GetInstance().FindMediaCallInfo(callId, true);
  if (!info || !info->call) return 0;
  meetings_.CallEnded(callId);
  StopPlay();
  // From here on IsInCall no longer turns away incoming calls. It comes after the register lookup,
  // so that an unknown call returns before it.
  SetInCall(false);
  bool answered = false;
  {
    std::lock_guard<std::mutex> lock(call_mu_);
    incoming_data_.clear();
    answered_data_.clear();
    // Kept in a local because the stored id is cleared on the next line, while the meeting branch
    // below still needs to know whether this call had been answered. The release of another known
    // call leaves the answered id as it is.
    answered = answered_call_ == callId;
    if (answered) answered_call_.clear();
  }
  const CallInfoRecord& call = *info->call;
  QX_SDKLOG("      %s, type:%d", kName, call.callType);
  // Written as a range rather than with IsMeetingCall so that kMeetingExit (202) goes on to the
  // meeting part below.
  if (call.callType < kMeetingCreated || call.callType > kInterphone) {
    if (!CheckCallBackInterface(HostTable::kVoIP)) return 0;
    const VoIPCallBackInterface* v = VoIP();
    if (!v->pfnonCallEvents) {
      QX_SDKLOG("      %s, pfnonCallEvents= nullptr", kName);
      return 0;
    }
    VoIPCallEventRecord r = EventRecord(kReleased, callId, call);
    // A reason of 0 is turned into kServerOk, the code the other call events use for success;
    // other reasons pass through unchanged.
    v->pfnonCallEvents(reason == 0 ? qx::kServerOk : reason, &r);
    return 0;
  }
  // A normal end of a meeting call that never got its answer says nothing; one that was
  // answered ends the meeting for the host.
  if ((call.callType == kMeetingCreated || call.callType == kMeetingJoined) && reason == 0 && !answered) return 0;
  if (!CheckCallBackInterface(HostTable::kMeeting)) return 0;
  const MeetingCallBackInterface* m = Meeting();
  // The release of an exit call belongs to no create or join request, so none is looked up and the
  // call goes straight to the exit notice.
  SnRequestPtr pending = call.callType == kMeetingExit
                             ? nullptr
                             : CSnMgr::GetInstance().FindMeetingRequest(call.called, true);
  const bool withRequest = pending && pending->meeting;
  // The interphone flag travels as the item's type, which DispatchCall uses to choose the exit
  // functions. The notice goes out with reason 0, so the reason of the release is not passed on.
  // For an interphone, either of the two exit functions is enough to queue it.
  const auto exited = [&](int interphone) {
    if (m->pfonExitMeeting || (interphone && m->pfonExitInterphoneMeeting))
      QueueMeetingCallEvent(kEvMeetingExited, 0, 0, call.called, interphone);
  };
  // Two traces for type 200. Released with reason 5 before its answer: the request is still there,
  // and the host gets a create result with reason 5. Answered and then released with reason 0: the
  // answer has used up the request, so the host gets the exit notice instead.
  switch (call.callType) {
    case kMeetingCreated:
      // The create function guards both outcomes, so a host that registered only the exit function
      // hears nothing of this type. The join and interphone cases are built the same way.
      if (!m->pfonCreateMultimediaMeeting) break;
      if (withRequest) {
        QueueMeetingCreated(pending, reason);
      } else {
        exited(0);
      }
      break;
    case kMeetingJoined:
      if (!m->pfonJoinMeeting) break;
      if (withRequest) {
        QueueMeetingCallEvent(kEvMeetingJoined, 0, reason, call.called, 0);
      } else {
        exited(0);
      }
      break;
    case kInterphone:
      if (!m->pfonCreateInterphoneMeeting) break;
      if (withRequest) {
        // Released before its answer: the interphone never started.
        QueueMeetingCallEvent(kEvInterphoneStarted, static_cast<unsigned>(pending->meeting->serial), reason,
                              call.called, 0);
      } else {
        exited(1);
      }
      break;
    case kMeetingExit:
      QX_SDKLOG("      %s, ExitMeeting ", kName);
      exited(0);
      break;
  }
  return 0;
}

// Unlike the other handlers here, this one returns the host's own result to the caller, or 0 when
// there is no function. The host is called directly, with the tone narrowed to eight bits.
int CClientVOQ::onDtmfReceived(const char* callId, int dtmf) {
  QX_SDKLOG("      %s  callID:%s", "qxsdk::CClientVOQ::onDtmfReceived", OrNull(callId));
  if (!CheckCallBackInterface(HostTable::kVoIP)) return 0;
  const VoIPCallBackInterface* v = VoIP();
  return v->pfonDtmfReceived ? v->pfonDtmfReceived(callId, static_cast<int8_t>(dtmf)) : 0;
}

// Called directly and not queued: the host runs on the media layer's thread and gets its call id
// pointer unchanged, null included. onSwitchCallMediaTypeResponse and onFloorStatusNotify work the
// same way.
int CClientVOQ::onSwitchCallMediaTypeRequest(const char* callId, int video, int reason) {
  QX_SDKLOG("      %s callId:%s, video:%d, reason:%d", "qxsdk::CClientVOQ::onSwitchCallMediaTypeRequest",
            OrNull(callId), video, reason);
  if (!CheckCallBackInterface(HostTable::kVoIP)) return 0;
  const VoIPCallBackInterface* v = VoIP();
  if (v->pfonSwitchCallMediaTypeRequest) v->pfonSwitchCallMediaTypeRequest(callId, video, reason);
  return 0;
}

int CClientVOQ::onSwitchCallMediaTypeResponse(const char* callId, int video, int reason) {
  QX_SDKLOG("      %s callId:%s, video:%d, reason:%d", "qxsdk::CClientVOQ::onSwitchCallMediaTypeResponse",
            OrNull(callId), video, reason);
  if (!CheckCallBackInterface(HostTable::kVoIP)) return 0;
  const VoIPCallBackInterface* v = VoIP();
  if (v->pfonSwitchCallMediaTypeResponse) v->pfonSwitchCallMediaTypeResponse(callId, video, reason);
  return 0;
}

namespace {

// The queued handlers' common path: queued only when the host registered the VoIP table and
// the field; an empty field writes its line.
template <class F>
void QueueForField(CClientVOQ& client, const char* name, F VoIPCallBackInterface::*field,
                   const char* fieldName, CallBackQueueItem item) {
  // The table is checked before the field is read through the member pointer. An item without a
  // receiver is dropped here rather than carried to the delivery thread.
  if (!client.CheckCallBackInterface(HostTable::kVoIP)) return;
  if (!(client.VoIP()->*field)) {
    QX_SDKLOG("      %s, %s == NULL", name, fieldName);
    return;
  }
  client.InsertCallBackQueue(std::move(item));
}

}  // namespace

// Pause and resume share one path: the type goes into the extras, the reason into the item, and
// DispatchCall puts them together again for the host.
int CClientVOQ::onCallPaused(const char* callId, int type, int reason) {
  static const char kName[] = "qxsdk::CClientVOQ::onCallPaused";
  QX_SDKLOG("      %s callid:%s, type:%d, reason:%d", kName, OrNull(callId), type, reason);
  QueueForField(*this, kName, &VoIPCallBackInterface::pfonCallPaused, "pfonCallPaused",
                CallItem(kEvCallPaused, callId, reason, type));
  return 0;
}

int CClientVOQ::onCallResumed(const char* callId, int type, int reason) {
  static const char kName[] = "qxsdk::CClientVOQ::onCallResumed";
  QX_SDKLOG("      %s callid:%s, type:%d, reason:%d", kName, OrNull(callId), type, reason);
  QueueForField(*this, kName, &VoIPCallBackInterface::pfonCallResumed, "pfonCallResumed",
                CallItem(kEvCallResumed, callId, reason, type));
  return 0;
}

// Reports the size of a remote picture. In a plain call it goes out under the call id with no
// member; in a conference the id is translated to the meeting's own and the type tells a camera
// picture from a shared screen.
int CClientVOQ::onRemoteVideoRatio(const char* id, int width, int height, int isVideoConference,
                                   const char* member, const char* ip, int port) {
  static const char kName[] = "qxsdk::CClientVOQ::onRemoteVideoRatio";
  QX_SDKLOG("      %s  ", kName);
  const bool conference = isVideoConference >= 1;
  std::string target = id ? id : "";
  // Values of 1 and above all become type 1; 0 and negative values are passed on as they are.
  int type = conference ? 1 : isVideoConference;
  std::string who;
  if (conference) {
    // A member's picture: named by the meeting's own id, and as its shared screen (type 2) when
    // it came from the member's data source.
    who = AfterDollar(member);
    // When no meeting is found, the id given stays the target and the type stays 1, so the host
    // still gets the size.
    if (const std::optional<MeetingRecord> meeting = meetings_.Find(target)) {
      target = meeting->RequestId();
      auto it = meeting->members.find(who);
      // Port and address must both match the member's data source. A null ip, an unknown member or
      // a mismatch in either leaves the type at 1.
      if (it != meeting->members.end() && it->second.sources.dPort == port && ip != nullptr &&
          strcmp(it->second.sources.dIP, ip) == 0)
        type = 2;
    }
  }
  CallBackQueueItem item = CallItem(kEvRemoteVideoRatio, target.c_str(), 0, type);
  item.Extra().width = width;
  item.Extra().height = height;
  item.Extra().member = who;
  QueueForField(*this, kName, &VoIPCallBackInterface::pfonRemoteVideoRatio, "pfonRemoteVideoRatio",
                std::move(item));
  return 0;
}

// Common body for the outcome of requesting and of canceling a member's video. It first updates
// the watching marks, then checks the host's functions, and last queues one of four codes, chosen
// by cancel or request and by meeting or three-party room.
int CClientVOQ::MemberVideoOutcome(bool cancel, int reason, const char* conferenceId, const char* member,
                                   const char* ip, int port) {
  const char* name = cancel ? "qxsdk::CClientVOQ::onCancelConferenceMemberVideo"
                            : "qxsdk::CClientVOQ::onRequestConferenceMemberVideo";
  if (cancel) {
    QX_SDKLOG("      %s  reason:%d, conferenceId:%s,member:%s", name, reason, OrNull(conferenceId), OrNull(member));
  } else {
    QX_SDKLOG("      %s  reason:%d, conferenceId:%s,member:%s,ip=%s,port=%d", name, reason, OrNull(conferenceId),
              OrNull(member), OrNull(ip), port);
  }
  // The conference id is the media layer's name of a meeting or a three-party room.
  const std::string who = AfterDollar(member);
  const std::optional<MeetingRecord> meeting = meetings_.Find(conferenceId ? conferenceId : "");
  const bool three = meeting && meeting->kind == MeetingRecord::Kind::kThreeParty;
  // Without a meeting this is only an empty iterator to give the variable a value. It must not be
  // compared or dereferenced, which is why known tests meeting first and the later uses test
  // known.
  const auto source = meeting ? meeting->members.find(who) : decltype(meeting->members.cend())();
  const bool known = meeting && source != meeting->members.end();
  // Tells the member's shared-screen channel from the camera channel by address and port; it picks
  // the mark to clear below and the type given to the host.
  const bool data = known && source->second.sources.dPort == port && ip != nullptr &&
                    strcmp(source->second.sources.dIP, ip) == 0;
  // A channel canceled or refused is one the member's departure need not cancel.
  if (known && (cancel || reason != qx::kServerOk)) {
    // meeting is a copy, so the change has to go through Update. The member is looked up again
    // inside, since the stored record may have changed since the copy was made. This precedes the
    // table check, so the marks are kept right without a listening host too.
    meetings_.Update(meeting->RequestId(), [&](MeetingRecord& r) {
      auto it = r.members.find(who);
      if (it != r.members.end()) (data ? it->second.watchingData : it->second.watchingVideo) = false;
    });
  }
  if (!CheckCallBackInterface(HostTable::kMeeting)) return 0;
  const MeetingCallBackInterface* m = Meeting();
  if (!(cancel ? m->pfonCancelConferenceMemberVideo != nullptr : m->pfonRequestConferenceMemberVideo != nullptr)) {
    QX_SDKLOG(cancel ? "      %s pfonCancelConferenceMemberVideo=null" : "      %s pfonRequestConferenceMemberVideo=null",
              name);
    return 0;
  }
  // A three-party outcome is delivered through the VoIP table, yet the meeting table and its
  // matching function were already required above. The host therefore needs both functions to hear
  // of it.
  if (three) {
    const bool set = CheckCallBackInterface(HostTable::kVoIP) &&
                     (cancel ? VoIP()->pfonCancelThreeConfMemberVideo != nullptr
                             : VoIP()->pfonRequestThreeConfMemberVideo != nullptr);
    if (!set) {
      QX_SDKLOG(cancel ? "      %s pfonCancelThreeConfMemberVideo=null" : "      %s pfonRequestThreeConfMemberVideo=null",
                name);
      return 0;
    }
  }
  std::string target = conferenceId ? conferenceId : "";
  // A meeting is named to the host by its request id; a three-party room and an id that matches no
  // meeting keep the name the media layer used.
  if (meeting && !three) target = meeting->RequestId();
  const int type = data ? 2 : 1;
  QX_SDKLOG("      %s ,GetMemberAddr,conferenceId:%s,member:%s,ip=%s,port=%d", name, target.c_str(), who.c_str(),
            known ? source->second.sources.vIP : "null", known ? source->second.sources.vPort : -1);
  // The code decides which table DispatchCall uses: the ThreeConf codes go to the VoIP functions,
  // the Conference codes to the meeting functions.
  const int code = three ? (cancel ? kEvCancelThreeConfMemberVideo : kEvRequestThreeConfMemberVideo)
                         : (cancel ? kEvCancelConferenceMemberVideo : kEvRequestConferenceMemberVideo);
  CallBackQueueItem item = CallItem(code, target.c_str(), reason, type);
  item.Extra().member = who;
  InsertCallBackQueue(std::move(item));
  return 0;
}

int CClientVOQ::onRequestConferenceMemberVideo(int reason, const char* conferenceId, const char* member,
                                               const char* ip, int port) {
  return MemberVideoOutcome(false, reason, conferenceId, member, ip, port);
}

int CClientVOQ::onCancelConferenceMemberVideo(int reason, const char* conferenceId, const char* member, int,
                                              const char* ip, int port) {
  return MemberVideoOutcome(true, reason, conferenceId, member, ip, port);
}

int CClientVOQ::onFloorStatusNotify(const char* callId, int reason) {
  QX_SDKLOG("      %s callid:%s, reason:%d", "qxsdk::CClientVOQ::onFloorStatusNotify", OrNull(callId), reason);
  if (!CheckCallBackInterface(HostTable::kVoIP)) return 0;
  const VoIPCallBackInterface* v = VoIP();
  if (v->pfonFloorStatusNotify) v->pfonFloorStatusNotify(callId, reason);
  return 0;
}

// This event has no reason or type of its own, so both are sent as 0; DispatchCall passes on just
// the call id.
int CClientVOQ::onNoCamera(const char* callId) {
  static const char kName[] = "qxsdk::CClientVOQ::onNoCamera";
  QX_SDKLOG("      %s callid:%s", kName, OrNull(callId));
  QueueForField(*this, kName, &VoIPCallBackInterface::pfonNoCamera, "pfonNoCamera",
                CallItem(kEvNoCamera, callId, 0, 0));
  return 0;
}

int CClientVOQ::onNoMicRecording(const char* callId, int reason) {
  static const char kName[] = "qxsdk::CClientVOQ::onNoMicRecording";
  QX_SDKLOG("      %s callid:%s, reason:%d", kName, OrNull(callId), reason);
  QueueForField(*this, kName, &VoIPCallBackInterface::pfonNoMicRecording, "pfonNoMicRecording",
                CallItem(kEvNoMicRecording, callId, reason, 0));
  return 0;
}

int CClientVOQ::onReceiveThreePartConfNotification(unsigned int var, const char* json) {
  static const char kName[] = "qxsdk::CClientVOQ::onReceiveThreePartConfNotification";
  // The notice carries the conference's crypto key: its text stays out of the log.
  QX_SDKLOG("      %s, var:%d", kName, static_cast<int>(var));
  // Both tables are required before the notice is even parsed, so without them the three-party
  // room is not recorded in meetings_ either.
  if (!CheckCallBackInterface(HostTable::kMeeting) || !CheckCallBackInterface(HostTable::kVoIP)) return 0;
  if (!VoIP()->pfonReceiveThreePartConfNotification) {
    QX_SDKLOG("      %s, var:%d, pfonReceiveThreePartConfNotification == NULL", kName, static_cast<int>(var));
    return 0;
  }
  if (json == nullptr || (var != kThreePartyStart && var != kThreePartyEnd)) return 0;
  cJSON* root = cJSON_Parse(json);
  if (root == nullptr) return 0;
  // Each value is taken as a string of its own while root is alive, which lets the tree be freed
  // before who is used again for the host's record.
  auto text = [root](const char* key) { return CJsonParse::GetNodeString(cJSON_GetObjectItem(root, key)); };
  const std::string who = text("who");
  const std::string room = text("roomid");
  // A notice without a room id changes no stored meeting, but the host is still told of it below.
  if (!room.empty()) {
    const std::string crypto = text("crypto"), key = text("cryptokey"), video = text("videosource"),
                      prefix = text("receiverprefix");
    meetings_.Note("", room, [&](MeetingRecord& conf) {
      conf.kind = MeetingRecord::Kind::kThreeParty;
      conf.who = who;
      // An end notice updates just the kind and who; the crypto values, the prefix and the members
      // from the start notice stay in the record.
      if (var != kThreePartyStart) return;
      conf.crypto = crypto;
      conf.cryptoKey = key;
      conf.prefix = prefix;
      MemberVideoRecord at;
      const size_t colon = video.find(':');
      // Splits the video source at its first colon: "host:7000" gives vIP "host" and vPort 7000.
      // The length test leaves room for a terminator in vIP; a source without a colon, or with a
      // longer first part, fills neither field.
      if (colon != std::string::npos && colon < sizeof at.vIP) {
        memcpy(at.vIP, video.data(), colon);
        at.vPort = std::atoi(video.c_str() + colon + 1);
      }
      // A start notice replaces the member list with the one party it names, stored under the name
      // after the "$" so that MemberVideoOutcome and onRemoteVideoRatio find it by the same key.
      conf.members.clear();
      conf.members[AfterDollar(who.c_str())].sources = at;
    });
    meetings_.SetCurrentThreeParty(room);
  }
  cJSON_Delete(root);
  // The record for the host carries just the var and the member's name; the crypto values stay
  // inside meetings_.
  ThreePartConfNoticeRecord r;
  memset(&r, 0, sizeof r);
  r.var = static_cast<int32_t>(var);
  CopyIfFits(r.member, AfterDollar(who.c_str()).c_str());
  CallBackQueueItem item;
  item.code = kEvThreePartConfNotification;
  item.SetRecord(r);
  InsertCallBackQueue(std::move(item));
  return 0;
}

// Holds a single room: a second call before the room is taken replaces the first.
void CClientVOQ::KeepThreeConfForRelease(const std::string& room) {
  std::lock_guard<std::mutex> lock(call_mu_);
  three_release_ = room;
}

std::string CClientVOQ::TakeThreeConfForRelease() {
  std::lock_guard<std::mutex> lock(call_mu_);
  std::string room;
  // The swap hands out the room and empties the slot under one lock, so a kept room is taken by
  // one caller only; the next one gets an empty string.
  room.swap(three_release_);
  return room;
}

int CClientVOQ::onInviteJoinThreePartConf(unsigned int serial, int reason) {
  static const char kName[] = "qxsdk::CClientVOQ::onInviteJoinThreePartConf";
  QX_SDKLOG("      %s, tcpMsgIdOut:%d, reason:%d", kName, static_cast<int>(serial), reason);
  // The function sits in the VoIP table, but the meeting table must be registered as well, as with
  // the three-party notice.
  if (!CheckCallBackInterface(HostTable::kMeeting) || !CheckCallBackInterface(HostTable::kVoIP)) return 0;
  if (!VoIP()->pfonInviteJoinThreePartConf) {
    QX_SDKLOG("      %s, tcpMsgIdOut:%d, pfonInviteJoinThreePartConf == NULL", kName, static_cast<int>(serial));
    return 0;
  }
  InsertCallBackQueue(ResultItem(kEvInviteJoinThreePartConf, serial, reason));
  return 0;
}

// Delivers one queued item to the host. The tables are fetched anew and each function is tested
// again, because they are read later than the checks made when the item was queued. True means the
// code belongs here, even if no host function was there to call.
bool CClientVOQ::DispatchCall(CallBackQueueItem& item) {
  const VoIPCallBackInterface* v = VoIP();
  const MeetingCallBackInterface* m = Meeting();
  const std::string id = item.extras ? item.extras->targetId : std::string();
  const int type = item.extras ? item.extras->type : 0;
  switch (item.code) {
    case kEvMakeCallBack:
      if (v && v->pfonMakeCallBack)
        v->pfonMakeCallBack(static_cast<unsigned>(item.serial), item.reason, item.Payload<CallBackRecord>());
      return true;
    case kEvMeetingIncoming:
      if (m && m->pfonMeetingIncoming) m->pfonMeetingIncoming(item.Payload<MeetingIncomingRecord>());
      return true;
    case kEvMeetingJoined:
      if (m && m->pfonJoinMeeting) m->pfonJoinMeeting(item.reason, id.c_str());
      return true;
    case kEvMeetingExited:
      // The end of an interphone, type 1, calls the interphone exit function and then the general
      // one, so a host with both set hears of it twice. Other meetings call just the general one.
      if (m && type == 1 && m->pfonExitInterphoneMeeting) m->pfonExitInterphoneMeeting(id.c_str());
      if (m && m->pfonExitMeeting) m->pfonExitMeeting(id.c_str());
      return true;
    case kEvInterphoneStarted:
      // An item without extras stands for a start that matched no request, and the host then gets
      // a null id rather than an empty string.
      if (m && m->pfonCreateInterphoneMeeting)
        m->pfonCreateInterphoneMeeting(static_cast<unsigned>(item.serial), item.reason,
                                       item.extras ? id.c_str() : nullptr);
      return true;
    case kEvCallPaused:
      QX_SDKLOG("      %s callid:%s", "qxsdk::CClientVOQ::onCallPausedProc", id.c_str());
      if (v && v->pfonCallPaused) v->pfonCallPaused(id.c_str(), type, item.reason, 0);
      return true;
    case kEvCallResumed:
      QX_SDKLOG("      %s callid:%s", "qxsdk::CClientVOQ::onCallResumedProc", id.c_str());
      if (v && v->pfonCallResumed) v->pfonCallResumed(id.c_str(), type, item.reason, 0);
      return true;
    case kEvNoCamera:
      QX_SDKLOG("      %s callid:%s", "qxsdk::CClientVOQ::onNoCameraProc", id.c_str());
      if (v && v->pfonNoCamera) v->pfonNoCamera(id.c_str());
      return true;
    case kEvNoMicRecording:
      QX_SDKLOG("      %s callid:%s", "qxsdk::CClientVOQ::onNoMicRecordingProc", id.c_str());
      if (v && v->pfonNoMicRecording) v->pfonNoMicRecording(id.c_str(), item.reason);
      return true;
    case kEvRemoteVideoRatio: {
      // This case needs the extras to be present; onRemoteVideoRatio builds its item through
      // CallItem, which fills them.
      const CallBackQueueExtras& e = *item.extras;
      QX_SDKLOG("      %s, callid:%s, width:%d, height:%d, type:%d, members:%s",
                "qxsdk::CClientVOQ::onRemoteVideoRatioProc", id.c_str(), e.width, e.height, type,
                e.member.c_str());
      if (v && v->pfonRemoteVideoRatio) v->pfonRemoteVideoRatio(id.c_str(), e.width, e.height, type, e.member.c_str());
      return true;
    }
    case kEvThreePartConfNotification: {
      ThreePartConfNoticeRecord* r = item.Payload<ThreePartConfNoticeRecord>();
      if (r == nullptr) {
        QX_SDKLOG("      %s, the Msg is null", "qxsdk::CClientVOQ::onReceiveThreePartConfNotificationProc");
        return true;
      }
      QX_SDKLOG("      %s, var:%d, member:%s", "qxsdk::CClientVOQ::onReceiveThreePartConfNotificationProc",
                r->var, r->member);
      if (v && v->pfonReceiveThreePartConfNotification) v->pfonReceiveThreePartConfNotification(r, nullptr);
      return true;
    }
    case kEvRequestConferenceMemberVideo:
    case kEvCancelConferenceMemberVideo: {
      const bool cancel = item.code == kEvCancelConferenceMemberVideo;
      const std::string member = item.extras ? item.extras->member : std::string();
      const MeetingCallBackInterface* m = Meeting();
      // Picks the function by the item's code, or null when the table is no longer registered, so
      // the single test below covers both a missing table and a missing function.
      const auto field = !m ? nullptr : cancel ? m->pfonCancelConferenceMemberVideo : m->pfonRequestConferenceMemberVideo;
      if (field) field(item.reason, id.c_str(), member.c_str(), type);
      return true;
    }
    case kEvRequestThreeConfMemberVideo:
    case kEvCancelThreeConfMemberVideo: {
      const bool cancel = item.code == kEvCancelThreeConfMemberVideo;
      const std::string member = item.extras ? item.extras->member : std::string();
      QX_SDKLOG("      %s, reason:%d, confId:%s, member:%s, type:%d",
                cancel ? "qxsdk::CClientVOQ::onCancelThreeConfMemberVideoProc"
                       : "qxsdk::CClientVOQ::onRequestThreeConfMemberVideoProc",
                item.reason, id.c_str(), member.c_str(), type);
      // Same choice as for meetings, but from the VoIP table, whose functions take one more
      // argument, sent as 0.
      const auto field = !v ? nullptr : cancel ? v->pfonCancelThreeConfMemberVideo : v->pfonRequestThreeConfMemberVideo;
      if (field) field(item.reason, id.c_str(), member.c_str(), type, 0);
      return true;
    }
    case kEvInviteJoinThreePartConf:
      QX_SDKLOG("      %s clientNo:%d, reason:%d", "qxsdk::CClientVOQ::onInviteJoinThreePartConfProc",
                item.serial, item.reason);
      if (v && v->pfonInviteJoinThreePartConf) {
        v->pfonInviteJoinThreePartConf(static_cast<unsigned>(item.serial), item.reason, nullptr);
      }
      return true;
    // A code without a case here is reported as not handled. kEvCreateMeeting, which
    // QueueMeetingCreated queues, is one of them, so its delivery depends on the caller acting on
    // false.
    default:
      return false;
  }
}

}  // namespace qxsdk
