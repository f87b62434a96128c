/*
 * Keeps meetings and interphones in an SQLite store, answers the clients' requests about them and
 * tells the members of changes. Under mu_ the handlers change rows and queue replies, notices,
 * changed ids, invitations and ended sources; TakeLocked moves the queues into a Batch, and Flush
 * delivers it once mu_ is free. Starting a video or data source goes through StartSource, which
 * holds media_mu_ around the host's work and takes mu_ in short sections. media_mu_ is taken
 * before mu_ or hooks_mu_. The addresses of open sources are in sources_, in memory, and are not
 * written to the store.
 */
#include "meeting_service.h"

#include <openssl/evp.h>

#include <algorithm>
#include <openssl/rand.h>

#include <stdexcept>

#include "dev_coding.h"
#include "foundation/base64.h"
#include "login/MsgLite.pb.h"
#include "meeting/ControlInterphoneMic.pb.h"
#include "meeting/ControlInterphoneMicResp.pb.h"
#include "meeting/CreateInterphone.pb.h"
#include "meeting/CreateInterphoneResp.pb.h"
#include "meeting/CreateMultimediaMeeting.pb.h"
#include "meeting/CreateMultimediaMeetingResp.pb.h"
#include "meeting/DeleteMultimediaMeetingMember.pb.h"
#include "meeting/DismissMultimediaMeeting.pb.h"
#include "meeting/GetInterphoneMembers.pb.h"
#include "meeting/GetInterphoneMembersResp.pb.h"
#include "meeting/GetMeetingList.pb.h"
#include "meeting/GetMeetingListResp.pb.h"
#include "meeting/GetMeetingMembers.pb.h"
#include "meeting/GetMeetingMembersResp.pb.h"
#include "meeting/InviteJoinChatRoom.pb.h"
#include "meeting/PublishVideo.pb.h"
#include "meeting/SetConfUserState.pb.h"
#include "meeting/SetSpeakListen.pb.h"
#include "meeting/SharedData.pb.h"
#include "meeting/SipMessageCmdData.pb.h"
#include "schema/meeting_messages.h"
#include "sqlite_stmt.h"

