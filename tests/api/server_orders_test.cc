// The server's orders through the whole client, against a devserver connector and file
// service: a trace switch with an upload order uploads the gzipped SDK log, a new address file
// is installed (a tampered one refused), speed tests report by signalling or by an uploaded
// file, and a login with only a load balancer uses its server list. File messages on the way.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/voq_client.h"
#include "core/voq_client_internal.h"
#include "core/core_settings.h"
#include "devserver/dev_server.h"
#include "devserver/http/file_service.h"
#include "sdk_file_service.h"
#include "devserver/login_service.h"
#include "foundation/qxlog.h"
#include "login/IpSpeedResult.pb.h"
#include "login/IpSpeedTest.pb.h"
#include "login/IpUpdate.pb.h"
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

std::string AddressFile(uint32_t version, int connectorPort, int fileServerPort) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ServerAddr version=\"" + std::to_string(version) +
                    "\">\n<Connector><server><host>127.0.0.1</host><port>" + std::to_string(connectorPort) +
                    "</port></server></Connector>\n<LVS/>\n";
  if (fileServerPort == 0) return xml + "<FileServer/>\n</ServerAddr>\n";
  return xml + "<FileServer><server><host>127.0.0.1</host><port>" + std::to_string(fileServerPort) +
         "</port></server></FileServer>\n</ServerAddr>\n";
}

// A connector and the file service on loopback, and the SDK initialised with its log on.
class ServerOrdersTest : public ::testing::Test {
 protected:
  ServerOrdersTest() : login_(&server_), files_(qxtest::SdkFileServiceOptions(dir_.file("files"))) {}
  void SetUp() override {
    login_.AddAccount(kApp, "alice", kToken);
    login_.SetIssuedToken("Link-Secret-5150");
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(files_.Start());
    SetQXLogFolder(dir_.path() + "/");
    SetQXLogEnabled(true);
    RecordingHost::Install();
    RecordingHost::Clear();
    ASSERT_EQ(0, QXSDK_Initialize());
  }
  void TearDown() override {
    CurrentCore()->setFileClient(nullptr);
    QXSDK_UnInitialize();
    setServerManageTraceFlag(true);
    SetQXLogEnabled(false);
    files_.Stop();
    server_.Stop();
  }
  // The address file in use names this connector (and file server, when given).
  void UseAddressFile(int connectorPort, int fileServerPort = 0) {
    config_ = dir_.file("sdk_server_config.xml");
    qxtest::WriteFile(config_, AddressFile(3, connectorPort, fileServerPort));
    ASSERT_EQ(0, SetServerEnvType(0, config_.c_str()));
  }
  ::testing::AssertionResult LogInAlice() {
    LoginInfo info = qxtest::TokenLogin("alice", kApp, kToken);
    if (int rc = Login(&info)) return ::testing::AssertionFailure() << "Login: " << rc;
    if (!WaitLine("pfonConnectState(0,200)")) return ::testing::AssertionFailure() << "no connection";
    return ::testing::AssertionSuccess();
  }

  qxtest::TempDir dir_;
  qx::devserver::DevServer server_;
  qx::devserver::LoginService login_;
  qx::devserver::DevFileService files_;
  std::string config_;
};

