/*
 * Turns host callbacks, call-machine calls and dispatched replies into records that tests can wait
 * for, and sets up the server and core those tests run against. Callbacks and the reply observer
 * feed the process-wide Recorder; call-machine calls go to a separate list with its own mutex, but
 * waiting on either runs through Recorder::WaitFor. A test usually builds a Connector and an
 * SdkSession, sets the server address and only then calls Login. SdkSession empties both stores
 * before it starts the core, so records of an earlier test cannot satisfy a wait in the next one.
 */
#include "core_fixture.h"

#include "core/core_settings.h"
#include "login/MsgLite.pb.h"
#include "meeting/SipMessageCmdData.pb.h"
#include "schema/coder.h"
#include "transport/service_manage.h"
#include "transport/service_manage_envelope.h"
#include "foundation/trace.h"
#include "platform/tls_client.h"

namespace coretest {

const char* const kAppId = "app-7";
const char* const kUser = "alice";
const char* const kToken = "tok-alice";

Recorder& Recorder::Get() {
  static Recorder r;
  return r;
}

// Clears the records and the tap under one lock, so no reader sees a half-reset recorder. A tap
// that AddLine has already copied can still run once after this returns.
void Recorder::Reset() {
  std::lock_guard<std::mutex> g(mu_);
  events_.clear();
  lines_.clear();
  replies_.clear();
  traceOrders_.clear();
  tap_ = nullptr;
}

// Trace orders are stored without a notify; a waiter finds them at its next poll, at most about 20
// ms later.
void Recorder::AddTraceOrder(const TraceOrderSeen& t) {
  std::lock_guard<std::mutex> g(mu_);
  traceOrders_.push_back(t);
}

std::vector<TraceOrderSeen> Recorder::traceOrders() {
  std::lock_guard<std::mutex> g(mu_);
  return traceOrders_;
}

void Recorder::AddEvent(const HostEvent& e) {
  std::lock_guard<std::mutex> g(mu_);
  events_.push_back(e);
  cv_.notify_all();
}

// The tap is copied under the lock and called after it is released. The mutex is not recursive, so
// a tap that reads lines() would deadlock if it ran inside, and a tap that blocks would stop every
// other callback.
void Recorder::AddLine(const std::string& line) {
  std::function<void(const std::string&)> tap;
  {
    std::lock_guard<std::mutex> g(mu_);
    lines_.push_back(line);
    tap = tap_;
  }
  if (tap) tap(line);
}

void Recorder::SetLineTap(std::function<void(const std::string&)> tap) {
  std::lock_guard<std::mutex> g(mu_);
  tap_ = std::move(tap);
}

void Recorder::AddReply(const ReplySeen& r) {
  std::lock_guard<std::mutex> g(mu_);
  replies_.push_back(r);
  cv_.notify_all();
}

// Returns a copy, so the caller can loop over it while callbacks on other threads keep appending.
std::vector<HostEvent> Recorder::events() {
  std::lock_guard<std::mutex> g(mu_);
  return events_;
}

std::vector<std::string> Recorder::lines() {
  std::lock_guard<std::mutex> g(mu_);
  return lines_;
}

std::vector<ReplySeen> Recorder::replies() {
  std::lock_guard<std::mutex> g(mu_);
  return replies_;
}

// Keeps arrival order, so a test can compare the whole sequence for one serial, such as 100
// followed by 171140.
std::vector<ReplySeen> Recorder::repliesFor(uint32_t serial) {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<ReplySeen> out;
  for (const auto& r : replies_)
    if (r.serial == serial) out.push_back(r);
  return out;
}

// Runs pred without holding mu_, because predicates call events(), replies() and the like, which
// lock it themselves. A record that lands between pred() and the wait is therefore missed by the
// notify, and the short wait slices below make up for that.
bool Recorder::WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (pred()) return true;
    std::unique_lock<std::mutex> g(mu_);
    // Sleeps for 20 ms or until the deadline, whichever comes first: a 50 ms timeout waits up to
    // about 20, 40 and 50 ms. A notify or the end of a slice only leads to another look at pred;
    // the loop gives up once the deadline itself has passed.
    if (cv_.wait_until(g, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) ==
            std::cv_status::timeout &&
        std::chrono::steady_clock::now() >= deadline) {
      // The lock must go before the last pred() call, which may take it again. That last look
      // catches a record that arrived during the final slice.
      g.unlock();
      return pred();
    }
  }
}

