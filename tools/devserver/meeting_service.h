// The devserver's meetings and interphones on SQLite: creation, member state, speak and listen
// rights, data sharing and video publishing, member and meeting lists, invitations, removal,
// dismissal, the interphone and its one floor. Every change is told to the members it concerns
// by a command notice (push 129); meeting_service.md lists the codes and the rules. A publishing
// member's video source comes from the conference media host (conference_media_host.h).
//
// Meeting ids are 32 characters: "conf", ten digits of the meeting's sequence number, the
// sixteen-digit room number (characters 14 to 29) and "01". Requests carry the first 30
// characters; every lookup here takes either form (an id is found by its first 30).
//
// MeetingDirectory is what the call side asks (who is in a meeting, who may speak and listen,
// who holds the floor) and tells (a member's call joined or left); it may be called from any
// thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "conference_media_host.h"
#include "message_service.h"

class MsgLiteInner;
class SipMessageCmdDataInner;

namespace qxdev {

struct MeetingInfo {
  std::string id;    // 32 characters
  std::string room;  // its 16-digit room number
  uint32_t kind = 1;  // 1 voice, 2 video (the request's voiceOrVideo), 3 interphone
  std::string name;
  std::string creator;
  std::string keywords;
  uint32_t square = 0;
  bool hasPassword = false;
  bool autoClose = false;   // ended when its last member leaves
  bool autoDelete = false;  // forgotten when it ends (no dismissal notice is kept)
  std::string floor;        // interphone: the member holding the microphone, empty when free
  // What the creation carried for the server and nothing here acts on: its callbackMode,
  // asUserdata and domain (unpacked from its base64), or an interphone's createMode.
  uint32_t callbackMode = 0;
  std::string userData;
  std::string domain;
  uint32_t createMode = 0;
};

struct MeetingMemberInfo {
  std::string account;
  uint32_t authority = 1;  // 1 member, 2 manager (the creator is a manager)
  std::string state;
  bool speak = true;
  bool listen = true;
  bool voip = true;
  bool joined = false;   // its call is in the meeting
  bool invited = false;  // invited and not yet joined
  uint32_t videoState = 0;     // 1 while it publishes its video
  std::string videoSource;     // while it publishes: where the media host takes its video
  uint32_t dataState = 0;
  std::string dataSource;      // while it shares: where its screen's stream goes and is asked for
  std::string inviteData;      // the serverUserData of the invitation that brought it in
};

class MeetingDirectory {
 public:
  virtual ~MeetingDirectory() = default;
  virtual std::optional<MeetingInfo> Meeting(const std::string& id) = 0;
  // The meeting whose room number is `room`.
  virtual std::optional<MeetingInfo> MeetingOfRoom(const std::string& room) = 0;
  virtual std::vector<MeetingMemberInfo> Members(const std::string& id) = 0;
  // True when the meeting has no password or `scrambled` is its password as the client sends
  // it (scrambled with the meeting key, base64).
  virtual bool CheckPassword(const std::string& id, const std::string& scrambled) = 0;
  // A member's call entered or left the meeting: the others are told. Joining adds an
  // account that was not a member (with both rights); false when there is no such meeting.
  virtual bool MemberJoined(const std::string& id, const std::string& account) = 0;
  virtual bool MemberLeft(const std::string& id, const std::string& account) = 0;
};

class MeetingService : public MeetingDirectory {
 public:
  // db_path: the SQLite file (":memory:" for none on disk). The scrambler settings read the
  // clients' passwords.
  MeetingService(const std::string& db_path, MessageService* messages,
                 qx::ScramblerSettings scrambler = qx::DefaultScramblerSettings());
  ~MeetingService() override;
  MeetingService(const MeetingService&) = delete;
  MeetingService& operator=(const MeetingService&) = delete;

  // Answers one meeting request of a logged-in session; false for other types and sessions
  // that are not logged in.
  bool Handle(MessageService::SessionId session, const MsgLiteInner& request);

  std::optional<MeetingInfo> Meeting(const std::string& id) override;
  std::optional<MeetingInfo> MeetingOfRoom(const std::string& room) override;
  std::vector<MeetingMemberInfo> Members(const std::string& id) override;
  bool CheckPassword(const std::string& id, const std::string& scrambled) override;
  bool MemberJoined(const std::string& id, const std::string& account) override;
  bool MemberLeft(const std::string& id, const std::string& account) override;

