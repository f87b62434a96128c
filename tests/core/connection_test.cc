// Connection and authentication over several devserver connectors: fail-over, the retry
// budget of a first login, server-ordered switches, kick-off, fatal results, relogin with the
// simple-login token after the server closes, and the keep-alive policy per network type.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "core/core_settings.h"
#include "core_fixture.h"
#include "../messages/raw_client.h"
#include "login/UserAuth.pb.h"
#include "platform/clock.h"
#include "transport/transport_hvk.h"

using namespace coretest;

// Reaches into the request manager where a test must set up a state it cannot wait for.
class ServiceManageTestAccess {
 public:
  static void SetCounter(QXserviceManage* m, uint32_t value) {
    std::lock_guard<std::mutex> g(m->serialLock_);
    m->m_clientNo = value;
  }
};

namespace {

std::string AddressFile(const std::vector<int>& connectorPorts) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ServerAddr version=\"3\">\n<Connector>\n";
  for (int p : connectorPorts)
    xml += "<server><host>127.0.0.1</host><port>" + std::to_string(p) + "</port><priority>0</priority></server>\n";
  xml += "</Connector>\n<LVS></LVS>\n<FileServer><server><host>127.0.0.1</host><port>1</port></server></FileServer>\n"
         "</ServerAddr>\n";
  return xml;
}

// Ports the request manager sent logins to, in order.
std::vector<int> LoginPorts() {
  std::vector<int> ports;
  for (const auto& line : Recorder::Get().lines()) {
    auto at = line.find("send_message_hvk,ret=");
    if (at == std::string::npos) continue;
    auto p = line.find("port=", at);
    if (p != std::string::npos) ports.push_back(std::atoi(line.c_str() + p + 5));
  }
  return ports;
}

