/*
 * Serves the messaging requests of logged-in sessions: it decodes a request, changes or reads the
 * store, answers the requester and pushes notices to other sessions. Control enters through
 * Handle, which resolves the session to its account and lets Dispatch pick the handler by envelope
 * type; answers leave through Reply, and pushes mostly through PushToAccount, both framed by
 * Frame. The session table, filled by SessionOnline and emptied by SessionOffline, decides who
 * counts as logged in and who receives pushes. It shares the mutex mu_ with the confirmation
 * counters. That mutex is not recursive, so each method copies what it needs under the lock and
 * releases it before calling the store, the frame writer or another method that locks.
 */
#include "message_service.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <random>
#include <vector>

#include "foundation/scrambler.h"
#include "schema/envelope_types.h"
#include "login/ConfirmMsg.pb.h"
#include "login/GetRedpacketTokenResp.pb.h"
#include "login/GetTopContactResp.pb.h"
#include "login/GetUserState.pb.h"
#include "login/GetUserStateResp.pb.h"
#include "login/MsgLite.pb.h"
#include "login/MsgOperation.pb.h"
#include "login/MultiDeviceNotify.pb.h"
#include "login/PersonInfo.pb.h"
#include "login/PersonInfoResp.pb.h"
#include "login/PublishPresence.pb.h"
#include "login/PublishPresenceResp.pb.h"
#include "login/PushMsg.pb.h"
#include "login/PushMsgNotify.pb.h"
#include "login/QueryMsgReceipt.pb.h"
#include "login/QueryMsgReceiptResp.pb.h"
#include "login/QueryPersonInfo.pb.h"
#include "login/SendMsg.pb.h"
#include "login/SetTopContact.pb.h"
#include "login/SyncMsg.pb.h"
#include "login/SyncMsgResp.pb.h"
#include "schema/coder.h"
#include "dev_coding.h"

