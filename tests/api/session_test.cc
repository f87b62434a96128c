// The exports against a running core and a devserver on loopback: results reach the host,
// refusals never reach the server, and after every scenario the register holds no record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <zlib.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "core/cipher_utils.h"
#include "core/voq_client.h"
#include "devserver/dev_messages.h"
#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "events/client_voq.h"
#include "events/register/sn_mgr.h"
#include "foundation/base64.h"
#include "foundation/qxlog.h"
#include "foundation/scrambler.h"
#include "foundation/trace.h"
#include "login/MsgLite.pb.h"
#include "login/PushMsg.pb.h"
#include "platform/clock.h"
#include "qxsdk/qxsdk.h"
#include "recording_host.h"
#include "schema/coder.h"
#include "support/testsupport.h"
#include "transport/tcp_frame.h"

namespace {

using qxtest::RecordingHost;

const char kApp[] = "app-session";
const char kToken[] = "S3cr3t-Token-7f1c";

bool HasLine(const std::string& prefix) {
  for (const auto& l : RecordingHost::Lines()) {
    if (l.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

bool WaitLine(const std::string& prefix, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!HasLine(prefix)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The register may still hold a record for a few milliseconds after its result was queued.
bool RegisterDrains() {
  for (int i = 0; i < 400; ++i) {
    if (qxsdk::CSnMgr::GetInstance().RequestCount() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    messages_ = std::make_unique<qx::devserver::DevMessages>(&server_, dir_.file("store.db"));
    login_ = std::make_unique<qx::devserver::LoginService>(&server_);
    login_->AddAccount(kApp, "alice", kToken);
    messages_->FollowLogins(login_.get());
    ASSERT_TRUE(server_.Start());
    SetQXLogFolder(dir_.path() + "/");
    SetQXLogEnabled(true);
    RecordingHost::Install();
    RecordingHost::Clear();
    ASSERT_EQ(QXSDK_Initialize(), 0);
    ASSERT_EQ(SetServerAddress("127.0.0.1", server_.port(), "127.0.0.1", 1), 0);
  }
  void TearDown() override {
    QXSDK_UnInitialize();
    messages_.reset();
    server_.Stop();
  }
  void LoginAlice() {
    LoginInfo info = qxtest::TokenLogin("alice", kApp, kToken);
    ASSERT_EQ(Login(&info), 0);
    ASSERT_TRUE(WaitLine("pfonConnectState(0,200)"));
  }
  qxtest::TempDir dir_;
  qx::devserver::DevServer server_;
  std::unique_ptr<qx::devserver::DevMessages> messages_;
  std::unique_ptr<qx::devserver::LoginService> login_;
};

TEST_F(SessionTest, ExportScenariosLeaveNoRecordBehind) {
  LoginAlice();
  const std::string ok(4095, 't'), too_long(4096, 't');
  struct Case {
    const char* name;
    std::function<int(int*)> call;
    int want;
    const char* result;  // the host line that must follow, or nullptr for none
  } cases[] = {
      {"text 4095", [&](int* out) { return SendTextMessage(out, "bob", ok.c_str(), 1, "", nullptr); }, 0,
       "pfonSendTextMessage("},
      {"text 4096", [&](int* out) { return SendTextMessage(out, "bob", too_long.c_str(), 1, "", nullptr); },
       170001, nullptr},
      {"null receiver", [](int* out) { return SendTextMessage(out, nullptr, "x", 1, "", nullptr); }, 170002, nullptr},
      {"group text", [](int* out) { return SendTextMessageEX(out, "g1", "to the group", 1, "", nullptr, nullptr); },
       0, "pfonSendTextMessage("},
      {"delete type 1", [](int* out) { return DeleteMessage(out, 1, "L|1"); }, 170003, nullptr},
      {"withdraw type 0", [](int* out) { return WithDrawMessage(out, "L|1", 0); }, 170003, nullptr},
      {"delete", [](int* out) { return DeleteMessage(out, 0, "L|1"); }, 0, "pfonDeleteMessage("},
      {"withdraw", [](int* out) { return WithDrawMessage(out, "L|1", 1); }, 0, "pfonWithDrawMessage("},
      {"presence", [](int* out) { return PublishPresence(out, 1, 0, "here"); }, 0, "pfonPublishPresence("},
      {"user state null list", [](int* out) { return GetUserState(out, nullptr, 3); }, 170002, nullptr},
  };
  for (const auto& c : cases) {
    RecordingHost::Clear();
    int out = 0;
    EXPECT_EQ(c.call(&out), c.want) << c.name;
    if (c.result != nullptr) {
      EXPECT_TRUE(WaitLine(std::string(c.result) + std::to_string(out) + ",")) << c.name;
    }
    if (std::string(c.name) == "group text") {
      // A group text's record is kept a short while after its success, then expires.
      qxsdk::CSnMgr::GetInstance().ExpireRequests(0);
      qxsdk::CSnMgr::GetInstance().RemoveRequest(out);
    }
    EXPECT_TRUE(RegisterDrains()) << c.name;
  }
}

TEST_F(SessionTest, SecretsNeverReachTheLogOrTheHostHook) {
  // The service trace at its most verbose, handed to the host's log hook line by line.
  setTraceFlag(true, dir_.file("trace.log").c_str(), 13, "", "", -1, -1, 0, 10);
  // The link id is the relogin credential, and every message id carries it.
  const std::string link_id = "LinkId-Q7x9Zt";
  login_->SetIssuedToken(link_id);
  LoginAlice();
  int out = 0;
  char msg_id[QXSDK_MSGID_SIZE] = {};
  ASSERT_EQ(SendTextMessage(&out, "bob", "hello", 1, "", msg_id), 0);
  ASSERT_TRUE(WaitLine("pfonSendTextMessage(" + std::to_string(out) + ","));
  const int sent = out;
  EXPECT_EQ(std::string(msg_id), link_id + "|" + std::to_string(sent)) << "the id keeps its form";
  ASSERT_EQ(WithDrawMessage(&out, msg_id, 1), 0);
  ASSERT_TRUE(WaitLine("pfonWithDrawMessage(" + std::to_string(out) + ","));
  ASSERT_EQ(DeleteMessage(&out, 0, msg_id), 0);
  ASSERT_TRUE(WaitLine("pfonDeleteMessage(" + std::to_string(out) + ","));
  const std::string secrets[] = {kToken, link_id};
  std::string log = qxtest::ReadFile(QXLogCurrentFile());
  EXPECT_FALSE(log.empty());
  const std::string trace = qxtest::ReadFile(dir_.file("trace.log"));
  EXPECT_FALSE(trace.empty());
  int hook_lines = 0;
  for (const std::string& secret : secrets) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(log.find(secret), std::string::npos);
    EXPECT_EQ(trace.find(secret), std::string::npos);
    for (const auto& l : RecordingHost::Lines()) {
      if (l.compare(0, 12, "pfonLogInfo(") != 0) continue;
      EXPECT_EQ(l.find(secret), std::string::npos) << l;
      ++hook_lines;
    }
  }
  EXPECT_GT(hook_lines, 5);
  EXPECT_NE(log.find("***|" + std::to_string(sent)), std::string::npos) << "ids are logged masked";
  setTraceFlag(false, "", 10, "", "", -1, -1, 0, 10);
}

TEST_F(SessionTest, ToolsDecodeWithinTheirBuffers) {
  // A scrambled body comes back whole; the key is the scrambler setting.
  char cipher[64] = {0};
  int n = qx::CipherEncrypt(cipher, sizeof cipher, "scrambled body", qx::MessageScramblerKey().c_str());
  ASSERT_EQ(n, 16);
  char plain[64];
  ASSERT_EQ(DecryptTool(plain, sizeof plain, cipher, n), 0);
  EXPECT_STREQ(plain, "scrambled body");

  // An inflated text that does not fit is an error, and nothing is written past the buffer.
  std::string text(1000, 'z');
  uLongf packed_len = compressBound(text.size());
  std::string packed(packed_len, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(&packed[0]), &packed_len,
                     reinterpret_cast<const Bytef*>(text.data()), text.size()),
            Z_OK);
  packed.resize(packed_len);
  std::string b64 = Base64EncodeString(packed);
  char out[2000];
  ASSERT_EQ(UncompressBase64Tool(out, sizeof out, b64.c_str()), 0);
  EXPECT_EQ(std::string(out), text);
  char small[128 + 16];
  memset(small, 'C', sizeof small);
  EXPECT_NE(UncompressBase64Tool(small, 128, b64.c_str()), 0);
  for (size_t i = 128; i < sizeof small; ++i) ASSERT_EQ(small[i], 'C') << "written past the buffer";
}

TEST_F(SessionTest, ShutDownAndStartAgain) {
  LoginAlice();
  EXPECT_EQ(QXSDK_UnInitialize(), 0);
  EXPECT_EQ(login_->logouts(), 1) << "shutting down while logged in logs out first";
  LoginInfo info{};
  info.userName = "alice";
  EXPECT_EQ(Login(&info), 171003);
  EXPECT_EQ(QXSDK_Initialize(), 0);
  EXPECT_EQ(QXSDK_Initialize(), 171000);
  ASSERT_EQ(SetServerAddress("127.0.0.1", server_.port(), "127.0.0.1", 1), 0);
  RecordingHost::Clear();
  LoginAlice();
}


// ---- logins and server settings against the session the host sees ----

std::vector<std::string> ConnectStates() {
  std::vector<std::string> states;
  for (const auto& l : RecordingHost::Lines())
    if (l.compare(0, 17, "pfonConnectState(") == 0) states.push_back(l.substr(16));
  return states;
}

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) s += e;
  return s;
}

template <class Pred>
bool WaitUntil(Pred pred, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Holds an SDK thread at a line it traces, on that thread (the trace's line hook; the host's
// pfonLogInfo gets the lines later, on a lane of their own): the request thread where it has
// taken a login off its queue and not yet sent it (the login is then neither queued nor
// pending), the response thread before it reports a login's "connecting".
class TraceHold {
 public:
  // After QXSDK_Initialize, which sets the hook the lines reach the client layer through.
  static void Install() {
    TraceLineHook current = g_traceLineHook.load();
    if (current != &OnLine) recorded_ = current;
    g_traceLineHook.store(&OnLine);
  }
  static void Arm(const char* line) {
    std::lock_guard<std::mutex> lock(mu_);
    line_ = line;
    armed_ = true;
    reached_ = released_ = false;
  }
  static bool WaitReached() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [] { return reached_; });
  }
  static void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  static void OnLine(int level, const char* text) {
    if (recorded_) recorded_(level, text);
    std::unique_lock<std::mutex> lock(mu_);
    if (!armed_ || std::strstr(text, line_) == nullptr) return;
    armed_ = false;
    reached_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, std::chrono::seconds(10), [] { return released_; });
  }
  static inline TraceLineHook recorded_ = nullptr;
  static inline const char* line_ = "";
  static inline std::mutex mu_;
  static inline std::condition_variable cv_;
  static inline bool armed_ = false, reached_ = false, released_ = false;
};

// A double click on "log in": the second Login is refused at once, whenever it comes, and
// changes nothing; the first one's outcome is the host's only one, and a later login is not
// held off.
TEST_F(SessionTest, ASecondLoginWhileOneIsUnderWayIsRefusedAndChangesNothing) {
  setTraceFlag(true, dir_.file("trace.log").c_str(), 12, "", "", -1, -1, 0, 10);
  login_->AddAccount(kApp, "bob", "bob-token");
  TraceHold::Install();
  LoginInfo alice = qxtest::TokenLogin("alice", kApp, kToken);
  LoginInfo bob = qxtest::TokenLogin("bob", kApp, "bob-token");
  const std::string alice_db = std::string(kApp) + "_alice";

  struct Moment {
    const char* name;
    std::function<void()> reach;  // brings the first login to the moment of the second
  } moments[] = {
      {"taken off the queue, not yet sent", [] { ASSERT_TRUE(TraceHold::WaitReached()); }},
      {"sent, not yet answered", [&] { ASSERT_TRUE(WaitUntil([&] { return login_->logins().size() == 1; })); }},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    RecordingHost::Clear();
    const size_t before = login_->logins().size();
    const bool hold = std::string(m.name).find("queue") != std::string::npos;
    if (hold) TraceHold::Arm("prototype=20,protoclientno=");
    login_->SetLoginManner(hold ? qx::devserver::LoginService::LoginManner::kAnswer
                                : qx::devserver::LoginService::LoginManner::kSilent);
    ASSERT_EQ(Login(&alice), 0);
    if (!hold) {
      ASSERT_TRUE(WaitUntil([&] { return login_->logins().size() == before + 1; }));
    } else {
      m.reach();
    }
    EXPECT_EQ(Login(&alice), 171143) << "the same login again";
    EXPECT_EQ(Login(&bob), 171143) << "another account";
    EXPECT_EQ(qxsdk::CClientVOQ::GetInstance().GetDbUserId(), alice_db) << "the refused login changed the account";
    if (hold) {
      TraceHold::Release();
      ASSERT_TRUE(WaitLine("pfonConnectState(0,200)"));
      EXPECT_EQ(Joined(ConnectStates()), "(1,100)(0,200)");
      EXPECT_EQ(login_->logins().size(), before + 1) << "the refused logins reached the server";
    } else {
      // The first login never gets its answer: the host ends it, and nothing is left behind
      // to refuse the next one.
      ASSERT_EQ(Logout(), 0);
      ASSERT_TRUE(WaitLine("pfonLogOut("));
      login_->SetLoginManner(qx::devserver::LoginService::LoginManner::kAnswer);
      RecordingHost::Clear();
      ASSERT_EQ(Login(&bob), 0) << "a login after the logout was held off";
      ASSERT_TRUE(WaitLine("pfonConnectState(0,200)"));
      EXPECT_EQ(Joined(ConnectStates()), "(1,100)(0,200)");
      EXPECT_EQ(qxsdk::CClientVOQ::GetInstance().GetDbUserId(), std::string(kApp) + "_bob");
    }
    for (const auto& state : ConnectStates()) EXPECT_EQ(state.find("171141"), std::string::npos) << state;
    ASSERT_EQ(Logout(), 0);
    ASSERT_TRUE(WaitLine("pfonLogOut("));
  }
  setTraceFlag(false, "", 10, "", "", -1, -1, 0, 10);
}

// The network goes away while a login waits for its answer, and is told to the host before
// the login's "connecting" is (another thread tells it): the login ends with the connection,
// the host is left with the loss, and the next login goes out as soon as the network is back.
TEST_F(SessionTest, ALoginCutOffByTheNetworkLeavesTheLossAndTheNextLoginFree) {
  setTraceFlag(true, dir_.file("trace.log").c_str(), 12, "", "", -1, -1, 0, 10);
  TraceHold::Install();
  TraceHold::Arm("prototype=20,protoerrorcode=100,");
  login_->SetLoginManner(qx::devserver::LoginService::LoginManner::kSilent);
  LoginInfo alice = qxtest::TokenLogin("alice", kApp, kToken);
  ASSERT_EQ(Login(&alice), 0);
  ASSERT_TRUE(TraceHold::WaitReached());
  ASSERT_TRUE(WaitUntil([&] { return login_->logins().size() == 1; }));
  setNetworkType(0, 0, "", "", false);
  ASSERT_TRUE(WaitLine("pfonConnectState(2,171004)"));
  setNetworkType(5, 0, "127.0.0.1", "lan", false);
  login_->SetLoginManner(qx::devserver::LoginService::LoginManner::kAnswer);
  TraceHold::Release();
  // Its end is handled on the response thread, behind its "connecting"; until then a login
  // is still under way.
  ASSERT_TRUE(WaitUntil([] { return loginFree() == 0; }, 5000)) << "the cut-off login still holds logins off";
  EXPECT_EQ(Joined(ConnectStates()), "(2,171004)");
  RecordingHost::Clear();
  ASSERT_EQ(Login(&alice), 0);
  ASSERT_TRUE(WaitLine("pfonConnectState(0,200)"));
  EXPECT_EQ(Joined(ConnectStates()), "(1,100)(0,200)");
  setTraceFlag(false, "", 10, "", "", -1, -1, 0, 10);
}

// Before the login a request is queued all the same: without a connection its callback
// answers 171139, and so does the logout's.
TEST_F(SessionTest, RequestsBeforeTheLoginAreAnsweredThroughTheirCallbacks) {
  int out = 0;
  ASSERT_EQ(SendTextMessage(&out, "bob", "too early", 1, "", nullptr), 0);
  EXPECT_TRUE(WaitLine("pfonSendTextMessage(" + std::to_string(out) + ",171139,"));
  ASSERT_EQ(Logout(), 0);
  EXPECT_TRUE(WaitLine("pfonLogOut(171139)"));
  EXPECT_TRUE(ConnectStates().empty()) << Joined(ConnectStates());
  EXPECT_TRUE(login_->logins().empty());
}

// A setting that would cut the session: a bad server address is refused at the call and
// never stored, a good one and the environment wait for the logout, and a second
// initialisation changes nothing; the host sees no connection state, and the session goes on.
TEST_F(SessionTest, ServerSettingsWhileLoggedInLeaveTheSessionStanding) {
  LoginAlice();
  RecordingHost::Clear();
  const int port = server_.port();
  const std::string longest(QXSDK_MAX_HOST, 'h'), too_long(QXSDK_MAX_HOST + 1, 'h');
  struct Row {
    const char* name;
    const char* host;
    int port;
    const char* file_host;
    int file_port;
    int logged_in;  // the answer while logged in
    int idle;       // and after the logout
  } rows[] = {
      {"port 0", "127.0.0.1", 0, "127.0.0.1", 1, 171030, 171030},
      {"port -1", "127.0.0.1", -1, "127.0.0.1", 1, 171030, 171030},
      {"port 65536", "127.0.0.1", 65536, "127.0.0.1", 1, 171030, 171030},
      {"file port 0", "127.0.0.1", port, "127.0.0.1", 0, 171030, 171030},
      {"file port 70000", "127.0.0.1", port, "127.0.0.1", 70000, 171030, 171030},
      {"NULL host", nullptr, port, "127.0.0.1", 1, 171030, 171030},
      {"empty host", "", port, "127.0.0.1", 1, 171030, 171030},
      {"blank host", "  \t ", port, "127.0.0.1", 1, 171030, 171030},
      {"host over the limit", too_long.c_str(), port, "127.0.0.1", 1, 171030, 171030},
      {"NULL file host", "127.0.0.1", port, nullptr, 1, 171030, 171030},
      {"file host over the limit", "127.0.0.1", port, too_long.c_str(), 1, 171030, 171030},
      {"the longest host", longest.c_str(), port, "127.0.0.1", 1, 171006, 0},
      {"a good address", " 127.0.0.1 ", port, "127.0.0.1", 65535, 171006, 0},
  };
  for (const Row& r : rows) EXPECT_EQ(SetServerAddress(r.host, r.port, r.file_host, r.file_port), r.logged_in) << r.name;
  EXPECT_EQ(SetServerEnvType(0, nullptr), 171006);
  EXPECT_EQ(SetServerEnvType(1, dir_.file("elsewhere.xml").c_str()), 171006);
  EXPECT_EQ(QXSDK_Initialize(), 171000);

  int out = 0;
  ASSERT_EQ(SendTextMessage(&out, "bob", "still here", 1, "", nullptr), 0);
  ASSERT_TRUE(WaitLine("pfonSendTextMessage(" + std::to_string(out) + ",200,"));
  EXPECT_TRUE(ConnectStates().empty()) << Joined(ConnectStates());
  EXPECT_EQ(login_->logins().size(), 1u);

  // After the logout the bad rows are still refused and the good ones taken; the last one
  // taken names the server, which the next login reaches.
  ASSERT_EQ(Logout(), 0);
  ASSERT_TRUE(WaitLine("pfonLogOut("));
  for (const Row& r : rows) EXPECT_EQ(SetServerAddress(r.host, r.port, r.file_host, r.file_port), r.idle) << r.name;
  RecordingHost::Clear();
  LoginAlice();
  EXPECT_EQ(login_->logins().size(), 2u);
  EXPECT_EQ(Joined(ConnectStates()), "(1,100)(0,200)");
}


}  // namespace

