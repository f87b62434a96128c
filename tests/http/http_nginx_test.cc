// HVK_THttpClient against Debian's nginx on loopback, over TCP and TLS, with certificates made
// at test time: whole files, ranges, heads, chunked replies, keep-alive reuse, and handshakes
// that must be refused.
#include "http/http_client.h"

#include "platform/tls_client.h"
#include "support/pki.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using qx::HVK_THttpClient;
using qx::THttpMethod;
using qx::THttpRequest;
using qx::THttpResponse;

// The bytes depend on size and seed alone, so every run gets the same files. Neighbouring bytes
// lie far apart: with seed 1 the first is 0 and the second 187. A slice taken at a wrong offset is
// therefore likely to differ, which a file of equal bytes would hide.
std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  return s;
}

// One nginx for the whole suite: a plain port and three TLS ports, each with its own certificate.
class Nginx {
 public:
  // Prepares files and certificates, then starts nginx. When the program is missing or no attempt
  // succeeds, ok_ stays false and the constructor still returns normally; SetUp turns that into a
  // skip or a failure. Both certificate makers write below dir_, so dir_ has to be initialised
  // first.
  Nginx() : pki_(dir_.path(), "http-test"), stranger_(dir_.path(), "stranger") {
    const std::string nginx = qxtest::FindProgram("nginx");
    if (nginx.empty()) return;
    mkdir(dir_.file("www").c_str(), 0755);
    // The directory name has to match the location /chunked/ in the configuration, since the
    // rewriting that makes nginx send chunks applies there alone.
    mkdir(dir_.file("www/chunked").c_str(), 0755);
    small_ = Pattern(5000, 1);
    large_ = Pattern(3 * 1024 * 1024 + 333, 2);
    qxtest::WriteFile(dir_.file("www/small.bin"), small_);
    qxtest::WriteFile(dir_.file("www/large.bin"), large_);
    qxtest::WriteFile(dir_.file("www/chunked/page.txt"), "one hello, two hello, three hello\n");

    // This certificate comes from the trusted test CA, so its chain verifies and just the name is
    // wrong. The address list is emptied to keep an address from matching in place of the name.
    qxtest::TestPki::LeafOptions other_name;
    other_name.common_name = "files.example.test";
    other_name.dns_names = {"files.example.test"};
    other_name.ip_addresses = {};
    good_ = pki_.IssueServer("good");
    wrong_ = pki_.IssueServer("wrong-name", other_name);
    // The reverse case: the names are the default ones, but the issuer's CA is never given to
    // SetTlsCaFile, so just the chain fails.
    unknown_ = stranger_.IssueServer("unknown-ca");

    // A port free a moment ago may be taken by another process before nginx binds it, and then
    // nginx gives up: start again on fresh ports. nginx binds every port before it serves any,
    // so its own answer on the plain port shows that it holds them all.
    const std::string d = dir_.path();
    for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
      // The process of a failed attempt is dropped first, before the configuration file it was
      // started with is overwritten.
      process_.reset();
      port_ = qxtest::FreeTcpPort();
      tls_port_ = qxtest::FreeTcpPort();
      wrong_name_port_ = qxtest::FreeTcpPort();
      unknown_ca_port_ = qxtest::FreeTcpPort();
      // Has to run between drawing the ports and starting nginx, because the file contains the
      // port numbers.
      WriteConfig();
      // The prefix and both log paths point into the temporary directory, so nothing is written to
      // the system's own nginx directories. The -e option covers errors that occur before the
      // configuration has been read.
      process_ = std::make_unique<qxtest::Process>(
          std::vector<std::string>{nginx, "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
          d + "/nginx.out");
      ok_ = Serving(std::chrono::seconds(10));
    }
  }

  bool ok() const { return ok_; }
  std::string log() const { return qxtest::ReadFile(dir_.file("error.log")); }
  std::string access_log() const { return qxtest::ReadFile(dir_.file("access.log")); }
  const std::string& ca_file() const { return pki_.ca().cert; }