namespace qxdev {

namespace {

// The operation type OnOperate takes as a withdraw. A delete carries no type at all, so any other
// value is refused there.
constexpr uint32_t kWithdraw = 1;

// "5,6,7" to its versions; false for anything but decimal numbers separated by commas.
bool ParseVersions(const std::string& text, std::vector<uint64_t>* out) {
  // Each pass cuts out the text up to the next comma. For "5,6" the first pass finds the comma at
  // 1, takes "5" and moves pos to 2; the second finds no comma, takes "6" and ends the loop. The
  // bound is <= so that a trailing comma still gets a pass: in "5," pos becomes 2, the text's
  // length, the item is empty and the list is refused. Empty text fails in the same way. On false,
  // out may already hold the versions read before the bad one.
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so longer items are refused
    // unread. The digit check also keeps out the signs and leading spaces that strtoull would
    // accept.
    if (item.empty() || item.size() > 20 || item.find_first_not_of("0123456789") != std::string::npos) return false;
    // strtoull reports overflow through errno and doesn't reset it on success, so a stale ERANGE
    // would refuse a good number. A 20-digit item such as 99999999999999999999 passes the length
    // check and is caught here.
    errno = 0;
    unsigned long long v = std::strtoull(item.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    out->push_back(v);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return !out->empty();
}

// Copies a stored message into either protobuf type that carries one, the push or an entry of a
// sync reply, so both show the same fields. Optional fields without a value stay unset, which lets
// the client tell a missing field from an empty one. An uncompress_len of 0 counts as missing.
template <typename T>
void FillReceived(const StoredMessage& m, T* out) {
  out->set_version(m.version);
  if (m.msg_type) out->set_msgtype(*m.msg_type);
  out->set_msgid(m.msg_id);
  if (m.content) out->set_msgcontent(*m.content);
  out->set_msgsender(m.sender);
  out->set_msgreceiver(m.receiver);
  if (m.domain) out->set_msgdomain(*m.domain);
  out->set_msgdatecreated(m.date_created);
  if (m.uncompress_len) out->set_uncompresslen(m.uncompress_len);
  if (m.ext_opts) out->set_extopts(*m.ext_opts);
  if (m.sender_nick) out->set_msgsendernick(*m.sender_nick);
  if (m.file_name) out->set_msgfilename(*m.file_name);
  if (m.file_url) out->set_msgfileurl(*m.file_url);
  if (m.file_size) out->set_msgfilesize(*m.file_size);
}

// An entry whose time is empty goes out with the account alone, its time field left unset.
void FillReceipts(const std::vector<Receipt>& list, google::protobuf::RepeatedPtrField<UserReceiptInfoInner>* out) {
  for (const Receipt& r : list) {
    UserReceiptInfoInner* e = out->Add();
    e->set_useracc(r.account);
    if (!r.time.empty()) e->set_time(r.time);
  }
}

}  // namespace

// The store is borrowed: the service keeps the bare pointer and doesn't free it, so the store must
// outlive the service.
MessageService::MessageService(MessageStore* store, FrameWriter writer, MessageServiceOptions options)
    : store_(store), writer_(std::move(writer)), options_(options) {}

// Builds the envelope for answers and pushes alike. A null clientNo marks a push, which has no
// request to refer to. An empty body leaves the data field unset, so an answer that is only a code
// carries no data.
std::string MessageService::Frame(uint32_t type, const uint32_t* clientNo, uint32_t code, const std::string& body,
                                  bool scramble) {
  MsgLiteInner env;
  env.set_type(type);
  if (clientNo) env.set_clientno(*clientNo);
  env.set_errorcode(code);
  if (!body.empty()) {
    if (scramble && options_.scramble_bodies) {
      env.set_data(qx::ScrambleMessageBody(body, options_.scrambler));
      // The length before scrambling, which does two jobs: its presence marks the data as
      // scrambled, and it tells the reader where the text ends and the padding starts. A body of
      // 13 bytes fills two 8-byte blocks, so 16 bytes travel with a plainlen of 13. A body sent
      // plain must leave the field unset.
      env.set_plainlen(static_cast<uint32_t>(body.size()));
    } else {
      env.set_data(body);
    }
  }
  return Encode(env);
}

// Used for sends, whose bodies may arrive scrambled; the other handlers that read a body decode
// req.data() as it stands. A missing or zero plainlen means the body is plain.
bool MessageService::ReadBody(const MsgLiteInner& req, std::string* body) {
  const std::string& data = req.data();
  if (!req.has_plainlen() || req.plainlen() == 0) {
    *body = data;
    return true;
  }
  // A scrambled body is whole blocks and carries at most one block of padding.
  const size_t plain = req.plainlen();
  // With 16 bytes of data, a plain length from 9 to 16 is accepted. 8 would leave a whole block
  // unused and 17 would reach past the end, so both are refused. Testing plain > data.size() first
  // keeps the unsigned subtraction after it from wrapping around.
  if (data.empty() || data.size() % 8 != 0 || plain > data.size() || data.size() - plain >= 8) return false;
  *body = qx::UnscrambleMessageBody(data, plain, options_.scrambler);
  return true;
}

void MessageService::Reply(SessionId session, const MsgLiteInner& req, uint32_t code, const std::string& body,
                           bool scramble) {
  // Echoes the request's type and serial number so that the client can match the answer to its
  // request. A request without a number reads as 0 and is answered with 0.
  const uint32_t serial = req.clientno();
  writer_(session, Frame(req.type(), &serial, code, body, scramble));
}

// Sends one frame to each session of the account except `except`. The default of 0 leaves nobody
// out as long as no session has the id 0. An account with no session online is skipped silently;
// what was stored for it waits for a sync.
void MessageService::PushToAccount(const std::string& account, uint32_t type, const std::string& body, bool scramble,
                                   SessionId except) {
  std::vector<SessionId> targets;
  {
    // Collects the ids and then lets go of the lock, so a slow write doesn't block other requests
    // and the writer may call back into the service. A session can therefore go offline between
    // the lookup and its write.
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [id, s] : sessions_) {
      if (s.account == account && id != except) targets.push_back(id);
    }
  }
  if (targets.empty()) return;
  const std::string frame = Frame(type, nullptr, kServerOk, body, scramble);
  for (SessionId id : targets) writer_(id, frame);
}

// The notice lists every session of the account, including the one left out of the push, so the
// others see the newcomer too. The lock must end before PushToAccount, which takes it again.
void MessageService::PushMultiDevice(const std::string& account, SessionId except) {
  MultiDeviceNotifyInner notice;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [id, s] : sessions_) {
      if (s.account != account) continue;
      DeviceStatusInner* d = notice.add_devices();
      d->set_state("1");
      d->set_devicetype(s.device);
    }
  }
  PushToAccount(account, qx::envelope::kMultiDevice, Encode(notice), false, except);
}