namespace {

std::string Encoded(const google::protobuf::MessageLite& m) {
  TProtobufCoder coder;
  coder.EncodeMessage(m);
  return std::string(coder.Encoded());
}

std::string Deflated(const std::string& text) {
  uLongf len = compressBound(text.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &len, reinterpret_cast<const Bytef*>(text.data()), text.size(), 6);
  out.resize(len);
  return out;
}

// The clock stands still unless the test moves it: relogins after brief connections wait for it.
class HostileServerTest : public SessionTest {
 protected:
  // Moves the clock on a heartbeat's step at a time, at most `rounds` steps, until pred holds
  // within `ms` of a step.
  template <class Pred>
  bool TickUntil(Pred pred, int rounds, int ms) {
    for (int i = 0; i < rounds; ++i) {
      clock_->AdvanceMs(2000);
      sendKeepAlive();
      if (WaitUntil(pred, ms)) return true;
    }
    return false;
  }
  bool TickUntilLoggedIn(int rounds) {
    return TickUntil([] { return HasLine("pfonConnectState(0,200)"); }, rounds, 300);
  }

  qx::ScopedManualClock clock_{static_cast<int64_t>(qx::WallMs())};
};

// A server that sends what it likes: every row is dropped, closes the connection with the
// transport's code, or reaches the host as given; after each, the session goes on.
TEST_F(HostileServerTest, InputIsDroppedClosedOrDeliveredAndTheSessionGoesOn) {
  // The service trace reaches the host's log hook: a closed stream shows its code there.
  setTraceFlag(true, dir_.file("trace.log").c_str(), 12, "", "", -1, -1, 0, 10);
  LoginAlice();
  uint64_t next = qxsdk::CClientVOQ::GetInstance().GetLastFetchedVersion() + 1;
  enum Outcome { kDropped, kClosed, kDelivered, kDeliveredWithoutVersion };
  struct Row {
    std::string name;
    std::string bytes;  // what the server writes; "%PUSH" rows are built below
    Outcome outcome;
    std::string shown;  // the host line's record, "{type|id|sender|receiver|content|r0}"
  };
  // A message push of the next version (or none), with the envelope's own fields.
  auto push = [&](PushMsgInner m, bool with_version, uint32_t plain_len_delta = 0, bool scramble = false) {
    if (with_version) m.set_version(next);
    if (!m.has_msgsender()) m.set_msgsender("bob");
    m.set_msgreceiver("alice");
    m.set_msgdatecreated("d");
    MsgLiteInner env;
    env.set_type(19);
    env.set_errorcode(200);
    const std::string body = Encoded(m);
    if (scramble) {
      env.set_data(qx::ScrambleMessageBody(body));
      env.set_plainlen(static_cast<uint32_t>(body.size()) + plain_len_delta);
    } else {
      env.set_data(body);
    }
    return Encoded(env);
  };
  auto text = [](const std::string& content) {
    PushMsgInner m;
    m.set_msgcontent(content);
    return m;
  };
  auto shown = [&](const std::string& sender, const std::string& content) {
    return "{1|d|" + std::to_string(next) + "|" + sender + "|alice|" + content + "|r0}";
  };
  auto envelope = [](MsgLiteInner env) { return Encoded(env); };
  std::vector<uint8_t> head;
  qx::transport::AppendFrameHead(qx::transport::kMaxFrameBody + 1, &head);
  const std::string oversized(head.begin(), head.end());

  std::vector<Row> rows;
  rows.push_back({"a head of eleven bytes", std::string(11, '\x80'), kClosed, ""});
  rows.push_back({"a length above 1 MiB", oversized, kClosed, ""});
  rows.push_back({"two heartbeat answers", std::string(2, '\0'), kDropped, ""});
  rows.push_back({"a body that is no envelope", "\x05\xff\xff\xff\xff\xff", kDropped, ""});
  {
    MsgLiteInner env;
    env.set_data("no type");
    rows.push_back({"an envelope without a type", envelope(env), kDropped, ""});
    env.set_type(29);
    env.set_clientno(987654);
    env.set_errorcode(200);
    rows.push_back({"a reply to a serial never sent", envelope(env), kDropped, ""});
    env.clear_clientno();
    env.set_type(9999);
    rows.push_back({"a push of an unknown type", envelope(env), kDropped, ""});
    env.set_type(19);
    env.set_data("\x03\x0a\xff\xff");
    rows.push_back({"a message push that does not decode", envelope(env), kDropped, ""});
  }
  // The rows whose bytes depend on the version they get are made when their turn comes.
  rows.push_back({"%PUSH plainLen past the data", "", kDropped, ""});
  rows.push_back({"%PUSH text that fails to inflate", "", kDelivered, ""});
  rows.push_back({"%PUSH uncompressLen far above the text", "", kDelivered, ""});
  rows.push_back({"%PUSH compressed text", "", kDelivered, ""});
  rows.push_back({"%PUSH a sender of 10000 characters", "", kDelivered, ""});
  rows.push_back({"%PUSH a NUL inside the text", "", kDelivered, ""});
  rows.push_back({"%PUSH bytes that are no UTF-8", "", kDelivered, ""});
  rows.push_back({"%PUSH version 0", "", kDropped, ""});
  rows.push_back({"%PUSH the version just delivered", "", kDropped, ""});
  rows.push_back({"%PUSH no version on a text", "", kDropped, ""});
  rows.push_back({"%PUSH no version on type 12", "", kDeliveredWithoutVersion, ""});
  rows.push_back({"%PUSH one frame in one-byte pieces", "", kDelivered, ""});
  // A push far ahead, and every sync the gap needs refused: a few syncs, a short wait apart,
  // then the gap is given up and the far message delivered.
  rows.push_back({"%PUSH a far version whose syncs are all refused", "", kDelivered, ""});
  // A version no server reaches: delivered, and it moves the delivered point nowhere.
  rows.push_back({"%PUSH version 2^64-1", "", kDelivered, ""});

  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = row.name.compare(0, 6, "%PUSH ") == 0 ? row.name.substr(6) : "";
    bool split = false;
    if (name == "plainLen past the data") {
      row.bytes = push(text("hidden"), true, 9, true);
    } else if (name == "text that fails to inflate") {
      PushMsgInner m = text("not zlib at all");
      m.set_uncompresslen(40);
      row.bytes = push(m, true);
      row.shown = shown("bob", "");
    } else if (name == "uncompressLen far above the text") {
      PushMsgInner m = text(Deflated("short"));
      m.set_uncompresslen(0xFFFFFFFFu);
      row.bytes = push(m, true);
      row.shown = shown("bob", "");
    } else if (name == "compressed text") {
      const std::string t(300, 'c');
      PushMsgInner m = text(Deflated(t));
      m.set_uncompresslen(static_cast<uint32_t>(t.size()));
      row.bytes = push(m, true, 0, true);
      row.shown = shown("bob", t);
    } else if (name == "a sender of 10000 characters") {
      PushMsgInner m = text("long");
      m.set_msgsender(std::string(10000, 's'));
      row.bytes = push(m, true);
      row.shown = shown(std::string(64, 's'), "long");
    } else if (name == "a NUL inside the text") {
      row.bytes = push(text(std::string("ab\0cd", 5)), true);
      row.shown = shown("bob", "ab");
    } else if (name == "bytes that are no UTF-8") {
      row.bytes = push(text("\xff\xfe\x80"), true);
      row.shown = shown("bob", "\xff\xfe\x80");
    } else if (name == "version 0") {
      PushMsgInner m = text("zero");
      m.set_version(0);
      row.bytes = push(m, false);
    } else if (name == "the version just delivered") {
      PushMsgInner m = text("again");
      m.set_version(next - 1);
      row.bytes = push(m, false);
    } else if (name == "no version on a text") {
      row.bytes = push(text("unversioned"), false);
    } else if (name == "no version on type 12") {
      PushMsgInner m = text("unversioned");
      m.set_msgtype(12);
      row.bytes = push(m, false);
      row.shown = "{12|d||bob|alice|unversioned|r0}";
    } else if (name == "a far version whose syncs are all refused") {
      messages_->service().SetSyncRefusal(580005);
      next += 500;
      row.bytes = push(text("far ahead"), true);
      row.shown = shown("bob", "far ahead");
    } else if (name == "version 2^64-1") {
      messages_->service().SetSyncRefusal(580005);
      PushMsgInner m = text("the last version");
      m.set_version(UINT64_MAX);
      row.bytes = push(m, false);
      row.shown = "{1|d|" + std::to_string(UINT64_MAX) + "|bob|alice|the last version|r0}";
    } else if (name == "one frame in one-byte pieces") {
      row.bytes = push(text("pieces"), true);
      row.shown = shown("bob", "pieces");
      split = true;
    }
    RecordingHost::Clear();
    const size_t logins = login_->logins().size();
    const auto conn = login_->lastConnection();
    if (split) {
      std::vector<size_t> cuts;
      for (size_t i = 1; i < row.bytes.size(); ++i) cuts.push_back(i);
      ASSERT_TRUE(server_.SendSplit(conn, row.bytes, cuts, 0));
    } else {
      ASSERT_TRUE(server_.Send(conn, row.bytes));
    }
    if (row.outcome == kClosed) {
      // The client drops the stream and logs in again; after the first such brief connection
      // it waits (the clock is moved on here), and the relogin heartbeat past the wait logs in.
      bool back = WaitLine("pfonConnectState(0,200)", 1000);
      for (int i = 0; i < 20 && !back; ++i) {
        clock_->AdvanceMs(2000);
        sendKeepAlive();
        back = WaitLine("pfonConnectState(0,200)", 300);
      }
      ASSERT_TRUE(back) << "no new login";
      EXPECT_GT(login_->logins().size(), logins);
      bool traced = false;
      for (const auto& l : RecordingHost::Lines()) traced |= l.find("171309") != std::string::npos;
      EXPECT_TRUE(traced) << "the invalid head is reported with 171309";
      // The new login's reply carries the server's own newest version.
      next = qxsdk::CClientVOQ::GetInstance().GetLastFetchedVersion() + 1;
    } else if (name == "a far version whose syncs are all refused" || name == "version 2^64-1") {
      // Ten seconds of the clock, in steps the retry timer sees; the syncs are counted there.
      const uint64_t syncs = messages_->service().syncs();
      uint64_t in_ten_seconds = 0;
      for (int step = 1; step <= 300 && !HasLine("pfonReceiveMessage("); ++step) {
        clock_->AdvanceMs(100);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (step == 100) in_ten_seconds = messages_->service().syncs() - syncs;
      }
      ASSERT_TRUE(WaitLine("pfonReceiveMessage(" + row.shown + ")", 2000)) << "the far message never came";
      if (in_ten_seconds == 0) in_ten_seconds = messages_->service().syncs() - syncs;
      EXPECT_LT(in_ten_seconds, 20u) << "the refusing server was hammered";
      messages_->service().SetSyncRefusal(0);
      if (name == "version 2^64-1") {
        // Delivered at once and asked for (twice at most); the session's next version is
        // still the next one. The syncs that ask follow the delivery: waited for, bounded,
        // and the clock moved on past them to see that no more come.
        for (int step = 0; step < 300 && messages_->service().syncs() - syncs < 2; ++step) {
          clock_->AdvanceMs(100);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int step = 0; step < 20; ++step) {
          clock_->AdvanceMs(100);
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_GE(messages_->service().syncs() - syncs, 1u);
        EXPECT_LE(messages_->service().syncs() - syncs, 2u);
      } else {
        EXPECT_GE(messages_->service().syncs() - syncs, 2u) << "a refused sync was never tried again";
        ++next;
      }
    } else if (row.outcome == kDelivered) {
      ASSERT_TRUE(WaitLine("pfonReceiveMessage(")) << "not delivered";
      EXPECT_TRUE(HasLine("pfonReceiveMessage(" + row.shown + ")")) << "delivered otherwise";
      ++next;
    } else if (row.outcome == kDeliveredWithoutVersion) {
      ASSERT_TRUE(WaitLine("pfononReceiveNoVersionMessage(" + row.shown + ")"));
    }
    // The session goes on: the next message arrives, and nothing else did.
    PushMsgInner after = text("after " + row.name);
    const std::string after_shown = shown("bob", "after " + row.name);
    ASSERT_TRUE(server_.Send(login_->lastConnection(), push(after, true)));
    ASSERT_TRUE(WaitLine("pfonReceiveMessage(" + after_shown + ")")) << "the session did not go on";
    ++next;
    int received = 0;
    for (const auto& l : RecordingHost::Lines()) received += l.compare(0, 19, "pfonReceiveMessage(") == 0;
    EXPECT_EQ(received, row.outcome == kDelivered ? 2 : 1);
  }
  setTraceFlag(false, "", 10, "", "", -1, -1, 0, 10);
}

// A relogin whose token the server no longer knows is followed by a full one: one "connecting"
// for both. A server that takes every relogin's connection and closes it unanswered: each
// attempt shows its "connecting" and its loss once.
TEST_F(HostileServerTest, EachConnectionStateReachesTheHostOnce) {
  auto no_repeats = [](const std::vector<std::string>& states) {
    for (size_t i = 1; i < states.size(); ++i)
      if (states[i] == states[i - 1]) return false;
    return true;
  };
  LoginAlice();
  RecordingHost::Clear();
  login_->ScriptLoginErrors({520001});
  ASSERT_TRUE(server_.Close(login_->lastConnection()));
  bool back = WaitLine("pfonConnectState(0,200)", 1000) || TickUntilLoggedIn(20);
  ASSERT_TRUE(back) << Joined(ConnectStates());
  EXPECT_EQ(Joined(ConnectStates()), "(2,171314)(1,100)(0,200)");

  RecordingHost::Clear();
  login_->SetLoginManner(qx::devserver::LoginService::LoginManner::kCloseUnanswered);
  const size_t logins = login_->logins().size();
  ASSERT_TRUE(server_.Close(login_->lastConnection()));
  TickUntil([&] { return login_->logins().size() >= logins + 3; }, 200, 100);
  ASSERT_GE(login_->logins().size(), logins + 3) << "the relogins stopped";
  login_->SetLoginManner(qx::devserver::LoginService::LoginManner::kAnswer);
  ASSERT_TRUE(TickUntilLoggedIn(40)) << Joined(ConnectStates());
  std::vector<std::string> states = ConnectStates();
  EXPECT_TRUE(no_repeats(states)) << Joined(states);
  EXPECT_EQ(states.front(), "(2,171314)");
  EXPECT_EQ(states.back(), "(0,200)");

  // A black hole: the server keeps taking connections and bytes and answers nothing, not even
  // a heartbeat. The session's connection is given up after the unanswered heartbeats and the
  // SDK logs in again at once (a loss other than the server's close is not told by itself);
  // each unanswered relogin ends the same way, and each is told once.
  RecordingHost::Clear();
  auto losses = [] {
    int n = 0;
    for (const std::string& s : ConnectStates()) n += s.compare(0, 3, "(2,") == 0;
    return n;
  };
  // The hole closes between two attempts: a relogin it swallowed would wait for its answer.
  auto between = [&] {
    const std::vector<std::string> states = ConnectStates();
    return losses() >= 3 && states.back().compare(0, 3, "(2,") == 0;
  };
  server_.set_replying(false);
  TickUntil(between, 400, 50);
  server_.set_replying(true);
  ASSERT_GE(losses(), 3) << "the black hole was not given up: " << Joined(ConnectStates());
  ASSERT_TRUE(TickUntilLoggedIn(60)) << Joined(ConnectStates());
  states = ConnectStates();
  EXPECT_TRUE(no_repeats(states)) << Joined(states);
  EXPECT_EQ(states.front(), "(1,100)") << Joined(states);
  EXPECT_EQ(states.back(), "(0,200)");
}

}  // namespace
