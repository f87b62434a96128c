/*
 * Builds the login, relogin and logout bodies and reads the login reply and the auth-state push,
 * with SessionKeep as the state they share. BuildLogin stores its arguments when asked to.
 * BuildRelogin works from those stored values, or from the token of an earlier reply, and
 * ReadLoginReply puts the connector id, the link id and the mode back for the next round. One
 * non-recursive mutex guards these values, so code that already holds it must use the fields
 * directly: calling a getter there would deadlock.
 */
#include "schema/session.h"

#include <cstdio>

#include "foundation/md5.h"
#include "foundation/redact.h"
#include "foundation/timeutil.h"
#include "foundation/trace.h"
#include "login/Logout.pb.h"
#include "login/UserAuth.pb.h"
#include "login/UserAuthResp.pb.h"
#include "schema/json_out.h"

namespace qx {

// The getters return copies made under the lock, so a caller never holds a reference to a string
// that another thread is replacing.
std::string SessionKeep::UserName() const {
  std::lock_guard<std::mutex> lock(mu_);
  return user_name_;
}
std::string SessionKeep::DeviceId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return device_id_;
}
uint32_t SessionKeep::Mode() const {
  std::lock_guard<std::mutex> lock(mu_);
  return mode_;
}
std::string SessionKeep::ConnectorId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connector_id_;
}
void SessionKeep::SetConnectorId(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  connector_id_ = id;
}
bool SessionKeep::HasSimplyLoginToken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !simply_login_token_.empty();
}
std::string SessionKeep::SimplyLoginToken() const {
  std::lock_guard<std::mutex> lock(mu_);
  return simply_login_token_;
}
void SessionKeep::SetSimplyLoginToken(const std::string& token) {
  // Message ids carry it; no log line may show it, wherever it is printed.
  qx::AddSecretText(token);
  // Taken only after the registration, so a token set here is already known as secret when another
  // thread can first read it. The registration also runs without mu_ held.
  std::lock_guard<std::mutex> lock(mu_);
  simply_login_token_ = token;
}
std::string SessionKeep::AgentId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return agent_id_;
}
void SessionKeep::SetAgentId(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  agent_id_ = id;
}
void SessionKeep::SetSdkVersionNumber(uint32_t number) {
  std::lock_guard<std::mutex> lock(mu_);
  sdk_version_number_ = number;
}

std::string SessionKeep::SdkVersion() const {
  std::lock_guard<std::mutex> lock(mu_);
  return SdkVersionText(sdk_version_number_);
}

std::string SdkVersionText(uint32_t number) {
  char text[32];
  // Three decimal digits each for the second and third part: 5004012 gives "5.4.12r". The largest
  // 32-bit number gives 13 characters, so the buffer is ample.
  std::snprintf(text, sizeof text, "%d.%d.%dr", static_cast<int>(number / 1000000),
                static_cast<int>(number / 1000 % 1000), static_cast<int>(number % 1000));
  return text;
}

namespace {

// Both login builders go through here, so a network type of 0 is sent as 6 and other values pass
// unchanged.
uint32_t WireNetworkType(uint32_t network_type) { return network_type == 0 ? 6 : network_type; }

// Signs a login: MD5 over application id, user name, local time text and token, upper-case.
bool Sign(const std::string& app_id, const std::string& user_name, const std::string& token,
          UserAuthInner* auth) {
  // Callers turn false into kSignatureFailed. The relogin needs this test because its stored
  // values may be empty when no login was saved.
  if (app_id.empty() || user_name.empty() || token.empty()) return false;
  // The same stamp is sent and hashed. Reading the clock twice could give two different texts, and
  // the signature would no longer match the timestamp field.
  char stamp[16] = {};
  GetLocalTimeStamp(stamp);
  auth->set_timestamp(stamp);
  auth->set_sig(Md5HexDigest(app_id + user_name + stamp + token, true));
  // An MD5 digest is 16 bytes, so 32 hex digits; another length means the digest was not produced.
  return auth->sig().size() == 32;
}

}  // namespace

