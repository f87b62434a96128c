// Downloads by the file client from Debian's nginx on loopback, over HTTP and HTTPS with a CA
// made at test time: fresh and resumed downloads, 206 ranges, a 200 answer to a range, a
// stall, a range short of the file, and a 404. Scripted replies reach nginx from a loopback
// server behind proxy_pass; the devserver's file service serves what was uploaded.
#include "devserver/http/http_server.h"
#include "file_fixture.h"
#include "http/file_client.h"
#include "platform/tls_client.h"
#include "support/pki.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using qx::TFILEClient;
using qxtest::FileEvent;

// nginx with a plain and a TLS port: files from www/, /norange/ without range support, and
// /proxy/ passed unbuffered to a scripted loopback server.
class Nginx {
 public:
  // The scripted server must be running before WriteConfig, which puts script_.port() into the
  // proxy_pass line. When nginx is not found or the scripted server does not start, the
  // constructor returns early with ok_ still false, and SetUp turns that into a skip or a failure.
  Nginx() : pki_(dir_.path(), "file-download") {
    nginx_ = qxtest::FindProgram("nginx");
    if (nginx_.empty() || !script_.Start()) return;
    content_ = qxtest::Pattern(30000, 11);
    mkdir(dir_.file("www").c_str(), 0755);
    mkdir(dir_.file("www/norange").c_str(), 0755);
    qxtest::WriteFile(dir_.file("www/file.bin"), content_);
    qxtest::WriteFile(dir_.file("www/norange/file.bin"), content_);
    qxtest::WriteFile(dir_.file("www/http-file.bin"), content_);
    cert_ = pki_.IssueServer("server");
    // The ports are picked before nginx binds them, so something else can take one in between. A
    // failed start is tried again with new ports and a new configuration, up to five times.
    for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
      // The process of a failed attempt goes first, because the next one reuses the same folder,
      // nginx.conf and pid file.
      process_.reset();
      port_ = qxtest::FreeTcpPort();
      tls_port_ = qxtest::FreeTcpPort();
      WriteConfig();
      const std::string d = dir_.path();
      process_ = std::make_unique<qxtest::Process>(
          std::vector<std::string>{nginx_, "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"}, d + "/out.log");
      // An answer on both ports is not enough: another program could hold one of them, and nginx
      // exits when it cannot bind. So the process must also still be running after both waits.
      ok_ = qxtest::WaitForTcpPort(port_, std::chrono::seconds(10)) &&
            qxtest::WaitForTcpPort(tls_port_, std::chrono::seconds(10)) && process_->running();
    }
  }

  bool ok() const { return ok_; }
  std::string log() const { return qxtest::ReadFile(dir_.file("error.log")); }
  // The Range header of every request, in order ("-" when none).
  std::string ranges() const { return qxtest::ReadFile(dir_.file("access.log")); }

  // Declared first because pki_ and script_ are built from its path. Members are destroyed in
  // reverse order, so process_ goes before script_ and the folder.
  qxtest::TempDir dir_;
  qxtest::TestPki pki_;
  qxtest::CertFiles cert_;
  qx::devserver::HttpFileServer script_{dir_.path()};
  std::unique_ptr<qxtest::Process> process_;
  std::string nginx_, content_;
  uint16_t port_ = 0, tls_port_ = 0;
  bool ok_ = false;

 private:
  void WriteConfig() {
    const std::string d = dir_.path();
    std::ostringstream conf;
    // Both server blocks share these locations. max_ranges 0 makes nginx answer a range request
    // with 200 and the whole file. With proxy_buffering off a partial scripted reply is passed on
    // as it comes, and the 30 s read timeout is far longer than the stall limit the tests set in
    // the client.
    const std::string locations = "location /norange/ { max_ranges 0; } location /proxy/ { proxy_pass http://127.0.0.1:" +
                                  std::to_string(script_.port()) + "; proxy_buffering off; proxy_read_timeout 30s; }";
    // With daemon off and master_process off, nginx stays the one process that process_ started,
    // so running() speaks for the server itself. The temp paths lie in the test folder, so the
    // default ones need not be writable.
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
         << "events { worker_connections 64; }\nhttp {\n"
         << "  log_format ranges '$uri $http_range';\n  access_log " << d << "/access.log ranges;\n"
         << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n  default_type application/octet-stream;\n  root " << d << "/www;\n"
         << "  server { listen 127.0.0.1:" << port_ << "; " << locations << " }\n"
         << "  server { listen 127.0.0.1:" << tls_port_ << " ssl; ssl_certificate " << cert_.cert
         << "; ssl_certificate_key " << cert_.key << "; " << locations << " }\n}\n";
    qxtest::WriteFile(d + "/nginx.conf", conf.str());
  }
};

