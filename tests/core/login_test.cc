// Logins against the devserver: the signature, what the login reply's states and policies
// turn into, and a login over TLS that cannot finish its handshake.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "foundation/md5.h"
#include "platform/clock.h"

using namespace coretest;

namespace {

TEST(LoginSignatureTest, SignsAppUserTimeAndToken) {
  // 2024-01-02 03:04:05 local time (the clock's zone is UTC).
  qx::ManualClock clock(1704164645000LL, 0);
  qx::InstallClock(&clock);
  std::string stamp, sig;
  EXPECT_EQ(0, QXserviceManage::MakeLoginSig("u", "t", "a", &stamp, &sig));
  qx::InstallClock(nullptr);
  EXPECT_EQ("20240102030405", stamp);
  EXPECT_EQ(Md5HexDigest("au20240102030405t", true), sig);
  EXPECT_EQ(171130, QXserviceManage::MakeLoginSig("u", "", "a", &stamp, &sig));
  EXPECT_EQ(171130, QXserviceManage::MakeLoginSig(nullptr, "t", "a", &stamp, &sig));
}

class LoginReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<SdkSession>();
    ASSERT_EQ(0, setServerAddress(5003002, "127.0.0.1", connector_.port(), "127.0.0.1", 1, nullptr, 0));
  }
  Connector connector_;
  std::unique_ptr<SdkSession> session_;
};

TEST_F(LoginReplyTest, StatesAndPoliciesOfTheReply) {
  const uint32_t self = static_cast<uint32_t>(connector_.port());
  struct Case {
    const char* name;
    uint32_t authState;
    int policy;  // -1: no transfer policy
    int reason;  // what the host hears
  };
  const Case cases[] = {
      {"plain success", 0, -1, 200},
      {"the server ends the session", 1, -1, 171148},
      {"transfer policy without order to switch", 1, 2, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder::Get().Reset();
    std::vector<qx::devserver::ServerAddrEntry> servers;
    if (c.policy >= 0) servers.push_back({"127.0.0.1", self, 1});
    connector_.login->SetLoginReply(c.authState, servers, c.policy);
    session_->Login(3, 1);
    HostEvent e{};
    ASSERT_TRUE(Recorder::Get().WaitConnect(c.reason, 3000, &e));
    EXPECT_NE(std::string::npos, e.json.find("\"connectorId\""));
    if (c.reason == 171148) {
      EXPECT_EQ(0, e.autoReconnect);
    }
  }
  // Authentication state 2 keeps the assigned connector for the next reconnection.
  EXPECT_EQ("127.0.0.1", session_->core()->serviceManage()->redirectAddr());
  EXPECT_EQ(connector_.port(), session_->core()->serviceManage()->redirectPort());
}

TEST_F(LoginReplyTest, ServerOrderedTraceReachesTheClientOnlyWhileAllowed) {
  connector_.login->SetLogUploadPolicy(1, 4, 2, 30);
  for (bool allowed : {true, false}) {
    SCOPED_TRACE(allowed);
    Recorder::Get().Reset();
    setServerManageTraceFlag(allowed);
    session_->Login(3, 1);
    ASSERT_TRUE(Recorder::Get().WaitConnect(200));
    const auto orders = TraceOrders();
    if (!allowed) {
      EXPECT_TRUE(orders.empty());
      continue;
    }
    ASSERT_EQ(1u, orders.size());
    EXPECT_EQ(1, orders[0].enable);
    EXPECT_EQ(4, orders[0].level);
    EXPECT_EQ(2, orders[0].policy);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    EXPECT_NEAR(static_cast<double>(now + 1800), static_cast<double>(orders[0].deadline), 5.0);
  }
  setServerManageTraceFlag(true);
}

TEST(LoginOverTlsTest, HandshakeThatNeverFinishesIsNotSentAfterTwoTries) {
  Connector connector(true);
  connector.TrustCa();
  SdkSession session;
  ASSERT_EQ(0, setServerAddress(5003002, "127.0.0.1", connector.tlsPort(), "127.0.0.1", 1, nullptr, 0));
  ASSERT_EQ(0, enableSecureTansport(false, false, true));
  // Over TLS the login goes through.
  session.Login(3, 2);
  ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  ASSERT_EQ(1u, connector.login->logins().size());
  EXPECT_TRUE(connector.server->WithConnection(connector.login->lastConnection(),
                                               [](qx::devserver::Connection& c) { EXPECT_TRUE(c.tls()); }));

  // Now the server stalls every handshake and drops the connection: the relogin finds the
  // connection not ready twice and gets one local 171140.
  Recorder::Get().Reset();
  setTcpConnectTimeout(5, 150);
  // The transport gives a handshake about three seconds per try; the server takes longer.
  connector.server->set_tls_handshake_delay_ms(15000);
  ASSERT_TRUE(connector.server->Close(connector.login->lastConnection()));
  uint32_t serial = 0;
  ASSERT_TRUE(Recorder::Get().WaitFor([&] {
    for (const auto& r : Recorder::Get().replies())
      if (r.type == 20 && r.errorCode == 171140) serial = r.serial;
    return serial != 0;
  }, 12000));
  std::vector<int> codes;
  for (const auto& r : Recorder::Get().repliesFor(serial)) codes.push_back(r.errorCode);
  EXPECT_EQ((std::vector<int>{100, 171140}), codes);
  EXPECT_EQ(1u, connector.login->logins().size()) << "nothing was sent";
}

}  // namespace

namespace {

TEST(LoginWithoutServerTest, FailedServerListFetchIsReportedAndTheLoginStillTried) {
  SdkSession session;
  // A load balancer is configured, but no connector is known: the list is asked for first.
  ASSERT_EQ(0, setInternalDNS(2, "127.0.0.1", 1));
  session.Login(3, 1);
  HostEvent fetch{}, sent{};
  // This build has no file client to ask the load balancer with.
  ASSERT_TRUE(Recorder::Get().WaitConnect(171005, 3000, &fetch));
  ASSERT_TRUE(Recorder::Get().WaitConnect(171139, 3000, &sent));
  EXPECT_EQ(0, sent.autoReconnect) << "no connector to fail over to: the first login gives up";
  EXPECT_FALSE(session.core()->authState());
}

}  // namespace
