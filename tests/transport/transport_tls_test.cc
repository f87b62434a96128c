// The signalling connection in TLS against the devserver, with a CA and certificates made at
// start-up: verification stays on, so every bad certificate fails the handshake.
#include <atomic>
#include <memory>
#include <thread>

#include "platform/clock.h"
#include "platform/tls_client.h"
#include "support/pki.h"
#include "support/testsupport.h"
#include "transport/name_resolution.h"
#include "foundation/error_codes.h"
#include "transport_fixture.h"

namespace qxtest {
namespace {

using qx::devserver::ConnectionId;
using qx::devserver::DevServer;
using qx::devserver::DevServerOptions;

constexpr int kTls = qx::transport::kFlagTls;

// One PKI for the whole binary: making keys is the slow part.
struct Pki {
  TempDir dir;
  TestPki trusted{dir.path(), "qx-transport"};
  TestPki rogue{dir.path(), "qx-rogue"};
  CertFiles good = trusted.IssueServer("good");
  CertFiles other_name = trusted.IssueServer("other", [] {
    TestPki::LeafOptions o;
    o.common_name = "other.example";
    o.dns_names = {"other.example"};
    o.ip_addresses = {};
    return o;
  }());
  CertFiles expired = trusted.IssueServer("expired", [] {
    TestPki::LeafOptions o;
    o.valid_from_days = -30;
    o.valid_to_days = -1;
    return o;
  }());
  CertFiles unknown_ca = rogue.IssueServer("rogue");

  static Pki& Get() {
    static Pki* pki = new Pki;
    return *pki;
  }
};

class Tls : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    ASSERT_TRUE(qx::platform::SetTlsCaFile(Pki::Get().trusted.ca().cert));
  }
  void TearDown() override {
    TransportTest::TearDown();
    qx::platform::SetTlsCaFile("");
  }
  static std::unique_ptr<DevServer> TlsServer(const CertFiles& cert) {
    DevServerOptions o;
    o.cert_file = cert.cert;
    o.key_file = cert.key;
    auto server = std::make_unique<DevServer>(o);
    std::string error;
    EXPECT_TRUE(server->Start(&error)) << error;
    return server;
  }
};

TEST_F(Tls, CertificateTable) {
  Pki& pki = Pki::Get();
  struct Case {
    const char* name;
    const CertFiles* cert;
    const char* host;
    bool ok;
  } cases[] = {
      {"good certificate by name", &pki.good, "localhost", true},
      {"good certificate by IP address", &pki.good, "127.0.0.1", true},
      {"wrong host name", &pki.other_name, "localhost", false},
      {"IP address not in the certificate", &pki.other_name, "127.0.0.1", false},
      {"unknown CA", &pki.unknown_ca, "localhost", false},
      {"expired", &pki.expired, "localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.Clear();
    std::unique_ptr<DevServer> server = TlsServer(*c.cert);
    EXPECT_EQ(c.ok ? 0 : -1, Open(server->tls_port(), "secret frame", kTls, c.host));
    ConnectionId id = server->WaitForConnection(2000);
    ASSERT_NE(0u, id) << "the TCP connection is made either way";
    if (c.ok) {
      std::vector<std::string> got;
      ASSERT_TRUE(server->WaitForFrames(id, 1, 2000, &got));
      EXPECT_EQ("secret frame", got[0]);
      EXPECT_EQ(1, events_.connected());
    } else {
      EXPECT_TRUE(server->WaitForClose(id, 2000));
      EXPECT_FALSE(server->WaitForFrames(id, 1, 50)) << "no frame is sent";
      EXPECT_EQ(0, events_.connected());
      EXPECT_TRUE(events_.errors().empty()) << "a failed handshake is told by the result only";
      EXPECT_EQ(-1, SendOnOpen("after", server->tls_port(), c.host));
    }
    CloseAllAndWait();  // before the server goes, so its end is not reported in the next case
  }
}

TEST_F(Tls, FramesBothWaysIncludingTheLargestAndCoalesced) {
  std::unique_ptr<DevServer> server = TlsServer(Pki::Get().good);
  ASSERT_EQ(0, Open(server->tls_port(), "hello", kTls, "localhost"));
  ConnectionId id = server->WaitForConnection(2000);
  // Many TLS records behind one readiness: all of them must be taken in the same pass.
  std::string burst;
  for (int i = 0; i < 20; ++i) burst += Frame(std::string(3000, static_cast<char>('a' + i)));
  burst += Frame(std::string(0x100000, 'L'));
  ASSERT_TRUE(server->Send(id, burst));
  ASSERT_TRUE(events_.WaitFrames(21, 5000));
  std::vector<std::string> frames = events_.frames();
  EXPECT_EQ(std::string(3000, 'a'), frames[0]);
  EXPECT_EQ(std::string(0x100000, 'L'), frames[20]);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, SendOnOpen(std::string(70000, 'c'), server->tls_port(), "localhost"));
  EXPECT_TRUE(server->WaitForFrames(id, 6, 5000));
  ASSERT_TRUE(server->Close(id));
  ASSERT_TRUE(events_.WaitError(2000));
  EXPECT_EQ(std::vector<int>{qx::err::kRead}, events_.errors()) << "TLS closed";
}

class SlowTls : public Tls {
 protected:
  qx::ScopedManualClock clock_;
};

TEST_F(SlowTls, AHandshakeNotDoneInItsStepIsNotReadyAndTheNextSendResumesIt) {
  std::unique_ptr<DevServer> server = TlsServer(Pki::Get().good);
  server->set_tls_handshake_delay_ms(300);
  std::atomic<int> result{99};
  std::thread first([&] { result = Open(server->tls_port(), "first", kTls, "localhost"); });
  // Move the transport's clock past the handshake step while the server still waits.
  for (int i = 0; i < 200 && result == 99; ++i) {
    clock_->AdvanceMs(3000);
    _eXosip_wakeup();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  first.join();
  EXPECT_EQ(1, result.load());
  // The handshake went on by itself; a send that may not open a connection finishes it.
  EXPECT_EQ(0, SendOnOpen("second", server->tls_port(), "localhost"));
  ConnectionId id = server->WaitForConnection(100);
  std::vector<std::string> got;
  ASSERT_TRUE(server->WaitForFrames(id, 1, 2000, &got));
  EXPECT_EQ(std::vector<std::string>{"second"}, got);
}

}  // namespace
}  // namespace qxtest