// The parameter picks the transport: true uses the TLS port and https URLs, false the plain port
// and http URLs. The tests share one nginx, so a handler set on script_ stays until another test
// replaces it.
class FileDownloadTest : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    nginx_ = new Nginx();
    qx::platform::SetTlsCaFile(nginx_->pki_.ca().cert);
  }
  static void TearDownTestSuite() {
    qx::platform::SetTlsCaFile("");
    delete nginx_;
  }

  void SetUp() override {
    // This check comes before ok(), which is also false when nginx is missing; the other way round
    // a machine without nginx would fail instead of skipping.
    if (qxtest::FindProgram("nginx").empty()) GTEST_SKIP() << "nginx is not installed";
    ASSERT_TRUE(nginx_->ok()) << nginx_->log();
    client_ = std::make_unique<TFILEClient>(&owner_);
    client_->SetLvsServerAddress("localhost", GetParam() ? nginx_->tls_port_ : nginx_->port_, GetParam());
    local_ = dir_.file("local.bin");
  }

  std::string Url(const std::string& path) const {
    return std::string(GetParam() ? "https" : "http") + "://localhost:" +
           std::to_string(GetParam() ? nginx_->tls_port_ : nginx_->port_) + path;
  }

  // Runs one download into local_ and waits for its result in slot 68. It leaves the id in last_,
  // so that a test can look up the progress events in slot 70. The checks are EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  FileEvent Download(const std::string& url, uint64_t offset = 0) {
    uint32_t id = 0;
    // Counted before the request is queued; LastRange waits for the log to grow past this number.
    lines_before_ = LogLines();
    EXPECT_EQ(client_->AsynDownloadFile(&id, url.c_str(), "", local_.c_str(), offset, 5), 0);
    FileEvent e;
    EXPECT_TRUE(owner_.WaitFor(id, 68, &e));
    last_ = id;
    return e;
  }

  static size_t LogLines() {
    const std::string log = nginx_->ranges();
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }

  // nginx writes its access line after the body has gone out, so the client can be done
  // before the line of its own request is there.
  std::string LastRange() const {
    // Waits up to 500 times 10 ms, about 5 s, for a line beyond those counted before the download.
    for (int i = 0; i < 500 && LogLines() <= lines_before_; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string log = nginx_->ranges();
    if (log.empty()) return "";
    // The final newline is dropped so that rfind finds the one before the last line. With a single
    // line rfind gives npos, and npos + 1 wraps to 0, which returns the whole text.
    log.pop_back();
    return log.substr(log.rfind('\n') + 1);
  }

  static Nginx* nginx_;
  qxtest::TempDir dir_;
  // Declared before client_, which is given its address, so the client is destroyed while its
  // owner still exists.
  qxtest::FileOwner owner_;
  std::unique_ptr<TFILEClient> client_;
  std::string local_;
  uint32_t last_ = 0;
  size_t lines_before_ = 0;
};

Nginx* FileDownloadTest::nginx_ = nullptr;

