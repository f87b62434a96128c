// The devserver's login behaviour: it checks logins (the signature is the upper-case MD5 of
// appId + userName + timestamp + token), answers with a simple-login token, accepts relogins
// that bring that token back, answers logouts, and answers every other request with 200 unless
// a test scripts something else (an error code, no reply, an acknowledgement first, ...).
// It can also push a kick-off to a connection.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devserver/dev_server.h"

namespace qx::devserver {

struct LoginRecord {
  uint32_t clientNo = 0;
  uint32_t authType = 0;
  // As sent; a token relogin sends neither, and its record names the account the token is of.
  std::string userName;
  std::string appId;
  bool sentUserName = false;
  bool sentAppId = false;
  std::string timestamp;
  std::string sig;
  std::string token;         // field 11
  std::string envelopeToken; // envelope field 8 (relogin)
  uint32_t networkType = 0;
  uint32_t mode = 0;
  uint32_t device = 0;
  std::string imei;  // field 8: the device identity
  bool accepted = false;
  ConnectionId connection = 0;
};

// How the server answers one request of a given type.
struct ReplyScript {
  enum Kind { kReply, kNoReply, kAckThenReply, kWrongType, kClose } kind = kReply;
  uint32_t errorCode = 200;
  int delayMs = 0;  // kAckThenReply: the final reply follows the 202 after this long
};

struct ServerAddrEntry {
  std::string ip;
  uint32_t port = 0;
  uint32_t type = 1;
};

class LoginService {
 public:
  // Installs its frame handler on the server (before Start).
  explicit LoginService(DevServer* server);

  void AddAccount(const std::string& appId, const std::string& userName, const std::string& token);
  // The next logins (first login or relogin) get these error codes, one each, without a body.
  void ScriptLoginErrors(const std::vector<uint32_t>& codes);
  // Successful login replies carry this authentication state and transfer policy.
  void SetLoginReply(uint32_t authState, const std::vector<ServerAddrEntry>& servers, int policy);
  // Successful login replies carry a log-upload policy (enable, level, upload policy, minutes).
  void SetLogUploadPolicy(uint32_t enable, uint32_t level, uint32_t uploadPolicy, uint32_t timeoutMinutes);
  // Successful login replies carry a media-statistics policy (rules and periods in seconds).
  void SetMediaStatisticsPolicy(uint32_t summaryRule, uint32_t summaryTime, uint32_t detailRule, uint32_t detailTime);
  // Requests of this envelope type are answered as scripted (until changed).
  void ScriptReply(uint32_t type, ReplyScript script);
  // How logins are met (until changed): answered; recorded but never answered; answered and
  // then the connection closed at once; or recorded and the connection closed unanswered.
  enum class LoginManner { kAnswer, kSilent, kCloseAfterReply, kCloseUnanswered };
  void SetLoginManner(LoginManner manner);
  // The simple-login token the next successful login hands out.
  void SetIssuedToken(const std::string& token);
  void SetConnectorId(const std::string& id);

  // Runs on the server thread for every accepted login or relogin, after its reply is queued,
  // so that what the hook sends follows the reply (the message and call behaviours learn of
  // sessions here). Hooks add up and run in the order they were added.
  using LoginHook = std::function<void(Connection&, const LoginRecord&)>;
  void OnLoginAccepted(LoginHook hook);
  // The newest message version of an account, as an accepted login's reply reports it (the
  // message behaviour sets it; without one the reply carries none).
  using VersionSource = std::function<uint64_t(const std::string& account)>;
  void SetVersionSource(VersionSource source);

  // Pushes a kick-off (type 1) to the connection; false when it is gone.
  bool PushKickOff(ConnectionId id);

  std::vector<LoginRecord> logins();
  int logouts();
  // Requests other than login and logout, by type.
  int requests(uint32_t type);
  ConnectionId lastConnection();

 private:
  bool OnFrame(Connection& c, const uint8_t* frame, size_t size);
  void OnLogin(Connection& c, uint32_t clientNo, const std::string& data, const std::string& envelopeToken);
  void Reply(Connection& c, uint32_t type, uint32_t clientNo, uint32_t errorCode, const std::string* data);

  DevServer* server_;
  std::mutex mu_;
  std::map<std::string, std::string> accounts_;  // appId + "/" + userName -> token
  std::deque<uint32_t> loginErrors_;
  uint32_t authState_ = 0;
  std::vector<ServerAddrEntry> servers_;
  int policy_ = -1;
  bool logPolicy_ = false;
  uint32_t logEnable_ = 0, logLevel_ = 0, logUpload_ = 0, logTimeout_ = 0;
  bool mediaPolicy_ = false;
  uint32_t mediaPolicyValues_[4] = {0, 0, 0, 0};
  std::map<uint32_t, ReplyScript> scripts_;
  LoginManner manner_ = LoginManner::kAnswer;
  // Set by a test: handed out as it is (empty: none). Otherwise every login gets a token of its
  // own, so that a relogin by token names the account that logged in, not the last one to.
  std::optional<std::string> issuedToken_;
  uint64_t tokensIssued_ = 0;
  std::string connectorId_ = "connector-1";
  std::vector<LoginRecord> logins_;
  std::map<std::string, LoginRecord> validTokens_;  // issued token -> the login it was issued to
  int logouts_ = 0;
  std::map<uint32_t, int> requests_;
  ConnectionId last_ = 0;
  std::vector<LoginHook> hooks_;  // every behaviour that follows the logins
  VersionSource version_source_;
};

}  // namespace qx::devserver