bool Traced(const std::string& text) {
  for (const auto& line : Recorder::Get().lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

int LoginResults(int code) {
  int n = 0;
  for (const auto& r : Recorder::Get().replies())
    if (r.type == 20 && r.errorCode == code) ++n;
  return n;
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Far from zero, as a real monotonic clock is: the transport reads 0 as "never".
    clock_.AdvanceMs(1000000);
    qx::InstallClock(&clock_);
    for (int i = 0; i < 3; ++i) connectors_.push_back(std::make_unique<Connector>());
    session_ = std::make_unique<SdkSession>();
  }
  void TearDown() override {
    session_.reset();
    connectors_.clear();
    qx::InstallClock(nullptr);
  }
  void LoadBook(const std::vector<int>& ports) {
    const std::string path = dir_.file("sdk_server_config.xml");
    qxtest::WriteFile(path, AddressFile(ports));
    ASSERT_EQ(0, setServerArr(path.c_str(), 5003002, 0));
  }
  std::vector<int> Ports() {
    std::vector<int> p;
    for (auto& c : connectors_)
      if (c) p.push_back(c->port());
    return p;
  }
  Connector* InUse() {
    const int port = session_->core()->serviceManage()->serverPort();
    for (auto& c : connectors_)
      if (c && c->port() == port) return c.get();
    return nullptr;
  }
  int AcceptedLogins(Connector* c) {
    int n = 0;
    for (const auto& l : c->login->logins()) n += l.accepted ? 1 : 0;
    return n;
  }
  // A heartbeat tick 11 s on, unless a login is pending. Predicates that tick run on every
  // trace line, far faster than a busy server answers: ticks past a pending login would
  // outrun its request time-out or leave its connection's heartbeats unanswered three times
  // over, and the relogin after that loss is one the test did not ask for. (One tick may
  // still slip in as a login starts; it is well short of either.)
  void TickWhileNoLoginPending() {
    if (session_->core()->getConnectState() == 1) return;
    clock_.AdvanceMs(11000);
    sendKeepAlive();
  }
  HostEvent LastConnect() {
    HostEvent last{};
    for (const auto& e : Recorder::Get().events())
      if (e.kind == HostEvent::kConnect) last = e;
    return last;
  }

  qxtest::TempDir dir_;
  qx::ManualClock clock_;
  std::vector<std::unique_ptr<Connector>> connectors_;
  std::unique_ptr<SdkSession> session_;
};

TEST_F(ConnectionTest, FirstLoginTriesEachConnectorOnceThenGivesUp) {
  const std::vector<int> ports = Ports();
  connectors_.clear();  // nothing listens any more
  LoadBook(ports);
  session_->Login(3, 1);
  HostEvent e{};
  ASSERT_TRUE(Recorder::Get().WaitConnect(171139, 5000, &e));
  EXPECT_EQ(0, e.autoReconnect);
  EXPECT_EQ(3, LoginResults(171139));
  const std::vector<int> tried = LoginPorts();
  EXPECT_EQ(3u, tried.size());
  EXPECT_EQ(3u, std::set<int>(tried.begin(), tried.end()).size()) << "each connector once";
  // Only the last failure reaches the host; the first two were held back while reconnecting.
  int connects = 0;
  for (const auto& ev : Recorder::Get().events()) connects += ev.kind == HostEvent::kConnect && ev.reason != 100;
  EXPECT_EQ(1, connects);
  EXPECT_FALSE(session_->core()->authState());
}

TEST_F(ConnectionTest, AfterASuccessALostConnectorFailsOverToAnother) {
  LoadBook(Ports());
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  Connector* first = InUse();
  ASSERT_NE(nullptr, first);
  const int firstPort = first->port();
  // The network goes away, and so does the connector; when the network is back the relogin to
  // the dead connector fails and the core moves on; the relogin elsewhere follows at once or
  // at the next heartbeat pass (forced here), and may be answered before the failure's report
  // is seen here.
  setNetworkType(0, 0, nullptr, nullptr, false);
  for (auto& c : connectors_)
    if (c.get() == first) c.reset();  // closes its listening socket too
  setNetworkType(5, 0, nullptr, nullptr, false);
  HostEvent failed{};
  ASSERT_TRUE(Recorder::Get().WaitConnect(171139, 5000, &failed));
  EXPECT_EQ(1, failed.autoReconnect);
  EXPECT_NE(firstPort, session_->core()->serviceManage()->serverPort());
  ASSERT_TRUE(Recorder::Get().WaitFor([&] {
    if (session_->core()->getConnectState() == 2) return true;
    TickWhileNoLoginPending();
    return false;
  })) << "never logged in elsewhere";
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return LastConnect().reason == 200; }))
      << "the host was last told " << LastConnect().reason;
  Connector* second = InUse();
  ASSERT_NE(nullptr, second);
  EXPECT_NE(firstPort, second->port());
  EXPECT_EQ(1, AcceptedLogins(second));
  EXPECT_EQ(2, session_->core()->getConnectState());
}

TEST_F(ConnectionTest, ReplyCode550009EraseTheConnectorFromTheBook) {
  LoadBook(Ports());
  setInternalDNS(2, "127.0.0.1", 1);
  Connector* first = InUse();
  ASSERT_NE(nullptr, first);
  first->login->ScriptLoginErrors({550009});
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  const auto book = session_->core()->ProxyAddrMapSnapshot();
  EXPECT_EQ(0u, book.count("127.0.0.1_" + std::to_string(first->port())));
  EXPECT_EQ(2u, book.size() - 1) << "two connectors and the file server remain";
  Connector* second = InUse();
  ASSERT_NE(nullptr, second);
  EXPECT_NE(first, second);
  EXPECT_EQ(1, AcceptedLogins(second));
  // The 550009 itself was kept from the host while the core reconnected.
  for (const auto& ev : Recorder::Get().events()) EXPECT_NE(550009, ev.reason);
}

