/*
 * Plays the login side of the server: it decodes envelope frames, checks credentials and answers
 * as the test has scripted. Frames come in through OnFrame, which sends logins to OnLogin, counts
 * and acknowledges logouts, and answers other types from their reply scripts. An accepted login
 * stores its record under the token it hands out, and a later login of type 2 is checked against
 * those tokens. Settings and records share one mutex, which is released before replies are sent
 * and before hooks or the version source are called.
 */
#include "devserver/login_service.h"

#include <algorithm>
#include <thread>

#include "foundation/md5.h"
#include "login/MsgLite.pb.h"
#include "login/UserAuth.pb.h"
#include "login/UserAuthResp.pb.h"
#include "schema/coder.h"

namespace qx::devserver {

namespace {

constexpr uint32_t kLogin = 20;
constexpr uint32_t kLogout = 21;
// Answers an unknown account, a wrong signature and a wrong token alike; the next code is kept for
// a login token that was not issued here.
constexpr uint32_t kBadCredential = 520003;
constexpr uint32_t kBadSimpleToken = 520016;

std::string Frame(const google::protobuf::MessageLite& msg) {
  TProtobufCoder coder;
  // An encoding failure gives an empty string, which callers pass on as it is.
  if (coder.EncodeMessage(&msg) != 0) return "";
  return std::string(coder.Encoded());
}

}  // namespace

LoginService::LoginService(DevServer* server) : server_(server) {
  // The handler captures `this`, so the service must stay alive for as long as the server can
  // deliver frames.
  server_->AddFrameHandler([this](Connection& c, const uint8_t* frame, size_t size) { return OnFrame(c, frame, size); });
}

void LoginService::AddAccount(const std::string& appId, const std::string& userName, const std::string& token) {
  std::lock_guard<std::mutex> g(mu_);
  // The key joins both names, as in "app/bob", and OnLogin builds it the same way. Adding an
  // account again replaces its token.
  accounts_[appId + "/" + userName] = token;
}

void LoginService::SetVersionSource(VersionSource source) {
  std::lock_guard<std::mutex> g(mu_);
  version_source_ = std::move(source);
}

void LoginService::OnLoginAccepted(LoginHook hook) {
  std::lock_guard<std::mutex> g(mu_);
  hooks_.push_back(std::move(hook));
}

void LoginService::ScriptLoginErrors(const std::vector<uint32_t>& codes) {
  std::lock_guard<std::mutex> g(mu_);
  // The codes replace any still waiting. Each login that gets an answer uses up one, and normal
  // checking returns when the list is empty.
  loginErrors_.assign(codes.begin(), codes.end());
}

// A negative policy leaves the policy field out. The whole transfer section is left out only when
// the server list is empty as well.
void LoginService::SetLoginReply(uint32_t authState, const std::vector<ServerAddrEntry>& servers, int policy) {
  std::lock_guard<std::mutex> g(mu_);
  authState_ = authState;
  servers_ = servers;
  policy_ = policy;
}

void LoginService::SetLogUploadPolicy(uint32_t enable, uint32_t level, uint32_t uploadPolicy, uint32_t timeoutMinutes) {
  std::lock_guard<std::mutex> g(mu_);
  // The flag makes OnLogin include the section at all, so values of zero can be sent on purpose.
  logPolicy_ = true;
  logEnable_ = enable;
  logLevel_ = level;
  logUpload_ = uploadPolicy;
  logTimeout_ = timeoutMinutes;
}

void LoginService::SetMediaStatisticsPolicy(uint32_t summaryRule, uint32_t summaryTime, uint32_t detailRule,
                                            uint32_t detailTime) {
  std::lock_guard<std::mutex> g(mu_);
  mediaPolicy_ = true;
  const uint32_t values[4] = {summaryRule, summaryTime, detailRule, detailTime};
  std::copy(values, values + 4, mediaPolicyValues_);
}

void LoginService::ScriptReply(uint32_t type, ReplyScript script) {
  std::lock_guard<std::mutex> g(mu_);
  // A script stays in force for every later frame of its type until it is replaced. Scripts for
  // the login and logout types have no effect, as OnFrame handles those earlier.
  scripts_[type] = script;
}

void LoginService::SetLoginManner(LoginManner manner) {
  std::lock_guard<std::mutex> g(mu_);
  manner_ = manner;
}

void LoginService::SetIssuedToken(const std::string& token) {
  std::lock_guard<std::mutex> g(mu_);
  issuedToken_ = token;
}

void LoginService::SetConnectorId(const std::string& id) {
  std::lock_guard<std::mutex> g(mu_);
  connectorId_ = id;
}

std::vector<LoginRecord> LoginService::logins() {
  std::lock_guard<std::mutex> g(mu_);
  return logins_;
}

int LoginService::logouts() {
  std::lock_guard<std::mutex> g(mu_);
  return logouts_;
}

int LoginService::requests(uint32_t type) {
  // Logins and logouts are not counted here; they have logins() and logouts().
  std::lock_guard<std::mutex> g(mu_);
  auto it = requests_.find(type);
  return it == requests_.end() ? 0 : it->second;
}

ConnectionId LoginService::lastConnection() {
  std::lock_guard<std::mutex> g(mu_);
  return last_;
}

// The envelope answers no request and so carries no client number. It goes through the server by
// connection id, so the caller needs no Connection.
bool LoginService::PushKickOff(ConnectionId id) {
  MsgLiteInner env;
  env.set_type(1);
  env.set_errorcode(200);
  return server_->Send(id, Frame(env));
}

void LoginService::Reply(Connection& c, uint32_t type, uint32_t clientNo, uint32_t errorCode, const std::string* data) {
  MsgLiteInner env;
  env.set_type(type);
  env.set_clientno(clientNo);
  env.set_errorcode(errorCode);
  // Null leaves the data field unset, which differs from sending an empty string.
  if (data) env.set_data(*data);
  c.SendRaw(Frame(env));
}

bool LoginService::OnFrame(Connection& c, const uint8_t* frame, size_t size) {
  MsgLiteInner env;
  // False says that the frame is not an envelope; nothing has been recorded at that point.
  if (TProtobufCoder::DecodeMessage(&env, frame, static_cast<int32_t>(size)) != 0) return false;
  {
    std::lock_guard<std::mutex> g(mu_);
    last_ = c.id();
  }
  if (env.type() == kLogin) {
    OnLogin(c, env.clientno(), env.data(), env.simplylogintoken());
    return true;
  }
  if (env.type() == kLogout) {
    {
      std::lock_guard<std::mutex> g(mu_);
      ++logouts_;
    }
    Reply(c, kLogout, env.clientno(), 200, nullptr);
    return true;
  }
  // A type without a script keeps the default ReplyScript. The script is copied out so that the
  // lock is free while the answer is sent.
  ReplyScript script;
  {
    std::lock_guard<std::mutex> g(mu_);
    ++requests_[env.type()];
    auto it = scripts_.find(env.type());
    if (it != scripts_.end()) script = it->second;
  }
  switch (script.kind) {
    case ReplyScript::kNoReply:
      break;
    case ReplyScript::kWrongType:
      // The client number still matches the request and only the type is off by one: a request of
      // type 30 is answered as 31.
      Reply(c, env.type() + 1, env.clientno(), script.errorCode, nullptr);
      break;
    case ReplyScript::kClose:
      c.Close();
      break;
    case ReplyScript::kAckThenReply: {
      // The 202 goes out at once, and the final answer with the same type and client number
      // follows after delayMs.
      Reply(c, env.type(), env.clientno(), 202, nullptr);
      MsgLiteInner final;
      final.set_type(env.type());
      final.set_clientno(env.clientno());
      final.set_errorcode(script.errorCode);
      const std::string bytes = Frame(final);
      // Only the id is carried over the delay, not the Connection, which may be gone by the time
      // the answer is sent.
      const ConnectionId id = c.id();
      const int delay = script.delayMs;
      // The final answer comes later, from outside the server thread.
      std::thread([this, id, bytes, delay] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        server_->Send(id, bytes);
      }).detach();
      break;
    }
    case ReplyScript::kReply:
      Reply(c, env.type(), env.clientno(), script.errorCode, nullptr);
      break;
  }
  return true;
}