// Searches from the oldest event, so a matching result recorded before the call also counts; call
// Reset() between two logins that end with the same reason. The out argument is written only on a
// match.
bool Recorder::WaitConnect(int reason, int timeoutMs, HostEvent* out) {
  return WaitFor(
      [&] {
        for (const auto& e : events())
          if (e.kind == HostEvent::kConnect && e.reason == reason) {
            if (out) *out = e;
            return true;
          }
        return false;
      },
      timeoutMs);
}

namespace {

// A null json becomes an empty string, since building a std::string from a null pointer is
// undefined.
int OnConnect(uint32_t serial, int32_t reason, const char* json, int32_t autoReconnect) {
  Recorder::Get().AddEvent({HostEvent::kConnect, serial, reason, json ? json : "", autoReconnect});
  return 0;
}

int OnLogOut(uint32_t serial, int32_t reason) {
  Recorder::Get().AddEvent({HostEvent::kLogout, serial, reason, "", 0});
  return 0;
}

int OnLogInfo(const char* line) {
  Recorder::Get().AddLine(line ? line : "");
  return 0;
}

int OnServerTrace(uint8_t enable, int32_t level, int32_t policy, int64_t deadline) {
  Recorder::Get().AddTraceOrder({enable, level, policy, deadline});
  return 0;
}

void OnReply(void*, int type, uint32_t serial, int errorCode) { Recorder::Get().AddReply({type, serial, errorCode}); }

}  // namespace

namespace {

// Guards g_calls. No code here holds it together with the recorder's mutex, so the two cannot
// deadlock against each other.
std::mutex g_callMu;
std::vector<RecordingCallMachine::Call> g_calls;

void Record(const std::string& what, const std::string& text, int value) {
  std::lock_guard<std::mutex> g(g_callMu);
  g_calls.push_back({what, text, value});
}

}  // namespace

// Takes the length explicitly because the bytes are binary and may contain zeros. The same length
// is also kept as the value.
void RecordingCallMachine::TcpProtolBufEventReport(const uint8_t* bytes, int length) {
  Record("report", std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)), length);
}
// A post and its status are one call: a test that saw the post must see its status too.
void RecordingCallMachine::PostCallMsgById(const char* callId, int msgId, int status) {
  const std::string id = callId ? callId : "";
  // Locks directly instead of calling Record twice, which would release the mutex between the two
  // entries. Post 5 with status 486 for "c1" gives {"post", "c1", 5} and {"post status", "c1",
  // 486}; status 0 gives the first alone.
  std::lock_guard<std::mutex> g(g_callMu);
  g_calls.push_back({"post", id, msgId});
  if (status != 0) g_calls.push_back({"post status", id, status});
}
void RecordingCallMachine::setLocalUserId(const char* user) { Record("user", user ? user : "", 0); }
void RecordingCallMachine::SetLocalIP(const char* ip) { Record("ip", ip ? ip : "", 0); }
void RecordingCallMachine::setNetworkType(int type) { Record("network", "", type); }
void RecordingCallMachine::ReleaseAllCalls() { Record("release", "", 0); }
void RecordingCallMachine::SipMessageCmdData(int var, const char* json) { Record("sip", json ? json : "", var); }
int RecordingCallMachine::SetMediaTrace(int on, const char* path, void (*)(int, const char*), int level, int) {
  Record(on ? "trace on" : "trace off", path ? path : "", level);
  return 0;
}

