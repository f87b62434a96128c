// The shared TLS client layer against a real OpenSSL server on loopback, with certificates made
// at test time: who gets trusted, which names are checked, and how bytes move without blocking.
#include "platform/tls_client.h"

#include "platform/socket_io.h"

#include "support/pki.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using qx::platform::TlsConnection;
using qx::platform::TlsStatus;

// Accepts one connection on 127.0.0.1, completes a blocking handshake with the given
// certificate, then runs `session` on the SSL. Everything is bounded by socket time-outs.
class OneShotTlsServer {
 public:
  using Session = std::function<void(SSL*)>;

  // Everything the thread uses is ready before it starts on the last line. The port field stays
  // zero at bind, so the kernel picks a free port, and getsockname reads it back for port(). As
  // the socket already listens when the constructor returns, a client may connect before Run
  // reaches accept. A max_version of zero leaves the version limit at the library's default.
  OneShotTlsServer(const qxtest::CertFiles& cert, Session session, int max_version = 0)
      : session_(std::move(session)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(ctx_, cert.cert.c_str());
    SSL_CTX_use_PrivateKey_file(ctx_, cert.key.c_str(), SSL_FILETYPE_PEM);
    if (max_version) SSL_CTX_set_max_proto_version(ctx_, max_version);
    SSL_CTX_set_tlsext_servername_callback(ctx_, &OneShotTlsServer::OnServerName);
    SSL_CTX_set_tlsext_servername_arg(ctx_, this);
    listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    listen(listen_fd_, 1);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
  }

  // The shutdown wakes a Run still waiting in poll when no client came. The join must come before
  // the close and the free, since Run uses both the listening socket and the context.
  ~OneShotTlsServer() {
    shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    close(listen_fd_);
    SSL_CTX_free(ctx_);
  }

  uint16_t port() const { return port_; }
  const std::string& sni() const { return sni_; }  // read after the client finished
  bool handshake_ok() const { return handshake_ok_; }

 private:
  // Called on the server thread inside SSL_accept. A client that sent no name leaves an empty
  // string, and the OK result lets the handshake go on whatever the name is.
  static int OnServerName(SSL* ssl, int*, void* arg) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    static_cast<OneShotTlsServer*>(arg)->sni_ = name ? name : "";
    return SSL_TLSEXT_ERR_OK;
  }

  void Run() {
    // The server side writes through OpenSSL's plain socket BIO: keep its SIGPIPE (sent to this
    // thread only) away from the client code under test, which must never raise one.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    pollfd p{listen_fd_, POLLIN, 0};
    // Waits at most five seconds for a client, so the join in the destructor cannot hang on a test
    // that never connects.
    if (poll(&p, 1, 5000) != 1) return;
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) return;
    // Bounds each blocking read and write on the accepted socket, so a stalled client makes the
    // OpenSSL call fail instead of holding up the join.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    handshake_ok_ = SSL_accept(ssl) == 1;
    // A null session means the test only needs the handshake.
    if (handshake_ok_ && session_) session_(ssl);
    // After a good handshake this sends close_notify, the orderly end that the drain test expects
    // to see as kClosed.
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ERR_clear_error();
    close(fd);
  }

  SSL_CTX* ctx_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  Session session_;
  std::string sni_;
  bool handshake_ok_ = false;
  std::thread thread_;
};

// Returns a connected descriptor that the caller must close, or -1. Until release() the UniqueFd
// owns it, so a failed connect leaves nothing for the caller to clean up.
int ConnectNonBlocking(uint16_t port) {
  qx::platform::UniqueFd fd = qx::platform::OpenTcpSocket(AF_INET);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  int error = 0;
  auto st = qx::platform::ConnectTcp(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr), 5000, &error);
  return st == qx::platform::ConnectStatus::kConnected ? fd.release() : -1;
}

// Repeats one non-blocking step, waiting for what it asks, until it settles (bounded).
TlsStatus Drive(int fd, const std::function<TlsStatus()>& step) {
  for (int i = 0; i < 1000; ++i) {
    TlsStatus s = step();
    if (s != TlsStatus::kWantRead && s != TlsStatus::kWantWrite) return s;
    pollfd p{fd, static_cast<short>(s == TlsStatus::kWantRead ? POLLIN : POLLOUT), 0};
    // On a poll time-out the pending want status is returned, so the caller's comparison fails and
    // shows which direction the step was stuck on.
    if (poll(&p, 1, 5000) != 1) return s;
  }
  return TlsStatus::kError;
}

class TlsClientTest : public ::testing::Test {
 protected:
  // The CA file is a setting outside any connection, so it must be in place before a test calls
  // Attach.
  void SetUp() override {
    pki_ = std::make_unique<qxtest::TestPki>(dir_.path(), "trusted");
    ASSERT_TRUE(qx::platform::SetTlsCaFile(pki_->ca().cert));
  }
  // Runs even when an assertion ended the test early, so the test CA does not stay trusted for
  // later tests.
  void TearDown() override { qx::platform::SetTlsCaFile(""); }

  qxtest::TempDir dir_;
  std::unique_ptr<qxtest::TestPki> pki_;
};