TEST_F(ConnectionTest, TransferPolicyOneSwitchesNow) {
  LoadBook({connectors_[0]->port()});
  connectors_[0]->login->SetLoginReply(0, {{"127.0.0.1", static_cast<uint32_t>(connectors_[2]->port()), 1}}, 1);
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return AcceptedLogins(connectors_[2].get()) == 1; }));
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  EXPECT_EQ(connectors_[2]->port(), session_->core()->serviceManage()->serverPort());
  // The switch came with the token dropped: the new connector saw a full login.
  EXPECT_EQ(3u, connectors_[2]->login->logins()[0].authType);
  // The assigned connector was written into the address file with priority 2.
  const std::string saved = qxtest::ReadFile(dir_.file("sdk_server_config.xml"));
  EXPECT_NE(std::string::npos, saved.find(std::to_string(connectors_[2]->port())));
  EXPECT_NE(std::string::npos, saved.find("<priority>2</priority>"));
}

TEST_F(ConnectionTest, KickOffEndsTheSession) {
  LoadBook({connectors_[0]->port()});
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  ASSERT_TRUE(connectors_[0]->login->PushKickOff(connectors_[0]->login->lastConnection()));
  HostEvent e{};
  ASSERT_TRUE(Recorder::Get().WaitConnect(171147, 5000, &e));
  EXPECT_EQ(0, e.autoReconnect);
  EXPECT_FALSE(session_->core()->authState());
  clock_.AdvanceMs(20000);
  sendKeepAlive();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(1u, connectors_[0]->login->logins().size()) << "the client does not log in again by itself";
}

TEST_F(ConnectionTest, FatalResultsStopAHostLogin) {
  for (uint32_t code : {520001u, 520016u, 529999u}) {
    SCOPED_TRACE(code);
    Recorder::Get().Reset();
    LoadBook({connectors_[0]->port()});
    connectors_[0]->login->ScriptLoginErrors({code});
    const size_t before = connectors_[0]->login->logins().size();
    session_->Login(3, 1);
    HostEvent e{};
    ASSERT_TRUE(Recorder::Get().WaitConnect(static_cast<int>(code), 5000, &e));
    EXPECT_EQ(0, e.autoReconnect);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(before + 1, connectors_[0]->login->logins().size());
  }
}

TEST_F(ConnectionTest, ServerCloseIsFollowedByARelogInWithTheSimpleLoginToken) {
  LoadBook({connectors_[0]->port()});
  connectors_[0]->login->SetIssuedToken("LINK-abc");
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  Recorder::Get().Reset();
  ASSERT_TRUE(connectors_[0]->server->Close(connectors_[0]->login->lastConnection()));
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return connectors_[0]->login->logins().size() == 2; }));
  const auto relogin = connectors_[0]->login->logins()[1];
  EXPECT_EQ(2u, relogin.authType);
  EXPECT_EQ("LINK-abc", relogin.envelopeToken);
  // The token alone names the session: no user name, app id, signature or credential travels.
  EXPECT_FALSE(relogin.sentUserName);
  EXPECT_FALSE(relogin.sentAppId);
  EXPECT_EQ("", relogin.sig);
  EXPECT_EQ("", relogin.token);
  EXPECT_TRUE(relogin.accepted);
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return session_->core()->getConnectState() == 2; }));
  // The session is usable again.
  uint32_t serial = 0;
  ASSERT_EQ(0, session_->core()->serviceManage()->SendProtoMessage(&serial, 23, nullptr, 0));
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return !Recorder::Get().repliesFor(serial).empty(); }));
  EXPECT_EQ(200, Recorder::Get().repliesFor(serial)[0].errorCode);
}