  // The order of declaration matters. Members are destroyed in reverse, so process_ goes before
  // dir_, and the directory is still there while nginx is being shut down.
  qxtest::TempDir dir_;
  qxtest::TestPki pki_;
  qxtest::TestPki stranger_;
  qxtest::CertFiles good_, wrong_, unknown_;
  std::unique_ptr<qxtest::Process> process_;
  std::string small_, large_;
  uint16_t port_ = 0, tls_port_ = 0, wrong_name_port_ = 0, unknown_ca_port_ = 0;
  bool ok_ = false;

 private:
  void WriteConfig() {
    const std::string d = dir_.path();
    // sub_filter rewrites the body, so nginx cannot announce a length and sends it chunked.
    const char* kChunked =
        "location /chunked/ { sub_filter 'hello' 'HELLO!'; sub_filter_once off; sub_filter_types *; }";
    std::ostringstream conf;
    // With both the daemon and the master process off, nginx is a single foreground process, so
    // process_ watches the real server. The temporary paths are moved here because the built-in
    // ones may not be writable for an ordinary user. The five fields of the log format are read
    // back by KeepAliveReusesTheConnection, so change both together.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format conn '$connection $connection_requests $request_method $request_uri $status';\n"
         << "  access_log " << d << "/access.log conn;\n"
         << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << "  root " << d << "/www;\n"
         << "  server { listen 127.0.0.1:" << port_ << "; " << kChunked << " }\n";
    // Appends to the http block that is still open, so its calls must come before the closing
    // brace is written. The servers differ in port and certificate and share the document root.
    auto tls_server = [&](uint16_t port, const qxtest::CertFiles& cert) {
      conf << "  server { listen 127.0.0.1:" << port << " ssl; ssl_certificate " << cert.cert
           << "; ssl_certificate_key " << cert.key << "; " << kChunked << " }\n";
    };
    tls_server(tls_port_, good_);
    tls_server(wrong_name_port_, wrong_);
    tls_server(unknown_ca_port_, unknown_);
    conf << "}\n";
    qxtest::WriteFile(dir_.file("nginx.conf"), conf.str());
  }

  // True once nginx answers a plain request on its plain port; false when it exits first or
  // the time runs out.
  bool Serving(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Checking running() ends the wait as soon as nginx gives up over a taken port, so the
    // constructor can try new ports at once and not after the full ten seconds.
    while (std::chrono::steady_clock::now() < deadline && process_->running()) {
      if (AnswersAsNginx()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Uses a bare socket and not the client under test, so a fault in that client can't be taken for
  // a server that didn't start.
  bool AnswersAsNginx() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Without these limits, a foreign program that took the port, accepted the connection and then
    // stayed silent would block the probe for good.
    timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
      // HTTP/1.0 without keep-alive makes the server close after its answer, which is what ends
      // the receive loop below. The array's terminating NUL is left out by sizeof minus one.
      const char kProbe[] = "HEAD /small.bin HTTP/1.0\r\nHost: localhost\r\n\r\n";
      if (::send(fd, kProbe, sizeof(kProbe) - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(kProbe) - 1)) {
        char buf[1024];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0) reply.append(buf, static_cast<size_t>(n));
      }
    }
    ::close(fd);
    // Both parts are needed: the Server header shows that it is nginx, and status 200 for
    // /small.bin that it serves this test's directory. Another nginx on the port would normally
    // lack that file.
    return reply.rfind("HTTP/1.1 200", 0) == 0 && reply.find("\r\nServer: nginx") != std::string::npos;
  }
};

