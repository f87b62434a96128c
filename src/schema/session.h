// Login, relogin and logout requests, and the login reply and auth-state push with the
// policies they hand on. Plain functions over the session's kept values, so the request
// manager calls them and tests drive them directly.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/sdk_version.h"
#include "schema/body.h"

namespace qx {

// Host arguments of a first login. Texts are UTF-8; a null text from the host counts as empty.
struct LoginArgs {
  std::string user_name;
  std::string token;  // the account's token, the credential or the host's signature, by type
  std::string app_id;
  uint32_t auth_type = 1;
  uint32_t device = 0;
  bool save = true;
  std::string device_id;
  uint32_t network_type = 0;
  uint32_t mode = 1;
  std::string time_text;  // host-signed login only
  std::string local_app;
  std::string local_lang;
  std::string sub_device;
  std::string atm_id;
};

// What the session keeps between requests: the values of the last saved login (whole, so that
// every relogin sends what the first login sent), the simply-login token and connector id of
// the last login reply, and the remembered customer-service agent id. One lock guards them all.
class SessionKeep {
 public:
  SessionKeep() = default;
  SessionKeep(const SessionKeep&) = delete;
  SessionKeep& operator=(const SessionKeep&) = delete;

  std::string UserName() const;
  std::string DeviceId() const;
  uint32_t Mode() const;
  std::string ConnectorId() const;
  void SetConnectorId(const std::string& id);
  bool HasSimplyLoginToken() const;
  std::string SimplyLoginToken() const;
  void SetSimplyLoginToken(const std::string& token);  // empty drops it
  void DropSimplyLoginToken() { SetSimplyLoginToken(std::string()); }
  std::string AgentId() const;
  void SetAgentId(const std::string& id);
  // The SDK version number that sdkVersion is made from (5003002 gives "5.3.2r").
  void SetSdkVersionNumber(uint32_t number);
  // The version text the login sends, "5.3.2r" for 5003002.
  std::string SdkVersion() const;

 private:
  friend int BuildLogin(SessionKeep&, const LoginArgs&, bool, OutgoingBody*);
  friend int BuildRelogin(SessionKeep&, uint32_t, OutgoingBody*);
  friend int BuildLogout(SessionKeep&, OutgoingBody*);
  friend struct LoginReplyReader;

  mutable std::mutex mu_;
  std::string user_name_, token_, time_text_, app_id_;
  std::string local_app_, local_lang_, sub_device_;
  std::string device_id_, atm_id_;
  uint32_t device_ = 0, auth_type_ = 1, mode_ = 0;
  std::string connector_id_, simply_login_token_, agent_id_;
  uint32_t sdk_version_number_ = kSdkVersionNumber;
};

// First login (envelope type 20). `login_pending`: a login request is sent and unanswered.
// 171130 a mandatory text is empty, 171143 mode 1 while a login is pending, 171133 no
// signature, 171132 encoding failed.
int BuildLogin(SessionKeep& keep, const LoginArgs& args, bool login_pending, OutgoingBody* out);
// Relogin from the kept values (type 20); with a simply-login token kept, of auth type 2 with
// the token in the envelope.
int BuildRelogin(SessionKeep& keep, uint32_t network_type, OutgoingBody* out);
// Logout of the kept device (type 21).
int BuildLogout(SessionKeep& keep, OutgoingBody* out);

// "%d.%d.%dr" of an SDK version number.
std::string SdkVersionText(uint32_t number);

struct ServerAddress {
  std::string ip;
  uint32_t port = 0;
  uint32_t kind = 1;  // 1 connector, 2 load balancer, 3 file server
};

// One speed-probe order: kind 1 probes the known connectors, kind 2 the given server.
struct ProbeOrder {
  int kind = 1;
  int upload_policy = 2;
  std::string client_ip;
  std::string host;
  uint32_t port = 0;
  int address_kind = 1;
  int count = 10;
  int time_out = -1;
  int send_intervals = 1000;
};

// A server-ordered trace switch.
struct TraceOrder {
  bool on = false;
  int level = -1;
  int upload_policy = -1;
  int64_t deadline = -1;  // seconds since 1970, -1 for none
};

struct MediaStatisticsPolicy {
  int summary_rule = -1, summary_time = -1, detail_rule = -1, detail_time = -1;
};

// Authentication states, as a login reply or the core reports them to the client layer (the
// third argument of registrationStateChanged).
enum AuthState : int {
  kAuthLocalReport = -1,     // the core's own reports: no change of state
  kAuthLoginResult = 0,      // a login's result; the reason tells which
  kAuthEnded = 1,            // the server ends the session (171148)
  kAuthKeepConnector = 2,    // authenticated; the best connector is kept for the next time
  kAuthSwitchConnector = 3,  // authenticated; switch to the assigned connector now
  kAuthKickedOff = 4,        // another login of the account ended this one (171147)
  kAuthFetchFailed = 5,      // the server-list fetch before a login failed: no change
};

// The outcome of a login reply or auth-state push, and what it hands on.
struct LoginOutcome {
  uint32_t client_no = 0;
  int result = 0;
  int auth_state = 0;
  bool has_json = false;
  std::string json;
  std::vector<ServerAddress> servers;  // record in this order
  bool save_server_file = false;       // after the last recorded address
  std::vector<ProbeOrder> probes;
  bool has_trace_order = false;
  TraceOrder trace_order;
  bool has_confirm_frequency = false;
  uint32_t confirm_frequency = 0;
  bool has_media_policy = false;
  MediaStatisticsPolicy media_policy;
};

// Reads the reply to a login (type 20 with clientNo). Updates the kept mode, connector id and
// simply-login token. `server_trace_on` is the service core's server-manage trace switch;
// `now_seconds` the current time in seconds since 1970.
LoginOutcome ReadLoginReply(SessionKeep& keep, const MsgLiteInner& envelope, bool server_trace_on,
                            int64_t now_seconds);
// Reads the auth-state push (type 6 without clientNo). False when nothing is to be reported.
bool ReadAuthStatePush(const MsgLiteInner& envelope, LoginOutcome* outcome);

}  // namespace qx