namespace qxdev {

namespace mt = qx::schema::meeting_type;

namespace {

constexpr uint32_t kPushCommand = 129;
constexpr uint32_t kInterphone = 3;
constexpr uint32_t kYes = 2;  // the service's yes code; 1 is no

// Notice codes by family (meeting_service.md).
constexpr uint32_t kVoiceJoined = 301, kVoiceLeft = 302, kVoiceRemoved = 303, kVoiceEnded = 304,
                   kVoiceRights = 306;
constexpr uint32_t kVideoSources = 601, kVideoJoined = 602, kVideoLeft = 603, kVideoRemoved = 604,
                   kVideoEnded = 605, kVideoRights = 606, kVideoUnpublished = 607;
constexpr uint32_t kVideoMeeting = 2;
constexpr uint32_t kPhoneCreated = 201, kPhoneJoined = 202, kPhoneLeft = 203, kPhoneFloorTaken = 204,
                   kPhoneFloorReleased = 205, kPhoneEnded = 206;

// Speak/listen options: 1 both, 2 listen only, 3 speak only, 4 neither.
bool OptionRights(uint32_t option, bool* speak, bool* listen) {
  // An option outside 1 to 4 leaves both outputs as they were, so a caller must look at the result
  // before using them.
  if (option < 1 || option > 4) return false;
  *speak = option == 1 || option == 3;
  *listen = option == 1 || option == 2;
  return true;
}
// The inverse of OptionRights: option 2 gives speak false and listen true, and those two give 2
// again.
uint32_t RightsOption(bool speak, bool listen) {
  if (speak && listen) return 1;
  if (listen) return 2;
  if (speak) return 3;
  return 4;
}

// Meetings are looked up by this shortened form, so a client that sends back a cut id still finds
// its row. An id no longer than the limit comes back unchanged.
std::string Key30(const std::string& id) { return id.substr(0, qx::schema::kMeetingIdMax); }

// ReadMeeting takes these columns by position, so the list, its indexes and kMeetingColumnCount
// have to change together. A query that appends a column of its own finds it at index
// kMeetingColumnCount, as OnList does.
constexpr const char* kMeetingColumns =
    "id, room, kind, name, creator, keywords, square, salt, digest, auto_close, auto_delete, floor, callback_mode,"
    " user_data, domain, create_mode";
constexpr int kMeetingColumnCount = 16;

MeetingInfo ReadMeeting(Stmt& s) {
  MeetingInfo m;
  m.id = s.Text(0);
  m.room = s.Text(1);
  m.kind = static_cast<uint32_t>(s.Int(2));
  m.name = s.Text(3);
  m.creator = s.Text(4);
  m.keywords = s.Text(5);
  m.square = static_cast<uint32_t>(s.Int(6));
  // The digest decides, not the salt: a stored SHA-256 digest has 32 bytes, so an empty one means
  // that the meeting has no password.
  m.hasPassword = !s.Text(8).empty();
  m.autoClose = s.Int(9) != 0;
  m.autoDelete = s.Int(10) != 0;
  m.floor = s.Text(11);
  m.callbackMode = static_cast<uint32_t>(s.Int(12));
  m.userData = s.Text(13);
  m.domain = s.Text(14);
  m.createMode = static_cast<uint32_t>(s.Int(15));
  return m;
}

// ReadMember takes these by position as well. The source addresses are not columns; FillSources
// adds them afterwards.
constexpr const char* kMemberColumns =
    "account, authority, state, speak, listen, voip, joined, invited, video_state, data_state, invite_data";

MeetingMemberInfo ReadMember(Stmt& s) {
  MeetingMemberInfo m;
  m.account = s.Text(0);
  m.authority = static_cast<uint32_t>(s.Int(1));
  m.state = s.Text(2);
  m.speak = s.Int(3) != 0;
  m.listen = s.Int(4) != 0;
  m.voip = s.Int(5) != 0;
  m.joined = s.Int(6) != 0;
  m.invited = s.Int(7) != 0;
  m.videoState = static_cast<uint32_t>(s.Int(8));
  m.dataState = static_cast<uint32_t>(s.Int(9));
  m.inviteData = s.Text(10);
  return m;
}

SipMessageCmdDataInner NoticeOf(uint32_t var, const MeetingInfo& m, const std::string& who) {
  SipMessageCmdDataInner n;
  n.set_var(var);
  n.set_datecreated(NowMillisText());
  // An interphone's id goes into a field of its own; voice and video meetings share the chat room
  // field.
  if (m.kind == kInterphone) n.set_interphoneid(m.id);
  else n.set_chatroomid(m.id);
  n.set_roomid(m.room);
  if (!who.empty()) n.set_who(who);
  return n;
}

// Picks the notice code of the meeting's family. Any kind other than interphone and video counts
// as voice.
uint32_t Code(const MeetingInfo& m, uint32_t voice, uint32_t video, uint32_t phone) {
  return m.kind == kInterphone ? phone : m.kind == kVideoMeeting ? video : voice;
}

// A member's video and data in one notice (601 and 607). The member is named in the VoIP form
// ("$account", the service's VoIP prefix being empty): a client keeps the video source of VoIP
// members only.
SipMessageCmdDataInner MemberVideoNotice(uint32_t var, const MeetingInfo& m, const MeetingMemberInfo& member) {
  SipMessageCmdDataInner n = NoticeOf(var, m, "$" + member.account);
  n.set_videostate(member.videoState);
  if (!member.videoSource.empty()) n.set_videosource(member.videoSource);
  n.set_datastate(member.dataState);
  if (!member.dataSource.empty()) n.set_datasource(member.dataSource);
  return n;
}

// The member's video and data sources from the table of those open.
void FillSources(const std::map<std::tuple<std::string, std::string, bool>, std::string>& sources,
                 const std::string& meeting, MeetingMemberInfo* m) {
  // The last part of the key is false for video and true for data. A source that is not open
  // leaves its field as it was, and find adds no entry to the table.
  if (auto it = sources.find({meeting, m->account, false}); it != sources.end()) m->videoSource = it->second;
  if (auto it = sources.find({meeting, m->account, true}); it != sources.end()) m->dataSource = it->second;
}

// The addresses given without a media host: even ports from 30000, two for each source.
std::string DefaultVideoSource(uint32_t n) { return "127.0.0.1:" + std::to_string(30000 + 2 * (n % 16000)); }

}  // namespace

MeetingService::MeetingService(const std::string& db_path, MessageService* messages, qx::ScramblerSettings scrambler)
    : messages_(messages), scrambler_(std::move(scrambler)) {
  // NOMUTEX means SQLite does not serialise calls on this connection, so after construction each
  // use of db_ has to hold mu_.
  if (sqlite3_open_v2(db_path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle that carries the error text. The text is copied
    // before the close, which frees the handle and accepts a null one; the destructor does not run
    // when the constructor throws.
    std::string err = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("sqlite open " + db_path + ": " + err);
  }
  // Another connection's lock on the same file is waited for, up to five seconds, before a
  // statement fails.
  sqlite3_busy_timeout(db_, 5000);
  // UNIQUE(meeting, account) is what the upsert in PutMemberLocked relies on. The closing UPDATE
  // is there because sources_ starts empty: a state of 1 left from an earlier run would announce a
  // source that has no address.
  Exec(
      "CREATE TABLE IF NOT EXISTS meetings(seq INTEGER PRIMARY KEY AUTOINCREMENT, id BLOB UNIQUE, key30 BLOB UNIQUE,"
      " room BLOB UNIQUE, kind INTEGER NOT NULL, name BLOB NOT NULL, creator BLOB NOT NULL,"
      " keywords BLOB NOT NULL, square INTEGER NOT NULL, salt BLOB NOT NULL, digest BLOB NOT NULL,"
      " auto_close INTEGER NOT NULL, auto_delete INTEGER NOT NULL, floor BLOB NOT NULL DEFAULT '',"
      " callback_mode INTEGER NOT NULL DEFAULT 0, user_data BLOB NOT NULL DEFAULT '',"
      " domain BLOB NOT NULL DEFAULT '', create_mode INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE IF NOT EXISTS meeting_members(seq INTEGER PRIMARY KEY AUTOINCREMENT, meeting BLOB NOT NULL,"
      " account BLOB NOT NULL, authority INTEGER NOT NULL, state BLOB NOT NULL, speak INTEGER NOT NULL,"
      " listen INTEGER NOT NULL, voip INTEGER NOT NULL, joined INTEGER NOT NULL, invited INTEGER NOT NULL,"
      " video_state INTEGER NOT NULL, data_state INTEGER NOT NULL, invite_data BLOB NOT NULL DEFAULT '',"
      " UNIQUE(meeting, account));"
      "UPDATE meeting_members SET video_state = 0, data_state = 0;");
  // A store written before these columns were kept gets them, empty.
  for (const char* column : {"callback_mode INTEGER NOT NULL DEFAULT 0", "user_data BLOB NOT NULL DEFAULT ''",
                             "domain BLOB NOT NULL DEFAULT ''", "create_mode INTEGER NOT NULL DEFAULT 0"})
    AddColumnIfMissing("meetings", column);
  AddColumnIfMissing("meeting_members", "invite_data BLOB NOT NULL DEFAULT ''");
}

// The column's name is the text before the first space, so "domain BLOB NOT NULL" is looked up as
// "domain". The look-up is needed since ALTER TABLE fails on a column that exists. Both arguments
// become part of the SQL text and must be constants; a NOT NULL column also needs a default other
// than null.
void MeetingService::AddColumnIfMissing(const char* table, const char* definition) {
  const std::string def = definition;
  const std::string name = def.substr(0, def.find(' '));
  Stmt info(db_, (std::string("SELECT name FROM pragma_table_info('") + table + "')").c_str());
  while (info.Step())
    if (info.Text(0) == name) return;
  Exec((std::string("ALTER TABLE ") + table + " ADD COLUMN " + def).c_str());
}

MeetingService::~MeetingService() { sqlite3_close(db_); }

void MeetingService::Exec(const char* sql) { ExecSql(db_, sql); }

// Gives the 32 raw bytes of SHA-256 over the salt followed by the password, not hex text. OnCreate
// and CheckPassword both go through here, so a change would lock people out of the meetings
// already stored.
std::string MeetingService::PasswordDigest(const std::string& salt, const std::string& plain) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const std::string input = salt + plain;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

namespace {

// The password a client sent: base64 of the zero-padded text scrambled with the meeting key.
// Empty when it does not read back.
std::string UnscrambledPassword(const std::string& scrambled, const qx::ScramblerSettings& settings) {
  std::string bytes;
  // Text that is not base64, is empty or is not a whole number of 8-byte blocks is turned away
  // before unscrambling.
  if (!Base64DecodeBytes(scrambled, &bytes) || bytes.empty() || bytes.size() % 8 != 0) return {};
  // The unscrambling routine is the one for message bodies, so the meeting key takes the message
  // key's place in a copy and the caller's settings stay unchanged.
  qx::ScramblerSettings meeting = settings;
  meeting.message_key = settings.meeting_key;
  std::string plain = qx::UnscrambleMessageBody(bytes, bytes.size(), meeting);
  // Cuts the padding: "abc" followed by five zero bytes becomes "abc". Text that starts with a
  // zero byte becomes empty, which callers treat as unreadable.
  const size_t end = plain.find('\0');
  if (end != std::string::npos) plain.resize(end);
  return plain;
}

}  // namespace

// The caller holds mu_. The id may be a shortened one, but the id in the result is the full one,
// and member rows and sources_ are keyed by that; code that follows must use m->id and not the id
// from the request.
std::optional<MeetingInfo> MeetingService::MeetingLocked(const std::string& id) {
  if (id.empty()) return std::nullopt;
  Stmt s(db_, (std::string("SELECT ") + kMeetingColumns + " FROM meetings WHERE key30 = ?").c_str());
  s.Bind(1, Key30(id));
  if (!s.Step()) return std::nullopt;
  return ReadMeeting(s);
}

// Takes the full meeting id, as MeetingLocked returns it. The result is a copy, so changes reach
// the store through PutMemberLocked.
std::optional<MeetingMemberInfo> MeetingService::MemberLocked(const std::string& meeting, const std::string& account) {
  Stmt s(db_, (std::string("SELECT ") + kMemberColumns + " FROM meeting_members WHERE meeting = ? AND account = ?")
                  .c_str());
  s.Bind(1, meeting).Bind(2, account);
  if (!s.Step()) return std::nullopt;
  MeetingMemberInfo m = ReadMember(s);
  FillSources(sources_, meeting, &m);
  return m;
}

// Lists members in the order in which they were first added, since an upsert keeps the row's seq.
std::vector<MeetingMemberInfo> MeetingService::MembersLocked(const std::string& meeting) {
  Stmt s(db_, (std::string("SELECT ") + kMemberColumns + " FROM meeting_members WHERE meeting = ? ORDER BY seq")
                  .c_str());
  s.Bind(1, meeting);
  std::vector<MeetingMemberInfo> out;
  while (s.Step()) {
    out.push_back(ReadMember(s));
    FillSources(sources_, meeting, &out.back());
  }
  return out;
}

// Inserts the member or overwrites every stored field of the existing row. To change one field,
// read the row, change it and put the whole back; a freshly made MeetingMemberInfo resets the
// rest. The source addresses are not written.
void MeetingService::PutMemberLocked(const std::string& meeting, const MeetingMemberInfo& m) {
  Stmt s(db_,
         "INSERT INTO meeting_members(meeting, account, authority, state, speak, listen, voip, joined, invited,"
         " video_state, data_state, invite_data) VALUES(?,?,?,?,?,?,?,?,?,?,?,?) ON CONFLICT(meeting, account) DO UPDATE SET"
         " authority=excluded.authority, state=excluded.state, speak=excluded.speak, listen=excluded.listen,"
         " voip=excluded.voip, joined=excluded.joined, invited=excluded.invited, video_state=excluded.video_state,"
         " data_state=excluded.data_state, invite_data=excluded.invite_data");
  s.Bind(1, meeting).Bind(2, m.account).Bind(3, int64_t(m.authority)).Bind(4, m.state).Bind(5, int64_t(m.speak));
  s.Bind(6, int64_t(m.listen)).Bind(7, int64_t(m.voip)).Bind(8, int64_t(m.joined)).Bind(9, int64_t(m.invited));
  s.Bind(10, int64_t(m.videoState)).Bind(11, int64_t(m.dataState)).Bind(12, m.inviteData);
  s.Run();
}

// The creator manages the meeting whatever authority its row holds, so lowering that authority
// does not shut it out.
bool MeetingService::Manages(const MeetingInfo& m, const std::string& account) {
  if (m.creator == account) return true;
  auto me = MemberLocked(m.id, account);
  return me && me->authority == 2;
}

// Queues the notice for the members as they stand now, so it has to run before a row is deleted if
// that member is to hear of it. It also marks the meeting as changed, once per batch. The account
// in extra gets the notice whether or not it is a member; the loop skips it so that it gets one
// copy.
void MeetingService::Tell(const MeetingInfo& m, const SipMessageCmdDataInner& n, const std::string& except,
                          const std::string& extra) {
  if (std::find(changed_.begin(), changed_.end(), m.id) == changed_.end()) changed_.push_back(m.id);
  const std::string body = Encode(n);
  for (const MeetingMemberInfo& member : MembersLocked(m.id)) {
    if (member.account == except || member.account == extra) continue;
    // Session 0 marks a push to an account; Flush tells pushes and replies apart by it.
    out_.push_back(Outgoing{0, kPushCommand, 0, kServerOk, member.account, body});
  }
  if (!extra.empty()) out_.push_back(Outgoing{0, kPushCommand, 0, kServerOk, extra, body});
}

// Queues the answer under the request's type and client number, which Flush needs to rebuild the
// request. Nothing is sent while mu_ is held.
void MeetingService::Reply(MessageService::SessionId s, const MsgLiteInner& req, uint32_t code,
                           const std::string& body) {
  out_.push_back(Outgoing{s, req.type(), req.clientno(), code, {}, body});
}

// Swapping leaves the queues empty for the next holder of mu_. It has to run in the same locked
// section that filled them, or another thread's batch would carry this request's replies.
MeetingService::Batch MeetingService::TakeLocked() {
  Batch b;
  b.out.swap(out_);
  b.changed.swap(changed_);
  b.invited.swap(invited_);
  b.unpublished.swap(unpublished_);
  return b;
}

void MeetingService::OnChange(ChangeFn fn) {
  std::lock_guard<std::mutex> lock(hooks_mu_);
  on_change_ = std::move(fn);
}

void MeetingService::OnInvited(InviteFn fn) {
  std::lock_guard<std::mutex> lock(hooks_mu_);
  on_invited_ = std::move(fn);
}

// Once this returns, the old host is not running and will not be called again, because the host's
// methods are called with media_mu_ held. A host method must therefore not call this itself.
void MeetingService::SetMediaHost(ConferenceMediaHost* host) {
  std::lock_guard<std::mutex> media(media_mu_);  // not while the old host runs
  std::lock_guard<std::mutex> lock(hooks_mu_);
  media_host_ = host;
}

// Must be called with none of the three locks held, since it takes two of them and runs hooks that
// may come back into this class. The frames go first, then the ended sources, then the change and
// invitation functions, so a reply is handed over before any hook acts on the request.
void MeetingService::Flush(Batch batch) {
  for (const Outgoing& o : batch.out) {
    if (o.session != 0) {
      MsgLiteInner req;
      req.set_type(o.type);
      req.set_clientno(o.clientNo);
      messages_->ReplyTo(o.session, req, o.code, o.body);
    } else {
      messages_->PushTo(o.account, o.type, o.body);
    }
  }
  if (!batch.unpublished.empty()) {
    // Held while the host runs, so that the host cannot be replaced in the middle and a start in
    // StartSource cannot overlap with an end. A host method must not call back into anything here
    // that takes media_mu_.
    std::lock_guard<std::mutex> media(media_mu_);
    ConferenceMediaHost* host;
    {
      std::lock_guard<std::mutex> lock(hooks_mu_);
      host = media_host_;
    }
    if (host)
      for (const Unpublished& u : batch.unpublished)
        u.data ? host->OnSharingEnded(u.meeting, u.account, u.source) : host->OnUnpublished(u.meeting, u.account, u.source);
  }
  ChangeFn changed;
  InviteFn invited;
  {
    // The functions are copied and then run without the lock, so one of them may set a new
    // function without waiting for itself.
    std::lock_guard<std::mutex> lock(hooks_mu_);
    changed = on_change_;
    invited = on_invited_;
  }
  if (changed)
    for (const std::string& id : batch.changed) changed(id);
  if (invited)
    for (const auto& [meeting, account] : batch.invited) invited(meeting, account);
}

void MeetingService::StopPublishingLocked(const MeetingInfo& m, const std::string& account) {
  StopSourceLocked(m, account, false);
  StopSourceLocked(m, account, true);
}

// Ends one source: queues the end for the host, sets the member's state to 0 and tells the others.
// Nothing happens when the source is not open, so callers need not check. The end of sharing is
// announced as a sources notice with data state 0, the end of video with a code of its own.
void MeetingService::StopSourceLocked(const MeetingInfo& m, const std::string& account, bool data) {
  auto it = sources_.find({m.id, account, data});
  if (it == sources_.end()) return;
  // Copies the address while the entry still exists; the erase that follows makes the iterator
  // invalid. The member is read after the erase, so the notice carries no address for the ended
  // source.
  unpublished_.push_back(Unpublished{m, account, it->second, data});
  sources_.erase(it);
  auto member = MemberLocked(m.id, account);
  if (!member) return;
  (data ? member->dataState : member->videoState) = 0;
  PutMemberLocked(m.id, *member);
  Tell(m, MemberVideoNotice(data ? kVideoSources : kVideoUnpublished, m, *member), account);
}

// The order matters: ending the sources and finding the receivers both need the member rows, so
// the rows go last. The notices are encoded when queued and do not depend on them any more. No one
// is left out of the end notice, so whoever dismissed the meeting gets it too.
void MeetingService::EndLocked(const MeetingInfo& m) {
  for (const MeetingMemberInfo& member : MembersLocked(m.id)) StopPublishingLocked(m, member.account);
  Tell(m, NoticeOf(Code(m, kVoiceEnded, kVideoEnded, kPhoneEnded), m, m.creator));
  Stmt members(db_, "DELETE FROM meeting_members WHERE meeting = ?");
  members.Bind(1, m.id).Run();
  Stmt meeting(db_, "DELETE FROM meetings WHERE id = ?");
  meeting.Bind(1, m.id).Run();
}

// Returns false, with nothing queued or sent, for a type that is not a meeting request and for a
// session without an account. In all other cases the request is answered here, with an error code
// if need be.
bool MeetingService::Handle(MessageService::SessionId s, const MsgLiteInner& req) {
  switch (req.type()) {
    case mt::kCreate: case mt::kDeleteMember: case mt::kDismiss: case mt::kList: case mt::kMembers:
    case mt::kInvite: case mt::kCreateInterphone: case mt::kControlMic: case mt::kInterphoneMembers:
    case mt::kPublishVideo: case mt::kUnpublishVideo: case mt::kMemberState: case mt::kSpeakListen:
    case mt::kShareData: case mt::kCancelShareData:
      break;
    default:
      return false;
  }
  const std::string account = messages_->AccountOf(s);
  if (account.empty()) return false;
  // These two leave before mu_ is taken: StartSource needs media_mu_ first, and the host must not
  // be called with mu_ held.
  if (req.type() == mt::kPublishVideo || req.type() == mt::kShareData) {
    StartSource(s, account, req, req.type() == mt::kShareData);
    return true;
  }
  Batch out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    switch (req.type()) {
      case mt::kCreate: OnCreate(s, account, req); break;
      case mt::kMemberState: OnMemberState(s, account, req); break;
      case mt::kSpeakListen: OnSpeakListen(s, account, req); break;
      case mt::kCancelShareData: OnCancelShareData(s, account, req); break;
      case mt::kUnpublishVideo: OnUnpublishVideo(s, account, req); break;
      case mt::kMembers: OnMembers(s, req); break;
      case mt::kInterphoneMembers: OnInterphoneMembers(s, req); break;
      case mt::kDismiss: OnDismiss(s, account, req); break;
      case mt::kList: OnList(s, req); break;
      case mt::kInvite: OnInvite(s, account, req); break;
      case mt::kDeleteMember: OnDeleteMember(s, account, req); break;
      case mt::kCreateInterphone: OnCreateInterphone(s, account, req); break;
      case mt::kControlMic: OnControlMic(s, account, req); break;
    }
    // Taken before the lock goes, so that the batch holds this request's results and no other's.
    out = TakeLocked();
  }
  Flush(std::move(out));
  return true;
}

namespace {

// The next meeting's id and room number from its sequence number.
void NewIds(int64_t seq, std::string* id, std::string* room) {
  // Sequence number 7 gives room 7000000000000007 and id "conf" + "0000000007" +
  // "7000000000000007" + "01", 32 characters. Cut to 30, the id loses just the closing "01" and
  // still names one meeting. The first remainder keeps the number within ten digits, or the count
  // of padding zeros would wrap; the second keeps the room at 16 digits.
  const std::string seqText = std::to_string(seq % 10000000000LL);
  const std::string roomText = std::to_string(7000000000000000LL + seq % 1000000000000000LL);
  *room = roomText;
  *id = "conf" + std::string(10 - seqText.size(), '0') + seqText + roomText + "01";
}

// Never a number a dismissed meeting had: a late call or invitation to the old id must not reach
// a new meeting. AUTOINCREMENT keeps the highest number ever used in sqlite_sequence.
int64_t NextSeq(sqlite3* db) {
  // An empty store gives 0 + 1 = 1. The number is not reserved by reading it, so mu_ has to be
  // held until the row is inserted.
  Stmt s(db, "SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'meetings'), 0) + 1");
  s.Step();
  return s.Int(0);
}

// A salt for each meeting makes equal passwords give different digests. A failure throws before
// the meeting is stored.
std::string NewSalt() {
  unsigned char salt[16];
  if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("no random salt");
  return std::string(reinterpret_cast<char*>(salt), sizeof salt);
}

}  // namespace

void MeetingService::OnCreate(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  CreateMultimediaMeetingInner in;
  if (!Decode(req.data(), &in) || in.meetingname().empty()) return Reply(s, req, kServerBadRequest);
  std::string salt, digest;
  if (in.has_password() && !in.password().empty()) {
    // A password that does not read back is refused. Going on would store an empty digest, and the
    // meeting would then open without a password.
    const std::string plain = UnscrambledPassword(in.password(), scrambler_);
    if (plain.empty()) return Reply(s, req, kServerBadRequest);
    salt = NewSalt();
    digest = PasswordDigest(salt, plain);
  }
  // The domain arrives as base64 and is stored decoded.
  std::string domain;
  if (in.has_domain() && !in.domain().empty() && !Base64DecodeBytes(in.domain(), &domain))
    return Reply(s, req, kServerBadRequest);
  std::string id, room;
  const int64_t seq = NextSeq(db_);
  NewIds(seq, &id, &room);
  Stmt ins(db_,
           "INSERT INTO meetings(seq, id, key30, room, kind, name, creator, keywords, square, salt, digest, auto_close,"
           " auto_delete, callback_mode, user_data, domain) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
  // Only the value 2 makes a video meeting; any other becomes voice, kind 1. The number is bound
  // explicitly because the id and room were made from it.
  ins.Bind(1, seq).Bind(2, id).Bind(3, Key30(id)).Bind(4, room).Bind(5, int64_t(in.voiceorvideo() == 2 ? 2 : 1));
  ins.Bind(6, in.meetingname()).Bind(7, account).Bind(8, in.keywords()).Bind(9, int64_t(in.square()));
  // The two flags use different codes for yes: 1 for autoclose, 2 for autodelete.
  ins.Bind(10, salt).Bind(11, digest).Bind(12, int64_t(in.autoclose() == 1)).Bind(13, int64_t(in.autodelete() == kYes));
  ins.Bind(14, int64_t(in.callbackmode())).Bind(15, in.asuserdata()).Bind(16, domain);
  ins.Run();
  // The creator is a member from the start, with the manager's authority. MemberJoined later reads
  // this row and keeps that authority.
  MeetingMemberInfo creator;
  creator.account = account;
  creator.authority = 2;
  PutMemberLocked(id, creator);
  CreateMultimediaMeetingRespInner resp;
  resp.set_meetingid(id);
  Reply(s, req, kServerOk, Encode(resp));
}

void MeetingService::OnMemberState(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  SetConfUserStateInner in;
  if (!Decode(req.data(), &in) || in.useracc().empty() || (in.authority() != 1 && in.authority() != 2))
    return Reply(s, req, kServerBadRequest);
  auto m = MeetingLocked(in.meetingid());
  if (!m) return Reply(s, req, kServerNotFound);
  auto target = MemberLocked(m->id, in.useracc());
  if (!target) return Reply(s, req, kServerNotFound);
  // Members set their own state; authority is a manager's to give.
  const bool manager = Manages(*m, account);
  // A plain member has to send its present authority along with its new state; a different value
  // is refused even for itself.
  if (!manager && (in.useracc() != account || in.authority() != target->authority))
    return Reply(s, req, kServerForbidden);
  target->authority = in.authority();
  target->state = in.state();
  PutMemberLocked(m->id, *target);
  // Interphones have no rights code in their family, so the voice code stands in for them here and
  // in OnSpeakListen.
  SipMessageCmdDataInner n = NoticeOf(Code(*m, kVoiceRights, kVideoRights, kVoiceRights), *m, target->account);
  n.set_from(account);
  n.set_state(target->state);
  n.set_type(target->authority);
  n.set_forbid(RightsOption(target->speak, target->listen));
  Tell(*m, n, account);
  Reply(s, req, kServerOk);
}

void MeetingService::OnSpeakListen(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  SetSpeakListenInner in;
  bool speak = true, listen = true;
  if (!Decode(req.data(), &in) || in.useracc().empty() || !OptionRights(in.option(), &speak, &listen))
    return Reply(s, req, kServerBadRequest);
  auto m = MeetingLocked(in.meetingid());
  if (!m) return Reply(s, req, kServerNotFound);
  // Speaking and listening rights are a manager's to set, unlike the state, which members may
  // change for themselves.
  if (!Manages(*m, account)) return Reply(s, req, kServerForbidden);
  auto target = MemberLocked(m->id, in.useracc());
  if (!target) return Reply(s, req, kServerNotFound);
  target->speak = speak;
  target->listen = listen;
  PutMemberLocked(m->id, *target);
  SipMessageCmdDataInner n = NoticeOf(Code(*m, kVoiceRights, kVideoRights, kVoiceRights), *m, target->account);
  n.set_from(account);
  // The option can be passed on as it came: it was checked to be 1 to 4, and RightsOption would
  // give the same number.
  n.set_forbid(in.option());
  n.set_state(target->state);
  Tell(*m, n, account);
  Reply(s, req, kServerOk);
}

void MeetingService::OnCancelShareData(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  SharedDataInner in;
  if (!Decode(req.data(), &in)) return Reply(s, req, kServerBadRequest);
  auto m = MeetingLocked(in.meetingid());
  if (!m) return Reply(s, req, kServerNotFound);
  if (!MemberLocked(m->id, account)) return Reply(s, req, kServerForbidden);
  // Ends the caller's own sharing, whatever account the request may name.
  StopSourceLocked(*m, account, true);  // stopping what is not shared is no fault
  Reply(s, req, kServerOk);
}

// On failure this has already queued the error reply, so the caller must not answer again. On
// success it queues nothing and the answer is still owed. The flag chooses which of the two
// messages is decoded and which rule applies.
std::optional<MeetingInfo> MeetingService::CheckPublishLocked(MessageService::SessionId s, const std::string& account,
                                                              const MsgLiteInner& req, bool data) {
  PublishVideoInner video;
  SharedDataInner shared;
  if (!(data ? Decode(req.data(), &shared) : Decode(req.data(), &video))) {
    Reply(s, req, kServerBadRequest);
    return std::nullopt;
  }
  auto m = MeetingLocked(data ? shared.meetingid() : video.meetingid());
  if (!m) {
    Reply(s, req, kServerNotFound);
    return std::nullopt;
  }
  // Members publish, and only in video meetings; members of any meeting share.
  if ((!data && m->kind != kVideoMeeting) || !MemberLocked(m->id, account)) {
    Reply(s, req, kServerForbidden);
    return std::nullopt;
  }
  return m;
}

// Works in three steps: check under mu_, let the host open the source without mu_, then check
// again and record the result under mu_. Each path queues exactly one reply. A source opened for a
// request that fails the second check goes back to the host through unpublished_.
void MeetingService::StartSource(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req,
                                 bool data) {
  // Held over all three steps, so two requests for the same source cannot both find it closed and
  // open it twice.
  std::unique_lock<std::mutex> media(media_mu_);
  Batch out;
  std::optional<MeetingInfo> m;
  bool again = false;  // already publishing or sharing: its source stays and the members are told again
  const auto key = [&](const MeetingInfo& m) { return std::make_tuple(m.id, account, data); };
  {
    std::lock_guard<std::mutex> lock(mu_);
    m = CheckPublishLocked(s, account, req, data);
    again = m && sources_.count(key(*m)) != 0;
    // When the first check fails this batch holds the error reply, and the rest is skipped down to
    // Flush.
    out = TakeLocked();
  }
  if (m) {
    std::string source;
    if (!again) {
      ConferenceMediaHost* host;
      {
        std::lock_guard<std::mutex> lock(hooks_mu_);
        host = media_host_;
      }
      if (host) {
        // mu_ is free here, so the host, or a thread it waits for, may read the directory, whose
        // methods take mu_.
        source = data ? host->OnSharing(*m, account) : host->OnPublished(*m, account);
      } else {
        std::lock_guard<std::mutex> lock(mu_);
        // Without a host the counter picks the port: 0 gives 30000, 1 gives 30002, and 16000 comes
        // round to 30000 again.
        source = DefaultVideoSource(next_source_++);
      }
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Checked again: the meeting or the member may have gone while the host opened the source.
    std::optional<MeetingInfo> now = CheckPublishLocked(s, account, req, data);
    if (!now) {
      // Uses the meeting from the first check, as the second one returned none. An empty address
      // means that nothing was opened by this request, so nothing is given back.
      if (!source.empty()) unpublished_.push_back(Unpublished{*m, account, source, data});  // given back
    } else if (!again && source.empty()) {
      // An empty address from the host means that it opened no source.
      Reply(s, req, kServerUnavailable);
    } else if (!again || sources_.count(key(*now)) != 0) {
      // Set before the member is read, so that MemberLocked fills in the new address and the
      // notice carries it. The member is sure to exist: the check just above found it under the
      // same lock.
      if (!again) sources_[key(*now)] = source;
      MeetingMemberInfo me = *MemberLocked(now->id, account);
      (data ? me.dataState : me.videoState) = 1;
      PutMemberLocked(now->id, me);
      // A sharer hears of its own data source too: its stream goes there.
      Tell(*now, MemberVideoNotice(kVideoSources, *now, me), data ? std::string() : account);
      Reply(s, req, kServerOk);
    } else {
      Reply(s, req, kServerUnavailable);  // its source ended meanwhile (its call left)
    }
    // The second section's results go behind the first's. Nothing here invites anyone, so the
    // invitations need no merging.
    Batch more = TakeLocked();
    out.out.insert(out.out.end(), more.out.begin(), more.out.end());
    out.changed.insert(out.changed.end(), more.changed.begin(), more.changed.end());
    out.unpublished.insert(out.unpublished.end(), more.unpublished.begin(), more.unpublished.end());
  }
  media.unlock();  // Flush takes it again for a source given back, after the frames
  Flush(std::move(out));
}

void MeetingService::OnUnpublishVideo(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  PublishVideoInner in;
  if (!Decode(req.data(), &in)) return Reply(s, req, kServerBadRequest);
  auto m = MeetingLocked(in.meetingid());
  if (!m) return Reply(s, req, kServerNotFound);
  if (!MemberLocked(m->id, account)) return Reply(s, req, kServerForbidden);
  StopPublishingLocked(*m, account);  // stopping what is not published is no fault
  Reply(s, req, kServerOk);
}

void MeetingService::OnMembers(MessageService::SessionId s, const MsgLiteInner& req) {
  GetMeetingMembersInner in;
  if (!Decode(req.data(), &in)) return Reply(s, req, kServerBadRequest);
  auto m = MeetingLocked(in.meetingid());
  if (!m) return Reply(s, req, kServerNotFound);
  GetMeetingMembersRespInner resp;
  for (const MeetingMemberInfo& member : MembersLocked(m->id)) {
    MeetingMemberInner* e = resp.add_members();
    e->set_member(member.account);
    // 1 stands for a member on VoIP, 2 for one reached otherwise.
    e->set_type(member.voip ? 1 : 2);
    e->set_videostate(member.videoState);
    if (!member.videoSource.empty()) e->set_videosource(member.videoSource);
    e->set_datastate(member.dataState);
    if (!member.dataSource.empty()) e->set_datasource(member.dataSource);
    // Joined wins over invited; a member who is neither, such as one who has left, is absent.
    e->set_state(member.joined ? "joined" : member.invited ? "invited" : "absent");
    e->set_forbid(std::to_string(RightsOption(member.speak, member.listen)));
  }
  Reply(s, req, kServerOk, Encode(resp));
}

void MeetingService::OnInterphoneMembers(MessageService::SessionId s, const MsgLiteInner& req) {
  GetInterphoneMembersInner in;
  if (!Decode(req.data(), &in)) return Reply(s, req, kServerBadRequest);
  auto m = MeetingLocked(in.meetingid());
  // A meeting of another kind is answered as not found, the same as an unknown id.
  if (!m || m->kind != kInterphone) return Reply(s, req, kServerNotFound);
  GetInterphoneMembersRespInner resp;
  for (const MeetingMemberInfo& member : MembersLocked(m->id)) {
    InterphoneMemberInner* e = resp.add_members();
    e->set_member(member.account);
    e->set_type(member.voip ? 1 : 2);
    // An empty floor matches no member, so every mic is then 0.
    e->set_mic(member.account == m->floor ? 1 : 0);
    e->set_online(member.joined ? 1 : 0);
  }
  Reply(s, req, kServerOk, Encode(resp));
}

void MeetingService::OnDismiss(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  DismissMultimediaMeetingInner in;
  if (!Decode(req.data(), &in)) return Reply(s, req, kServerBadRequest);
  auto m = MeetingLocked(in.meetingid());
  if (!m) return Reply(s, req, kServerNotFound);
  // Dismissing is for the creator alone; a member with authority 2 is refused.
  if (m->creator != account) return Reply(s, req, kServerForbidden);
  EndLocked(*m);
  Reply(s, req, kServerOk);
}

void MeetingService::OnList(MessageService::SessionId s, const MsgLiteInner& req) {
  GetMeetingListInner in;
  // An empty body is a valid request without filters: type 0 and no keywords let every voice and
  // video meeting through.
  if (!req.data().empty() && !Decode(req.data(), &in)) return Reply(s, req, kServerBadRequest);
  // The appended count of joined members is the column after kMeetingColumns. Interphones, kind 3,
  // are not listed. instr looks for a plain substring, so % and _ in the keywords have no special
  // meaning.
  Stmt q(db_, (std::string("SELECT ") + kMeetingColumns +
               ", (SELECT COUNT(*) FROM meeting_members mm WHERE mm.meeting = meetings.id AND mm.joined = 1)"
               " FROM meetings WHERE kind != 3 AND (? = 0 OR kind = ?) AND (? = '' OR instr(name, ?) > 0"
               " OR instr(keywords, ?) > 0) ORDER BY seq")
                  .c_str());
  // Each question mark is a parameter of its own, so the type is bound twice and the keywords
  // three times.
  q.Bind(1, int64_t(in.voiceorvideo())).Bind(2, int64_t(in.voiceorvideo()));
  q.Bind(3, in.keywords()).Bind(4, in.keywords()).Bind(5, in.keywords());
  GetMeetingListRespInner resp;
  while (q.Step()) {
    const MeetingInfo m = ReadMeeting(q);
    MeetingRoomInner* e = resp.add_meetings();
    e->set_meetingid(m.id);
    e->set_name(m.name);
    e->set_creator(m.creator);
    e->set_square(m.square);
    e->set_validate(m.hasPassword ? 1 : 0);
    e->set_keywords(m.keywords);
    e->set_joined(static_cast<uint32_t>(q.Int(kMeetingColumnCount)));
  }
  Reply(s, req, kServerOk, Encode(resp));
}

void MeetingService::OnInvite(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  InviteJoinChatRoomInner in;
  if (!Decode(req.data(), &in) || in.members_size() == 0) return Reply(s, req, kServerBadRequest);
  auto m = MeetingLocked(in.meetingid());
  if (!m) return Reply(s, req, kServerNotFound);
  // Any member may invite, not just a manager.
  if (!MemberLocked(m->id, account)) return Reply(s, req, kServerForbidden);
  for (const InviteMemberInner& invitee : in.members()) {
    if (invitee.useracc().empty()) continue;
    auto existing = MemberLocked(m->id, invitee.useracc());
    // Someone already in the meeting is passed over, so a second invitation does not change their
    // rights or send them another call.
    if (existing && existing->joined) continue;
    // An account that is on the list but not joined gets a fresh row, with the rights and data of
    // this invitation in place of the old ones.
    MeetingMemberInfo member;
    member.account = invitee.useracc();
    // In these three fields 1 means no and any other value counts as yes.
    member.voip = invitee.isvoip() != 1;
    member.speak = in.isspeak() != 1;
    member.listen = in.islisten() != 1;
    member.invited = true;
    member.inviteData = in.serveruserdata();
    PutMemberLocked(m->id, member);
    // The call itself is not placed here: Flush hands each pair to the invitation function after
    // the reply.
    invited_.emplace_back(*m, member.account);
  }
  // No notice goes out for an invitation, so the meeting is marked as changed here instead of by
  // Tell.
  if (std::find(changed_.begin(), changed_.end(), m->id) == changed_.end()) changed_.push_back(m->id);
  Reply(s, req, kServerOk);
}

void MeetingService::OnDeleteMember(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  DeleteMultimediaMeetingMemberInner in;
  if (!Decode(req.data(), &in) || in.member().empty()) return Reply(s, req, kServerBadRequest);
  auto m = MeetingLocked(in.meetingid());
  if (!m) return Reply(s, req, kServerNotFound);
  // A manager can remove other members, itself included, but the creator stays until the meeting
  // is dismissed.
  if (!Manages(*m, account) || in.member() == m->creator) return Reply(s, req, kServerForbidden);
  if (!MemberLocked(m->id, in.member())) return Reply(s, req, kServerNotFound);
  StopPublishingLocked(*m, in.member());
  SipMessageCmdDataInner n = NoticeOf(Code(*m, kVoiceRemoved, kVideoRemoved, kPhoneLeft), *m, in.member());
  n.set_from(account);
  Tell(*m, n, account);  // the removed member too, before it is gone
  Stmt del(db_, "DELETE FROM meeting_members WHERE meeting = ? AND account = ?");
  del.Bind(1, m->id).Bind(2, in.member()).Run();
  // A floor left with a removed account would block the interphone, since OnControlMic refuses
  // everyone but the holder.
  if (m->floor == in.member()) {
    Stmt f(db_, "UPDATE meetings SET floor = '' WHERE id = ?");
    f.Bind(1, m->id).Run();
  }
  Reply(s, req, kServerOk);
}

void MeetingService::OnCreateInterphone(MessageService::SessionId s, const std::string& account,
                                        const MsgLiteInner& req) {
  CreateInterphoneInner in;
  if (!Decode(req.data(), &in) || in.members_size() == 0) return Reply(s, req, kServerBadRequest);
  std::string id, room;
  const int64_t seq = NextSeq(db_);
  NewIds(seq, &id, &room);
  // Stores kind 3 with no name and no password. auto_close is 1, so MemberLeft ends the interphone
  // when the last joined member leaves.
  Stmt ins(db_,
           "INSERT INTO meetings(seq, id, key30, room, kind, name, creator, keywords, square, salt, digest, auto_close,"
           " auto_delete, create_mode) VALUES(?,?,?,?,3,'',?,'',0,'','',1,1,?)");
  ins.Bind(1, seq).Bind(2, id).Bind(3, Key30(id)).Bind(4, room).Bind(5, account).Bind(6, int64_t(in.createmode()));
  ins.Run();
  MeetingMemberInfo creator;
  creator.account = account;
  creator.authority = 2;
  PutMemberLocked(id, creator);
  for (const std::string& member : in.members()) {
    // The creator may be in its own list; putting it again would overwrite its authority. An
    // account listed twice ends up as one row through the upsert.
    if (member.empty() || member == account) continue;
    MeetingMemberInfo m;
    m.account = member;
    m.invited = true;
    PutMemberLocked(id, m);
  }
  // Read back to get the MeetingInfo that the notice needs; the row was inserted under the same
  // lock, so it is there.
  const MeetingInfo m = *MeetingLocked(id);
  SipMessageCmdDataInner n = NoticeOf(kPhoneCreated, m, account);
  n.set_from(account);
  // The members learn of the interphone from this notice; the invitation function is not run for
  // them.
  Tell(m, n, account);
  CreateInterphoneRespInner resp;
  resp.set_interphoneid(id);
  Reply(s, req, kServerOk, Encode(resp));
}

void MeetingService::OnControlMic(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  ControlInterphoneMicInner in;
  if (!Decode(req.data(), &in) || (in.iscontrol() != 1 && in.iscontrol() != 2))
    return Reply(s, req, kServerBadRequest);
  auto m = MeetingLocked(in.meetingid());
  if (!m || m->kind != kInterphone) return Reply(s, req, kServerNotFound);
  if (!MemberLocked(m->id, account)) return Reply(s, req, kServerForbidden);
  ControlInterphoneMicRespInner resp;
  const bool take = in.iscontrol() == 1;
  // With the floor at bob, alice can neither take nor release it and is told that bob is the
  // controller, while bob may take it again or release it. Releasing a free floor is refused too,
  // with no controller named.
  if (take ? (!m->floor.empty() && m->floor != account) : m->floor != account) {
    // Someone else holds the floor (or we release one we do not hold): it stays as it is.
    if (!m->floor.empty()) resp.set_controller(m->floor);
    return Reply(s, req, kServerForbidden, Encode(resp));
  }
  const std::string floor = take ? account : std::string();
  Stmt f(db_, "UPDATE meetings SET floor = ? WHERE id = ?");
  f.Bind(1, floor).Bind(2, m->id).Run();
  if (take) resp.set_controller(account);
  Tell(*m, NoticeOf(take ? kPhoneFloorTaken : kPhoneFloorReleased, *m, account), account);
  Reply(s, req, kServerOk, take ? Encode(resp) : std::string());
}

// ---- the directory ----

std::optional<MeetingInfo> MeetingService::Meeting(const std::string& id) {
  // The directory's methods lock mu_ themselves. The handlers already hold it and must use the
  // Locked forms, since a std::mutex cannot be taken twice by one thread.
  std::lock_guard<std::mutex> lock(mu_);
  return MeetingLocked(id);
}

std::optional<MeetingInfo> MeetingService::MeetingOfRoom(const std::string& room) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, (std::string("SELECT ") + kMeetingColumns + " FROM meetings WHERE room = ?").c_str());
  s.Bind(1, room);
  if (!s.Step()) return std::nullopt;
  return ReadMeeting(s);
}

std::vector<MeetingMemberInfo> MeetingService::Members(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  // Looking up the meeting first lets a shortened id work here, as the member rows hold the full
  // one. An unknown meeting gives an empty list.
  auto m = MeetingLocked(id);
  return m ? MembersLocked(m->id) : std::vector<MeetingMemberInfo>{};
}

bool MeetingService::CheckPassword(const std::string& id, const std::string& scrambled) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt s(db_, "SELECT salt, digest FROM meetings WHERE key30 = ?");
  s.Bind(1, Key30(id));
  if (!s.Step()) return false;
  const std::string salt = s.Text(0), digest = s.Text(1);
  // A meeting without a password accepts whatever the caller sent, even text that does not read
  // back.
  if (digest.empty()) return true;
  const std::string plain = UnscrambledPassword(scrambled, scrambler_);
  // An unreadable password comes back empty and is refused before any digest is compared.
  return !plain.empty() && PasswordDigest(salt, plain) == digest;
}