// The parameter selects the transport, false for plain TCP and true for TLS, so the same test body
// runs over both.
class HttpNginxTest : public ::testing::TestWithParam<bool> {
 protected:
  // Runs once for each suite name, so the alias HttpNginxTlsTest further down gets an nginx of its
  // own. The CA file is set after the constructor because it is created there, and it applies to
  // the whole process.
  static void SetUpTestSuite() {
    nginx_ = new Nginx();
    qx::platform::SetTlsCaFile(nginx_->ca_file());
  }
  static void TearDownTestSuite() {
    // The trust setting is cleared before the delete, since the CA file lies in the directory that
    // goes away with the object.
    qx::platform::SetTlsCaFile("");
    delete nginx_;
    nginx_ = nullptr;
  }

  void SetUp() override {
    if (qxtest::FindProgram("nginx").empty()) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(nginx_->ok()) << nginx_->log();
    // The CA setting is shared by all tests in the process. This catches an earlier test that
    // changed it and didn't put it back, which would otherwise look like a handshake fault.
    ASSERT_EQ(qx::platform::TlsCaFile(), nginx_->ca_file());
  }

  bool tls() const { return GetParam(); }
  int port() const { return tls() ? nginx_->tls_port_ : nginx_->port_; }

  // A failed setup is recorded with EXPECT, so a valid pointer comes back in either case and
  // callers can use it without a null check.
  std::unique_ptr<HVK_THttpClient> Connect() {
    auto client = std::make_unique<HVK_THttpClient>("localhost", port(), tls());
    EXPECT_TRUE(client->SynHttpSetup(5, -1, true)) << client->errorText();
    return client;
  }

  // Null for range or connection clears the field: no Range line is written, and the builder falls
  // back to "Connection:close". A test that wants to reuse its connection must therefore ask for
  // "keep-alive".
  static std::string Request(const char* uri, const char* range = nullptr,
                             const char* connection = nullptr) {
    THttpRequest request;
    request.setMethod(THttpMethod::kGet);
    request.setUri(uri);
    request.setAccept("*/*");
    request.setHost("localhost");
    request.setRange(range);
    request.setConnection(connection);
    std::string text;
    // EXPECT is used because the ASSERT macros need a function that returns void.
    EXPECT_EQ(request.buildRequest(&text), 0);
    return text;
  }

  static void Send(HVK_THttpClient* client, const std::string& text) {
    // When this ASSERT fails it leaves Send alone; the calling test goes on to its next step.
    ASSERT_EQ(client->sendHttpRequestData(text.data(), static_cast<int64_t>(text.size())), 0);
  }

  static std::string Body(const THttpResponse& r) {
    return r.getBody() ? std::string(r.getBody(), r.bodySize()) : std::string();
  }

  static Nginx* nginx_;
};

Nginx* HttpNginxTest::nginx_ = nullptr;

// Each row opens its own connection, because the requests ask the server to close after the
// answer.
TEST_P(HttpNginxTest, WholeFilesAndRanges) {
  const std::string& small = nginx_->small_;
  struct Case {
    const char* uri;
    const char* range;
    int status;
    std::string body;
    const char* content_range;
  };
  // Range ends are inclusive, so 10-19 is ten bytes. A suffix range counts from the end: the last
  // 7 of 5000 bytes start at 4993.
  const Case cases[] = {
      {"/small.bin", nullptr, 200, small, nullptr},
      {"/small.bin", "bytes=10-19", 206, small.substr(10, 10), "bytes 10-19/5000"},
      {"/small.bin", "bytes=4990-", 206, small.substr(4990), "bytes 4990-4999/5000"},
      {"/small.bin", "bytes=-7", 206, small.substr(4993), "bytes 4993-4999/5000"},
      {"/missing.bin", nullptr, 404, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.uri) + " " + (c.range ? c.range : ""));
    auto client = Connect();
    Send(client.get(), Request(c.uri, c.range));
    THttpResponse response;
    ASSERT_EQ(client->recvHttpResponse(&response, 5), 0);
    EXPECT_EQ(response.getStatus(), c.status);
    // The body of a 404 is nginx's own error page, whose text isn't fixed here.
    if (c.status != 404) {
      // Comparing inside EXPECT_TRUE keeps thousands of binary bytes out of the failure message.
      EXPECT_TRUE(Body(response) == c.body);
    }
    if (c.content_range) {
      ASSERT_NE(response.getContentRange(), nullptr);
      EXPECT_STREQ(response.getContentRange(), c.content_range);
    }
  }
  // An unsatisfiable range: nginx answers 416, a status the client reports like any other.
  auto client = Connect();
  // The file has 5000 bytes, so offset 9000 lies past its end. Receiving still returns 0: that
  // result tells whether a response arrived, not whether its status was good.
  Send(client.get(), Request("/small.bin", "bytes=9000-"));
  THttpResponse response;
  ASSERT_EQ(client->recvHttpResponse(&response, 5), 0);
  EXPECT_EQ(response.getStatus(), 416);
}

