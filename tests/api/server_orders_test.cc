// The server's orders through the whole client: a trace-switch push with an upload order
// reaches the client layer, which switches the trace and hands the upload order on to the core,
// which compresses the SDK log and uploads it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/voq_client.h"
#include "core/voq_client_internal.h"
#include "devserver/dev_server.h"
#include "devserver/login_service.h"
#include "foundation/qxlog.h"
#include "login/LogUpload.pb.h"
#include "qxsdk/qxsdk.h"
#include "recording_host.h"
#include "support/scripted_file_client.h"
#include "support/testsupport.h"

namespace {

using qxtest::RecordingHost;

const char kApp[] = "app-orders";
const char kToken[] = "Orders-Token-1";

bool WaitLine(const std::string& prefix, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    for (const auto& l : RecordingHost::Lines())
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(ServerOrdersTest, TraceOffWithUploadOrderUploadsTheGzippedLog) {
  qxtest::TempDir dir;
  qx::devserver::DevServer server;
  qx::devserver::LoginService login(&server);
  login.AddAccount(kApp, "alice", kToken);
  ASSERT_TRUE(server.Start());
  SetQXLogFolder(dir.path() + "/");
  SetQXLogEnabled(true);
  RecordingHost::Install();
  RecordingHost::Clear();
  ASSERT_EQ(0, QXSDK_Initialize());
  qxtest::ScriptedFileClient files;
  CurrentCore()->setFileClient(&files);
  ASSERT_EQ(0, SetServerAddress("127.0.0.1", server.port(), "127.0.0.1", 1));
  LoginInfo info{};
  info.authType = 1;
  info.userName = "alice";
  info.appId = kApp;
  info.token = kToken;
  info.timestamp = "20261227120000";
  ASSERT_EQ(0, Login(&info));
  ASSERT_TRUE(WaitLine("pfonConnectState(0,200)"));
  const std::string sdkLog = QXLogCurrentFile();
  ASSERT_FALSE(sdkLog.empty());

  setServerManageTraceFlag(true);
  LogUploadInner order;
  order.set_enablelog(2);  // off
  order.set_level(12);
  order.set_uploadpolicy(1);  // at once
  ASSERT_TRUE(server.Send(login.lastConnection(), qxtest::PushFrame(7, order)));
  ASSERT_TRUE(files.WaitJobs("log", 1, 10000));
  const auto jobs = files.Jobs("log");
  EXPECT_EQ(sdkLog + ".gz", jobs[0].a);
  std::string gz;
  {
    std::lock_guard<std::mutex> g(files.mu);
    gz = files.uploaded[jobs[0].a];
  }
  EXPECT_NE(std::string::npos, qxtest::Gunzip(gz).find("Login")) << "the SDK log's own lines were uploaded";
  EXPECT_EQ(-1, CurrentTraceSettings().policy) << "the order is used up";

  CurrentCore()->setFileClient(nullptr);
  QXSDK_UnInitialize();
  setServerManageTraceFlag(true);
  SetQXLogEnabled(false);
  server.Stop();
}

}  // namespace