TEST_P(FileDownloadTest, FreshDownloadWritesTheFileAndReportsProgress) {
  FileEvent e = Download(Url("/file.bin"));
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(e.offset, 30000u);
  EXPECT_EQ(qxtest::ReadFile(local_), nginx_->content_);
  auto progress = owner_.Events(last_, 70);
  ASSERT_FALSE(progress.empty());
  // Progress ends on the full size, 30000 of 30000.
  EXPECT_EQ(progress.back().offset, 30000u);
  EXPECT_EQ(progress.back().total, 30000u);
  EXPECT_EQ(LastRange(), "/file.bin -");
}

TEST_P(FileDownloadTest, ResumeAsksForTheRestAndOverwritesFromTheRangeStart) {
  // Local 12000 bytes, of which only the first 5000 are trusted.
  std::string local = nginx_->content_.substr(0, 5000) + std::string(7000, 'x');
  qxtest::WriteFile(local_, local);
  FileEvent e = Download(Url("/file.bin"), 5000);
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(e.offset, 30000u);
  EXPECT_EQ(LastRange(), "/file.bin bytes=5000-");
  EXPECT_EQ(qxtest::ReadFile(local_), nginx_->content_);
  // Progress counts from the start of the file, not of the range: the first report is already
  // above the 5000 bytes that were kept.
  EXPECT_GT(owner_.Events(last_, 70).front().offset, 5000u);

  // An offset past the local data asks from where the local data ends.
  qxtest::WriteFile(local_, nginx_->content_.substr(0, 12000));
  // The offset is cut to what is there: 20000 is asked for, the local file has 12000, so the range
  // starts at 12000.
  EXPECT_EQ(Download(Url("/file.bin"), 20000).reason, 0);
  EXPECT_EQ(LastRange(), "/file.bin bytes=12000-");
  EXPECT_EQ(qxtest::ReadFile(local_), nginx_->content_);
}

TEST_P(FileDownloadTest, WholeFileAnsweringARangeStartsAgainFromTheFirstByte) {
  // The local file is 52000 bytes, longer than the 30000 served. Writing from byte 0 without
  // cutting the tail would leave 22000 old bytes behind, and the content check would fail.
  qxtest::WriteFile(local_, std::string(12000, 'x') + std::string(40000, 'y'));
  FileEvent e = Download(Url("/norange/file.bin"), 12000);
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(e.offset, 30000u);
  EXPECT_EQ(qxtest::ReadFile(local_), nginx_->content_);
}

TEST_P(FileDownloadTest, StallEndsWithTheStallCodeAndLeavesNoFile) {
  qx::FileClientTimeouts t;
  t.downloadRecvTimeoutSec = 1;
  t.stallMs = 1500;
  client_->SetTimeouts(t);
  nginx_->script_.SetHandler([](const qx::devserver::HttpRequestSeen&) {
    qx::devserver::HttpScript s;
    // The head announces 30000 bytes but 100 follow, then the connection stays open and silent, so
    // the client has to end the download by its own clock.
    s.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 30000\r\n\r\n" + std::string(100, 'a');
    s.after = qx::devserver::HttpScript::After::kSilence;
    return s;
  });
  const auto start = std::chrono::steady_clock::now();
  FileEvent e = Download(Url("/proxy/stall"));
  EXPECT_EQ(e.reason, qx::kFileStalled);
  EXPECT_EQ(e.offset, 0u);
  // The 20 s bound lies below the 30 s proxy_read_timeout, so a download that ended because nginx
  // gave up would not pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_NE(::access(local_.c_str(), F_OK), 0) << "a fresh download cannot be resumed: nothing stays";
}

TEST_P(FileDownloadTest, RangeEndingShortOfTheFileIsALengthMismatch) {
  nginx_->script_.SetHandler([](const qx::devserver::HttpRequestSeen&) {
    qx::devserver::HttpScript s;
    // The reply agrees with itself, 100 bytes for range 0-99, but the total says 30000. The check
    // must therefore compare the range end with the total and not just count the body.
    s.bytes = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/30000\r\nContent-Length: 100\r\n\r\n" +
              std::string(100, 'b');
    return s;
  });
  FileEvent e = Download(Url("/proxy/partial"));
  EXPECT_EQ(e.reason, qx::kFileLengthMismatch);
  EXPECT_EQ(e.offset, 0u);
  EXPECT_NE(::access(local_.c_str(), F_OK), 0);
}