// Refuses bad arguments and a second mode 1 login while one is pending before it touches the keep,
// so those returns leave the stored session as it was.
int BuildLogin(SessionKeep& keep, const LoginArgs& args, bool login_pending, OutgoingBody* out) {
  if (args.user_name.empty() || args.token.empty() || args.app_id.empty() ||
      args.device_id.empty()) {
    return err::kMissingArgument;
  }
  if (args.mode == 1 && login_pending) return err::kLoginPending;

  // Held to the end: even without saving, the message reads the SDK version number and the ATM id
  // from the keep.
  std::lock_guard<std::mutex> lock(keep.mu_);
  // Without save the message is still built from args, but a later relogin uses whatever was
  // stored before. Saving comes ahead of signing, so the values stay stored even if the signature
  // fails.
  if (args.save) {
    keep.user_name_ = args.user_name;
    keep.token_ = args.token;
    keep.time_text_ = args.time_text;
    keep.app_id_ = args.app_id;
    keep.local_app_ = args.local_app;
    keep.local_lang_ = args.local_lang;
    keep.sub_device_ = args.sub_device;
    keep.device_id_ = args.device_id;
    // An empty id does not erase the stored one, which then still goes out with this login.
    if (!args.atm_id.empty()) keep.atm_id_ = args.atm_id;
    keep.device_ = args.device;
    keep.auth_type_ = args.auth_type;
    keep.mode_ = args.mode;
  }

  UserAuthInner auth;
  auth.set_authtype(args.auth_type);
  switch (args.auth_type) {
    case 1:
      if (!Sign(args.app_id, args.user_name, args.token, &auth)) return err::kSignatureFailed;
      break;
    case 3:
    case 5:
      auth.set_token(args.token);
      break;
    // For type 4 the token argument is already a signature, so it goes into the sig field with the
    // caller's time text. It is sent as type 1, but the keep retains 4, so a relogin takes this
    // same path.
    case 4:
      if (!args.time_text.empty()) auth.set_timestamp(args.time_text);
      auth.set_sig(args.token);
      auth.set_authtype(1);
      break;
    // Other types go out with their number but with neither token nor signature.
    default:
      break;
  }
  auth.set_imei(args.device_id);
  auth.set_sdkversion(SdkVersionText(keep.sdk_version_number_));
  auth.set_appid(args.app_id);
  auth.set_device(args.device);
  auth.set_username(args.user_name);
  auth.set_mode(args.mode);
  if (!args.local_lang.empty()) auth.set_locallang(args.local_lang);
  if (!args.local_app.empty()) auth.set_localapp(args.local_app);
  if (!args.sub_device.empty()) auth.set_subdevice(args.sub_device);
  auth.set_networktype(WireNetworkType(args.network_type));
  if (!keep.atm_id_.empty()) auth.set_atmid(keep.atm_id_);
  return MakeBody(20, auth, false, out);
}

// Repeats the login without caller arguments, except for the network type, which may have changed
// since.
int BuildRelogin(SessionKeep& keep, uint32_t network_type, OutgoingBody* out) {
  std::lock_guard<std::mutex> lock(keep.mu_);
  const bool simply = !keep.simply_login_token_.empty();
  // A stored simple-login token wins over the saved type: after a type 3 login whose reply brought
  // a link id, the relogin goes out as type 2.
  const uint32_t auth_type = simply ? 2 : keep.auth_type_;

  UserAuthInner auth;
  auth.set_authtype(auth_type);
  bool common = true;
  switch (auth_type) {
    case 1:
      if (!Sign(keep.app_id_, keep.user_name_, keep.token_, &auth)) return err::kSignatureFailed;
      break;
    case 2:
      // Type 2 leaves out the account and device fields. The token is not put in the message
      // either; it is handed over beside the body at the end.
      common = false;
      break;
    case 3:
    case 5:
      auth.set_token(keep.token_);
      break;
    case 4:
      auth.set_timestamp(keep.time_text_);
      auth.set_sig(keep.token_);
      auth.set_authtype(1);
      break;
    default:
      break;
  }
  if (common) {
    auth.set_imei(keep.device_id_);
    auth.set_sdkversion(SdkVersionText(keep.sdk_version_number_));
    auth.set_appid(keep.app_id_);
    auth.set_device(keep.device_);
    auth.set_username(keep.user_name_);
    auth.set_mode(keep.mode_);
    auth.set_localapp(keep.local_app_);
  }
  if (!keep.local_lang_.empty()) auth.set_locallang(keep.local_lang_);
  if (!keep.sub_device_.empty()) auth.set_subdevice(keep.sub_device_);
  auth.set_networktype(WireNetworkType(network_type));
  if (!keep.atm_id_.empty()) auth.set_atmid(keep.atm_id_);

  const int rc = MakeBody(20, auth, false, out);
  // Set after MakeBody and only on success, so a failed build hands out no token.
  if (rc == kOk && simply) {
    out->has_simply_login_token = true;
    out->simply_login_token = keep.simply_login_token_;
  }
  return rc;
}

int BuildLogout(SessionKeep& keep, OutgoingBody* out) {
  LogoutInner logout;
  {
    // Only the copy of the device id needs the lock; the body is made after it is released.
    std::lock_guard<std::mutex> lock(keep.mu_);
    logout.set_imei(keep.device_id_);
  }
  return MakeBody(21, logout, false, out);
}

