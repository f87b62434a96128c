// HVK_THttpClient against the loopback devserver, which scripts each reply byte by byte: the
// result code of every way a response can arrive, end early, stall or overflow.
#include "http/http_client.h"

#include "devserver/http/http_server.h"
#include "platform/socket_io.h"
#include "platform/tls_client.h"
#include "support/pki.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qx::HVK_THttpClient;
using qx::THttpResponse;
using qx::devserver::HttpFileServer;
using qx::devserver::HttpHead;
using qx::devserver::HttpRequestSeen;
using qx::devserver::HttpScript;
using After = HttpScript::After;

// Listens on 127.0.0.1 (an ephemeral port, its address in *addr) and never accepts.
qx::platform::UniqueFd ListenerThatNeverAccepts(int backlog, sockaddr_in* addr) {
  // An unset descriptor is the failure signal: callers check the returned fd before they use the
  // address.
  qx::platform::UniqueFd fd(socket(AF_INET, SOCK_STREAM, 0));
  addr->sin_family = AF_INET;
  addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port. getsockname then overwrites *addr with the real one,
  // so the caller can connect to it straight away.
  addr->sin_port = 0;
  socklen_t len = sizeof(*addr);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(addr), sizeof(*addr)) != 0 || listen(fd.get(), backlog) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(addr), &len) != 0) {
    fd.reset();
  }
  return fd;
}