void MessageService::SessionOnline(SessionId session, const std::string& account, uint32_t device, uint32_t network) {
  bool fresh;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Must be read before the assignment below, which creates the entry and would make every
    // session look known.
    fresh = sessions_.count(session) == 0;
    sessions_[session] = Session{account, device, network};
  }
  PushMultiDevice(account, session);
  // A new session that comes back to stored messages it has not confirmed hears of the newest
  // (a relogin on the same connection has had its pushes already).
  const uint64_t last = store_->LastVersion(account);
  // With a last version of 7 and 5 confirmed, the session is told 7 and can sync what it lacks.
  // When both are equal, or nothing is stored, no push goes out.
  if (fresh && last > store_->Confirmed(account)) {
    PushMsgNotifyInner notice;
    notice.set_version(last);
    writer_(session, Frame(qx::envelope::kVersionPush, nullptr, kServerOk, Encode(notice), true));
  }
}

void MessageService::SessionOffline(SessionId session) {
  std::string account;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return;
    account = it->second.account;
    // Erased before the push, so that the notice lists just the sessions that remain. The account
    // is copied out first because the entry holding it disappears here.
    sessions_.erase(it);
  }
  PushMultiDevice(account, 0);
}

uint64_t MessageService::confirmations() const {
  std::lock_guard<std::mutex> lock(mu_);
  return confirmations_;
}

// Looks the account up with find, as operator[] would insert an entry for each account asked about
// and can't be used in a const method. An account that never confirmed counts 0.
uint64_t MessageService::confirmations(const std::string& account) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = confirmations_by_account_.find(account);
  return it == confirmations_by_account_.end() ? 0 : it->second;
}

uint64_t MessageService::last_confirmed(const std::string& account) { return store_->Confirmed(account); }

// Copies the account under the lock and dispatches after releasing it, because several handlers
// lock mu_ themselves and would deadlock otherwise.
bool MessageService::Handle(SessionId session, const MsgLiteInner& req) {
  std::string account;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(session);
    if (it == sessions_.end()) return false;  // not logged in: the server's own rules apply
    account = it->second.account;
  }
  try {
    return Dispatch(session, account, req);
  } catch (const std::exception& e) {
    // A write the store refused is answered as failed, so the sender never takes it as kept.
    std::fprintf(stderr, "devserver: request %u failed: %s\n", req.type(), e.what());
    Reply(session, req, kServerStoreFailed);
    return true;
  }
}