TEST_P(FileDownloadTest, RangeStartingPastTheLocalDataIsRefusedUnread) {
  nginx_->script_.SetHandler([](const qx::devserver::HttpRequestSeen&) {
    qx::devserver::HttpScript s;
    // The local data ends at 12000 and the range starts at 15000, so writing it would leave a hole
    // of 3000 bytes. The total and the length are in order, which leaves the start as the one
    // thing to refuse.
    s.bytes = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 15000-29999/30000\r\nContent-Length: 15000\r\n\r\n" +
              std::string(15000, 'c');
    return s;
  });
  qxtest::WriteFile(local_, std::string(12000, 'x'));
  FileEvent e = Download(Url("/proxy/ahead"), 12000);
  EXPECT_EQ(e.reason, qx::kFileResumeRange);
  // No progress event means that no body bytes were counted before the refusal.
  EXPECT_TRUE(owner_.Events(last_, 70).empty());
  EXPECT_EQ(qxtest::ReadFile(local_), std::string(12000, 'x'));
}

TEST_P(FileDownloadTest, MissingFileGivesItsStatusAndTheLocalFileStays) {
  qxtest::WriteFile(local_, "kept");
  // The HTTP status itself becomes the reason. The offset of 4 equals the length of "kept", so
  // this is a resume, and the error page must not be written over the local data.
  EXPECT_EQ(Download(Url("/absent.bin"), 4).reason, 404);
  EXPECT_EQ(qxtest::ReadFile(local_), "kept");
}

TEST_P(FileDownloadTest, BarePathIsFetchedFromTheLoadBalancer) {
  // A path without scheme and host goes to the address given to SetLvsServerAddress in SetUp, with
  // TLS or without as the parameter says.
  FileEvent e = Download("/file.bin");
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(qxtest::ReadFile(local_), nginx_->content_);
  // "http" inside a path does not make it a URL.
  EXPECT_EQ(Download("/http-file.bin").reason, 0);
  EXPECT_EQ(qxtest::ReadFile(local_), nginx_->content_);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, FileDownloadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Https" : "Http"; });

// A file uploaded to the devserver comes back by the URL its upload reported.
class UploadedFileTest : public qxtest::FileServiceTest {};

TEST_F(UploadedFileTest, UploadedFileDownloadsByItsUrl) {
  const std::string data = qxtest::Pattern(70000, 5);
  qxtest::WriteFile(dir_.file("a.bin"), data);
  uint32_t up = 0;
  ASSERT_EQ(client_->AsynUploadFile(&up, nullptr, "tok-round", "qxcorp", "qxcorp-secret", dir_.file("a.bin").c_str(),
                                    "a.bin", "bob", "", 5, 0, 1, "l", false, 0, "", ""),
            0);
  FileEvent sent;
  ASSERT_TRUE(owner_.WaitFor(up, 66, &sent));
  ASSERT_EQ(sent.reason, 0);
  uint32_t down = 0;
  // The download takes its URL from the text of the upload's slot 66 event, so the address the
  // service reports must be one that the client can fetch as it stands.
  ASSERT_EQ(client_->AsynDownloadFile(&down, sent.text.c_str(), "", dir_.file("b.bin").c_str(), 0, 5), 0);
  FileEvent got;
  ASSERT_TRUE(owner_.WaitFor(down, 68, &got));
  EXPECT_EQ(got.reason, 0);
  EXPECT_EQ(qxtest::Sha256(qxtest::ReadFile(dir_.file("b.bin"))), qxtest::Sha256(data));
}

}  // namespace