TEST_F(TlsClientTest, VerifiesChainAndNameBeforeTheHandshakeCounts) {
  qxtest::TestPki stranger(dir_.path(), "stranger");
  qxtest::TestPki::LeafOptions expired;
  // Valid from thirty days ago until yesterday and issued by the trusted CA, so the date is the
  // only thing wrong with it.
  expired.valid_from_days = -30;
  expired.valid_to_days = -1;
  const qxtest::CertFiles good = pki_->IssueServer("good");
  const qxtest::CertFiles untrusted = stranger.IssueServer("untrusted");
  const qxtest::CertFiles old = pki_->IssueServer("expired", expired);

  struct Case {
    const char* name;
    qxtest::CertFiles cert;
    std::string host;  // the name the client asks to verify
    long verify;       // expected verification result
    std::string sni;   // what the server saw
  };
  // An IP literal is checked against the certificate's addresses and is not sent as SNI, hence the
  // empty last column. Rejected host names still reach the server, because the name travels in the
  // client's first message, before any certificate is checked.
  const Case cases[] = {
      {"dns name", good, "localhost", X509_V_OK, "localhost"},
      {"ip literal, no sni", good, "127.0.0.1", X509_V_OK, ""},
      {"wrong host name", good, "files.example.test", X509_V_ERR_HOSTNAME_MISMATCH, "files.example.test"},
      {"wrong ip", good, "127.0.0.2", X509_V_ERR_IP_ADDRESS_MISMATCH, ""},
      {"unknown ca", untrusted, "localhost", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "localhost"},
      {"expired", old, "localhost", X509_V_ERR_CERT_HAS_EXPIRED, "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sni;
    {
      OneShotTlsServer server(c.cert, nullptr);
      int fd = ConnectNonBlocking(server.port());
      ASSERT_GE(fd, 0);
      TlsConnection tls;
      ASSERT_TRUE(tls.Attach(fd, c.host));
      TlsStatus s = Drive(fd, [&] { return tls.Handshake(); });
      EXPECT_EQ(tls.verify_result(), c.verify);
      if (c.verify == X509_V_OK) {
        EXPECT_EQ(s, TlsStatus::kOk);
        EXPECT_TRUE(tls.handshake_done());
        // The server has no version cap here, so both sides settle on the newest version.
        EXPECT_EQ(tls.protocol(), "TLSv1.3");
      } else {
        EXPECT_EQ(s, TlsStatus::kError);
        EXPECT_FALSE(tls.handshake_done());
        EXPECT_NE(tls.error().find("certificate verify failed"), std::string::npos) << tls.error();
        // Starts at 1 so that the zero below proves Write set it.
        size_t n = 1;
        EXPECT_EQ(tls.Write("x", 1, &n), TlsStatus::kError) << "nothing may be sent unverified";
        EXPECT_EQ(n, 0u);
      }
      tls.Reset();
      close(fd);
      // Copied out because the server ends with this block. The name was recorded before the
      // server sent its certificate, so it is there once the client has settled.
      sni = server.sni();
    }
    EXPECT_EQ(sni, c.sni);
  }
}

TEST_F(TlsClientTest, TrustComesOnlyFromTheSystemStoreAndTheCaFile) {
  const qxtest::CertFiles good = pki_->IssueServer("good");
  ASSERT_TRUE(qx::platform::SetTlsCaFile(""));  // system store only: the test CA is unknown
  {
    OneShotTlsServer server(good, nullptr);
    int fd = ConnectNonBlocking(server.port());
    TlsConnection tls;
    ASSERT_TRUE(tls.Attach(fd, "localhost"));
    EXPECT_EQ(Drive(fd, [&] { return tls.Handshake(); }), TlsStatus::kError);
    tls.Reset();
    close(fd);
  }
  // The setting is already empty at this point, so the next check expects it to be empty still.
  EXPECT_FALSE(qx::platform::SetTlsCaFile(dir_.file("missing.pem")));
  EXPECT_EQ(qx::platform::TlsCaFile(), "") << "a failed setting keeps the old one";
  EXPECT_FALSE(qx::platform::SetTlsClientCertificate(dir_.file("missing.pem"), dir_.file("missing.key")));
}

TEST_F(TlsClientTest, Tls12ServerGetsAnAeadSuite) {
  OneShotTlsServer server(pki_->IssueServer("good"), nullptr, TLS1_2_VERSION);
  int fd = ConnectNonBlocking(server.port());
  TlsConnection tls;
  ASSERT_TRUE(tls.Attach(fd, "localhost"));
  ASSERT_EQ(Drive(fd, [&] { return tls.Handshake(); }), TlsStatus::kOk) << tls.error();
  EXPECT_EQ(tls.protocol(), "TLSv1.2");
  // A suite such as ECDHE-RSA-AES256-GCM-SHA384 passes this check.
  EXPECT_NE(tls.cipher().find("GCM"), std::string::npos) << tls.cipher();
  tls.Shutdown();
  close(fd);
}

TEST_F(TlsClientTest, DrainTakesBytesHeldInsideTheLibraryAndSeesTheClose) {
  // 204,817 bytes. A TLS record carries at most 16,384, so the payload needs at least 13 records
  // and does not end on a record boundary. It is declared before the server because the session
  // reads it by reference until the server's destructor has joined the thread.
  const std::string payload(200 * 1024 + 17, 'p');
  OneShotTlsServer server(pki_->IssueServer("good"), [&](SSL* ssl) {
    char request[4];
    if (SSL_read(ssl, request, sizeof(request)) != 4) return;
    SSL_write(ssl, payload.data(), static_cast<int>(payload.size()));
  });
  int fd = ConnectNonBlocking(server.port());
  TlsConnection tls;
  ASSERT_TRUE(tls.Attach(fd, "localhost"));
  ASSERT_EQ(Drive(fd, [&] { return tls.Handshake(); }), TlsStatus::kOk) << tls.error();
  size_t n = 0;
  ASSERT_EQ(Drive(fd, [&] { return tls.Write("GET!", 4, &n); }), TlsStatus::kOk);
  EXPECT_EQ(n, 4u);

  std::vector<uint8_t> got;
  TlsStatus s = TlsStatus::kOk;
  for (int i = 0; i < 1000 && s != TlsStatus::kClosed && s != TlsStatus::kError; ++i) {
    s = tls.Drain(&got, 1 << 20);
    if (s == TlsStatus::kOk) {
      // Poll sees only the socket, not bytes OpenSSL has already taken from it. A leftover here
      // could make the poll below wait for data that had already arrived.
      EXPECT_EQ(tls.Pending(), 0u) << "a drain leaves nothing buffered behind";
      continue;
    }
    if (s == TlsStatus::kWantRead) {
      pollfd p{fd, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 5000), 1);
    }
  }
  EXPECT_EQ(s, TlsStatus::kClosed);
  EXPECT_EQ(got.size(), payload.size());
  EXPECT_EQ(std::string(got.begin(), got.end()), payload);

  tls.Reset();
  close(fd);
}