// Every login is handed a simple-login token of its own: after another account logged in on
// the same server, the relogin by token is still taken as this session's account (one token
// for all made every relogin the account that logged in last: calls to the real one found
// nobody, and its messages went to the other).
TEST_F(ConnectionTest, AReloginByTokenIsTakenAsItsOwnAccountAfterAnotherLoggedIn) {
  LoadBook({connectors_[0]->port()});
  Connector* c = connectors_[0].get();
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  const auto ours = c->login->lastConnection();
  c->login->AddAccount(kAppId, "someone-else", "other-token");
  qxtest::RawClient other(static_cast<uint16_t>(c->port()));
  UserAuthInner auth;
  auth.set_authtype(3);
  auth.set_appid(kAppId);
  auth.set_username("someone-else");
  auth.set_token("other-token");
  ASSERT_TRUE(other.Send(qxtest::InnerEnvelope(20, 1, auth)));
  MsgLiteInner reply;
  ASSERT_TRUE(other.Receive(&reply));
  ASSERT_EQ(200u, reply.errorcode());
  const size_t before = c->login->logins().size();
  ASSERT_TRUE(c->server->Close(ours));
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return c->login->logins().size() > before; }));
  const auto relogin = c->login->logins()[before];
  EXPECT_EQ(2u, relogin.authType);
  EXPECT_TRUE(relogin.accepted);
  EXPECT_EQ(kUser, relogin.userName);
}

// 4294967295 is a serial like any other: its time-out answer reaches its request.
TEST_F(ConnectionTest, TheLastSerialBeforeTheWrapGetsItsLocalReply) {
  LoadBook({connectors_[0]->port()});
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  QXserviceManage* m = session_->core()->serviceManage();
  connectors_[0]->login->ScriptReply(32, {qx::devserver::ReplyScript::kNoReply, 200, 0});
  ServiceManageTestAccess::SetCounter(m, 0xFFFFFFFEu);
  uint32_t serial = 0;
  ASSERT_EQ(0, m->SendProtoMessage(&serial, 32, nullptr, 0));
  ASSERT_EQ(0xFFFFFFFFu, serial);
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return connectors_[0]->login->requests(32) == 1; }));
  clock_.AdvanceMs(61000);
  m->WakeResponseThread();
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return !Recorder::Get().repliesFor(serial).empty(); }));
  EXPECT_EQ(171137, Recorder::Get().repliesFor(serial)[0].errorCode);
}

TEST_F(ConnectionTest, RefusedRelogInsArePacedByTheirCode) {
  LoadBook({connectors_[0]->port()});
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  // The next relogin is refused with 520016 (try again at once), the one after with 520100
  // (wait ten seconds since the last relogin began).
  connectors_[0]->login->ScriptLoginErrors({520016, 520100});
  ASSERT_TRUE(connectors_[0]->server->Close(connectors_[0]->login->lastConnection()));
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return connectors_[0]->login->logins().size() == 3; }));
  const auto logins = connectors_[0]->login->logins();
  EXPECT_EQ(2u, logins[1].authType) << "the first relogin brings the simple-login token";
  EXPECT_EQ(3u, logins[2].authType) << "520016 dropped the token";
  // The server has seen the third login before the response thread handles its 520100: a
  // heartbeat before that finds a login in progress and starts nothing.
  EXPECT_TRUE(Recorder::Get().WaitFor([&] { return session_->core()->getConnectState() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(3u, connectors_[0]->login->logins().size()) << "no relogin at once after 520100";
  // The next heartbeat that finds the connection well starts it.
  clock_.AdvanceMs(2000);
  sendKeepAlive();
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return connectors_[0]->login->logins().size() == 4; }));
  EXPECT_TRUE(connectors_[0]->login->logins()[3].accepted);
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return session_->core()->getConnectState() == 2; }));
}