bool MeetingService::MemberJoined(const std::string& id, const std::string& account) {
  Batch out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto m = MeetingLocked(id);
    if (!m || account.empty()) return false;
    MeetingMemberInfo member;
    // An invited or returning member keeps its rights and authority. An account that is not yet on
    // the list is added with the defaults; whether it may join has to be decided before this call.
    if (auto existing = MemberLocked(m->id, account)) member = *existing;
    member.account = account;
    member.joined = true;
    member.invited = false;
    PutMemberLocked(m->id, member);
    Tell(*m, NoticeOf(Code(*m, kVoiceJoined, kVideoJoined, kPhoneJoined), *m, account), account);
    out = TakeLocked();
  }
  Flush(std::move(out));
  return true;
}

bool MeetingService::MemberLeft(const std::string& id, const std::string& account) {
  Batch out;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto m = MeetingLocked(id);
    if (!m) return false;
    auto member = MemberLocked(m->id, account);
    // A second report of the same leaving returns false and sends nothing.
    if (!member || !member->joined) return false;
    StopPublishingLocked(*m, account);
    // Read again because ending the sources wrote new video and data states to the row. Putting
    // back the earlier copy would set them to 1 once more.
    member = MemberLocked(m->id, account);
    member->joined = false;
    PutMemberLocked(m->id, *member);
    if (m->floor == account) {
      Stmt f(db_, "UPDATE meetings SET floor = '' WHERE id = ?");
      f.Bind(1, m->id).Run();
      // The release is told before the leaving, so clients see the floor free before its holder
      // goes.
      Tell(*m, NoticeOf(kPhoneFloorReleased, *m, account), account);
    }
    Tell(*m, NoticeOf(Code(*m, kVoiceLeft, kVideoLeft, kPhoneLeft), *m, account), account);
    bool anyone = false;
    for (const MeetingMemberInfo& other : MembersLocked(m->id)) anyone |= other.joined;
    // Runs after the leaving is stored, so the count no longer includes this member. Its row still
    // exists, so it gets the end notice as well.
    if (!anyone && m->autoClose) EndLocked(*m);
    out = TakeLocked();
  }
  Flush(std::move(out));
  return true;
}

}  // namespace qxdev