// Reads one login reply body; a friend of SessionKeep for the values the reply replaces.
struct LoginReplyReader {
  static void Keep(SessionKeep& keep, const UserAuthRespInner& reply, bool mode_to_2) {
    std::lock_guard<std::mutex> lock(keep.mu_);
    // Only 1 changes; other modes stay. A relogin after an answered mode 1 login therefore sends
    // 2.
    if (mode_to_2 && keep.mode_ == 1) keep.mode_ = 2;
    if (reply.has_connectorid()) keep.connector_id_ = reply.connectorid();
    // An absent link id keeps the old token. One that is present but empty clears it, and the next
    // relogin falls back to the saved login values.
    if (reply.has_linkid()) keep.simply_login_token_ = reply.linkid();
  }
};

namespace {

int Signed(uint32_t v) { return static_cast<int>(static_cast<int32_t>(v)); }

// Presence decides, not value: a field sent as 0 appears as 0, an absent one has no key. The mixed
// spelling of the keys is part of the output, so readers of the JSON depend on it.
JsonObject ReplyJson(const UserAuthRespInner& r) {
  JsonObject json;
  if (r.has_authstate()) json.AddUnsigned("authState", r.authstate());
  if (r.has_kickofftext()) json.AddString("kickoffText", r.kickofftext());
  if (r.has_connectorid()) json.AddString("connectorId", r.connectorid());
  if (r.has_version()) json.AddUnsigned("version", r.version());
  if (r.has_collect()) json.AddUnsigned("collect", r.collect());
  if (r.has_apple()) json.AddUnsigned("apple", r.apple());
  if (r.has_pversion()) json.AddUnsigned("pversion", r.pversion());
  if (r.has_softversion()) json.AddString("softVersion", r.softversion());
  if (r.has_updatemode()) json.AddUnsigned("updateMode", r.updatemode());
  if (r.has_updatedesc()) json.AddString("updatedesc", r.updatedesc());
  if (r.has_historyver()) json.AddUnsigned("historyver", r.historyver());
  if (r.has_offlinecall()) json.AddUnsigned("offlinecall", r.offlinecall());
  if (r.has_redpackettoken()) json.AddString("redPacketToken", r.redpackettoken());
  if (r.has_timestamp()) json.AddUnsigned("timestamp", r.timestamp());
  if (r.has_linkid()) json.AddString("linkid", r.linkid());
  return json;
}

void ReadPolicies(const UserAuthRespInner& r, bool server_trace_on, int64_t now_seconds,
                  LoginOutcome* o) {
  if (r.has_transferpolicy()) {
    const TransferPolicy& t = r.transferpolicy();
    // Replaces the state taken from the reply's own authstate, so this function has to run after
    // that assignment.
    o->auth_state = t.has_policy() && t.policy() == 1 ? kAuthSwitchConnector : kAuthKeepConnector;
    for (const ServerAddr& s : t.servers()) {
      if (!s.has_ip()) continue;
      o->servers.push_back({s.ip(), s.port(), s.has_type() ? s.type() : 1});
    }
    o->save_server_file = !t.servers().empty();
  }
  if (r.has_ipspeedtestpolicy()) {
    const IpSpeedTestPolicy& p = r.ipspeedtestpolicy();
    ProbeOrder base;
    if (p.has_uploadpolicy()) base.upload_policy = Signed(p.uploadpolicy());
    if (p.has_clientip()) base.client_ip = p.clientip();
    if (p.has_count()) base.count = Signed(p.count());
    if (p.has_sendintervals()) base.send_intervals = Signed(p.sendintervals());
    if (p.has_timeout()) base.time_out = Signed(p.timeout());
    // An empty list gives one order without a host of its own. If servers are listed but none has
    // an address, no order results, unlike in the empty case.
    if (p.servers().empty()) {
      o->probes.push_back(base);
    } else {
      for (const ServerAddr& s : p.servers()) {
        if (!s.has_ip()) continue;
        ProbeOrder probe = base;
        probe.kind = 2;
        probe.host = s.ip();
        probe.port = s.port();
        o->probes.push_back(probe);
      }
    }
  }
  if (r.has_loguploadpolicy()) {
    const LogUploadPolicy& p = r.loguploadpolicy();
    const int enable = p.has_enablelog() ? Signed(p.enablelog()) : -1;
    // A level or upload policy of 0 counts as absent. A timeout of 0 is logged as 0 but sets no
    // deadline.
    const int level = p.has_level() && p.level() != 0 ? Signed(p.level()) : -1;
    const int upload = p.has_uploadpolicy() && p.uploadpolicy() != 0 ? Signed(p.uploadpolicy()) : -1;
    const int timeout = p.has_timeout() ? Signed(p.timeout()) : -1;
    int64_t deadline = -1;
    // Widened before multiplying to avoid overflow: now_seconds 1000 and a timeout of 5 give 1300.
    // Zero and values that turn negative leave the deadline at -1.
    if (p.has_timeout() && timeout > 0) deadline = now_seconds + int64_t(timeout) * 60;
    log_message(__FILE__, __LINE__, "QXserviceManage::onAsynlogin", TRACE_INFO,
                "onAsynlogin,nEnablelog=%d,logUploadPolicy=%d,level=%d,timeout=%d", enable,
                upload, level, timeout);
    // As with the trace push, an enable of 2 passes on an order whose first field is false.
    if (enable > 0 && server_trace_on) {
      o->has_trace_order = true;
      o->trace_order = {enable == 1, level, upload, deadline};
    }
  }
  if (r.has_configparams() && r.configparams().has_confirmpushmsgverfrequency()) {
    o->has_confirm_frequency = true;
    o->confirm_frequency = r.configparams().confirmpushmsgverfrequency();
    log_message(__FILE__, __LINE__, "QXserviceManage::onAsynlogin", TRACE_INFO,
                "m_ConfirmPushMegVerFrequency=%d", Signed(o->confirm_frequency));
  }
  if (r.has_mediadatauploadpolicy()) {
    const MediaDataUploadPolicy& p = r.mediadatauploadpolicy();
    MediaStatisticsPolicy& m = o->media_policy;
    // Here 0 is kept as sent; only an absent field becomes -1.
    m.summary_rule = p.has_summaryrule() ? Signed(p.summaryrule()) : -1;
    m.summary_time = p.has_summarytime() ? Signed(p.summarytime()) : -1;
    m.detail_rule = p.has_detailrule() ? Signed(p.detailrule()) : -1;
    m.detail_time = p.has_detailtime() ? Signed(p.detailtime()) : -1;
    o->has_media_policy = true;
    log_message(__FILE__, __LINE__, "QXserviceManage::onAsynlogin", TRACE_INFO,
                "summaryRule=%d,summaryTime=%d,detailRule=%d,detailTime=%d", m.summary_rule,
                m.summary_time, m.detail_rule, m.detail_time);
  }
}

}  // namespace

