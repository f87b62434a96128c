// File downloads from the exports through the core and the file client to Debian's nginx on
// loopback: the host hears progress and the result, a compressed file (type 6) is unpacked in
// place, any other type is kept as it came; and the export checks that need no server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/core_settings.h"
#include "devserver/http/file_service.h"
#include "sdk_file_service.h"
#include "qxsdk/qxsdk.h"
#include "support/testsupport.h"

namespace {

// Makes bytes that vary but depend only on the position, so the same size gives the same content
// on each run. Byte 0 is 0x00 and byte 1 is 0xEF (2654435761 >> 11 = 1296111, low byte 239). This
// is not how gzip data starts, which the pass-through case below relies on.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 11);
  return s;
}

std::string Gzip(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size for these settings, so it has to follow deflateInit2.
  // With that much room a single deflate call with Z_FINISH can write the whole stream.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// nginx serving a folder on one plain port.
class FileNginx {
 public:
  // If nginx is not installed, or does not come up in five attempts, ok_ stays false and the tests
  // skip instead of failing.
  FileNginx() {
    const std::string nginx = qxtest::FindProgram("nginx");
    if (nginx.empty()) return;
    const std::string d = dir_.path();
    ::mkdir((d + "/www").c_str(), 0755);
    for (int attempt = 0; attempt < 5 && !ok_; ++attempt) {
      process_.reset();
      // Another process can take the free port before nginx binds it, so each attempt asks for a
      // new one and writes the configuration again.
      port_ = qxtest::FreeTcpPort();
      std::ostringstream conf;
      // Without daemon and master process, nginx stays the one child that process_ holds. The pid,
      // log and temporary paths point into the test folder, so no system folder has to be
      // writable.
      conf << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
           << "error_log " << d << "/error.log warn;\nevents { worker_connections 16; }\nhttp {\n"
           << "  access_log off;\n  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d
           << "/proxy;\n  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
           << "  scgi_temp_path " << d << "/scgi;\n  default_type application/octet-stream;\n"
           << "  server { listen 127.0.0.1:" << port_ << "; root " << d << "/www; }\n}\n";
      qxtest::WriteFile(d + "/nginx.conf", conf.str());
      process_ = std::make_unique<qxtest::Process>(
          std::vector<std::string>{nginx, "-p", d, "-e", d + "/error.log", "-c", d + "/nginx.conf"},
          d + "/nginx.out");
      // An open port alone is not enough: it may belong to another program while nginx has already
      // exited.
      ok_ = qxtest::WaitForTcpPort(port_, std::chrono::seconds(10)) && process_->running();
    }
  }
  bool ok() const { return ok_; }
  // nginx reads from the disk at each request, so files can be added while it runs.
  std::string Serve(const std::string& name, const std::string& bytes) {
    qxtest::WriteFile(dir_.file("www/" + name), bytes);
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  std::string Local(const std::string& name) { return dir_.file(name); }

 private:
  // Members are destroyed in reverse order, so declaring the folder first means the process object
  // goes before the folder it works in.
  qxtest::TempDir dir_;
  std::unique_ptr<qxtest::Process> process_;
  uint16_t port_ = 0;
  bool ok_ = false;
};

// What the callbacks reported, keyed by serial. The callbacks are plain function pointers and
// cannot carry a fixture, so this has to be global. mu guards the maps, and cv wakes the waiting
// test. Entries stay from one test to the next.
struct Heard {
  std::mutex mu;
  std::condition_variable cv;
  std::map<unsigned, int> results;
  std::map<unsigned, uint64_t> progress;
  std::map<unsigned, std::string> urls;
  std::map<unsigned, std::pair<int, std::string>> vtm;
} g_heard;

class FileExportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MessageCallBackInterface m{};
    m.pfonDownloadFileComplete = [](unsigned c, int r, MessageRecord* msg) {
      std::lock_guard<std::mutex> g(g_heard.mu);
      // Result and URL are stored under one lock, so a test woken by the result finds the URL
      // there too.
      g_heard.results[c] = r;
      if (msg) g_heard.urls[c] = msg->fileUrl;
      g_heard.cv.notify_all();
    };
    m.pfonRateOfProgressAttach = [](unsigned c, uint64_t done, uint64_t, MessageRecord*) {
      std::lock_guard<std::mutex> g(g_heard.mu);
      // Overwritten by each report, so the last one remains. Nobody waits for progress, so there
      // is no notify.
      g_heard.progress[c] = done;
    };
    m.pfonUploadVTMFileOrBuf = [](unsigned c, int r, const char* url) {
      std::lock_guard<std::mutex> g(g_heard.mu);
      g_heard.vtm[c] = {r, url ? url : ""};
      g_heard.cv.notify_all();
    };
    // Registered from a member, so the structure is still alive when TearDown shuts the SDK down.
    message_ = m;
    SetMessageCallBackFunction(&message_);
    ASSERT_EQ(0, QXSDK_Initialize());
  }
  void TearDown() override { QXSDK_UnInitialize(); }
  // Returns the result of a download, or -1 after 20 seconds. The predicate is checked before
  // sleeping, so a result that arrived before the call is not missed.
  int WaitResult(int serial) {
    std::unique_lock<std::mutex> g(g_heard.mu);
    if (!g_heard.cv.wait_for(g, std::chrono::seconds(20),
                             [&] { return g_heard.results.count(static_cast<unsigned>(serial)) != 0; }))
      return -1;
    return g_heard.results[static_cast<unsigned>(serial)];
  }
  MessageCallBackInterface message_{};
};

