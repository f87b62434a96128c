// Login, relogin with the simple-login token, logout, and their replies. The requests are
// built and the replies read by the session schema (schema/session.h) over the kept values;
// this file queues them and hands what a reply carries on to the service core.
#include <ctime>

#include "foundation/md5.h"
#include "foundation/redact.h"
#include "foundation/timeutil.h"
#include "login/MsgLite.pb.h"
#include "schema/session.h"
#include "transport/service_manage.h"
#include "transport/service_manage_envelope.h"
#include "transport/service_manage_trace.h"

namespace {

// Treats null and "" alike, so callers need a single test for a missing argument.
bool Empty(const char* s) { return s == nullptr || *s == '\0'; }
// Building a std::string straight from a null pointer is undefined, hence the step through "".
std::string Str(const char* s) { return s ? s : ""; }

}  // namespace

// Hashes appId, userName, stamp and token joined without separators: for "app", "u1" and "tk" the
// input is "appu1", then the stamp, then "tk". The stamp is handed back because the signature can
// be checked only against that same text. When an argument is missing, neither output is touched.
int QXserviceManage::MakeLoginSig(const char* userName, const char* token, const char* appId, std::string* timestamp,
                                  std::string* sig) {
  if (Empty(userName) || Empty(token) || Empty(appId)) return qx::err::kMissingArgument;
  // Room for the 14 digits of the stamp and its terminator.
  char stamp[16] = {0};
  GetLocalTimeStamp(stamp);
  *timestamp = stamp;
  *sig = Md5HexDigest(std::string(appId) + userName + stamp + token, true);
  return 0;
}

// Copies the arguments, lets BuildLogin make the body over m_session, keeps the account if asked
// to, and queues the request. The token is not among the traced values. The outcome arrives later
// in onAsynlogin.
int QXserviceManage::Asynlogin(uint32_t* clientNo, const char* userName, const char* token, const char* appId,
                               int authType, int device, bool save, const char* imei, int networkType, int mode,
                               const char* timestamp, const char* localApp, const char* localLang,
                               const char* subDevice, const char* atmId) {
  SM_LOG(SM_INFO,
         "tcpMsgIdOut=%d,userName=%s,appId=%s,authType=%d,device=%d,save=%d,imei=%s,networkType=%d,mode=%d,"
         "timestamp=%s,localApp=%s,atmId=%s",
         clientNo ? static_cast<int>(*clientNo) : -1, SmText(userName), SmText(appId), authType, device, save ? 1 : 0,
         SmText(imei), networkType, mode, SmText(timestamp), SmText(localApp), SmText(atmId));
  qx::LoginArgs args;
  args.user_name = Str(userName);
  args.token = Str(token);
  args.app_id = Str(appId);
  args.auth_type = static_cast<uint32_t>(authType);
  args.device = static_cast<uint32_t>(device);
  args.save = save;
  args.device_id = Str(imei);
  args.network_type = static_cast<uint32_t>(networkType);
  args.mode = static_cast<uint32_t>(mode);
  args.time_text = Str(timestamp);
  args.local_app = Str(localApp);
  args.local_lang = Str(localLang);
  args.sub_device = Str(subDevice);
  args.atm_id = Str(atmId);
  int logins = 0;
  // Counted before this login is queued, so it cannot count itself. Both the returned value and
  // the count must be positive: one login waiting gives true, none gives false.
  const bool loginPending = GetPendingCount(qx::envelope::kLogin, &logins) > 0 && logins > 0;
  qx::OutgoingBody body;
  int rc = qx::BuildLogin(m_session, args, loginPending, &body);
  // Leaves before the kept account is changed, so a login that could not be built does not affect
  // whose name later group requests carry.
  if (rc != 0) return rc;
  // The name is kept once the request is built, not when the server accepts it, so GroupAccount
  // returns the new name from here on. The inner block releases loginLock_ before the owner is
  // called; a call leading back to GroupAccount would otherwise block on the mutex its own thread
  // holds.
  if (save) {
    {
      std::lock_guard<std::mutex> g(loginLock_);
      m_userName = args.user_name;
      m_appId = args.app_id;
    }
    owner_->callSetLocalUserId(userName);
  }
  uint32_t serial = 0;
  rc = QueueBody(clientNo, body, true, &serial);
  SM_LOG(SM_INFO, "Asynlogin,protoclientno=%u \n", serial);
  return rc;
}

// Takes no credentials: apart from the network type, the builder has only m_session to draw on. It
// leaves m_userName and m_appId alone.
int QXserviceManage::AsynRelogin(uint32_t* clientNo, int networkType) {
  SM_LOG(SM_INFO, "tcpMsgIdOut=%d,networkType=%d", clientNo ? static_cast<int>(*clientNo) : -1, networkType);
  qx::OutgoingBody body;
  int rc = qx::BuildRelogin(m_session, static_cast<uint32_t>(networkType), &body);
  if (rc != 0) return rc;
  uint32_t serial = 0;
  // Queued as internal, unlike Asynlogin and Asynlogout, which leave that argument at its default.
  rc = QueueBody(clientNo, body, true, &serial, /*internal=*/true);
  SM_LOG(SM_INFO, "AsynRelogin,protoclientno=%u,simplelogin=%d,prototype=%d \n", serial,
         body.has_simply_login_token ? 1 : 0, qx::envelope::kLogin);
  return rc;
}