// A relogin forced while another is pending (a network change) gets a serial of its own, so the
// first one's answer takes nothing from it: it ends in its time-out, and the core logs in again.
TEST_F(ConnectionTest, ASecondReloginWhileTheFirstIsPendingStillEnds) {
  LoadBook({connectors_[0]->port()});
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  Connector* c = connectors_[0].get();
  QXserviceManage* m = session_->core()->serviceManage();
  c->login->SetLoginManner(qx::devserver::LoginService::LoginManner::kSilent);
  const size_t before = c->login->logins().size();
  ASSERT_TRUE(c->server->Close(c->login->lastConnection()));
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return c->login->logins().size() > before; }));
  setNetworkType(5, 0, nullptr, nullptr, true);  // forces a relogin now
  ASSERT_TRUE(Recorder::Get().WaitFor([&] {
    int pending = 0;
    m->GetPendingCount(20, &pending);
    return c->login->logins().size() > before + 1 && pending == 1 && m->GetReqMessageCount() == 0;
  }));
  const uint32_t second = session_->core()->reloginSerial();
  c->login->SetLoginManner(qx::devserver::LoginService::LoginManner::kAnswer);
  clock_.AdvanceMs(61000);
  m->WakeResponseThread();
  ASSERT_TRUE(Recorder::Get().WaitFor([&] {
    for (const auto& r : Recorder::Get().repliesFor(second))
      if (r.errorCode == 171137) return true;
    return false;
  })) << "the second relogin never timed out";
  EXPECT_TRUE(Recorder::Get().WaitFor([&] { return session_->core()->getConnectState() != 1; })) << "still connecting";
  clock_.AdvanceMs(2000);
  sendKeepAlive();
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return session_->core()->getConnectState() == 2; }));
}

// The connection a login went out on goes down before its answer (a server killed while it
// accepted): no answer can come, so the login ends at once with the loss, with the clock
// standing still far below the request time-out. A relogin then waits for the heartbeat, and
// a host's first login hears the loss.
bool LoginCutOff() { return LoginResults(171314) + LoginResults(171307) > 0; }

TEST_F(ConnectionTest, ARelogInWhoseConnectionClosesUnansweredEndsAtOnceAndTheNextFollows) {
  LoadBook({connectors_[0]->port()});
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  Connector* c = connectors_[0].get();
  c->login->SetLoginManner(qx::devserver::LoginService::LoginManner::kCloseUnanswered);
  const size_t before = c->login->logins().size();
  Recorder::Get().Reset();
  ASSERT_TRUE(c->server->Close(c->login->lastConnection()));
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return c->login->logins().size() > before; }));
  ASSERT_TRUE(Recorder::Get().WaitFor(LoginCutOff, 10000)) << "the relogin waits for an answer that cannot come";
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return session_->core()->getConnectState() == 3; }));
  c->login->SetLoginManner(qx::devserver::LoginService::LoginManner::kAnswer);
  ASSERT_TRUE(Recorder::Get().WaitFor(
      [&] {
        if (session_->core()->getConnectState() == 2) return true;
        TickWhileNoLoginPending();
        return false;
      },
      20000))
      << "the session never came back";
}

TEST_F(ConnectionTest, AFirstLoginWhoseConnectionClosesUnansweredIsAnsweredWithTheLoss) {
  LoadBook({connectors_[0]->port()});
  connectors_[0]->login->SetLoginManner(qx::devserver::LoginService::LoginManner::kCloseUnanswered);
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitFor(LoginCutOff, 10000)) << "the login waits for an answer that cannot come";
  EXPECT_EQ(1, LoginResults(171314) + LoginResults(171307));
  EXPECT_TRUE(Recorder::Get().WaitFor([&] {
    const int reason = LastConnect().reason;
    return reason == 171314 || reason == 171307;
  })) << "the host never heard why its login ended";
}

// A server that closes every connection right behind its login reply: the first loss is
// logged in again at once, each further one waits longer (1 s, 2 s, ... up to 60 s), and the
// host's last connection report is always the true one.
TEST_F(ConnectionTest, ConnectionsThatLiveOnlyBrieflyBackTheReloginsOff) {
  LoadBook({connectors_[0]->port()});
  Connector* c = connectors_[0].get();
  c->login->SetLoginManner(qx::devserver::LoginService::LoginManner::kCloseAfterReply);
  session_->Login(3, 1);
  // The host's login and one relogin at once; the clock stands still, so no further one.
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return c->login->logins().size() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(2u, c->login->logins().size()) << "relogins without a pause";
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return LastConnect().reason == 171314; }))
      << "the host was last told " << LastConnect().reason;
  EXPECT_NE(2, session_->core()->getConnectState());
  // The second loss must have stamped its pause and held its relogin back before the clock
  // moves: stamped later, the pause would start from the moved clock and outlast the heartbeat.
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return Traced("relogin held back"); }));
  // The pause after the second brief connection is one second: the next heartbeat past it
  // logs in again, once.
  clock_.AdvanceMs(2000);
  sendKeepAlive();
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return c->login->logins().size() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(3u, c->login->logins().size());
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return LastConnect().reason == 171314; }));
  // The server behaves again; past the longest pause a heartbeat logs in, and it stays.
  c->login->SetLoginManner(qx::devserver::LoginService::LoginManner::kAnswer);
  clock_.AdvanceMs(61000);
  sendKeepAlive();
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return session_->core()->getConnectState() == 2; }));
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return LastConnect().reason == 200; }));
}