// True means the request was dealt with here, even when the handler sent no answer, as with a
// confirmation. A new envelope type needs a case here, or the server answers it by its own rules.
bool MessageService::Dispatch(SessionId session, const std::string& account, const MsgLiteInner& req) {
  switch (req.type()) {
    case qx::envelope::kSend: OnSend(session, account, req); return true;
    case qx::envelope::kSync: OnSync(session, account, req); return true;
    case qx::envelope::kConfirmVersion: OnConfirm(account, req); return true;
    case qx::envelope::kOperate: OnOperate(session, account, req); return true;
    case qx::envelope::kReceipt: OnReceipt(session, account, req); return true;
    case qx::envelope::kSetPersonInfo: OnSetProfile(session, account, req); return true;
    case qx::envelope::kGetPersonInfo: OnGetProfile(session, req); return true;
    case qx::envelope::kUserState: OnUserState(session, req); return true;
    case qx::envelope::kPresence:
    case qx::envelope::kPresenceQJ: OnPresence(session, account, req); return true;
    case qx::envelope::kSetTopContact: OnSetTopContact(session, account, req); return true;
    case qx::envelope::kGetTopContact: OnGetTopContacts(session, account, req); return true;
    case qx::envelope::kMultiDevice: OnMultiDevice(session, account, req); return true;
    case qx::envelope::kRedpacket: {
      GetRedpacketRespInner token;
      static std::mt19937_64 rng{std::random_device{}()};
      token.set_redpackettoken("rp-" + std::to_string(rng()));
      token.set_timestamp(static_cast<uint64_t>(std::stoull(NowMillisText())));
      Reply(session, req, kServerOk, Encode(token));
      return true;
    }
    default:
      return false;
  }
}

// Takes one of three paths: a call candidate is relayed without being stored, a group message is
// stored once per member, and anything else is stored for its receiver. The sender is answered
// before the receivers' pushes go out.
void MessageService::OnSend(SessionId s, const std::string& account, const MsgLiteInner& req) {
  std::string body;
  SendMsgInner in;
  if (!ReadBody(req, &body) || !Decode(body, &in) || in.msgreceiver().empty()) {
    Reply(s, req, kServerBadRequest);
    return;
  }
  StoredMessage m;
  if (in.has_msgtype()) m.msg_type = in.msgtype();
  // The sender is the account the session logged in as, not anything the request says.
  m.sender = account;
  m.receiver = in.msgreceiver();
  if (in.has_msgcontent()) m.content = in.msgcontent();
  m.uncompress_len = in.uncompresslen();
  if (in.has_msgdomain()) m.domain = in.msgdomain();
  if (in.has_extopts()) m.ext_opts = in.extopts();
  // The nickname is copied into the message, so a stored message keeps the name its sender had
  // when it was sent.
  if (auto profile = store_->GetProfile(account); profile && profile->nickname) m.sender_nick = profile->nickname;
  m.date_created = NowMillisText();

  // A send without a type compares unequal here, as msg_type is then an empty optional, and goes
  // on to be stored.
  if (m.msg_type == qx::envelope::kCandidate) {
    // Call candidates are for the peer's current call only: never stored, pushed without version.
    PushMsgInner push;
    FillReceived(m, &push);
    push.clear_version();
    push.clear_msgid();
    Reply(s, req, kServerOk);
    PushToAccount(m.receiver, qx::envelope::kMessagePush, Encode(push), true);
    return;
  }

  // The route's code decides what follows: 0 falls through to the single-receiver path below, 200
  // answers and delivers to the listed members, and any other code, such as 403, is the whole
  // answer.
  if (group_route_) {
    std::vector<std::string> members;
    const uint32_t code = group_route_(account, m.receiver, &members);
    if (code != 0) {
      // A group's message goes to every member but its sender, each under its own version.
      Reply(s, req, code);
      if (code != kServerOk) return;
      // Passes a fresh copy of m for each member, since DeliverTo moves its argument into the
      // store.
      for (const std::string& member : members) DeliverTo(member, m);
      return;
    }
  }

  StoredMessage stored = store_->Append(m);
  PushMsgNotifyInner given;  // the sender learns the version its message got
  given.set_version(stored.version);
  Reply(s, req, kServerOk, Encode(given));
  PushStored(stored.receiver, stored);
}

// The account comes apart from the message because they can differ: in a group send m.receiver is
// the group, while the push must reach the sessions of one member.
void MessageService::PushStored(const std::string& account, const StoredMessage& stored) {
  if (options_.push_whole_messages) {
    PushMsgInner push;
    FillReceived(stored, &push);
    PushToAccount(account, qx::envelope::kMessagePush, Encode(push), true);
  } else {
    PushMsgNotifyInner given;
    given.set_version(stored.version);
    PushToAccount(account, qx::envelope::kVersionPush, Encode(given), true);
  }
}