// Only queues the logout. A caller that must know it is finished waits with WaitLogoutSettled for
// the serial of this request.
int QXserviceManage::Asynlogout(uint32_t* clientNo) {
  qx::OutgoingBody body;
  int rc = qx::BuildLogout(m_session, &body);
  if (rc != 0) return rc;
  uint32_t serial = 0;
  rc = QueueBody(clientNo, body, true, &serial);
  SM_LOG(SM_INFO, "Asynlogout,protoclientno=%u \n", serial);
  return rc;
}

// ReadLoginReply turns the envelope into a list of things to do, and this method carries them out
// in order. The state callback comes last, so servers, probes and policies from the reply have
// been handed to the owner before the application hears of the login.
int QXserviceManage::onAsynlogin(const MsgLiteInner& env) {
  SM_LOG(SM_INFO, "errcode=%d,protoclientno=%u \n", static_cast<int>(EnvelopeErrorCode(env)), EnvelopeClientNo(env));
  const qx::LoginOutcome o =
      qx::ReadLoginReply(m_session, env, owner_->serverManageTrace(), static_cast<int64_t>(std::time(nullptr)));
  for (const auto& s : o.servers) owner_->changeAuthIp(s.ip.c_str(), static_cast<int>(s.port), static_cast<int>(s.kind));
  // After the loop, so that the address changes of this reply are made before the file is written.
  if (o.save_server_file) owner_->saveServerXml();
  for (const auto& p : o.probes)
    owner_->pingServer(p.kind, p.upload_policy, p.client_ip.c_str(), p.host.c_str(), static_cast<int>(p.port),
                       p.address_kind, p.count, p.time_out, p.send_intervals);
  const auto& cb = owner_->callbacks();
  if (o.has_trace_order && cb.receive_server_enable_trace)
    cb.receive_server_enable_trace(owner_->callbackCore(), o.trace_order.on, o.trace_order.level,
                                   o.trace_order.upload_policy, o.trace_order.deadline);
  // Absent values are skipped, not set to zero, so the owner's earlier setting stays in force.
  if (o.has_confirm_frequency) owner_->setConfirmPushFrequency(static_cast<int>(o.confirm_frequency));
  if (o.has_media_policy)
    owner_->setReportMediaStatisticsPolicy(o.media_policy.summary_rule, o.media_policy.summary_time,
                                           o.media_policy.detail_rule, o.media_policy.detail_time);
  // The logged copy masks the members that carry tokens.
  SM_LOG(SM_INFO, "jsonString=%s", o.has_json ? qx::RedactSecrets(o.json).c_str() : "");
  // The listener gets the unmasked text, or null when the reply had none, which it can tell from
  // an empty text.
  if (cb.registrationStateChanged)
    cb.registrationStateChanged(owner_->callbackCore(), o.client_no, o.result, o.auth_state,
                                o.has_json ? o.json.c_str() : nullptr);
  return o.result;
}

// Tells the listener first and marks the logout as settled afterwards, so a thread released from
// WaitLogoutSettled knows the callback has already returned. An error code settles the logout just
// as success does.
int QXserviceManage::onAsynlogout(const MsgLiteInner& env) {
  const uint32_t serial = EnvelopeClientNo(env);
  const int code = static_cast<int>(EnvelopeErrorCode(env));
  SM_LOG(SM_INFO, "onAsynloginout,errcode=%d,protoclientno=%u \n", code, serial);
  const auto& cb = owner_->callbacks();
  if (cb.logout_StateCb) cb.logout_StateCb(owner_->callbackCore(), serial, code);
  {
    // Held just for the assignment, not during the callback. Writing under the mutex keeps a
    // waiter from missing the change between its test and its sleep.
    std::lock_guard<std::mutex> g(logoutLock_);
    m_settledLogout = serial;
  }
  logoutCv_.notify_all();
  return code;
}

// Returns true once this serial has settled and false when the time runs out. The condition is
// tested before sleeping, so a reply that came first is not lost: with 7 settled, waiting for 7
// returns at once, while waiting for 8 sleeps until 8 settles or the timeout ends. Only the latest
// settled serial is remembered.
bool QXserviceManage::WaitLogoutSettled(uint32_t clientNo, int timeoutMs) {
  std::unique_lock<std::mutex> g(logoutLock_);
  return logoutCv_.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] { return m_settledLogout == clientNo; });
}

int QXserviceManage::onPushKickedOff(const MsgLiteInner& env) {
  qx::LoginOutcome o;
  // A push that does not yield an auth state is dropped with 0, and the listener is not called.
  if (!qx::ReadAuthStatePush(env, &o)) return 0;
  SM_LOG(SM_INFO, "onPushKickedOff,authState=%d", o.auth_state);
  const auto& cb = owner_->callbacks();
  if (cb.registrationStateChanged)
    cb.registrationStateChanged(owner_->callbackCore(), 0, o.result, o.auth_state, o.has_json ? o.json.c_str() : nullptr);
  return o.result;
}