// The transport reads the login answer, hands it to the response thread and then meets the
// server's close at once: the loss may reach the core before the answer does. The session the
// answer opens is gone already and must be logged in again, not reported as standing.
TEST_F(ConnectionTest, ALossReportedBeforeTheLoginAnswerIsHandledIsLoggedInAgain) {
  LoadBook({connectors_[0]->port()});
  Connector* c = connectors_[0].get();
  c->login->SetLoginManner(qx::devserver::LoginService::LoginManner::kCloseAfterReply);
  std::atomic<bool> held{false};
  // Hold the response thread at the first login answer until the loss was reported.
  Recorder::Get().SetLineTap([&](const std::string& line) {
    if (line.find("authState=") == std::string::npos || held.exchange(true)) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      bool lost = false;
      for (const auto& l : Recorder::Get().lines())
        if (l.find("on_server_core_ConnectErr") != std::string::npos) lost = true;
      if (lost || std::chrono::steady_clock::now() > end) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  session_->Login(3, 1);
  // The relogin's own brief connection sets the one-second pause.
  ASSERT_TRUE(Recorder::Get().WaitFor(
      [&] {
        for (const auto& l : Recorder::Get().lines())
          if (l.find("(2 in a row)") != std::string::npos) return true;
        return false;
      },
      15000))
      << "the loss was never logged in again";
  Recorder::Get().SetLineTap(nullptr);
  EXPECT_TRUE(held);
  EXPECT_EQ(2u, c->login->logins().size());
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return LastConnect().reason == 171314; }));
  c->login->SetLoginManner(qx::devserver::LoginService::LoginManner::kAnswer);
  clock_.AdvanceMs(2000);
  sendKeepAlive();
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return session_->core()->getConnectState() == 2; }, 15000));
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return LastConnect().reason == 200; }));
}

// The answer to a host login may be handled before the login call returns to its caller: the
// session it opened must still count as open, so that its loss is logged in again.
TEST_F(ConnectionTest, ALoginAnsweredBeforeItsCallReturnsStillCountsAsOpen) {
  LoadBook({connectors_[0]->port()});
  Connector* c = connectors_[0].get();
  ServiceCore* core = session_->core().get();
  std::atomic<bool> held{false};
  // The login call logs its serial after queueing the request: hold it there until the answer
  // was handled on the response thread.
  Recorder::Get().SetLineTap([&](const std::string& line) {
    if (line.find("Asynlogin,protoclientno=") == std::string::npos || held.exchange(true)) return;
    for (int i = 0; i < 500 && core->getConnectState() != 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  session_->Login(3, 1);
  Recorder::Get().SetLineTap(nullptr);
  ASSERT_TRUE(held);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  EXPECT_EQ(2, core->getConnectState());
  ASSERT_TRUE(c->server->Close(c->login->lastConnection()));
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return c->login->logins().size() == 2; })) << "no relogin after the loss";
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return core->getConnectState() == 2; }));
}