int RecordingCallMachine::getNatTraversal(bool* on) {
  if (on) *on = true;
  Record("getNatTraversal", "", 0);
  return 0;
}
int RecordingCallMachine::setStunServer(const char* host, int port) {
  Record("setStunServer", host ? host : "", port);
  return 0;
}
int RecordingCallMachine::setCodecEnabledPolicy(int policy) {
  Record("setCodecEnabledPolicy", "", policy);
  return 0;
}
int RecordingCallMachine::setCodecRed(int value) {
  Record("setCodecRed", "", value);
  return 0;
}
// The answer is fixed at 2 and does not follow what setCodecRed was given.
int RecordingCallMachine::getCodecRed(int* value) {
  if (value) *value = 2;
  Record("getCodecRed", "", 0);
  return 0;
}
int RecordingCallMachine::setRequestKeyFrameMode(int mode) {
  Record("setRequestKeyFrameMode", "", mode);
  return 0;
}
int RecordingCallMachine::setProtoRouter(bool on) {
  Record("setProtoRouter", "", on ? 1 : 0);
  return 0;
}
// Stored in hundredths, so 1.25 becomes 125. The cast truncates, so a test should pick scales that
// are exact in binary.
void RecordingCallMachine::setAudioCodecPacsizeScale(float scale) {
  Record("setAudioCodecPacsizeScale", "", static_cast<int>(scale * 100));
}
void RecordingCallMachine::setMediaPacketTimeout(int seconds) { Record("setMediaPacketTimeout", "", seconds); }
// Packs both switches into one value: camera 1 with share 0 is 10, and both on is 11. This stays
// unambiguous while share is a single digit.
int RecordingCallMachine::setRemoteShow(const char* callId, int camera, int share) {
  Record("setRemoteShow", callId ? callId : "", camera * 10 + share);
  return 0;
}
// Records only whether a vm pointer was given, as 1 or 0.
int RecordingCallMachine::setAndroidObjects(void* vm, void*, void*) {
  Record("setAndroidObjects", "", vm ? 1 : 0);
  return 0;
}

std::vector<RecordingCallMachine::Call> RecordingCallMachine::calls() {
  std::lock_guard<std::mutex> g(g_callMu);
  return g_calls;
}

// The list is static and outlives each machine, so without this a test would see the calls made on
// earlier cores.
void RecordingCallMachine::Clear() {
  std::lock_guard<std::mutex> g(g_callMu);
  g_calls.clear();
}

// Borrows the recorder's polling. Record does not signal the recorder, so a call is normally found
// at the end of a 20 ms slice. The first match since Clear() wins.
bool RecordingCallMachine::WaitFor(const std::string& what, int timeoutMs, Call* out) {
  return Recorder::Get().WaitFor(
      [&] {
        for (const auto& c : calls())
          if (c.what == what) {
            if (out) *out = c;
            return true;
          }
        return false;
      },
      timeoutMs);
}

int RecordingCallMachine::requestMemberVideo(const MemberVideoAsk& a) {
  Record("member video",
         a.conferenceNo + "|" + a.password + "|" + a.member + "|" + std::to_string(a.view) + "|" + a.ip + "|" +
             std::to_string(a.port) + "|" + std::to_string(a.internalUsed),
         a.mediaSourceType);
  return 0;
}

// Hands out a raw pointer and keeps none; tests read the static list and so never need the machine
// itself.
void RecordingCallMachine::Install() {
  SetCallMachineFactory([](ServiceCore*) -> QXCallMachine* { return new RecordingCallMachine(); });
}