// Goes straight to DeliverTo without asking the group route, so the receiver is taken as an
// account. A store failure passes on to the caller, as the catch in Handle covers just the
// requests it dispatches.
void MessageService::DeliverFile(const std::string& sender, const std::string& receiver, uint32_t msgType,
                                 const std::string& fileName, const std::string& fileUrl, uint64_t fileSize,
                                 const std::string& domain) {
  StoredMessage m;
  m.msg_type = msgType;
  m.sender = sender;
  m.receiver = receiver;
  if (!domain.empty()) m.domain = domain;
  m.file_name = fileName;
  m.file_url = fileUrl;
  // Kept as decimal text, so 2048 becomes "2048". An empty file still sends its size, because "0"
  // is a value and not a missing field.
  m.file_size = std::to_string(fileSize);
  if (auto profile = store_->GetProfile(sender); profile && profile->nickname) m.sender_nick = profile->nickname;
  m.date_created = NowMillisText();
  DeliverTo(receiver, m);
}

std::string MessageService::AccountOf(SessionId session) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = sessions_.find(session);
  return it == sessions_.end() ? std::string() : it->second.account;
}

void MessageService::ReplyTo(SessionId session, const MsgLiteInner& req, uint32_t code, const std::string& body) {
  Reply(session, req, code, body);
}

void MessageService::PushTo(const std::string& account, uint32_t type, const std::string& body) {
  PushToAccount(account, type, body, false);
}

// Written without a lock, and OnSend reads it without one, so replacing the route while requests
// run would be a data race.
void MessageService::SetGroupRoute(GroupRoute route) { group_route_ = std::move(route); }

StoredMessage MessageService::DeliverTo(const std::string& account, StoredMessage m) {
  StoredMessage stored = store_->AppendFor(account, std::move(m));
  PushStored(account, stored);
  return stored;
}

void MessageService::OnSync(SessionId s, const std::string& account, const MsgLiteInner& req) {
  // Counted before the refusal and the checks, so refused and malformed syncs count as well.
  ++syncs_;
  if (const uint32_t refusal = sync_refusal_.load()) {
    Reply(s, req, refusal);
    return;
  }
  SyncMsgInner in;
  std::vector<uint64_t> versions;
  // The whole list is refused when one item is bad or there are too many; no part of it is
  // answered.
  if (!Decode(req.data(), &in) || !ParseVersions(in.version(), &versions) || versions.size() > kMaxSyncVersions) {
    Reply(s, req, kServerBadRequest);
    return;
  }
  SyncMsgRespInner out;
  // The reply holds what the store returns for this account, so versions it doesn't find are
  // simply absent from the answer.
  for (const StoredMessage& m : store_->Fetch(account, versions)) FillReceived(m, out.add_messages());
  Reply(s, req, kServerOk, Encode(out), true);
}

void MessageService::OnConfirm(const std::string& account, const MsgLiteInner& req) {
  ConfirmMsgInner in;
  if (!Decode(req.data(), &in)) return;  // a confirmation gets no answer, good or bad
  store_->Confirm(account, in.version(), NowMillisText());
  std::lock_guard<std::mutex> lock(mu_);
  // Raised after the store call, so a test that sees the count go up can already read the new
  // state through last_confirmed. Confirmations that fail to decode or to be stored aren't
  // counted.
  ++confirmations_;
  ++confirmations_by_account_[account];
}