// The server goes away and comes back on the same port knowing nothing of the session. While
// it is away every relogin fails to connect, and each heartbeat tick tries again; back, it
// refuses the old simple-login token with a code it would give any bad login (520001), and
// the core logs in with the full login data before the host hears of a refusal.
TEST_F(ConnectionTest, AServerThatRestartsIsLoggedInAgainInFull) {
  LoadBook({connectors_[0]->port()});
  connectors_[0]->login->SetIssuedToken("LINK-before");
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  const uint16_t port = static_cast<uint16_t>(connectors_[0]->port());
  Recorder::Get().Reset();
  connectors_[0].reset();
  // Relogin after relogin finds no server; none of them ends the schedule.
  // (A tick may come while the last failure is still on its way to the core: the next one
  // starts the relogin.)
  for (int failed = 1; failed <= 3; ++failed) {
    ASSERT_TRUE(Recorder::Get().WaitFor([&] {
      if (LoginResults(171139) + LoginResults(171140) >= failed) return true;
      TickWhileNoLoginPending();
      return false;
    }, 10000)) << "relogin " << failed << " was never tried";
  }
  for (const auto& e : Recorder::Get().events())
    if (e.kind == HostEvent::kConnect && e.reason == 171139) {
      EXPECT_EQ(1, e.autoReconnect);
    }
  connectors_[0] = std::make_unique<Connector>(false, port);
  connectors_[0]->login->ScriptLoginErrors({520001});
  Recorder::Get().Reset();
  ASSERT_TRUE(Recorder::Get().WaitFor([&] {
    if (session_->core()->getConnectState() == 2) return true;
    TickWhileNoLoginPending();
    return false;
  }, 20000)) << "the session never came back";
  const auto logins = connectors_[0]->login->logins();
  ASSERT_EQ(2u, logins.size());
  EXPECT_EQ(2u, logins[0].authType);
  EXPECT_EQ("LINK-before", logins[0].envelopeToken);
  EXPECT_FALSE(logins[0].accepted);
  EXPECT_EQ(3u, logins[1].authType) << "the full login data follow the refused token";
  EXPECT_EQ(kUser, logins[1].userName);
  EXPECT_TRUE(logins[1].accepted);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  for (const auto& e : Recorder::Get().events())
    EXPECT_NE(520001, e.kind == HostEvent::kConnect ? e.reason : 0) << "the refused token reached the host";
}

// Only a refusal of the full login data is the host's to hear: the token is refused, then the
// full login too, and the core gives up with the server's code.
TEST_F(ConnectionTest, ARefusedFullReloginReachesTheHostAndEndsTheSchedule) {
  LoadBook({connectors_[0]->port()});
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  Recorder::Get().Reset();
  Connector* c = connectors_[0].get();
  c->login->ScriptLoginErrors({520016, 520001});
  ASSERT_TRUE(c->server->Close(c->login->lastConnection()));
  HostEvent e{};
  ASSERT_TRUE(Recorder::Get().WaitConnect(520001, 5000, &e));
  EXPECT_EQ(0, e.autoReconnect);
  const auto logins = c->login->logins();
  ASSERT_EQ(3u, logins.size());
  EXPECT_EQ(2u, logins[1].authType);
  EXPECT_EQ(3u, logins[2].authType);
  for (const auto& ev : Recorder::Get().events())
    EXPECT_NE(520016, ev.kind == HostEvent::kConnect ? ev.reason : 0) << "the refused token reached the host";
  clock_.AdvanceMs(61000);
  sendKeepAlive();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(3u, c->login->logins().size()) << "a relogin after the host was told to give up";
  EXPECT_EQ(0, session_->core()->getConnectState());
}

// A full relogin refused with 520016 or 529999 has no token left to drop: the next one waits
// like any other refusal instead of following at once, again and again.
TEST_F(ConnectionTest, AFullReloginRefusedAsATokenOneIsNotRepeatedAtOnce) {
  LoadBook({connectors_[0]->port()});
  Connector* c = connectors_[0].get();
  c->login->SetIssuedToken("");
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  c->login->ScriptLoginErrors({520016, 529999, 520016});
  ASSERT_TRUE(c->server->Close(c->login->lastConnection()));
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return c->login->logins().size() == 2; }));
  EXPECT_EQ(3u, c->login->logins()[1].authType);
  // The server has the login; its refusal may still be on its way to the core.
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return session_->core()->getConnectState() != 1; }))
      << "the refusal never reached the core";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(2u, c->login->logins().size()) << "relogins without a pause";
  EXPECT_EQ(3, session_->core()->getConnectState());
}