// Takes the two-step way for bodies too large to collect in a response object: first the head
// alone, then raw body reads into the caller's buffer, with HttpHeadFraming giving the length in
// between.
TEST_P(HttpNginxTest, LargeFileAsHeadThenRawBody) {
  const std::string& large = nginx_->large_;
  auto client = Connect();
  Send(client.get(), Request("/large.bin", "bytes=1000-"));
  std::vector<char> head(HVK_THttpClient::kRecvBufferSize);
  int head_len = client->recvHttpResponseDataHead(head.data(), static_cast<int>(head.size()), 5);
  ASSERT_GT(head_len, 0);
  // Both variables start with values the answer must not have, so the checks below fail if
  // HttpHeadFraming leaves them alone.
  int64_t length = -1;
  bool chunked = true;
  ASSERT_TRUE(qx::HttpHeadFraming(std::string_view(head.data(), static_cast<size_t>(head_len)), &length, &chunked));
  EXPECT_FALSE(chunked);
  // Has to stop the test on a mismatch, as the next line allocates that many bytes and the loop
  // reads up to that count. Here it is 3146061 - 1000 = 3145061.
  ASSERT_EQ(length, static_cast<int64_t>(large.size() - 1000));
  std::string body(static_cast<size_t>(length), '\0');
  int64_t got = 0;
  while (got < length) {
    // A read may return fewer bytes than asked for, so got moves on by the real count. The minimum
    // keeps the last request within the buffer, and the check for n above 0 prevents an endless
    // loop when the connection ends early.
    int64_t n = client->recvHttpResponseData(&body[static_cast<size_t>(got)], std::min<int64_t>(length - got, 64 * 1024));
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_TRUE(body == large.substr(1000)) << "the body differs";
}

TEST_P(HttpNginxTest, HeadRequestSentAsRawBytes) {
  auto client = Connect();
  Send(client.get(), "HEAD /large.bin HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  char head[2048];
  int len = client->recvHttpResponseDataHead(head, sizeof(head), 5);
  ASSERT_GT(len, 0);
  THttpResponse response;
  // The head is parsed without a body, which is valid: missing body bytes are no error even though
  // a length is announced.
  ASSERT_EQ(response.parseResponse(head, static_cast<size_t>(len)), 0);
  EXPECT_EQ(response.getStatus(), 200);
  EXPECT_STREQ(response.getAcceptRanges(), "bytes");
  int64_t length = -1;
  bool chunked = false;
  // The announced size is read through HttpHeadFraming because the response object counts the body
  // bytes it was given, and there are none here.
  ASSERT_TRUE(qx::HttpHeadFraming(std::string_view(head, static_cast<size_t>(len)), &length, &chunked));
  EXPECT_EQ(length, static_cast<int64_t>(nginx_->large_.size()));
  char byte;
  // The request asked for "Connection: close", so the end of the stream shows up as 0. On a
  // connection kept open, this read would have to wait.
  EXPECT_EQ(client->recvHttpResponseData(&byte, 1), 0) << "no body follows a HEAD answer";
}

TEST_P(HttpNginxTest, ChunkedReplyIsDecoded) {
  auto client = Connect();
  Send(client.get(), Request("/chunked/page.txt", nullptr, "keep-alive"));
  THttpResponse response;
  ASSERT_EQ(client->recvHttpResponse(&response, 5), 0);
  EXPECT_EQ(response.getStatus(), 200);
  // The header stays readable after decoding, so its presence doesn't mean that the body still
  // holds chunk sizes.
  ASSERT_NE(response.getTransferEncoding(), nullptr);
  EXPECT_STREQ(response.getTransferEncoding(), "chunked");
  EXPECT_EQ(Body(response), "one HELLO!, two HELLO!, three HELLO!\n");
  // The connection stays usable: the last chunk was consumed, nothing more.
  Send(client.get(), Request("/small.bin", "bytes=0-3", "close"));
  THttpResponse second;
  // Bytes left over from the chunked reply would stand in front of this status line and spoil the
  // parse, while reading too far would have eaten part of it.
  ASSERT_EQ(client->recvHttpResponse(&second, 5), 0);
  EXPECT_EQ(second.getStatus(), 206);
  EXPECT_EQ(Body(second), nginx_->small_.substr(0, 4));
}

TEST_P(HttpNginxTest, KeepAliveReusesTheConnection) {
  // Each request names this test run in its query, so log lines of other tests never count.
  const std::string tag = std::string("reuse-") + (tls() ? "tls" : "plain");
  auto client = Connect();
  const char* ranges[] = {"bytes=0-99", "bytes=100-199", "bytes=200-299"};
  for (int i = 0; i < 3; ++i) {
    const std::string uri = "/small.bin?" + tag;
    // The last request asks for the close, so the server ends the connection after the third
    // answer.
    Send(client.get(), Request(uri.c_str(), ranges[i], i < 2 ? "keep-alive" : "close"));
    THttpResponse response;
    ASSERT_EQ(client->recvHttpResponse(&response, 5), 0);
    EXPECT_EQ(response.getStatus(), 206);
    // The three ranges don't overlap, so an answer that belongs to another request is noticed.
    EXPECT_EQ(Body(response), nginx_->small_.substr(static_cast<size_t>(i) * 100, 100));
  }
  client.reset();
  // nginx logs the connection number and its request count after each response went out:
  // wait (bounded) for the three lines, then expect one connection with requests 1 to 3.
  std::vector<std::pair<std::string, int>> seen;
  // At most 200 rounds with pauses of 10 ms, about two seconds in all. The whole log is read again
  // each time, which is why the list is emptied first.
  for (int i = 0; i < 200 && seen.size() < 3; ++i) {
    seen.clear();
    std::istringstream in(nginx_->access_log());
    std::string connection, method, uri, status;
    int requests = 0;
    // Reads the five fields of the "conn" log format. A last line that is only partly written ends
    // the loop and is picked up complete in a later round.
    while (in >> connection >> requests >> method >> uri >> status) {
      if (uri.find(tag) != std::string::npos) seen.emplace_back(connection, requests);
    }
    if (seen.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stops the test here, because the loop below indexes three entries.
  ASSERT_EQ(seen.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[static_cast<size_t>(i)].first, seen[0].first) << "a new connection";
    // nginx counts requests per connection from 1, so a client that reconnected would show 1 again
    // in place of 2 or 3.
    EXPECT_EQ(seen[static_cast<size_t>(i)].second, i + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, HttpNginxTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Tls" : "Plain"; });

using HttpNginxTlsTest = HttpNginxTest;

// The port decides which certificate the server shows, and the host is the name the client checks
// it against.
TEST_P(HttpNginxTlsTest, HandshakeIsRefusedUnlessChainAndNameVerify) {
  struct Case {
    const char* name;
    std::string host;
    uint16_t port;
    bool trust_test_ca;
    bool ok;
  };
  // Each refused row breaks a single condition: the name, the issuer or the client's trust. The
  // last row uses the same server as the first, so its refusal comes from the missing CA alone.
  const Case cases[] = {
      {"good, by name", "localhost", nginx_->tls_port_, true, true},
      {"good, by address", "127.0.0.1", nginx_->tls_port_, true, true},
      {"certificate for another name", "localhost", nginx_->wrong_name_port_, true, false},
      {"unknown CA", "localhost", nginx_->unknown_ca_port_, true, false},
      {"test CA not trusted", "localhost", nginx_->tls_port_, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the handshake, which verifies against the CA set for the process. An empty
    // path withdraws the test CA.
    ASSERT_TRUE(qx::platform::SetTlsCaFile(c.trust_test_ca ? nginx_->ca_file() : ""));
    HVK_THttpClient client(c.host, c.port, true);
    EXPECT_EQ(client.SynHttpSetup(5, -1, true), c.ok) << client.errorText();
    // Restored straight after the handshake, before the checks and the continue, so the setting is
    // right again however this row ends. SetUp of the next test insists on it.
    qx::platform::SetTlsCaFile(nginx_->ca_file());
    if (c.ok) {
      EXPECT_TRUE(client.tls().handshake_done());
      continue;
    }
    const std::string prefix = "ssl connect to " + c.host + ":" + std::to_string(c.port) + " error";
    EXPECT_EQ(client.errorText().rfind(prefix, 0), 0u) << client.errorText();
    // Rules out a refusal for another reason, such as a closed port or a timeout, which would also
    // make the setup return false.
    EXPECT_NE(client.errorText().find("certificate verify failed"), std::string::npos) << client.errorText();
    EXPECT_GE(client.socket(), 0) << "the socket stays until the client is destroyed";
    const std::string request = Request("/small.bin");
    // The TCP socket is still open after the failed handshake, so this makes sure that the request
    // isn't sent over it unencrypted.
    EXPECT_EQ(client.sendHttpRequestData(request.data(), static_cast<int64_t>(request.size())), -1);
  }
}

// Clients on several threads share the one process context while the trust setting changes
// under them: connections made before a change keep working, none is made without verification.
TEST_P(HttpNginxTlsTest, ClientsOnManyThreadsShareTheContext) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 4;
  // The threads count their failures here, and the main thread checks the total once all of them
  // have been joined.
  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    while (!stop.load()) {
      // It is the same file each time, so no client should ever find the CA missing; what is
      // exercised is the replacing of the setting during handshakes.
      qx::platform::SetTlsCaFile(nginx_->ca_file());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied, because the loop variable changes while the thread runs. Everything else is
    // taken by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        HVK_THttpClient client("localhost", nginx_->tls_port_, true);
        if (!client.SynHttpSetup(5, -1, true)) {
          ++failures;
          continue;
        }
        // Every thread and round asks for a different ten bytes: thread 5 in round 3 gets 503-512.
        // An answer that ended up with the wrong client would fail the comparison.
        const std::string range = "bytes=" + std::to_string(t * 100 + i) + "-" + std::to_string(t * 100 + i + 9);
        const std::string request = Request("/small.bin", range.c_str());
        THttpResponse response;
        if (client.sendHttpRequestData(request.data(), static_cast<int64_t>(request.size())) != 0 ||
            client.recvHttpResponse(&response, 5) != 0 || response.getStatus() != 206 ||
            Body(response) != nginx_->small_.substr(static_cast<size_t>(t * 100 + i), 10)) {
          ++failures;
        }
      }
    });
  }
  // The workers are joined first and the changer is stopped afterwards, so the setting keeps
  // changing during all their rounds.
  for (auto& th : threads) th.join();
  stop.store(true);
  changer.join();
  EXPECT_EQ(failures.load(), 0);
}

// These tests need TLS, so true is the single value. The alias shares the static nginx_ with the
// other suite, which works because each suite clears it when it ends.
INSTANTIATE_TEST_SUITE_P(Tls, HttpNginxTlsTest, ::testing::Values(true));

}  // namespace