// A loopback port bound but never listened on, held by `fd`: a connect to it is refused, and no
// other process can take the port while it is held.
uint16_t RefusingPort(qx::platform::UniqueFd* fd) {
  *fd = qx::platform::UniqueFd(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(fd->get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd->get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // 0 is the failure value, which a bound socket never has as its port; the caller asserts
    // against it.
    return 0;
  }
  return ntohs(addr.sin_port);
}

// Every case runs over plain TCP and over TLS (a certificate for 127.0.0.1 from a test CA).
class HttpClientTest : public ::testing::TestWithParam<bool> {
 protected:
  // Runs once for the whole suite, so the keys and certificates are made once and shared by every
  // case. The order matters: the PKI writes below the temporary directory, and the server
  // certificate is issued by that PKI. The CA file must be set before any TLS client connects.
  static void SetUpTestSuite() {
    pki_dir_ = new qxtest::TempDir();
    pki_ = new qxtest::TestPki(pki_dir_->path(), "devserver");
    cert_ = new qxtest::CertFiles(pki_->IssueServer("devserver"));
    qx::platform::SetTlsCaFile(pki_->ca().cert);
  }
  static void TearDownTestSuite() {
    qx::platform::SetTlsCaFile("");
    // Deleted in the reverse of the order of creation, because the certificate came from the PKI
    // and the PKI was built on the directory's path.
    delete cert_;
    delete pki_;
    delete pki_dir_;
  }

  // Each test gets its own server, so the list of requests seen starts empty and no script is left
  // over from another test. The test parameter picks the constructor: with certificate and key for
  // TLS, without them for plain TCP.
  void SetUp() override {
    server_ = tls() ? std::make_unique<HttpFileServer>(dir_.path(), cert_->cert, cert_->key)
                    : std::make_unique<HttpFileServer>(dir_.path());
    ASSERT_TRUE(server_->Start());
  }

  bool tls() const { return GetParam(); }

  // Every request gets this script.
  void Reply(HttpScript script) {
    // The lambda holds its own copy of the script, since it runs after this call has returned. A
    // later call replaces the handler, which is how the table-driven tests change the reply
    // between cases on one server.
    server_->SetHandler([script](const HttpRequestSeen&) { return std::optional<HttpScript>(script); });
  }

  // A failed setup is reported with EXPECT, as ASSERT cannot be used in a function that returns a
  // value. The client is returned even then, and the caller's ASSERT on its first send ends the
  // test.
  std::unique_ptr<HVK_THttpClient> Connected(int timeOutSec = -1) {
    auto client = std::make_unique<HVK_THttpClient>("127.0.0.1", server_->port(), tls());
    EXPECT_TRUE(client->SynHttpSetup(timeOutSec, -1, true)) << client->errorText();
    return client;
  }

  static std::string Get(const char* uri = "/x") {
    qx::THttpRequest request;
    request.setMethod(qx::THttpMethod::kGet);
    request.setUri(uri);
    request.setHost("127.0.0.1");
    std::string text;
    request.buildRequest(&text);
    return text;
  }

  // Declared before server_, so it is destroyed after it: the directory outlives the server that
  // was given its path.
  qxtest::TempDir dir_;
  std::unique_ptr<HttpFileServer> server_;
  static qxtest::TempDir* pki_dir_;
  static qxtest::TestPki* pki_;
  static qxtest::CertFiles* cert_;
};

qxtest::TempDir* HttpClientTest::pki_dir_ = nullptr;
qxtest::TestPki* HttpClientTest::pki_ = nullptr;
qxtest::CertFiles* HttpClientTest::cert_ = nullptr;

TEST_P(HttpClientTest, ResultCodesOfWholeResponses) {
  // The padding alone is 8200 bytes, and with the status line, header name and line ends the head
  // comes to 8228. It is well formed, so its size is the only reason for the -6 expected below.
  const std::string big_head = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(8200, 'h') + "\r\n\r\n";
  // The announced length matches the body, so the only thing that can fail here is the room for
  // 20000 bytes.
  const std::string too_big = HttpHead(200, "Content-Length: 20000\r\n") + std::string(20000, 'b');
  // The second chunk carries an extension after its size, which must not count as data: 5 bytes
  // "hello" plus 6 bytes " world" give a body of 11, and the chunk of size 0 ends it.
  const std::string chunked = HttpHead(200, "Transfer-Encoding: chunked\r\n") +
                              "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n";
  // Interim responses (RFC 9110, 15.2) come before the final one and are read past.
  const std::string hello = HttpHead(200, "Content-Length: 5\r\n") + "hello";
  const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
  // Unlike the 100, this one has a header line, so skipping it means reading on to the blank line
  // and not just past the status line.
  const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n";
  std::string interims16, interims17;
  // Built from the client's own constant, so the two rows at the limit follow it if it changes:
  // this string holds exactly the number allowed, the next one more.
  for (int i = 0; i < HVK_THttpClient::kMaxInterimResponses; ++i) interims16 += cont;
  interims17 = interims16 + cont;
  // Ten interim responses 400 ms apart: each arrives in time, together they pass the stall bound.
  std::string drip;
  std::vector<size_t> dripCuts;
  // Each interim response is 27 bytes long, so the cuts fall at 27, 54 and so on up to 270, always
  // between two responses. With 400 ms at each cut the final response comes only after about 4 s,
  // against a bound of 1 s. A client that restarted its clock at each interim response would
  // wrongly reach the 200.
  for (int i = 0; i < 10; ++i) {
    drip += "HTTP/1.1 102 Processing\r\n\r\n";
    dripCuts.push_back(drip.size());
  }
  struct Case {
    const char* name;
    // In order: the bytes to send, the offsets at which they are split, the pause in milliseconds
    // at each split, and what the server does once all is sent.
    HttpScript script;
    // Passed to recvHttpResponse as the stall bound; a positive value also gives the client a
    // time-out of 1 s at setup.
    int stallSec;
    int rc;
    // 0 in every row that fails, even where a valid head had already arrived: a failed receive
    // must not leave a status behind that looks like an answer.
    int status;
    std::string body;
  };
  // Several rows work as pairs. Without a length an orderly close ends the body, while a reset
  // yields kHttpRecvClosed, since the data may be cut. With a length or with chunks, even an
  // orderly close is an error until the announced end is reached. Status 418 passes although it
  // has no phrase, but 600 is refused with -3, like a line that is not HTTP. 100, 102 and 103 are
  // skipped, whereas 101 is returned as the answer. The split 103 is cut inside itself, exactly at
  // its end, and 3 bytes into the 200.
  const Case cases[] = {
      {"length, lower-case name", {"HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", {}, 0, After::kKeepOpen}, -1, 0, 200, "hello"},
      {"length line split over reads", {HttpHead(200, "Content-Length: 5\r\n") + "hello", {20, 28, 40}, 30, After::kKeepOpen}, -1, 0, 200, "hello"},
      {"no length: ends at the close", {HttpHead(200, "") + "until close", {}, 0, After::kClose}, -1, 0, 200, "until close"},
      {"no length: a reset is no end", {HttpHead(200, "") + "cut", {}, 0, After::kAbort}, -1, qx::kHttpRecvClosed, 0, ""},
      {"status outside the phrase table", {"HTTP/1.1 418 I'm a teapot\r\nContent-Length: 3\r\n\r\ntea", {}, 0, After::kKeepOpen}, -1, 0, 418, "tea"},
      {"bodyless 204 despite a length", {HttpHead(204, "Content-Length: 9\r\n"), {}, 0, After::kKeepOpen}, -1, 0, 204, ""},
      {"chunked, decoded", {chunked, {9, 40}, 20, After::kKeepOpen}, -1, 0, 200, "hello world"},
      {"status 600", {"HTTP/1.1 600 Odd\r\nContent-Length: 0\r\n\r\n", {}, 0, After::kKeepOpen}, -1, -3, 0, ""},
      {"garbage status line", {"SSH-2.0-OpenSSH\r\n\r\n", {}, 0, After::kClose}, -1, -3, 0, ""},
      {"head without its blank line", {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", {}, 0, After::kClose}, -1, -5, 0, ""},
      {"oversized head", {big_head, {}, 0, After::kKeepOpen}, -1, -6, 0, ""},
      {"bad content-length", {HttpHead(200, "Content-Length: 12x\r\n") + "x", {}, 0, After::kKeepOpen}, -1, -6, 0, ""},
      {"malformed chunk", {HttpHead(200, "Transfer-Encoding: chunked\r\n") + "zz\r\nxx\r\n", {}, 0, After::kKeepOpen}, -1, -6, 0, ""},
      {"larger than the buffer", {too_big, {}, 0, After::kKeepOpen}, -1, qx::kHttpRecvBufferFull, 0, ""},
      {"short body, closed", {HttpHead(200, "Content-Length: 10\r\n") + "12345", {}, 0, After::kClose}, -1, qx::kHttpRecvClosed, 0, ""},
      {"chunked, closed before the last chunk", {HttpHead(200, "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n", {}, 0, After::kClose}, -1, qx::kHttpRecvClosed, 0, ""},
      {"closed before any byte", {"", {}, 0, After::kClose}, -1, qx::kHttpRecvClosed, 0, ""},
      {"short body, stalled", {HttpHead(200, "Content-Length: 10\r\n") + "12345", {}, 0, After::kSilence}, 1, qx::kHttpRecvStalled, 0, ""},
      {"silence", {"", {}, 0, After::kSilence}, 1, qx::kHttpRecvStalled, 0, ""},
      {"100 Continue before 200", {cont + hello, {}, 0, After::kKeepOpen}, -1, 0, 200, "hello"},
      {"103 with a header before 200, split", {hints + hello, {10, hints.size(), hints.size() + 3}, 20, After::kKeepOpen}, -1, 0, 200, "hello"},
      {"100 and 103 in one segment with 200", {cont + hints + hello, {}, 0, After::kKeepOpen}, -1, 0, 200, "hello"},
      {"as many 1xx as allowed", {interims16 + hello, {}, 0, After::kKeepOpen}, -1, 0, 200, "hello"},
      {"one 1xx too many", {interims17 + hello, {}, 0, After::kKeepOpen}, -1, qx::kHttpRecvTooManyInterim, 0, ""},
      {"1xx, then the close", {cont, {}, 0, After::kClose}, -1, qx::kHttpRecvClosed, 0, ""},
      {"1xx, then silence", {cont, {}, 0, After::kSilence}, 1, qx::kHttpRecvStalled, 0, ""},
      {"a drip of 1xx past the stall bound", {drip + hello, dripCuts, 400, After::kKeepOpen}, 1, qx::kHttpRecvStalled, 0, ""},
      {"101 is final", {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n", {}, 0, After::kKeepOpen}, -1, 0, 101, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply(c.script);
    // A new connection for each case, because many scripts leave the old one closed, reset or with
    // unread bytes. The script is set first, so the request sent next already meets it.
    auto client = Connected(c.stallSec > 0 ? 1 : -1);
    const std::string request = Get();
    ASSERT_EQ(client->sendHttpRequestData(request.data(), static_cast<int64_t>(request.size())), 0);
    THttpResponse response;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->recvHttpResponse(&response, c.stallSec), c.rc);
    // Caps every row, so a wait without end shows up as a failure here. It leaves room for the
    // rows that stall for 1 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ(response.getStatus(), c.status);
    if (c.rc == 0) {
      // The body pointer may be null when there is no body, and building a string from null is not
      // allowed.
      EXPECT_EQ(std::string(response.getBody() ? response.getBody() : "", response.bodySize()), c.body);
      // The length reported is that of the body delivered, not of the header: 11 for the chunked
      // reply, which has no length header, and 0 for the 204 that announces 9.
      EXPECT_EQ(response.getContentLength(), static_cast<int64_t>(c.body.size()));
    }
  }
}

TEST_P(HttpClientTest, SetupFailuresSayWhy) {
  qx::platform::UniqueFd held;
  const uint16_t closed_port = RefusingPort(&held);
  ASSERT_NE(closed_port, 0);
  struct Case {
    std::string host;
    int port;
    bool ok;
    std::string error;
  };
  // The host of blanks is trimmed to nothing, hence the message with no name before ":80". Port 0
  // is turned down at the resolving step, so its message names getaddrinfo and not connect. The
  // texts are the same with and without TLS, because these failures come before any handshake.
  const Case cases[] = {
      {"127.0.0.1", closed_port, false, "connect to 127.0.0.1:" + std::to_string(closed_port) + " error"},
      {"  ", 80, false, "getaddrinfo error for :80"},
      {"127.0.0.1", 0, false, "getaddrinfo error for 127.0.0.1:0"},
      {" \t127.0.0.1 ", server_->port(), true, ""},  // trimmed before resolving
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + ":" + std::to_string(c.port));
    HVK_THttpClient client(c.host, c.port, tls());
    EXPECT_EQ(client.SynHttpSetup(-1, -1, true), c.ok);
    EXPECT_EQ(client.errorText(), c.error);
    // After a failure to resolve or connect no descriptor may remain; only a successful setup
    // exposes one here.
    EXPECT_EQ(client.socket() >= 0, c.ok);
    // Holds after a failed first attempt as well as after a successful one, so a retry needs a new
    // client object.
    EXPECT_FALSE(client.SynHttpSetup(-1, -1, true)) << "a client connects once";
  }
  // Never set up, so there is no socket. Each call must return its error code: -1 from the raw
  // send and receive, kHttpRecvClosed from the response reader.
  HVK_THttpClient unconnected("127.0.0.1", closed_port, tls());
  char byte;
  THttpResponse response;
  EXPECT_EQ(unconnected.sendHttpRequestData("x", 1), -1);
  EXPECT_EQ(unconnected.recvHttpResponse(&response, -1), qx::kHttpRecvClosed);
  EXPECT_EQ(unconnected.recvHttpResponseData(&byte, 1), -1);
}

TEST_P(HttpClientTest, ConnectIsBoundedByTheTimeOut) {
  // A listener that never accepts, its queue filled: the kernel drops further SYNs, so a
  // connect waits until the client gives up.
  sockaddr_in addr{};
  qx::platform::UniqueFd listener = ListenerThatNeverAccepts(0, &addr);
  ASSERT_TRUE(listener);
  // Keeps the filler sockets open until the test ends, so the queue stays occupied while the
  // client tries to connect.
  std::vector<qx::platform::UniqueFd> fillers;
  for (int i = 0; i < 4; ++i) {
    fillers.push_back(qx::platform::OpenTcpSocket(AF_INET));
    int error = 0;
    // The result is ignored on purpose: only the first filler has to get through, and the others
    // may well stay half connected.
    qx::platform::StartConnect(fillers.back().get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr), &error);
  }
  // With a backlog of 0 the queue is full once the first filler is in it.
  ASSERT_EQ(qx::platform::WaitFd(fillers.front().get(), POLLOUT, 2000) & POLLOUT, POLLOUT);
  HVK_THttpClient client("127.0.0.1", ntohs(addr.sin_port), tls());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.SynHttpSetup(1, -1, true));
  auto took = std::chrono::steady_clock::now() - start;
  // The lower limit shows that the client really waited, with 100 ms of slack for timer rounding.
  // The upper one shows that its own bound of 1 s ended the wait, and not the kernel's much longer
  // SYN retries.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(client.errorText(), "connect to 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + " error");
}

TEST_P(HttpClientTest, SilentTlsPeerEndsTheHandshakeAtTheTimeOut) {
  if (!tls()) GTEST_SKIP() << "no handshake without TLS";
  // The kernel completes the connection, but nobody ever answers the ClientHello.
  sockaddr_in addr{};
  // A backlog of 8 leaves room in the queue, so the TCP connect succeeds and the time-out can only
  // strike in the handshake.
  qx::platform::UniqueFd listener = ListenerThatNeverAccepts(8, &addr);
  ASSERT_TRUE(listener);
  HVK_THttpClient client("127.0.0.1", ntohs(addr.sin_port), true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.SynHttpSetup(1, -1, true));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(3));
  // The "ssl connect" prefix and the reason at the end tell this failure from a refused or
  // timed-out TCP connect.
  EXPECT_EQ(client.errorText(), "ssl connect to 127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                                    " error: handshake timed out");
  // In contrast to a failed TCP connect, the descriptor is still held after a failed handshake.
  EXPECT_GE(client.socket(), 0);
}

TEST_P(HttpClientTest, HeadReadLeavesTheBodyForRawReads) {
  const std::string head = HttpHead(200, "Content-Length: 11\r\n");
  // Head and body arrive in one segment: the head read must not swallow the body.
  Reply({head + "hello world", {}, 0, After::kKeepOpen});
  auto client = Connected(1);
  const std::string request = Get();
  ASSERT_EQ(client->sendHttpRequestData(request.data(), static_cast<int64_t>(request.size())), 0);
  char buffer[256];
  ASSERT_EQ(client->recvHttpResponseDataHead(buffer, sizeof(buffer), 5), static_cast<int>(head.size()));
  // Reads the buffer as a C string, so the head read must have put a terminator after the last
  // byte.
  EXPECT_EQ(std::string(buffer), head);
  // Zero-filled because the raw reads are only known to write the bytes asked for; the comparison
  // below needs a terminator after the 11 bytes.
  char body[32] = {};
  EXPECT_EQ(client->recvHttpResponseData(body, 5), 5);
  EXPECT_EQ(client->recvHttpResponseData(body + 5, 6), 6);
  EXPECT_EQ(std::string(body), "hello world");
  // Nothing more comes: the receive time-out passes before any byte.
  EXPECT_EQ(client->recvHttpResponseData(body, 1), -1);
}

TEST_P(HttpClientTest, HeadReadResults) {
  const std::string head = HttpHead(200, "Content-Length: 0\r\n");
  const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n";
  std::string interims17, drip;
  std::vector<size_t> dripCuts;
  // The <= makes one interim response more than the limit.
  for (int i = 0; i <= HVK_THttpClient::kMaxInterimResponses; ++i) interims17 += cont;
  for (int i = 0; i < 10; ++i) {
    drip += "HTTP/1.1 102 Processing\r\n\r\n";
    dripCuts.push_back(drip.size());
  }
  struct Case {
    const char* name;
    HttpScript script;
    // The size told to the client; the real buffer is always 256 bytes, so the row with a smaller
    // size tests the check and not the memory.
    int bufferLength;
    int rc;
  };
  // A result above 0 is the number of bytes in the buffer, which is not proof of a whole head: a
  // close after "HTTP/1.1 200" gives 12, and a stall after the 17 bytes of a status line gives 17.
  // With nothing received a close gives 0 and a stall -2. Skipped interim responses do not count
  // as received, so a 100 followed by silence is also -2. A buffer of exactly the head's size is
  // too small (-1), and one interim response too many gives -3. The first row's last cut parts the
  // final CR from its LF.
  const Case cases[] = {
      {"split at every line", {head, {5, 17, 18, static_cast<size_t>(head.size() - 1)}, 10, After::kKeepOpen}, 256, static_cast<int>(head.size())},
      {"does not fit the caller's buffer", {head, {}, 0, After::kKeepOpen}, static_cast<int>(head.size()), -1},
      {"closed before any byte", {"", {}, 0, After::kClose}, 256, 0},
      {"closed mid-head", {"HTTP/1.1 200", {}, 0, After::kClose}, 256, 12},
      {"stall with nothing", {"", {}, 0, After::kSilence}, 256, -2},
      {"stall after part of the head", {"HTTP/1.1 200 OK\r\n", {}, 0, After::kSilence}, 256, 17},
      {"100 Continue, then the head", {cont + head, {}, 0, After::kKeepOpen}, 256, static_cast<int>(head.size())},
      {"103 split, then the head", {hints + head, {7, hints.size() + 2}, 20, After::kKeepOpen}, 256, static_cast<int>(head.size())},
      {"one 1xx too many", {interims17 + head, {}, 0, After::kKeepOpen}, 256, -3},
      {"1xx, then silence", {cont, {}, 0, After::kSilence}, 256, -2},
      {"a drip of 1xx past the stall bound", {drip + head, dripCuts, 400, After::kKeepOpen}, 256, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply(c.script);
    auto client = Connected(1);
    const std::string request = Get();
    ASSERT_EQ(client->sendHttpRequestData(request.data(), static_cast<int64_t>(request.size())), 0);
    std::vector<char> buffer(256);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->recvHttpResponseDataHead(buffer.data(), c.bufferLength, 1), c.rc);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // Picks out the rows that got a whole head; the partial counts 12 and 17 are smaller than it.
    if (c.rc == static_cast<int>(head.size())) {
      EXPECT_EQ(std::string(buffer.data()), head);
    }
  }
}

TEST_P(HttpClientTest, RequestBodiesArriveWhole) {
  // A length-only body: the head announces the length, the data follows in further sends.
  std::string data(3 * 1024 * 1024 + 5, '\0');
  // Neighbouring bytes differ (7, 138, 13, ...) and the pattern repeats only every 256 bytes, so a
  // block that is shifted, swapped or left as zeros is likely to show in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
  qx::THttpRequest request;
  request.setMethod(qx::THttpMethod::kPost);
  request.setUri("/upload?id=1");
  // Only the length goes into the built request; the bytes themselves must follow through the
  // client, or the server would wait for them.
  request.setBody(qx::kLengthOnlyBody, static_cast<int64_t>(data.size()));
  std::string head;
  ASSERT_EQ(request.buildRequest(&head), 0);
  Reply({HttpHead(201, "Content-Length: 0\r\n"), {}, 0, After::kKeepOpen});
  auto client = Connected();
  ASSERT_EQ(client->sendHttpRequestData(head.data(), static_cast<int64_t>(head.size())), 0);
  ASSERT_EQ(client->sendHttpRequestData(data.data(), static_cast<int64_t>(data.size())), 0);
  THttpResponse response;
  ASSERT_EQ(client->recvHttpResponse(&response, 5), 0);
  EXPECT_EQ(response.getStatus(), 201);
  auto seen = server_->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].uri, "/upload?id=1");
  // Compared with == inside EXPECT_TRUE, so that a mismatch does not print megabytes of binary
  // data.
  EXPECT_TRUE(seen[0].body == data) << "the uploaded bytes differ";
}