TEST_F(FileExportsTest, DownloadsReachTheHostAndCompressedOnesAreUnpacked) {
  FileNginx nginx;
  if (!nginx.ok()) GTEST_SKIP() << "nginx is not available";
  const std::string original = Pattern(300000);
  const std::string packed = Gzip(original);
  struct Case {
    const char* name;
    int type;
    std::string body;
    std::string expected;
  } cases[] = {
      {"type 6 unpacked in place", 6, packed, original},
      {"type 3 kept as it came", 3, packed, packed},
      {"type 6 that is no gzip data, passed through", 6, original, original},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh name for each case (f1, f2, f3) keeps a file left by one case from satisfying the
    // next.
    const std::string file = "f" + std::to_string(++n);
    const std::string url = nginx.Serve(file, c.body);
    const std::string local = nginx.Local(file + ".local");
    int serial = 0;
    ASSERT_EQ(0, DownloadFileMessage(&serial, "alice", "bob", url.c_str(), local.c_str(), "link|1", c.type));
    ASSERT_EQ(200, WaitResult(serial));
    EXPECT_EQ(url, g_heard.urls[static_cast<unsigned>(serial)]);
    EXPECT_EQ(c.expected, qxtest::ReadFile(local));
    // The .qxgz file beside the target must not remain once the download is reported.
    EXPECT_NE(0, ::access((local + ".qxgz").c_str(), F_OK));
    std::lock_guard<std::mutex> g(g_heard.mu);
    // Progress counts the bytes that travelled: for the unpacked case that is the size of the gzip
    // data, not the 300000 bytes it unpacks to.
    EXPECT_EQ(c.body.size(), g_heard.progress[static_cast<unsigned>(serial)]) << "progress reached the end";
  }
  // A compressed file that would unpack to more than 100 times its size fails with 171037
  // and stays as it came; nothing unpacked is left.
  const std::string bomb = Gzip(std::string(30u << 20, '\0'));
  // Makes sure the data really passes the limit: 30 MiB is 31457280 bytes, so the packed form has
  // to be 314572 bytes or less.
  ASSERT_LT(bomb.size() * 100, 30u << 20);
  const std::string bombLocal = nginx.Local("bomb.local");
  int bombSerial = 0;
  ASSERT_EQ(0, DownloadFileMessage(&bombSerial, "alice", "bob", nginx.Serve("bomb", bomb).c_str(), bombLocal.c_str(),
                                   "link|2", 6));
  EXPECT_EQ(171037, WaitResult(bombSerial));
  EXPECT_EQ(bomb, qxtest::ReadFile(bombLocal));
  EXPECT_NE(0, ::access((bombLocal + ".qxgz").c_str(), F_OK));
  // A missing file is reported with the server's status.
  const std::string local = nginx.Local("missing.local");
  int serial = 0;
  // Serves a file "x" but asks for "x-missing", which nginx answers with 404. The host receives
  // that HTTP status as the result, just as 200 stands for success.
  ASSERT_EQ(0, DownloadFileMessage(&serial, "alice", "bob", (nginx.Serve("x", "") + "-missing").c_str(),
                                   local.c_str(), "", 3));
  EXPECT_EQ(404, WaitResult(serial));
}