  // Told, once what a change sends is written and no lock is held: every meeting a change
  // touched (members, rights, floor, its end), and every invitation (the call side rings it).
  using ChangeFn = std::function<void(const std::string& meeting_id)>;
  using InviteFn = std::function<void(const MeetingInfo& meeting, const std::string& account)>;
  void OnChange(ChangeFn fn);
  void OnInvited(InviteFn fn);
  // The conference media host that opens the publishing members' video sources; it outlives
  // this service or is set back to null first. Without one, sources are addresses on 127.0.0.1
  // that nobody listens on.
  void SetMediaHost(ConferenceMediaHost* host);

  // The password as stored: a salted SHA-256 of the unscrambled text, never the text.
  static std::string PasswordDigest(const std::string& salt, const std::string& plain);

 private:
  // What a change sends, written once the lock is let go: the server thread writes frames,
  // and a caller on another thread must not hold the lock while it waits for that.
  struct Outgoing {
    MessageService::SessionId session = 0;  // a reply, when set
    uint32_t type = 0;
    uint32_t clientNo = 0;
    uint32_t code = 0;
    std::string account;  // a notice, when set
    std::string body;
  };
  // What one change sends and tells, taken under the lock and flushed after it.
  // A video source that went away, told to the media host.
  struct Unpublished {
    MeetingInfo meeting;
    std::string account;
    std::string source;
    bool data = false;  // a shared screen's source
  };
  struct Batch {
    std::vector<Outgoing> out;
    std::vector<std::string> changed;
    std::vector<std::pair<MeetingInfo, std::string>> invited;
    std::vector<Unpublished> unpublished;
  };
  Batch TakeLocked();
  void Flush(Batch batch);
  void Exec(const char* sql);
  // `definition` begins with the column's name.
  void AddColumnIfMissing(const char* table, const char* definition);
  std::optional<MeetingInfo> MeetingLocked(const std::string& id);
  std::optional<MeetingMemberInfo> MemberLocked(const std::string& meeting, const std::string& account);
  std::vector<MeetingMemberInfo> MembersLocked(const std::string& meeting);
  void PutMemberLocked(const std::string& meeting, const MeetingMemberInfo& m);
  void EndLocked(const MeetingInfo& m);
  // The member's video and data sources end (those it has): the others get 607 and 601.
  void StopPublishingLocked(const MeetingInfo& m, const std::string& account);
  void StopSourceLocked(const MeetingInfo& m, const std::string& account, bool data);
  // The publishing and sharing road: checked, the media host asked without the lock, then recorded.
  void StartSource(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req, bool data);
  bool Manages(const MeetingInfo& m, const std::string& account);
  // Pushes n to every member of m (joined or invited) but `except`, and to `extra` when given.
  void Tell(const MeetingInfo& m, const SipMessageCmdDataInner& n, const std::string& except = {}, const std::string& extra = {});
  void Reply(MessageService::SessionId s, const MsgLiteInner& req, uint32_t code, const std::string& body = {});

  void OnCreate(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnMemberState(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnSpeakListen(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnCancelShareData(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  // Checks a publishing request; the meeting to publish in, or nothing once refused.
  std::optional<MeetingInfo> CheckPublishLocked(MessageService::SessionId s, const std::string& account,
                                                const MsgLiteInner& req, bool data);
  void OnUnpublishVideo(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnMembers(MessageService::SessionId s, const MsgLiteInner& req);
  void OnInterphoneMembers(MessageService::SessionId s, const MsgLiteInner& req);
  void OnDismiss(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnList(MessageService::SessionId s, const MsgLiteInner& req);
  void OnInvite(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnDeleteMember(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnCreateInterphone(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnControlMic(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);

  MessageService* messages_;
  qx::ScramblerSettings scrambler_;
  std::mutex mu_;  // the database and the sequence
  sqlite3* db_ = nullptr;
  std::vector<Outgoing> out_;  // under mu_
  std::vector<std::string> changed_;  // under mu_
  std::vector<std::pair<MeetingInfo, std::string>> invited_;  // under mu_
  std::vector<Unpublished> unpublished_;  // under mu_
  // (meeting id, account, false) -> its video source while it publishes, (.., true) its data
  // source while it shares; under mu_. Sources live no longer than the process: a stored meeting
  // starts with nobody publishing or sharing.
  std::map<std::tuple<std::string, std::string, bool>, std::string> sources_;
  uint32_t next_source_ = 0;  // under mu_: the addresses given without a media host
  std::mutex hooks_mu_;  // the functions and the host pointer; never held while they run
  ChangeFn on_change_;
  InviteFn on_invited_;
  ConferenceMediaHost* media_host_ = nullptr;
  // Held while the media host runs, so that it is never called twice at once; taken without
  // mu_ and never while frames are written.
  std::mutex media_mu_;
};

}  // namespace qxdev