TEST_F(TlsClientTest, WritingToAClosedSocketFailsWithoutSigpipe) {
  OneShotTlsServer server(pki_->IssueServer("good"), nullptr);
  int fd = ConnectNonBlocking(server.port());
  TlsConnection tls;
  ASSERT_TRUE(tls.Attach(fd, "localhost"));
  ASSERT_EQ(Drive(fd, [&] { return tls.Handshake(); }), TlsStatus::kOk) << tls.error();
  // With the sending side shut, every send fails with EPIPE, which raises SIGPIPE (ending this
  // test binary) unless the layer sends with MSG_NOSIGNAL.
  ASSERT_EQ(shutdown(fd, SHUT_WR), 0);
  size_t n = 0;
  EXPECT_EQ(tls.Write("after", 5, &n), TlsStatus::kError);
  EXPECT_EQ(n, 0u);
  // The system's text for EPIPE, which shows that the send itself failed and not an earlier check.
  EXPECT_NE(tls.error().find("Broken pipe"), std::string::npos) << tls.error();
  tls.Reset();
  close(fd);
}

TEST_F(TlsClientTest, OneContextServesEveryConnectionUntilTheTrustChanges) {
  // Socket pairs are enough, as this test attaches connections and inspects their settings without
  // any handshake.
  int fds[2][2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds[0]), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds[1]), 0);
  TlsConnection a, b, c;
  ASSERT_TRUE(a.Attach(fds[0][0], "localhost"));
  ASSERT_TRUE(b.Attach(fds[1][0], "localhost"));
  EXPECT_EQ(SSL_get_SSL_CTX(a.native()), SSL_get_SSL_CTX(b.native())) << "a context per connection";
  // A new trust setting makes a new context for later connections; older ones keep theirs.
  ASSERT_TRUE(qx::platform::SetTlsCaFile(pki_->ca().cert));
  ASSERT_TRUE(c.Attach(fds[0][1], "localhost"));
  EXPECT_NE(SSL_get_SSL_CTX(c.native()), SSL_get_SSL_CTX(a.native()));
  EXPECT_EQ(SSL_get_verify_mode(c.native()) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
  EXPECT_EQ(SSL_get_min_proto_version(c.native()), TLS1_2_VERSION);
  a.Reset();
  b.Reset();
  c.Reset();
  for (auto& pair : fds) {
    close(pair[0]);
    close(pair[1]);
  }
}

// Needs no fixture, since nothing here gets as far as a certificate. Descriptor 0 is a valid
// number, so the second refusal is due to the empty name alone, which would leave nothing to
// verify against. Calls on the unattached object then give kError.
TEST(TlsClientAttach, RefusesWhatCannotBeVerified) {
  TlsConnection tls;
  EXPECT_FALSE(tls.Attach(-1, "localhost"));
  EXPECT_FALSE(tls.Attach(0, ""));
  EXPECT_FALSE(tls.attached());
  size_t n = 0;
  EXPECT_EQ(tls.Handshake(), TlsStatus::kError);
  EXPECT_EQ(tls.Read(nullptr, 0, &n), TlsStatus::kError);
}

}  // namespace