TEST_F(ServerOrdersTest, TraceOffWithUploadOrderUploadsTheGzippedLog) {
  qxtest::ScriptedFileClient files;
  CurrentCore()->setFileClient(&files);
  ASSERT_EQ(0, SetServerAddress("127.0.0.1", server_.port(), "127.0.0.1", 1));
  ASSERT_TRUE(LogInAlice());
  qxtest::TempDir& dir = dir_;
  const std::string sdkLog = QXLogCurrentFile();
  ASSERT_FALSE(sdkLog.empty());
  // A file message names the session's link id, which is its simple-login token: the log
  // never shows it.
  int serial = 0;
  ASSERT_EQ(0, SendMediaMessage(&serial, "bob", dir.file("none.bin").c_str(), 3, "", nullptr));
  ASSERT_EQ(1u, files.Jobs("upload").size());
  EXPECT_EQ("Link-Secret-5150", files.Jobs("upload")[0].link) << "the upload names the link";
  EXPECT_EQ(std::string::npos, qxtest::ReadFile(sdkLog).find("Link-Secret-5150"));
  // A compressed upload resumes at the offset of its resume text; other types start at 0.
  const char kResume[] = "{\"offset\":\"1024\",\"serverToken\":\"t\"}";
  ASSERT_EQ(0, SendMediaMessageEX(&serial, "bob", dir.file("a.bin").c_str(), 6, "", nullptr, kResume, nullptr));
  ASSERT_EQ(0, SendMediaMessageEX(&serial, "bob", dir.file("b.bin").c_str(), 5, "", nullptr, kResume, nullptr));
  ASSERT_EQ(3u, files.Jobs("upload").size());
  EXPECT_EQ(1024u, files.Jobs("upload")[1].offset);
  EXPECT_EQ(0u, files.Jobs("upload")[2].offset);
  // The upload's result hands the host the resume text it was started with.
  ServiceCore* core = CurrentCore().get();
  const uint32_t resumed = files.Jobs("upload")[1].id;
  core->callbackTable().upload_file(core, resumed, 0, 4096, nullptr, "http://files.test/a");
  EXPECT_TRUE(WaitLine("pfonSendMediaFile(" + std::to_string(resumed) + ",200,http://files.test/a," + kResume + ")"));

  setServerManageTraceFlag(true);
  LogUploadInner order;
  order.set_enablelog(2);  // off
  order.set_level(12);
  order.set_uploadpolicy(1);  // at once
  ASSERT_TRUE(server_.Send(login_.lastConnection(), qxtest::PushFrame(7, order)));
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
}