// One way to refuse: a download that cannot begin is refused by the export with 171250 and
// never heard of again; only what the network does comes through pfonDownloadFileComplete.
TEST_F(FileExportsTest, DownloadsThatCannotBeginAreRefusedAtTheCall) {
  FileNginx nginx;
  if (!nginx.ok()) GTEST_SKIP() << "nginx is not available";
  const std::string url = nginx.Serve("good", "content");
  struct Row {
    const char* name;
    std::string url, target;
  } rows[] = {
      {"a URL with CR LF", url + "\r\nX-Injected: 1", nginx.Local("a")},
      {"a file URL", "file:///etc/hostname", nginx.Local("b")},
      {"a URL of 600 bytes", url + "?" + std::string(600, 'q'), nginx.Local("c")},
      {"a target in a folder that does not exist", url, nginx.Local("none/d")},
      {"a target that is a folder", url, nginx.Local("")},
      {"a target that is no UTF-8", url, nginx.Local("caf\xE9")},
  };
  {
    std::lock_guard<std::mutex> g(g_heard.mu);
    // Without this, a result left by an earlier test under the same serial would look like a late
    // answer to a refused download, or end the wait for the good one at once.
    g_heard.results.clear();  // serials start again with each initialisation
  }
  std::vector<int> refused;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int serial = 0;
    EXPECT_EQ(171250, DownloadFileMessage(&serial, "alice", "bob", r.url.c_str(), r.target.c_str(), "link|1", 3));
    refused.push_back(serial);
  }
  // A good download after them: its result comes, theirs never do.
  int good = 0;
  ASSERT_EQ(0, DownloadFileMessage(&good, "alice", "bob", url.c_str(), nginx.Local("good").c_str(), "link|2", 3));
  // Waiting for this result also gives a wrongly queued earlier download time to report before the
  // check below.
  EXPECT_EQ(200, WaitResult(good));
  // Taken only after WaitResult has returned, because that locks the same mutex, which is not
  // recursive.
  std::lock_guard<std::mutex> g(g_heard.mu);
  for (int serial : refused) EXPECT_EQ(0u, g_heard.results.count(static_cast<unsigned>(serial))) << serial;
}

TEST_F(FileExportsTest, VtmUploadsOfAFileAndABufferReturnTheirUrls) {
  qxtest::TempDir dir;
  qx::devserver::DevFileService files(qxtest::SdkFileServiceOptions(dir.file("files")));
  ASSERT_TRUE(files.Start());
  // The port is read from the service, so the service has to be started first.
  ASSERT_EQ(0, SetServerAddress("127.0.0.1", 1, "127.0.0.1", files.port()));
  const std::string path = dir.file("form.pdf");
  qxtest::WriteFile(path, Pattern(4000));
  int a = 0, b = 0;
  ASSERT_EQ(0, UploadVTMFile(&a, CompanyId().c_str(), CompanyPassword().c_str(), path.c_str(), "http://cb.test/x"));
  const std::string buffer = Pattern(1234);
  ASSERT_EQ(0, UploadVTMBuf(&b, CompanyId().c_str(), CompanyPassword().c_str(), "buf.bin", buffer.data(),
                            static_cast<int>(buffer.size()), "http://cb.test/y"));
  std::unique_lock<std::mutex> g(g_heard.mu);
  // The two uploads may finish in either order, so the wait ends only when both serials have
  // reported.
  ASSERT_TRUE(g_heard.cv.wait_for(g, std::chrono::seconds(20), [&] {
    return g_heard.vtm.count(static_cast<unsigned>(a)) && g_heard.vtm.count(static_cast<unsigned>(b));
  }));
  for (int serial : {a, b}) {
    EXPECT_EQ(200, g_heard.vtm[static_cast<unsigned>(serial)].first);
    EXPECT_NE(std::string::npos, g_heard.vtm[static_cast<unsigned>(serial)].second.find("/files/vtm/"));
  }
  // Released before the service is asked and stopped, so that a callback still arriving is not
  // held up on this mutex.
  g.unlock();
  // One request per upload: neither was sent twice.
  EXPECT_EQ(2, files.CountRequests("Upload/VTM"));
  files.Stop();
}

TEST_F(FileExportsTest, MediaMessagesNeedALoginAndAReceiver) {
  int serial = -7;
  char id[QXSDK_MSGID_SIZE] = {0};
  // A missing receiver is refused before a serial is written, so serial still holds -7 here and
  // after the next refusal.
  EXPECT_EQ(170002, SendMediaMessage(&serial, nullptr, "/tmp/x", 3, "", id));
  EXPECT_EQ(-7, serial);
  // Makes the logged-out state certain, whatever ran before. With a valid receiver, the missing
  // login is then the reason for 170006.
  Logout();
  EXPECT_EQ(170006, SendMediaMessage(&serial, "bob", "/tmp/x", 3, "", id));
  EXPECT_EQ(-7, serial) << "no serial is taken while logged out";
}

// Runs without the fixture, so no QXSDK_Initialize comes first. Cancelling a serial that this test
// never started still answers 0.
TEST(FileExportsWithoutCoreTest, CancelIsNoError) { EXPECT_EQ(0, CancelUploadOrDownloadNOW(12345)); }

}  // namespace