// Folds a call callback into a kCall event: "released" for id "c1" with reason 5 gives json
// "released:c1" and reason 5. Callbacks without a call id leave the part after the colon empty.
void CallEvent(const char* what, const char* callId, int reason, uint32_t serial = 0) {
  Recorder::Get().AddEvent({HostEvent::kCall, serial, reason, std::string(what) + ":" + (callId ? callId : ""), 0});
}
int OnCallReleased(const char* id, int reason, int, int) { CallEvent("released", id, reason); return 0; }
int OnCallAnswered(const char* id) { CallEvent("answered", id, 0); return 0; }
// A nonzero type means the peer paused the call and changes the event name; the type itself is not
// recorded.
int OnCallPaused(const char* id, int type, int reason) { CallEvent(type ? "paused by peer" : "paused", id, reason); return 0; }
int OnCallResumed(const char* id, int type, int reason) { CallEvent(type ? "resumed by peer" : "resumed", id, reason); return 0; }
int OnIncomingCall(int, int, const char* id, const char* caller) {
  CallEvent("incoming", (std::string(id ? id : "") + "/" + (caller ? caller : "")).c_str(), 0);
  return 0;
}
int OnMakeCallBack(uint32_t serial, int reason) { CallEvent("callback", "", reason, serial); return 0; }
int OnSendCmdToRest(uint32_t serial, int reason) { CallEvent("rest", "", reason, serial); return 0; }
int OnInviteThreePart(uint32_t serial, int reason) { CallEvent("threepart", "", reason, serial); return 0; }
// A member video's outcome: "<what>:<conference>/<member>@<ip>:<port>" (the window as the serial).
int OnMemberVideo(int reason, const char* conf, const char* member, const char* ip, int port) {
  CallEvent("member video", (std::string(conf) + "/" + member + "@" + ip + ":" + std::to_string(port)).c_str(), reason);
  return 0;
}
int OnMemberVideoCancel(int reason, const char* conf, const char* member, int window, const char* ip, int port) {
  // The window travels in the unsigned serial field, so a test has to compare it after the same
  // cast.
  CallEvent("member cancel", (std::string(conf) + "/" + member + "@" + ip + ":" + std::to_string(port)).c_str(),
            reason, static_cast<uint32_t>(window));
  return 0;
}
int OnInternalMemberVideo(int reason, const char* conf, const char* member, int sourceType) {
  CallEvent("internal member video", (std::string(conf) + "/" + member).c_str(), reason,
            static_cast<uint32_t>(sourceType));
  return 0;
}
int OnCreateMeeting(uint32_t serial, int reason, const char* id) { CallEvent("meeting", id, reason, serial); return 0; }
int OnLiveStreamStatus(int handle, int status) { CallEvent("livestream", "", status, static_cast<uint32_t>(handle)); return 0; }

namespace {
// RecordingClient reads this when it builds the table, so set it before constructing an
// SdkSession; a later change does not touch a table already handed over.
void (*g_clientExtension)(ClientCallBackInterface*) = nullptr;
}  // namespace

void SetClientExtension(void (*extend)(ClientCallBackInterface*)) { g_clientExtension = extend; }

ClientCallBackInterface RecordingClient() {
  // Value-initialized, so slots that neither this function nor the extension fills are null.
  ClientCallBackInterface c{};
  c.onCallReleased = &OnCallReleased;
  c.onCallAnswered = &OnCallAnswered;
  c.onCallPaused = &OnCallPaused;
  c.onCallResumed = &OnCallResumed;
  c.onIncomingCallReceived = &OnIncomingCall;
  c.onMakeCallBack = &OnMakeCallBack;
  c.onSendCmdToRest = &OnSendCmdToRest;
  c.onInviteJoinThreePartConf = &OnInviteThreePart;
  c.onRequestConferenceMemberVideo = &OnMemberVideo;
  c.onCancelConferenceMemberVideo = &OnMemberVideoCancel;
  c.onConferenceRequestMemberVideo = &OnInternalMemberVideo;
  c.onCreateMultimediaMeeting = &OnCreateMeeting;
  c.onLiveStreamNetworkStatus = &OnLiveStreamStatus;
  c.onLogInfo = &OnLogInfo;
  c.onConnect = &OnConnect;
  c.onLogOut = &OnLogOut;
  c.onReceiveServerEnableTrace = &OnServerTrace;
  // Runs last so that an extension can replace a default slot. A replaced slot no longer records
  // into Recorder unless the extension does so.
  if (g_clientExtension) g_clientExtension(&c);
  return c;
}

std::string EnvelopeBytes(uint32_t type, bool withSerial, uint32_t serial, uint32_t errorCode) {
  MsgLiteInner env;
  env.set_type(type);
  // Without a serial the field is left unset, which in protobuf differs from sending 0.
  if (withSerial) env.set_clientno(serial);
  env.set_errorcode(errorCode);
  TProtobufCoder coder;
  coder.EncodeMessage(&env);
  return std::string(coder.Encoded());
}