TEST_F(ConnectionTest, NetworkTypesSetKeepAliveAndNoneReportsTheLoss) {
  LoadBook({connectors_[0]->port()});
  session_->Login(3, 1);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  struct Step {
    int type;
    int keepAliveMs;
  };
  for (const Step& s : std::vector<Step>{{5, 45000}, {0, 180000}, {1, 60000}, {2, 60000}}) {
    SCOPED_TRACE(s.type);
    Recorder::Get().Reset();
    setNetworkType(s.type, 0, "10.0.0.2", "net-1", false);
    if (s.type == 0) {
      HostEvent e{};
      ASSERT_TRUE(Recorder::Get().WaitConnect(171004, 2000, &e));
      EXPECT_EQ(0, e.autoReconnect);
      EXPECT_FALSE(g_wantConnected.load());
      EXPECT_EQ(s.keepAliveMs, session_->core()->keepAliveIntervalMs());
      continue;
    }
    EXPECT_TRUE(g_wantConnected.load());
    // Back on a network the core logs in again and then keeps the type's interval.
    if (s.type != 5) {
      ASSERT_TRUE(Recorder::Get().WaitConnect(200));
    }
    ASSERT_TRUE(Recorder::Get().WaitFor([&] { return session_->core()->keepAliveIntervalMs() == s.keepAliveMs; }));
  }
}

}  // namespace

namespace {

TEST(KeepAlivePolicyTest, IntervalsAndTimeOutsFollowTheNetworkType) {
  ResetNetworkTables();
  g_NetworkType = 5;
  ServiceCore core;
  core.tolvane_core_setKeepAliveTimeout(-1, 0);
  EXPECT_EQ(45000, core.keepAliveIntervalMs());
  // Without an authenticated session the tick sends nothing and waits the interval.
  EXPECT_EQ(45, core.tolvane_core_keep_alive(1));
  // Changing another type's entry leaves the current interval alone.
  core.tolvane_core_setKeepAliveTimeout(2, 30);
  EXPECT_EQ(45000, core.keepAliveIntervalMs());
  g_NetworkType = 2;
  core.tolvane_core_setKeepAliveTimeout(-1, 0);
  EXPECT_EQ(30000, core.keepAliveIntervalMs());
  // Connect time-outs: type 0 has none, so the current value stays.
  g_NetworkType = 3;
  core.tolvane_core_setConnectTimeout(-1, 0);
  EXPECT_EQ(10000, core.connectTimeoutMs());
  g_NetworkType = 0;
  core.tolvane_core_setConnectTimeout(0, 1);
  EXPECT_EQ(10000, core.connectTimeoutMs());
  // Pausing applies the idle interval.
  g_wantConnected = false;
  core.tolvane_core_pause_network();
  EXPECT_EQ(180000, core.keepAliveIntervalMs());
  EXPECT_EQ(0, core.getConnectState());
  ResetNetworkTables();
  g_NetworkType = 5;
}

TEST(SerialNumberTest, StartsAtOneAndSkipsZeroWhenItWraps) {
  ServiceCore core;
  EXPECT_EQ(1u, core.tolvane_getSerialNumber());
  EXPECT_EQ(2u, core.tolvane_getSerialNumber());
  ServiceManageTestAccess::SetCounter(core.serviceManage(), 0xFFFFFFFEu);
  EXPECT_EQ(0xFFFFFFFFu, core.tolvane_getSerialNumber());
  EXPECT_EQ(1u, core.tolvane_getSerialNumber());
  // A builder given a serial keeps it.
  uint32_t serial = 77;
  EXPECT_EQ(0, core.serviceManage()->SendProtoMessage(&serial, 23, nullptr, 0));
  EXPECT_EQ(77u, serial);
}

}  // namespace
