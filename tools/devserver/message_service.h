// The devserver's answers to the instant-message and account requests of logged-in sessions:
// sends (stored with the receiver's next version and pushed to its online sessions), syncs of
// up to 10 versions, confirmations, withdraw and delete, receipts, the red-packet token,
// profiles, presence (pushed to the other online accounts), user states, top contacts and the
// multi-device state (pushed to the account's other sessions).
//
// It knows nothing of sockets: the server hands it each decoded request with the session it
// came from and gives it a function that writes a frame to a session.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/scrambler.h"
#include "message_store.h"

class MsgLiteInner;

namespace qxdev {

struct MessageServiceOptions {
  // Scramble the bodies of sync replies and message pushes, as the client does for its sends;
  // received scrambled bodies are read whatever this says.
  bool scramble_bodies = true;
  // The server's own keys and tables: a client reads its texts only with the same settings.
  qx::ScramblerSettings scrambler = qx::DefaultScramblerSettings();
  // Push a new message whole (type 19), or only its version (type 18) for the client to sync.
  bool push_whole_messages = true;
};

// Server codes of the devserver's own refusals.
constexpr uint32_t kServerOk = 200;
constexpr uint32_t kServerBadRequest = 400;
constexpr uint32_t kServerForbidden = 403;
constexpr uint32_t kServerNotFound = 404;
constexpr uint32_t kServerStoreFailed = 500;  // the store could not write (a full disk): nothing kept
constexpr uint32_t kServerUnavailable = 503;  // a service behind it (the media host) refused

class MessageService {
 public:
  using SessionId = uint64_t;
  // Writes one frame (varint length and encoded envelope) to a session; false when it is gone.
  using FrameWriter = std::function<bool(SessionId, const std::string& frame)>;

  MessageService(MessageStore* store, FrameWriter writer, MessageServiceOptions options = {});

  // A session logged in or went away; the account's other sessions hear of it (push 11). A new
  // session whose account holds unconfirmed messages is told the newest version (push 18).
  void SessionOnline(SessionId session, const std::string& account, uint32_t device, uint32_t network);
  void SessionOffline(SessionId session);

  // Answers one request of a logged-in session. Returns false for envelope types this service
  // does not handle (the server then answers them itself).
  bool Handle(SessionId session, const MsgLiteInner& request);

  // A file the file service stored for `receiver`: stored as a message and pushed like a send.
  void DeliverFile(const std::string& sender, const std::string& receiver, uint32_t msgType,
                   const std::string& fileName, const std::string& fileUrl, uint64_t fileSize,
                   const std::string& domain);
  // The account a session logged in as (empty when it is not logged in).
  std::string AccountOf(SessionId session);
  // Answers a request with the code and an unscrambled body.
  void ReplyTo(SessionId session, const MsgLiteInner& request, uint32_t code, const std::string& body = {});
  // Pushes an unscrambled body under `type` to every session of the account.
  void PushTo(const std::string& account, uint32_t type, const std::string& body);
  // Stores m for `account` under its next version and pushes it to the account's sessions.
  StoredMessage DeliverTo(const std::string& account, StoredMessage m);
  // Where a send goes when its receiver is a group: 200 with the accounts that get the message,
  // the code that refuses the send, or 0 for a receiver that is an account. Set before traffic.
  using GroupRoute =
      std::function<uint32_t(const std::string& sender, const std::string& receiver, std::vector<std::string>* to)>;
  void SetGroupRoute(GroupRoute route);

  // Answers every sync with `code` and no messages (0: answers them); counts the syncs.
  void SetSyncRefusal(uint32_t code) { sync_refusal_ = code; }
  uint64_t syncs() const { return syncs_; }

  // Counters for tests.
  uint64_t confirmations() const;
  uint64_t confirmations(const std::string& account) const;
  uint64_t last_confirmed(const std::string& account);

 private:
  bool Dispatch(SessionId session, const std::string& account, const MsgLiteInner& request);
  struct Session {
    std::string account;
    uint32_t device = 0;
    uint32_t network = 0;
  };

  void Reply(SessionId session, const MsgLiteInner& request, uint32_t code, const std::string& body = {},
             bool scramble = false);
  void PushToAccount(const std::string& account, uint32_t type, const std::string& body, bool scramble,
                     SessionId except = 0);
  void PushMultiDevice(const std::string& account, SessionId except);
  std::string Frame(uint32_t type, const uint32_t* clientNo, uint32_t code, const std::string& body, bool scramble);
  bool ReadBody(const MsgLiteInner& request, std::string* body);

  void OnSend(SessionId s, const std::string& account, const MsgLiteInner& req);
  // A stored message to the account's sessions: whole, or only its version.
  void PushStored(const std::string& account, const StoredMessage& stored);
  void OnSync(SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnConfirm(const std::string& account, const MsgLiteInner& req);
  void OnOperate(SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnReceipt(SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnSetProfile(SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnGetProfile(SessionId s, const MsgLiteInner& req);
  void OnUserState(SessionId s, const MsgLiteInner& req);
  void OnPresence(SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnSetTopContact(SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnGetTopContacts(SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnMultiDevice(SessionId s, const std::string& account, const MsgLiteInner& req);

  MessageStore* store_;
  FrameWriter writer_;
  GroupRoute group_route_;  // set before traffic starts
  MessageServiceOptions options_;

  std::atomic<uint32_t> sync_refusal_{0};
  std::atomic<uint64_t> syncs_{0};
  mutable std::mutex mu_;
  std::map<SessionId, Session> sessions_;
  uint64_t confirmations_ = 0;
  std::map<std::string, uint64_t> confirmations_by_account_;
};

}  // namespace qxdev