// Encodes twice: m becomes the framed payload in the data field, and the envelope around it is
// framed again. No serial is set, as a push answers no request.
std::string CommandPushBytes(const SipMessageCmdDataInner& m) {
  TProtobufCoder inner;
  inner.EncodeMessage(m);
  MsgLiteInner env;
  env.set_type(129);
  env.set_errorcode(200);
  env.set_data(std::string(inner.Encoded()));
  TProtobufCoder outer;
  outer.EncodeMessage(env);
  return std::string(outer.Encoded());
}

// The observer belongs to one core's request manager, so each new core needs its own call.
void ObserveReplies(ServiceCore* core) { core->serviceManage()->SetReplyObserver(&OnReply, nullptr); }

// The account is added before Start, so the first login to arrive already finds it. With tls a
// fresh test CA issues the server's certificate, and dir and pki stay alive as members as long as
// the server.
Connector::Connector(bool tls, uint16_t port) {
  qx::devserver::DevServerOptions opts;
  opts.port = port;
  if (tls) {
    dir = std::make_unique<qxtest::TempDir>();
    pki = std::make_unique<qxtest::TestPki>(dir->path());
    const auto leaf = pki->IssueServer("connector");
    opts.cert_file = leaf.cert;
    opts.key_file = leaf.key;
  }
  server = std::make_unique<qx::devserver::DevServer>(opts);
  login = std::make_unique<qx::devserver::LoginService>(server.get());
  login->AddAccount(kAppId, kUser, kToken);
  std::string error;
  // A constructor cannot use the ASSERT macros, which return a value-less result, so a failed
  // start is recorded and the test runs on.
  if (!server->Start(&error)) ADD_FAILURE() << "devserver: " << error;
}

// Stops the server first, because login is declared after it and would otherwise be destroyed
// while the server still runs.
Connector::~Connector() { server->Stop(); }

int Connector::port() const { return server->port(); }
int Connector::tlsPort() const { return server->tls_port(); }
// Needs a connector built with tls true; otherwise pki is null.
void Connector::TrustCa() { ASSERT_TRUE(qx::platform::SetTlsCaFile(pki->ca().cert)); }

// Globals outlive a session, so each one is set again here. The recording factory must be in place
// before servicecoreInitialize, and the reply observer can be attached only once there is a core.
SdkSession::SdkSession() {
  Recorder::Get().Reset();
  ResetNetworkTables();
  g_NetworkType = 5;
  g_wantConnected = false;
  SetTraceConsoleEcho(false);
  g_traceLevel = 13;
  OpenTraceFile();
  RecordingCallMachine::Install();
  RecordingCallMachine::Clear();
  ClientCallBackInterface client = RecordingClient();
  EXPECT_EQ(0, servicecoreInitialize(&client));
  setInternalDNS(0, nullptr, -1);
  ObserveReplies(core().get());
}

SdkSession::~SdkSession() {
  unInitialize();
  g_traceLevel = 10;
}

// Returns as soon as the login is accepted for sending; the outcome comes later through OnConnect,
// so follow it with WaitConnect. A null token means the known account's valid one.
uint32_t SdkSession::Login(int authType, int mode, const char* token) {
  uint32_t serial = 0;
  EXPECT_EQ(0, connectToVOQ(&serial, kUser, token ? token : kToken, kAppId, 20, "imei-1", 5, mode, authType, "", "",
                            "", "", ""));
  return serial;
}

void QueueCallSignal(ServiceCore* core, const char* callId) {
  QXserviceManage* m = core->serviceManage();
  // One serial goes into both the envelope and the queue item, so the two agree on which request
  // this is.
  const uint32_t serial = m->GetNextClientNo();
  std::string frame;
  // A failed ASSERT leaves only this helper: nothing is queued and the calling test continues.
  ASSERT_EQ(0, EncodeEnvelopeFrame(127, serial, nullptr, 0, nullptr, &frame));
  ProtoMessageItem item;
  item.setData(frame.data(), static_cast<int32_t>(frame.size()));
  item.setCallId(callId, static_cast<int32_t>(std::strlen(callId)));
  item.clientNo = static_cast<int32_t>(serial);
  item.type = 127;
  m->PutReqMessageFront(item);
}

}  // namespace coretest
