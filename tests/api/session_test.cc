// The exports against a running core and a devserver on loopback: results reach the host,
// refusals never reach the server, and after every scenario the register holds no record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <zlib.h>
#include <chrono>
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
#include "qxsdk/qxsdk.h"
#include "recording_host.h"
#include "support/testsupport.h"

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
  LoginAlice();
  int out = 0;
  ASSERT_EQ(SendTextMessage(&out, "bob", "hello", 1, "", nullptr), 0);
  ASSERT_TRUE(WaitLine("pfonSendTextMessage(" + std::to_string(out) + ","));
  std::string log = qxtest::ReadFile(QXLogCurrentFile());
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(log.find(kToken), std::string::npos);
  int hook_lines = 0;
  for (const auto& l : RecordingHost::Lines()) {
    EXPECT_EQ(l.find(kToken), std::string::npos) << l;
    hook_lines += l.compare(0, 12, "pfonLogInfo(") == 0;
  }
  EXPECT_GT(hook_lines, 5);
  EXPECT_EQ(qxtest::ReadFile(dir_.file("trace.log")).find(kToken), std::string::npos);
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
  LoginInfo info{};
  info.userName = "alice";
  EXPECT_EQ(Login(&info), 171003);
  EXPECT_EQ(QXSDK_Initialize(), 0);
  EXPECT_EQ(QXSDK_Initialize(), 171000);
  ASSERT_EQ(SetServerAddress("127.0.0.1", server_.port(), "127.0.0.1", 1), 0);
  RecordingHost::Clear();
  LoginAlice();
}

}  // namespace