LoginOutcome ReadLoginReply(SessionKeep& keep, const MsgLiteInner& envelope, bool server_trace_on,
                            int64_t now_seconds) {
  LoginOutcome o;
  o.client_no = envelope.clientno();
  o.result = static_cast<int>(envelope.errorcode());
  // Without a readable body the keep is not touched, mode included, and the outcome carries just
  // the client number and the envelope's code.
  if (HasReadableBody(envelope)) {
    UserAuthRespInner reply;
    if (DecodeBody(envelope, false, &reply) != kOk) {
      // The mode turns to 2 also when the body is unreadable: the server has answered.
      LoginReplyReader::Keep(keep, UserAuthRespInner(), true);
      o.result = err::kCodingFailed;
    } else {
      LoginReplyReader::Keep(keep, reply, true);
      JsonObject json = ReplyJson(reply);
      if (reply.has_authstate()) o.auth_state = static_cast<int>(reply.authstate());
      ReadPolicies(reply, server_trace_on, now_seconds, &o);
      o.has_json = true;
      o.json = json.Print();
    }
  }
  // Tested last because the transfer policy can still change the state. The refusal replaces the
  // envelope's code, so a reply with code 200 can end as kAuthRefused.
  if (o.auth_state == kAuthEnded) o.result = err::kAuthRefused;
  return o;
}

// False means the push had no readable body, and the outcome is then freshly reset. True means a
// kick-off, with or without details.
bool ReadAuthStatePush(const MsgLiteInner& envelope, LoginOutcome* outcome) {
  *outcome = LoginOutcome();
  if (!HasReadableBody(envelope)) return false;
  // Set before decoding, so a body that does not decode or lacks an auth state still reports the
  // kick-off, only without JSON.
  outcome->result = err::kKickedOff;
  UserAuthRespInner push;
  if (DecodeBody(envelope, false, &push) == kOk && push.has_authstate()) {
    JsonObject json;
    json.AddUnsigned("authState", push.authstate());
    if (push.has_kickofftext()) json.AddString("kickoffText", push.kickofftext());
    outcome->auth_state = static_cast<int>(push.authstate());
    outcome->has_json = true;
    outcome->json = json.Print();
  }
  return true;
}

}  // namespace qx