// The address file comes from the devserver's file service through the real file client; it
// is checked, installed beside a backup, and the client moves to the connector it names.
TEST_F(ServerOrdersTest, AddressFileFromTheFileServiceIsInstalledAndReconnectedTo) {
  qx::devserver::DevServer second;
  qx::devserver::LoginService login2(&second);
  login2.AddAccount(kApp, "alice", kToken);
  ASSERT_TRUE(second.Start());
  const std::string next = AddressFile(9, second.port(), files_.port());
  UseAddressFile(server_.port());
  ASSERT_EQ(0, SetServerAddress("127.0.0.1", server_.port(), "127.0.0.1", files_.port()));
  const std::string before = qxtest::ReadFile(config_);
  ASSERT_TRUE(LogInAlice());

  IpUpdateInner order;
  order.set_version(9);
  order.set_url("http://127.0.0.1:" + std::to_string(files_.port()) + "/2015-03-26/Corp/" + CompanyId() +
                "/Download/Attach");
  // First a file that claims another version than announced: refused, the old file stays.
  std::string tampered = next;
  tampered.replace(tampered.find("version=\"9\""), 11, "version=\"8\"");
  files_.SetConfigFile(tampered);
  ASSERT_TRUE(server_.Send(login_.lastConnection(), qxtest::PushFrame(8, order)));
  const auto refusedBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (files_.CountRequests("Download/Attach") < 1 && std::chrono::steady_clock::now() < refusedBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(1, files_.CountRequests("Download/Attach"));
  EXPECT_EQ(before, qxtest::ReadFile(config_)) << "a tampered file is refused";
  EXPECT_EQ(3u, CurrentCore()->xmlVersion());
  // The same order again, now with the announced file. While the refused download is still
  // ending, the order counts as the one in progress; it is given again until it is taken.
  files_.SetConfigFile(next);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (login2.logins().empty() && std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(server_.Send(login_.lastConnection(), qxtest::PushFrame(8, order)));
    for (int i = 0; i < 100 && login2.logins().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Nothing is left of the refused download: no temporary file, nothing staged beside it.
  EXPECT_NE(0, ::access((config_ + ".tmp").c_str(), F_OK));
  EXPECT_FALSE(login2.logins().empty()) << "the client moved to the connector of the new file";
  EXPECT_EQ(next, qxtest::ReadFile(config_));
  EXPECT_EQ(before, qxtest::ReadFile(config_ + ".bak"));
  EXPECT_EQ(9u, CurrentCore()->xmlVersion());
  second.Stop();
}

// Speed tests against the file service's echo port through the real prober: one order reports
// each result by signalling, the other collects them into a file it uploads.
TEST_F(ServerOrdersTest, SpeedTestsReportBySignallingOrByUpload) {
  UseAddressFile(server_.port());
  ASSERT_EQ(0, SetServerAddress("127.0.0.1", server_.port(), "127.0.0.1", files_.port()));
  ASSERT_TRUE(LogInAlice());
  // A first login on this device reports it to the file server.
  const auto reported_by = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (files_.CountRequests("IM/UserDeviceDetail") == 0 && std::chrono::steady_clock::now() < reported_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(1, files_.CountRequests("IM/UserDeviceDetail"));
  const auto conn = login_.lastConnection();
  qx::devserver::DevServer& server = server_;
  qx::devserver::DevFileService& files = files_;

  IpSpeedTestInner byRequest;
  byRequest.set_policy(2);
  auto* target = byRequest.add_servers();
  target->set_ip("127.0.0.1");
  target->set_port(files.echo_port());
  byRequest.set_count(3);
  byRequest.set_sendintervals(10);
  byRequest.set_timeout(2000);
  ASSERT_TRUE(server.Send(conn, qxtest::PushFrame(5, byRequest)));
  // The result arrives as a request of type 5 among whatever else the client sends; the
  // server keeps each frame's envelope bytes.
  bool reported = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!reported && std::chrono::steady_clock::now() < until) {
    std::vector<std::string> frames;
    server.WaitForFrames(conn, 1, 1000, &frames);
    for (const std::string& f : frames) {
      MsgLiteInner env;
      IpSpeedResultInner result;
      if (!env.ParseFromString(f) || env.type() != 5 || !env.has_clientno()) continue;
      ASSERT_EQ(qx::kOk, TProtobufCoder::DecodeMessage(&result, env.data()));
      EXPECT_EQ("127.0.0.1", result.host());
      EXPECT_EQ(files.echo_port(), result.port());
      EXPECT_EQ(0u, result.lost()) << "every probe came back";
      EXPECT_TRUE(result.has_averagedelay());
      reported = true;
      break;
    }
    if (!reported) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(reported);

  IpSpeedTestInner byFile = byRequest;
  byFile.set_uploadpolicy(1);
  ASSERT_TRUE(server.Send(conn, qxtest::PushFrame(5, byFile)));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (files.CountRequests("Upload/IpSpeed") == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(1, files.CountRequests("Upload/IpSpeed"));
}

// With only a load balancer configured, the login first fetches the server list from it
// through the real file client (scrambled both ways) and then logs in to the listed connector.
TEST_F(ServerOrdersTest, LoginWithOnlyALoadBalancerUsesItsServerList) {
  const std::string fport = std::to_string(files_.port());
  files_.SetServerList("{\"statusCode\":\"0\",\"Connector\":[{\"host\":\"127.0.0.1\",\"port\":\"" +
                       std::to_string(server_.port()) + "\"}],\"FileServer\":[{\"host\":\"127.0.0.1\",\"port\":\"" +
                       fport + "\"}],\"LVS\":[{\"host\":\"127.0.0.1\",\"port\":\"" + fport + "\"}]}");
  // No address file: no connector is known.
  EXPECT_EQ(171031, SetServerEnvType(0, dir_.file("sdk_server_config.xml").c_str()));
  ASSERT_EQ(0, setInternalDNS(2, "127.0.0.1", files_.port()));
  EXPECT_TRUE(LogInAlice());
  EXPECT_EQ(1, files_.CountRequests("GetServerBalance"));
  EXPECT_EQ(1u, login_.logins().size());
}

}  // namespace
