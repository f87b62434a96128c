// Uploads that survive their file server being killed: the devserver's file service runs as a
// child process and is killed with SIGKILL in the middle of a 100 MB attachment upload and of
// a big-file upload; it is started again on the same port over the same folder, the host
// sends again with the resume text its failed upload handed it, and the server's copy is the
// source, byte for byte (SHA-256), with only the rest sent again.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/core_settings.h"
#include "devserver/dev_messages.h"
#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "qxsdk/qxsdk.h"
#include "recording_host.h"
#include "support/testsupport.h"

namespace {

using qxtest::RecordingHost;

const char kApp[] = "app-resume";
const char kToken[] = "Resume-Token-31a";

struct Result {
  int reason = 0;
  std::string ext, url;
};

// What the host hears, and the kill that the progress callback performs once.
struct Heard {
  std::mutex mu;
  std::condition_variable cv;
  std::map<unsigned, Result> results;
  std::map<unsigned, uint64_t> firstProgress;
  uint64_t killAt = 0;  // bytes; 0: no kill pending
  std::function<void()> kill;
} g_heard;

std::string FileSha(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(ctx.get(), d, &n);
  std::string hex;
  char b[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", d[i]);
    hex += b;
  }
  return hex;
}

void WritePattern(const std::string& path, size_t size, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t done = 0; done < size; done += buf.size()) {
    for (char& c : buf) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 23);
    }
    out.write(buf.data(), static_cast<std::streamsize>(std::min(buf.size(), size - done)));
  }
}

class FileResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    filePort_ = qxtest::FreeTcpPort();
    StartFiles();
    messages_ = std::make_unique<qx::devserver::DevMessages>(&server_, dir_.file("store.db"));
    login_ = std::make_unique<qx::devserver::LoginService>(&server_);
    login_->AddAccount(kApp, "alice", kToken);
    messages_->FollowLogins(login_.get());
    ASSERT_TRUE(server_.Start());
    {
      std::lock_guard<std::mutex> g(g_heard.mu);
      g_heard.results.clear();
      g_heard.firstProgress.clear();
      g_heard.killAt = 0;
    }
    RecordingHost::Install();
    RecordingHost::Clear();
    MessageCallBackInterface m = RecordingHost::Message();
    m.pfonSendMediaFile = [](unsigned c, int r, MessageRecord* msg) {
      std::lock_guard<std::mutex> g(g_heard.mu);
      g_heard.results[c] = Result{r, msg && msg->extData ? msg->extData : "", msg ? msg->fileUrl : ""};
      g_heard.cv.notify_all();
    };
    m.pfonRateOfProgressAttach = [](unsigned c, uint64_t done, uint64_t, MessageRecord*) {
      std::function<void()> kill;
      {
        std::lock_guard<std::mutex> g(g_heard.mu);
        g_heard.firstProgress.emplace(c, done);
        if (g_heard.killAt != 0 && done >= g_heard.killAt) {
          g_heard.killAt = 0;
          kill = g_heard.kill;
        }
      }
      // On the job's own thread: the upload is in the middle of its bytes when the server dies.
      if (kill) kill();
    };
    message_ = m;
    ASSERT_EQ(QXSDK_Initialize(), 0);
    SetMessageCallBackFunction(&message_);
    ASSERT_EQ(SetServerAddress("127.0.0.1", server_.port(), "127.0.0.1", filePort_), 0);
    LoginInfo info = qxtest::TokenLogin("alice", kApp, kToken);
    ASSERT_EQ(Login(&info), 0);
    ASSERT_TRUE(WaitLine("pfonConnectState(0,200)"));
  }
  void TearDown() override {
    QXSDK_UnInitialize();
    messages_.reset();
    server_.Stop();
    files_.reset();
  }

  void StartFiles() {
    const std::string binary = qxtest::BinaryDir() + "/tools/devserver/devserver";
    files_ = std::make_unique<qxtest::Process>(
        std::vector<std::string>{binary, "--port", "0", "--file-root", dir_.file("files"), "--file-port",
                                 std::to_string(filePort_)},
        dir_.file("devserver.out"));
    ASSERT_TRUE(qxtest::WaitForTcpPort(filePort_, std::chrono::seconds(20))) << qxtest::ReadFile(dir_.file("devserver.out"));
  }
  // SIGKILL: nothing of the server's own is flushed or closed in order.
  void KillFiles() {
    ::kill(files_->pid(), SIGKILL);
    for (int i = 0; i < 500 && files_->running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    files_.reset();
  }

  static bool WaitLine(const std::string& prefix, int ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      for (const auto& l : RecordingHost::Lines()) {
        if (l.compare(0, prefix.size(), prefix) == 0) return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  Result Wait(int serial, int seconds = 120) {
    std::unique_lock<std::mutex> g(g_heard.mu);
    EXPECT_TRUE(g_heard.cv.wait_for(g, std::chrono::seconds(seconds),
                                    [&] { return g_heard.results.count(static_cast<unsigned>(serial)) != 0; }))
        << "no result for " << serial;
    return g_heard.results[static_cast<unsigned>(serial)];
  }
  // Sends, and kills the file service once `killAt` bytes are done.
  int Send(const std::string& path, int type, const char* offsetJson, uint64_t killAt) {
    {
      std::lock_guard<std::mutex> g(g_heard.mu);
      g_heard.killAt = killAt;
      g_heard.kill = [this] { KillFiles(); };
    }
    int serial = 0;
    char msgId[QXSDK_MSGID_SIZE] = {0};
    EXPECT_EQ(SendMediaMessageEX(&serial, "bob", path.c_str(), type, "", msgId, offsetJson, nullptr), 0);
    return serial;
  }
  // The file service back on its port over the same folder, and the upload sent again with
  // the text the failed one handed the host: it succeeds, going on from beyond `heldAtLeast`.
  Result Resume(const std::string& path, int type, const std::string& ext, uint64_t heldAtLeast) {
    StartFiles();
    const int serial = Send(path, type, ext.c_str(), 0);
    const Result done = Wait(serial);
    EXPECT_EQ(done.reason, 200) << done.ext;
    std::lock_guard<std::mutex> g(g_heard.mu);
    EXPECT_GT(g_heard.firstProgress[static_cast<unsigned>(serial)], heldAtLeast) << "the resume sent everything again";
    return done;
  }
  // The text after `key` up to the next quote; empty when there is no such key.
  static std::string Member(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return text.substr(from, text.find('"', from) - from);
  }

  qxtest::TempDir dir_;
  uint16_t filePort_ = 0;
  std::unique_ptr<qxtest::Process> files_;
  qx::devserver::DevServer server_;
  std::unique_ptr<qx::devserver::DevMessages> messages_;
  std::unique_ptr<qx::devserver::LoginService> login_;
  MessageCallBackInterface message_{};
};

TEST_F(FileResumeTest, AttachmentKilledHalfWayResumesIntoTheSameCopy) {
  const std::string source = dir_.file("video.bin");
  WritePattern(source, 100u << 20, 7);
  // Type 7: sent as it is (a type-6 file that did not compress), and resumable.
  const Result broken = Wait(Send(source, 7, nullptr, 40u << 20));
  ASSERT_NE(broken.reason, 200) << "the server died under it";
  // The host is handed what the server confirmed (nothing: it died without a word) and the
  // token that names the server's copy, which is asked what it holds before the rest goes.
  EXPECT_EQ(Member(broken.ext, "\"offset\":\""), "0") << broken.ext;
  const std::string token = Member(broken.ext, "\"token\":\"");
  ASSERT_FALSE(token.empty()) << broken.ext;
  // Killed after 40 MiB were written to the socket: at most the loopback's buffers were lost.
  const Result done = Resume(source, 7, broken.ext, 24u << 20);
  EXPECT_NE(done.url.find(token), std::string::npos) << "stored under the same token: " << done.url;
  EXPECT_EQ(FileSha(dir_.file("files/attach/" + token)), FileSha(source));
}

TEST_F(FileResumeTest, BigFileKilledHalfWayResumesWithTheMissingBlocks) {
  const std::string source = dir_.file("big.bin");
  WritePattern(source, 48u << 20, 11);  // twelve blocks of 4 MiB
  const Result broken = Wait(Send(source, 15, nullptr, 16u << 20));
  ASSERT_NE(broken.reason, 200) << "the server died under it";
  // The block-by-block resume text, not just an offset.
  const std::string token = Member(broken.ext, "\"serverToken\":\t\"");
  ASSERT_FALSE(token.empty()) << broken.ext;
  ASSERT_NE(broken.ext.find("\"bUpload\":\t1"), std::string::npos) << "no block was confirmed: " << broken.ext;
  Resume(source, 15, broken.ext, 0);
  EXPECT_EQ(FileSha(dir_.file("files/big/" + token)), FileSha(source));
}

}  // namespace