void LoginService::OnLogin(Connection& c, uint32_t clientNo, const std::string& data, const std::string& envelopeToken) {
  UserAuthInner auth;
  LoginRecord rec;
  rec.clientNo = clientNo;
  rec.connection = c.id();
  rec.envelopeToken = envelopeToken;
  // A body that does not decode is not dropped: the login goes on with the record's unset fields
  // and is still recorded and answered.
  if (TProtobufCoder::DecodeMessage(&auth, data) == 0) {
    rec.authType = auth.authtype();
    rec.userName = auth.username();
    rec.appId = auth.appid();
    // Whether the names were sent at all is kept apart from their values, because a token login
    // fills the names in further down.
    rec.sentUserName = auth.has_username();
    rec.sentAppId = auth.has_appid();
    rec.timestamp = auth.timestamp();
    rec.sig = auth.sig();
    rec.token = auth.token();
    rec.networkType = auth.networktype();
    rec.mode = auth.mode();
    rec.device = auth.device();
    rec.imei = auth.imei();
  }
  std::unique_lock<std::mutex> g(mu_);
  const LoginManner manner = manner_;
  // These manners record the attempt and stop before the scripted errors, so no error code is used
  // up.
  if (manner == LoginManner::kSilent || manner == LoginManner::kCloseUnanswered) {
    logins_.push_back(rec);
    g.unlock();
    if (manner == LoginManner::kCloseUnanswered) c.Close();
    return;
  }
  uint32_t code = 200;
  if (!loginErrors_.empty()) {
    // A scripted code replaces the credential check altogether, so a scripted 200 accepts the
    // login whatever it carried.
    code = loginErrors_.front();
    loginErrors_.pop_front();
  } else if (rec.authType == 2) {
    auto it = validTokens_.find(envelopeToken);
    code = it != validTokens_.end() ? 200 : kBadSimpleToken;
    if (code == 200) {
      // The identity comes from the login that earned the token, so hooks and the version source
      // see the same user as before.
      rec.userName = it->second.userName;
      rec.appId = it->second.appId;
      rec.device = it->second.device;
    }
  } else {
    auto it = accounts_.find(rec.appId + "/" + rec.userName);
    if (it == accounts_.end()) {
      code = kBadCredential;
    } else if (rec.authType == 1) {
      // The signature covers the app id, user name, timestamp and account token joined in that
      // order: "a", "u", "1" and "t" are hashed as "au1t".
      const std::string expect = Md5HexDigest(rec.appId + rec.userName + rec.timestamp + it->second, true);
      code = expect == rec.sig ? 200 : kBadCredential;
    } else {
      // Every type other than 1 and 2 is compared by its plain token.
      code = rec.token == it->second ? 200 : kBadCredential;
    }
  }
  rec.accepted = code == 200;
  // The record is stored before the reply is sent, so a test that has received its answer finds
  // the login in logins().
  logins_.push_back(rec);
  if (code != 200) {
    g.unlock();
    Reply(c, kLogin, clientNo, code, nullptr);
    return;
  }
  UserAuthRespInner resp;
  resp.set_authstate(authState_);
  resp.set_connectorid(connectorId_);
  const std::string token =
      issuedToken_ ? *issuedToken_ : "simple-login-token-" + std::to_string(++tokensIssued_);
  resp.set_linkid(token);
  // Earlier tokens are not removed here and still work. If the token repeats, the newest record
  // takes its place.
  validTokens_[token] = rec;
  if (policy_ >= 0 || !servers_.empty()) {
    auto* tp = resp.mutable_transferpolicy();
    if (policy_ >= 0) tp->set_policy(static_cast<uint32_t>(policy_));
    for (const auto& s : servers_) {
      auto* a = tp->add_servers();
      a->set_ip(s.ip);
      a->set_port(s.port);
      a->set_type(s.type);
    }
  }
  if (logPolicy_) {
    auto* p = resp.mutable_loguploadpolicy();
    p->set_enablelog(logEnable_);
    p->set_level(logLevel_);
    p->set_uploadpolicy(logUpload_);
    p->set_timeout(logTimeout_);
  }
  if (mediaPolicy_) {
    auto* p = resp.mutable_mediadatauploadpolicy();
    p->set_summaryrule(mediaPolicyValues_[0]);
    p->set_summarytime(mediaPolicyValues_[1]);
    p->set_detailrule(mediaPolicyValues_[2]);
    p->set_detailtime(mediaPolicyValues_[3]);
  }
  // Hooks and version source are copied and then called without the lock, so they may call back
  // into this service without a deadlock.
  const std::vector<LoginHook> hooks = hooks_;
  const VersionSource version_source = version_source_;
  g.unlock();
  // The version has to be set before the response is encoded, since later changes would not reach
  // the body.
  if (version_source) resp.set_version(version_source(rec.userName));
  const std::string body = Frame(resp);
  Reply(c, kLogin, clientNo, 200, &body);
  // Hooks run after the reply was handed over, so whatever they send on this connection comes
  // behind the login answer.
  for (const auto& hook : hooks)
    if (hook) hook(c, rec);
  // Refused logins have returned earlier, so this manner closes the connection only after an
  // accepted one, and after the hooks have run.
  if (manner == LoginManner::kCloseAfterReply) c.Close();
}

}  // namespace qx::devserver