// A body sent from an open file: exactly the bytes from the offset on, over TLS through a
// buffer and over plain TCP from the page cache; a file shorter than the length announced fails.
TEST_P(HttpClientTest, FileBodiesArriveWholeFromTheirOffset) {
  std::string data(3 * 1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
  qxtest::WriteFile(dir_.file("body.bin"), data);
  qx::platform::UniqueFd file(open(dir_.file("body.bin").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  struct Row {
    uint64_t offset;
    int64_t length;
  } rows[] = {{0, static_cast<int64_t>(data.size())}, {1000001, 2000000}, {data.size(), 0}};
  Reply({HttpHead(201, "Content-Length: 0\r\n"), {}, 0, After::kKeepOpen});
  auto client = Connected();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.offset);
    qx::THttpRequest request;
    request.setMethod(qx::THttpMethod::kPost);
    request.setUri("/upload");
    // All three requests share one client, and a client connects only once, so the connection has
    // to stay open between them.
    request.setConnection("keep-alive");
    request.setBody(qx::kLengthOnlyBody, r.length);
    std::string head;
    ASSERT_EQ(request.buildRequest(&head), 0);
    // The server's list grows over the loop, so each round checks for exactly one new entry. A
    // body sent too long or too short would upset the requests that follow.
    const size_t before = server_->requests().size();
    ASSERT_EQ(client->sendHttpRequestData(head.data(), static_cast<int64_t>(head.size())), 0);
    ASSERT_EQ(client->sendFileData(file.get(), r.offset, r.length), 0);
    THttpResponse response;
    ASSERT_EQ(client->recvHttpResponse(&response, 5), 0);
    auto seen = server_->requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_TRUE(seen.back().body == data.substr(r.offset, static_cast<size_t>(r.length))) << "the bytes differ";
  }
  // One byte more than the file holds from there: the body cannot be whole.
  EXPECT_EQ(client->sendFileData(file.get(), data.size() - 10, 11), -1);
}

TEST_P(HttpClientTest, SendingAFileToAClosedPeerFailsWithoutSigpipe) {
  Reply({"", {}, 0, After::kClose});
  std::string data(1024 * 1024, 'f');
  qxtest::WriteFile(dir_.file("big.bin"), data);
  qx::platform::UniqueFd file(open(dir_.file("big.bin").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  auto client = Connected();
  const std::string request = Get();
  ASSERT_EQ(client->sendHttpRequestData(request.data(), static_cast<int64_t>(request.size())), 0);
  THttpResponse response;
  // Waiting for the close first makes sure the peer has gone before any file data is sent.
  EXPECT_EQ(client->recvHttpResponse(&response, 5), qx::kHttpRecvClosed);
  // sendfile cannot be told MSG_NOSIGNAL: the SIGPIPE it raises must be taken back, neither
  // ending this binary nor left pending.
  int failures = 0;
  // Each -1 adds one to the count. Early sends may still succeed into the socket buffer, so up to
  // 50 are tried; the second failure shows that a send after the first error fails cleanly too.
  for (int i = 0; i < 50 && failures < 2; ++i) failures += client->sendFileData(file.get(), 0, 1024 * 1024) == -1;
  EXPECT_EQ(failures, 2);
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST_P(HttpClientTest, SendingToAClosedPeerFailsWithoutSigpipe) {
  Reply({"", {}, 0, After::kClose});
  auto client = Connected();
  const std::string request = Get();
  ASSERT_EQ(client->sendHttpRequestData(request.data(), static_cast<int64_t>(request.size())), 0);
  THttpResponse response;
  EXPECT_EQ(client->recvHttpResponse(&response, 5), qx::kHttpRecvClosed);
  // The peer is gone: the first send may still be buffered, a later one meets the reset and
  // then EPIPE, which would raise SIGPIPE (and end this binary) without MSG_NOSIGNAL.
  const std::string chunk(256 * 1024, 'x');
  int failures = 0;
  for (int i = 0; i < 50 && failures < 2; ++i) {
    failures += client->sendHttpRequestData(chunk.data(), static_cast<int64_t>(chunk.size())) == -1;
  }
  EXPECT_EQ(failures, 2);
}

TEST_P(HttpClientTest, RawBytesBothWays) {
  // The media relay speaks a binary protocol over the same client: raw bytes both ways.
  const std::string greeting("\x05\x00", 2);
  Reply({greeting + std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x1f\x90", 10), {2}, 20, After::kKeepOpen});
  auto client = Connected(2);
  const std::string hello = "GET / HTTP/1.1\r\n\r\n";  // any request wakes the script
  ASSERT_EQ(client->sendHttpRequestData(hello.data(), static_cast<int64_t>(hello.size())), 0);
  unsigned char reply[12];
  // The reply comes as 2 bytes and, 20 ms later, 10 more, yet one call must return all 12: the raw
  // read goes on until the requested count is there.
  ASSERT_EQ(client->recvHttpResponseData(reply, 12), 12);
  EXPECT_EQ(reply[0], 0x05);
  // Needs the unsigned buffer: in a signed char 0x90 would read as -112 and never match.
  EXPECT_EQ(reply[11], 0x90);
}

// Runs each test twice, and the generator makes the suffix readable: false becomes "Plain" and
// true "Tls".
INSTANTIATE_TEST_SUITE_P(PlainAndTls, HttpClientTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Tls" : "Plain"; });

}  // namespace