// Serves two operations told apart by the type field: a withdraw names its message by id, a delete
// by a single version in the requester's own messages.
void MessageService::OnOperate(SessionId s, const std::string& account, const MsgLiteInner& req) {
  MsgOperationInner in;
  if (!Decode(req.data(), &in)) {
    Reply(s, req, kServerBadRequest);
    return;
  }
  if (in.type() == kWithdraw) {
    auto notice = store_->Withdraw(account, in.msgid(), NowMillisText());
    if (!notice) {
      Reply(s, req, kServerNotFound);
      return;
    }
    Reply(s, req, kServerOk);
    PushMsgInner push;
    FillReceived(*notice, &push);
    // The receiver gets the withdraw notice whole, even when push_whole_messages is off and new
    // messages are announced by version alone.
    PushToAccount(notice->receiver, qx::envelope::kMessagePush, Encode(push), true);
    return;
  }
  std::vector<uint64_t> version;
  // Any type other than a withdraw is refused rather than treated as a delete. ParseVersions
  // accepts lists, so "5,6" passes it and is stopped by the size check: one request deletes one
  // version.
  if (in.has_type() || !ParseVersions(in.version(), &version) || version.size() != 1) {
    Reply(s, req, kServerBadRequest);
    return;
  }
  Reply(s, req, store_->Delete(account, version[0]) ? kServerOk : kServerNotFound);
}

void MessageService::OnReceipt(SessionId s, const std::string& account, const MsgLiteInner& req) {
  QueryMsgReceiptInner in;
  std::vector<uint64_t> version;
  std::optional<ReceiptState> state;
  if (!Decode(req.data(), &in)) {
    Reply(s, req, kServerBadRequest);
    return;
  }
  // A message id wins over a version when both are given. With neither, or with a version that
  // doesn't parse, state stays empty and the answer is 404, the same as for an unknown message;
  // 400 is kept for a body that doesn't decode.
  if (!in.messageid().empty()) {
    state = store_->ReceiptsById(account, in.messageid());
  } else if (ParseVersions(in.version(), &version) && version.size() == 1) {
    state = store_->ReceiptsByVersion(account, version[0]);
  }
  if (!state) {
    Reply(s, req, kServerNotFound);
    return;
  }
  QueryMsgReceiptRespInner out;
  FillReceipts(state->unread, out.mutable_unread());
  FillReceipts(state->have_read, out.mutable_haveread());
  Reply(s, req, kServerOk, Encode(out));
}

void MessageService::OnSetProfile(SessionId s, const std::string& account, const MsgLiteInner& req) {
  PersonInfoInner in;
  if (!Decode(req.data(), &in)) {
    Reply(s, req, kServerBadRequest);
    return;
  }
  // Fields the request leaves out stay unset in changes, so the store can tell "not mentioned"
  // from "set to empty".
  Profile changes;
  if (in.has_nickname()) changes.nickname = in.nickname();
  if (in.has_sex()) changes.sex = in.sex();
  if (in.has_birth()) changes.birth = in.birth();
  if (in.has_sign()) changes.sign = in.sign();
  PersonInfoRespInner out;
  out.set_version(store_->SetProfile(account, changes).version);
  Reply(s, req, kServerOk, Encode(out));
}

void MessageService::OnGetProfile(SessionId s, const MsgLiteInner& req) {
  QueryPersonInfoInner in;
  if (!Decode(req.data(), &in) || in.username().empty()) {
    Reply(s, req, kServerBadRequest);
    return;
  }
  auto p = store_->GetProfile(in.username());
  if (!p) {
    Reply(s, req, kServerNotFound);
    return;
  }
  PersonInfoRespInner out;
  out.set_version(p->version);
  if (p->nickname) out.set_nickname(*p->nickname);
  if (p->sex) out.set_sex(*p->sex);
  if (p->birth) out.set_birth(*p->birth);
  if (p->sign) out.set_sign(*p->sign);
  Reply(s, req, kServerOk, Encode(out));
}

// Answers with one entry per requested name, in the order asked. An account without a session, or
// one that doesn't exist, gets state 0 and no network or device.
void MessageService::OnUserState(SessionId s, const MsgLiteInner& req) {
  GetUserStateInner in;
  if (!Decode(req.data(), &in) || in.members_size() == 0) {
    Reply(s, req, kServerBadRequest);
    return;
  }
  GetMultiUserStateRespInner out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& member : in.members()) {
      GetUserStateRespInner* u = out.add_users();
      u->set_useracc(member);
      u->set_state(0);
      // The map is ordered by session id, so an account online in several sessions is reported
      // with the network and device of its lowest id.
      for (const auto& [id, session] : sessions_) {
        if (session.account != member) continue;
        u->set_state(1);
        u->set_network(session.network);
        u->set_device(session.device);
        break;
      }
    }
  }
  Reply(s, req, kServerOk, Encode(out));
}

// Stores and acknowledges the state first, then tells every other account online. The publisher's
// own sessions get no push.
void MessageService::OnPresence(SessionId s, const std::string& account, const MsgLiteInner& req) {
  PublishPresenceInner in;
  if (!Decode(req.data(), &in)) {
    Reply(s, req, kServerBadRequest);
    return;
  }
  Presence p{account, in.type(), in.subtype(), in.network(), std::nullopt, NowMillisText()};
  if (in.has_userdata()) p.userdata = in.userdata();
  store_->SetPresence(p);
  Reply(s, req, kServerOk);

  PublishPresenceRespInner notice;
  Friend* f = notice.add_friends();
  f->set_useracc(account);
  if (auto profile = store_->GetProfile(account); profile && profile->nickname) f->set_nickname(*profile->nickname);
  f->set_type(p.type);
  f->set_subtype(p.subtype);
  f->set_network(p.network);
  f->set_timestamp(p.timestamp);
  if (p.userdata) f->set_userdata(*p.userdata);
  const std::string body = Encode(notice);
  // A request of the QJ type is pushed on under its own type; the ordinary one changes to the
  // separate push type.
  const uint32_t push_type = req.type() == qx::envelope::kPresenceQJ ? qx::envelope::kPresenceQJ : qx::envelope::kPresencePush;
  std::vector<std::string> others;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [id, session] : sessions_) {
      if (session.account != account) others.push_back(session.account);
    }
  }
  // PushToAccount already reaches every session of an account, so each name may appear once.
  // Sessions of b, a and b give the names a and b; without this step b's two sessions would get
  // the notice twice. The sort is needed because std::unique drops only neighbouring duplicates.
  std::sort(others.begin(), others.end());
  others.erase(std::unique(others.begin(), others.end()), others.end());
  for (const std::string& other : others) PushToAccount(other, push_type, body, false);
}

void MessageService::OnSetTopContact(SessionId s, const std::string& account, const MsgLiteInner& req) {
  SetTopContactInner in;
  // 1 puts the contact on top and 2 takes it off. Any other value is refused, so a malformed
  // request can't count as taking it off.
  if (!Decode(req.data(), &in) || in.contact().empty() || (in.istop() != 1 && in.istop() != 2)) {
    Reply(s, req, kServerBadRequest);
    return;
  }
  store_->SetTopContact(account, in.contact(), in.istop() == 1);
  Reply(s, req, kServerOk);
}

void MessageService::OnGetTopContacts(SessionId s, const std::string& account, const MsgLiteInner& req) {
  GetTopContactRespInner out;
  for (const std::string& c : store_->TopContacts(account)) out.add_contacts(c);
  Reply(s, req, kServerOk, Encode(out));
}

// Lists the account's other sessions and leaves out the one asking, unlike the notice from
// PushMultiDevice, which lists them all. With no other session the list is empty and the answer is
// still 200.
void MessageService::OnMultiDevice(SessionId s, const std::string& account, const MsgLiteInner& req) {
  MultiDeviceNotifyInner out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [id, session] : sessions_) {
      if (session.account != account || id == s) continue;
      DeviceStatusInner* d = out.add_devices();
      d->set_state("1");
      d->set_devicetype(session.device);
    }
  }
  Reply(s, req, kServerOk, Encode(out));
}

}  // namespace qxdev
