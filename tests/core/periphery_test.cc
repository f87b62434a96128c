// The core's jobs for the server, driven by real pushes from a devserver connector and
// answered by a scripted file client: log upload by policy and zip mode, speed tests reported
// by signalling or as an uploaded result file, the server-address file (installed only when
// it checks out), the connector transfer, and the error-text table with its file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ctime>
#include <thread>

#include "core/amr_codec.h"
#include "core/core_settings.h"
#include "core/voq_client_calls.h"
#include "core/periphery_codes.h"
#include "core_fixture.h"
#include "support/scripted_file_client.h"
#include "support/testsupport.h"
#include "foundation/trace.h"
#include "login/IpSpeedTest.pb.h"
#include "login/IpTransfer.pb.h"
#include "login/IpUpdate.pb.h"
#include "login/LogUpload.pb.h"
#include "login/MsgLite.pb.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "schema/coder.h"

using namespace coretest;

namespace {

using qxtest::PushFrame;
using ScriptedFiles = qxtest::ScriptedFileClient;

// Builds the address file that the core reads, with one Connector entry for each port, all on the
// loopback host with priority 0. An empty list leaves the Connector element empty, which a test
// below uses as a file the core must turn down. The file server is fixed at port 8090, and the URL
// checks further down depend on that number.
std::string AddressFile(uint32_t version, const std::vector<int>& connectorPorts) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ServerAddr version=\"" + std::to_string(version) +
                    "\">\n<Connector>\n";
  for (int p : connectorPorts)
    xml += "<server><host>127.0.0.1</host><port>" + std::to_string(p) + "</port><priority>0</priority></server>\n";
  xml += "</Connector>\n<LVS></LVS>\n<FileServer><server><host>127.0.0.1</host><port>8090</port></server>"
         "</FileServer>\n</ServerAddr>\n";
  return xml;
}

// Fixture for the tests that need a live core: two connectors, a session, and a scripted file
// client that records jobs and leaves each test to play the answer through the core's callback
// table.
class PeripheryTest : public ::testing::Test {
 protected:
  // The connectors come up first because their ports go into the address file. Only connector 0 is
  // listed, under version 3. Connector 1 stays out of the book, so a login arriving there proves
  // that a push or a new file led the core to it.
  void SetUp() override {
    for (int i = 0; i < 2; ++i) connectors_.push_back(std::make_unique<Connector>());
    session_ = std::make_unique<SdkSession>();
    core()->setFileClient(&files_);
    addressFile_ = dir_.file("sdk_server_config.xml");
    qxtest::WriteFile(addressFile_, AddressFile(3, {connectors_[0]->port()}));
    ASSERT_EQ(0, setServerArr(addressFile_.c_str(), 5003002, 0));
  }
  // The file client is detached while the session still lives, because the core was given the bare
  // address of files_. The policy, the upload time and the network type are globals that outlive
  // the fixture, so what one test sets is put back before the next one starts.
  void TearDown() override {
    core()->setFileClient(nullptr);
    session_.reset();
    connectors_.clear();
    SetLogUploadPolicy(-1);
    SetLogUploadTime(-1);
    g_NetworkType = 5;
  }
  // Tests often keep only the raw pointer from core().get(). That holds as long as session_ does,
  // since the returned shared_ptr is gone at the end of the statement.
  std::shared_ptr<ServiceCore> core() { return session_->core(); }
  // A failed ASSERT in a helper leaves only the helper. The calling test runs on, with the failure
  // already recorded.
  void LogIn() {
    session_->Login(3, 1);
    ASSERT_TRUE(Recorder::Get().WaitConnect(200));
  }
  // Pushes are handled in order on the response thread: a push 3 of an unknown kind, traced
  // and otherwise ignored, marks that every push before it was handled.
  bool Push(uint32_t type, const google::protobuf::MessageLite& inner, int connector = 0) {
    // The push goes out on the connection of this connector's latest login, so a test must call
    // LogIn before its first push.
    auto& c = *connectors_[connector];
    return c.server->Send(c.login->lastConnection(), PushFrame(type, inner));
  }
  // Needed above all where a test claims that something did not happen: without it, the check
  // could run before the push was handled. The static counter gives each call its own mark, so a
  // trace line left by an earlier barrier can't satisfy a later one. The closing comma keeps
  // "ip=barrier1," from matching a line with "ip=barrier12,".
  void Barrier() {
    static int n = 0;
    IpTransferInner m;
    m.set_type(9);
    m.set_ip("barrier" + std::to_string(++n));
    const std::string mark = "ip=" + m.ip() + ",";
    ASSERT_TRUE(Push(3, m));
    ASSERT_TRUE(Recorder::Get().WaitFor([&] {
      for (const auto& l : Recorder::Get().lines())
        if (l.find("onPushIpTransfer") != std::string::npos && l.find(mark) != std::string::npos) return true;
      return false;
    }));
  }
  // Answers a job on a thread of its own, as the file client's job threads do.
  void Answer(std::function<void()> f) { answers_.emplace_back(std::move(f)); }

  // Members are destroyed in reverse order, so the folder and the file client declared here
  // outlive the session that works with them.
  qxtest::TempDir dir_;
  std::string addressFile_;
  ScriptedFiles files_;
  std::vector<std::unique_ptr<Connector>> connectors_;
  std::unique_ptr<SdkSession> session_;
  std::vector<std::thread> answers_;

 public:
  ~PeripheryTest() override {
    for (auto& t : answers_) t.join();
  }
};

// A push of type 7 has to pass two gates before the client hears of it: it must carry an enable
// value other than 0, and the client must have allowed the server to manage the trace. Each of the
// first three rows closes one gate, and the last two open both.
TEST_F(PeripheryTest, TraceOrderPushReachesTheClientOnlyWhenEnabledAndAllowed) {
  LogIn();
  struct Case {
    const char* name;
    int enable;  // -1: absent
    bool allowed;
    bool reported;
  } cases[] = {{"enable 0", 0, true, false},
               {"no enable", -1, true, false},
               {"off, not allowed", 2, false, false},
               {"off", 2, true, true},
               {"on", 1, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the orders of the row before, so that the count below belongs to this push alone.
    Recorder::Get().Reset();
    setServerManageTraceFlag(c.allowed);
    LogUploadInner m;
    // A negative value leaves the field unset, which tests an absent field apart from one that is
    // present and 0.
    if (c.enable >= 0) m.set_enablelog(c.enable);
    m.set_level(0);
    m.set_timeout(30);
    ASSERT_TRUE(Push(7, m));
    // Three rows expect no order at all, and that can be checked only once the push is known to be
    // handled.
    Barrier();
    const auto orders = TraceOrders();
    ASSERT_EQ(c.reported ? 1u : 0u, orders.size());
    if (!c.reported) continue;
    // The pushed 1 arrives as 1 and the pushed 2 as 0, so the client sees a plain on or off
    // instead of the wire value.
    EXPECT_EQ(c.enable == 1 ? 1 : 0, orders[0].enable);
    EXPECT_EQ(-1, orders[0].level) << "level 0 is not given";
    EXPECT_EQ(-1, orders[0].policy);
    // The pushed timeout counts minutes and the client gets an absolute time: 30 becomes now plus
    // 1800 seconds. The margin of 5 covers the seconds that pass between handling and checking.
    EXPECT_NEAR(static_cast<double>(std::time(nullptr) + 1800), static_cast<double>(orders[0].deadline), 5.0);
  }
  setServerManageTraceFlag(true);
}

// Follows a speed test from the push through the probe jobs to the request that carries each
// result. Values from the server are brought within the core's limits before the prober sees them.
TEST_F(PeripheryTest, SpeedTestPushProbesBoundedAndReportsBySignalling) {
  LogIn();
  IpSpeedTestInner m;
  m.set_policy(2);
  for (const char* ip : {"10.0.0.1", "", "10.0.0.3"}) {
    auto* s = m.add_servers();
    // The empty entry gets a port but no address field, and it stands in the middle to show that
    // skipping it doesn't stop the loop over the servers.
    if (*ip) s->set_ip(ip);
    s->set_port(80);
  }
  // Each of the three values lies outside its limit: 500 comes down to kMaxProbeCount, 1 goes up
  // to kMinProbeIntervalMs and 600000 comes down to kMaxProbeTimeOutMs.
  m.set_count(500);
  m.set_sendintervals(1);
  m.set_timeout(600000);
  ASSERT_TRUE(Push(5, m));
  ASSERT_TRUE(files_.WaitJobs("probe", 2));
  // WaitJobs returns once two probes are there. The barrier gives a wrongly started third one the
  // time to show up before the exact count is checked.
  Barrier();
  const auto probes = files_.Jobs("probe");
  ASSERT_EQ(2u, probes.size()) << "the server without an address is skipped";
  EXPECT_EQ("10.0.0.1", probes[0].a);
  EXPECT_EQ("10.0.0.3", probes[1].a);
  EXPECT_EQ(qx::kMaxProbeCount, probes[0].count);
  EXPECT_EQ(qx::kMinProbeIntervalMs, probes[0].interval);
  EXPECT_EQ(qx::kMaxProbeTimeOutMs, probes[0].timeOut);
  EXPECT_EQ(2, probes[0].policy) << "results go back by signalling when no upload policy is given";

  // A count of 0 stays refused by the prober: nothing is started.
  IpSpeedTestInner zero;
  zero.set_policy(2);
  zero.add_servers()->set_ip("10.0.0.9");
  zero.set_count(0);
  ASSERT_TRUE(Push(5, zero));
  Barrier();
  EXPECT_EQ(2u, files_.Jobs("probe").size());

  // Every probe result goes back as its own request of type 5, loss in whole percent.
  const auto& cb = core()->callbackTable();
  ASSERT_NE(nullptr, cb.check_network_stat);
  // The loss is a fraction and is cut, not rounded: 0.257 gives 25.7 percent and is reported as
  // 25. The three numbers after it are the average, the smallest and the largest delay, in that
  // order.
  EXPECT_EQ(0, cb.check_network_stat(core().get(), probes[0].id, 0, 0.257f, 12, 10, 15, nullptr));
  EXPECT_EQ(qx::err::kBadArgument, cb.check_network_stat(core().get(), probes[0].id, 0, 0.1f, 1, 1, 1, nullptr))
      << "a result is taken once";
  ASSERT_TRUE(Recorder::Get().WaitFor([&] {
    // The callback passed only the job id, so the host and port in this line come from what the
    // core kept for that job.
    for (const auto& l : Recorder::Get().lines())
      if (l.find("host=10.0.0.1,port=80,lost=25,averageDelay=12,minDelay=10,maxDelay=15") != std::string::npos)
        return true;
    return false;
  }));
  // Signalling and the result file are separate ways back, so a test reported by signalling must
  // leave no file behind.
  EXPECT_FALSE(qx::fs::Exists(dir_.file("speedResult")));
}

// Covers the other way back: results gather in a file that stays on disk while the network is
// unsuitable and is compressed, uploaded and deleted once it is suitable.
TEST_F(PeripheryTest, SpeedResultsCollectIntoAFileUploadedOnlyOnWifiOrLan) {
  // Three connectors in the book, results into the file.
  qxtest::WriteFile(addressFile_, AddressFile(3, {connectors_[0]->port(), 1001, 1002}));
  ASSERT_EQ(0, setServerArr(addressFile_.c_str(), 5003002, 0));
  LogIn();
  g_NetworkType = 2;  // 4G
  // One call starts a probe for each connector in the book, hence three jobs.
  EXPECT_EQ(0, core()->tolvane_core_ping_server(1, 1, "1.2.3.4", "", 0, 1, 3, 1000, 100));
  const auto probes = files_.Jobs("probe");
  ASSERT_EQ(3u, probes.size());
  const auto& cb = core()->callbackTable();
  // All three probes fail, with total loss and -1 for the delays. The last result completes the
  // set, and that is the moment when an upload could start, so the check for no upload below means
  // something.
  for (const auto& p : probes) cb.check_network_stat(core().get(), p.id, 171251, 1.0f, -1, -1, -1, nullptr);
  std::string lines;
  ASSERT_TRUE(qx::fs::ReadFile(dir_.file("speedResult"), &lines));
  EXPECT_EQ(3, std::count(lines.begin(), lines.end(), '\n')) << "a failed probe still writes its line";
  EXPECT_NE(std::string::npos, lines.find(std::string(kAppId) + "," + kUser + ","));
  EXPECT_NE(std::string::npos, lines.find(",1.2.3.4,"));
  EXPECT_TRUE(files_.speedUploads.empty()) << "not on 4G";

  g_NetworkType = 1;  // Wi-Fi: the next keep-alive tick uploads
  EXPECT_EQ(0, core()->tolvane_core_uploadSpeedResult());
  ASSERT_EQ(1u, files_.speedUploads.size());
  // The upload must unpack to exactly the bytes read from the file earlier. After it, both the
  // plain file and its compressed copy are gone, so no result is sent twice.
  EXPECT_EQ(lines, qxtest::Gunzip(files_.speedUploads[0]));
  EXPECT_FALSE(qx::fs::Exists(dir_.file("speedResult")));
  EXPECT_FALSE(qx::fs::Exists(dir_.file("speedResult.gz")));
}

// Connector 1 isn't in the address file, so the core can have its port only from the push.
TEST_F(PeripheryTest, TransferPushMovesToTheOtherConnector) {
  LogIn();
  IpTransferInner m;
  // The blank in front and the tab behind must be trimmed before the address is used, or the
  // connection could not be made.
  m.set_ip(" 127.0.0.1\t");
  m.set_port(static_cast<uint32_t>(connectors_[1]->port()));
  m.set_policy(1);
  ASSERT_TRUE(Push(3, m));
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return !connectors_[1]->login->logins().empty(); }, 8000));
  EXPECT_EQ(connectors_[1]->port(), core()->serviceManage()->serverPort());
  // The address file is written after the switch has started.
  const std::string port = "<port>" + std::to_string(connectors_[1]->port()) + "</port>";
  EXPECT_TRUE(Recorder::Get().WaitFor(
      [&] { return qxtest::ReadFile(addressFile_).find(port) != std::string::npos; }, 8000));
}

// The test plays the file client: it takes the job, writes the body to the temporary path the core
// named, then reports success through the callback. The core must then judge the file by its
// content, since the download itself always succeeds here.
TEST_F(PeripheryTest, NewAddressFileIsCheckedInstalledAndReconnectedTo) {
  LogIn();
  const std::string url = "http://127.0.0.1:8090/config/sdk_server_config.xml";
  struct Case {
    const char* name;
    std::string body;
    // The good file has to stay last. Once version 7 is installed, another push of version 7 would
    // start no download and a later row would wait for a job in vain.
    bool installed;
  } cases[] = {
      {"no connector", AddressFile(7, {}), false},
      {"another version than announced", AddressFile(8, {connectors_[1]->port()}), false},
      {"not XML", "<ServerAddr version=\"7\"><Connector><server><host>", false},
      {"good", AddressFile(7, {connectors_[1]->port()}), true},
  };
  const std::string original = qxtest::ReadFile(addressFile_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Jobs pile up over the rows, so each row waits for one more than it found.
    const size_t before = files_.Jobs("config").size();
    IpUpdateInner m;
    m.set_version(7);
    m.set_url(url);
    ASSERT_TRUE(Push(8, m));
    ASSERT_TRUE(files_.WaitJobs("config", before + 1));
    const auto job = files_.Jobs("config").back();
    EXPECT_EQ(url, job.a);
    EXPECT_EQ(addressFile_ + ".tmp", job.b);
    EXPECT_EQ(1, job.policy) << "reconnect at once when the push names no policy";
    // The file must be complete before the callback runs, because the callback's own return value
    // already tells whether it was installed.
    qxtest::WriteFile(job.b, c.body);
    ServiceCore* raw = core().get();
    const int rc = raw->callbackTable().download_config_file(raw, job.id, 0, 0, nullptr);
    if (!c.installed) {
      EXPECT_NE(0, rc);
      EXPECT_EQ(original, qxtest::ReadFile(addressFile_)) << "the file in use stays";
      EXPECT_EQ(3u, raw->xmlVersion());
      // The book is keyed by host and port joined with an underscore. Finding connector 0 there
      // shows that a refused file hasn't replaced the entries in memory either, not just the file
      // on disk.
      EXPECT_EQ(1u, raw->ProxyAddrMapSnapshot().count("127.0.0.1_" + std::to_string(connectors_[0]->port())))
          << "the book in use stays";
      continue;
    }
    EXPECT_EQ(0, rc);
    EXPECT_EQ(c.body, qxtest::ReadFile(addressFile_));
    // The file that was in use is kept under .bak, byte for byte, when the new one takes its
    // place.
    EXPECT_EQ(original, qxtest::ReadFile(addressFile_ + ".bak"));
    EXPECT_EQ(7u, raw->xmlVersion());
  }
  ASSERT_TRUE(Recorder::Get().WaitFor([&] { return !connectors_[1]->login->logins().empty(); }, 8000));
  EXPECT_EQ(connectors_[1]->port(), core()->serviceManage()->serverPort());

  // The version in use starts no download; a URL neither HTTPS nor on the file server is refused.
  const size_t jobs = files_.Jobs("config").size();
  // Returns 0 although nothing is downloaded, so success here doesn't mean that a job was started.
  // The count at the end tells the two apart.
  EXPECT_EQ(0, core()->tolvane_core_download_serverfile(7, url.c_str(), 1));
  EXPECT_EQ(qx::err::kFileInternal, core()->tolvane_core_download_serverfile(9, "http://evil.example:8090/x", 1));
  // A file server of the book is ours, also when another one is in use.
  EXPECT_EQ(0, core()->tolvane_core_download_serverfile(9, "http://127.0.0.1:8090/x", 0));
  {
    std::lock_guard<std::mutex> g(files_.mu);
    // From here the file client uses 8091 while the book still lists 8090. Port 8090 is therefore
    // accepted on the strength of the book alone, and 8092, which is in neither, is refused.
    files_.filePort = 8091;
  }
  // Host and port match the book, so it is the scheme alone that gets this one refused.
  EXPECT_EQ(qx::err::kFileInternal, core()->tolvane_core_download_serverfile(9, "ftp://127.0.0.1:8090/x", 1));
  EXPECT_EQ(0, core()->tolvane_core_download_serverfile(10, "http://127.0.0.1:8090/y", 0));
  EXPECT_EQ(qx::err::kFileInternal, core()->tolvane_core_download_serverfile(10, "http://127.0.0.1:8092/y", 0));
  // HTTPS is accepted for a host that is not in the book, and the scheme is matched without regard
  // to case.
  EXPECT_EQ(0, core()->tolvane_core_download_serverfile(9, "HTTPS://config.example/x", 0));
  // Three of the calls above started a job: the two on port 8090 over HTTP and the one over HTTPS.
  // The others add nothing.
  EXPECT_EQ(jobs + 3, files_.Jobs("config").size());
}

// Each job is answered with a connection error. Job 1 comes from the direct call and jobs 2 to 4
// each from the failure before. The fourth failure uses up the retries, so no fifth job follows.
TEST_F(PeripheryTest, UnreachableFileServerRetriesTheAddressFileThreeTimes) {
  setServerArr(addressFile_.c_str(), 5003002, 0);
  core()->downloadServerFile(9, "http://127.0.0.1:8090/c.xml", 2);
  ServiceCore* raw = core().get();
  for (size_t n = 1; n <= 4; ++n) {
    ASSERT_TRUE(files_.WaitJobs("config", n));
    raw->callbackTable().download_config_file(raw, files_.Jobs("config").back().id, qx::err::kFileConnect, 0,
                                              nullptr);
  }
  EXPECT_EQ(4u, files_.Jobs("config").size()) << "the first try and three retries";
}

// When no untried connector is left, a failed send makes the core look for new addresses, and the
// DNS mode decides where it asks.
TEST_F(PeripheryTest, EveryConnectorTriedAsksForAFreshList) {
  ServiceCore* raw = core().get();
  std::string host;
  int port = 0;
  struct Case {
    const char* name;
    int dnsMode;
    const char* job;  // what the core asks of the file client
    // The total recorded so far, not the number this row adds. The last row expects 1 because that
    // job is left over from the row before, so the order of the rows matters.
    size_t jobs;
  } cases[] = {
      {"a load balancer: the server list", 2, "balance", 1},
      {"mode 1: the next address file", 1, "config", 1},
      {"mode 0: nothing", 0, "config", 1},
  };
  {
    // The address file of mode 1 comes from the default download address, so the file server
    // is that one here.
    std::lock_guard<std::mutex> g(files_.mu);
    files_.fileHost = "attach.quorvellan.com";
    files_.filePort = 8090;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    raw->tolvane_core_setInternalDNS(c.dnsMode, nullptr, 0, 0);
    // One connector, tried: every connector has been tried.
    ASSERT_EQ(0, raw->ProxyAddrMapCompositeSelect(&host, &port, PROXY_CONNECTOR));
    int autoReconnect = -1;
    raw->tolvane_core_process_auth_state(0, qx::err::kSendFailed, 0, "", &autoReconnect);
    EXPECT_EQ(c.jobs, files_.Jobs(c.job).size());
  }
  const auto config = files_.Jobs("config");
  ASSERT_EQ(1u, config.size());
  // Version 3 is in use, so the core asks for 4.
  EXPECT_EQ(4u, config[0].version) << "the version after the one in use";
  EXPECT_EQ(raw->downloadUrl(), config[0].a);
  raw->tolvane_core_setInternalDNS(0, nullptr, 0, 0);
}

// One folder with a trace, a text file, a nested log and a nested data file is uploaded under
// three modes, and each must leave a different set of files behind.
TEST_F(PeripheryTest, LogUploadModes) {
  const std::string logs = dir_.file("logs");
  ASSERT_TRUE(qx::fs::MakeDirs(logs + "/sub"));
  const std::string trace = logs + "/trace.log";
  struct Case {
    const char* name;
    int mode;
    std::vector<std::string> kept;  // relative to the folder
  } cases[] = {
      {"one by one", 0, {"keep.txt", "sub/nested.log", "sub/other.dat"}},
      {"zip, drop the logs", 2, {"keep.txt", "sub/other.dat"}},
      {"zip, drop everything", 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the uploads of the row before. The files are then written anew, because the zip
    // modes delete some or all of them.
    files_.uploaded.clear();
    qxtest::WriteFile(trace, "trace lines\n");
    qxtest::WriteFile(logs + "/keep.txt", "k");
    qxtest::WriteFile(logs + "/sub/nested.log", "n");
    qxtest::WriteFile(logs + "/sub/other.dat", "o");
    ASSERT_EQ(0, setTraceFlag(true, trace.c_str(), 12, nullptr, nullptr, -1, -1, c.mode, -1));
    EXPECT_EQ(0, core()->tolvane_core_compressAndUploadLogfile(false, -1, -1, -1));
    EXPECT_FALSE(g_traceEnabled.load()) << "the trace is closed for the upload";
    if (c.mode == 0) {
      ASSERT_EQ(1u, files_.uploaded.count(trace + ".gz"));
      // Searching backwards from position 0 can match only at the very start, so this asks whether
      // the content begins with the line. More may follow, as the trace was opened for writing
      // after the line was put there.
      EXPECT_EQ(0u, qxtest::Gunzip(files_.uploaded[trace + ".gz"]).rfind("trace lines\n", 0));
      EXPECT_FALSE(qx::fs::Exists(trace)) << "the uncompressed trace is deleted";
    } else {
      ASSERT_EQ(1u, files_.uploaded.count(logs + ".zip")) << "the zip lies beside the folder";
      EXPECT_FALSE(qx::fs::Exists(trace));
    }
    for (const char* f : {"keep.txt", "sub/nested.log", "sub/other.dat"}) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), f) != c.kept.end();
      EXPECT_EQ(kept, qx::fs::Exists(logs + "/" + f)) << f;
    }
    EXPECT_TRUE(qx::fs::IsDirectory(logs + "/sub")) << "folders stay";
    // Takes away this row's zip so that the next row starts without it.
    qx::fs::RemoveFile(logs + ".zip");
  }
}

// Mode 3 is chosen because it would delete everything in the folder, so keep.dat surviving is the
// strongest proof that the folder was left alone.
TEST_F(PeripheryTest, ZipModesNeverTakeTheWorkingFolder) {
  // A trace path without a folder names the working folder: its logs go one by one and
  // nothing else there is touched.
  char old[4096];
  // The working folder belongs to the whole process, so it is remembered here and restored at the
  // end for the tests that follow.
  ASSERT_NE(nullptr, ::getcwd(old, sizeof old));
  const std::string cwd = dir_.file("cwd");
  ASSERT_TRUE(qx::fs::MakeDirs(cwd));
  ASSERT_EQ(0, ::chdir(cwd.c_str()));
  qxtest::WriteFile(cwd + "/keep.dat", "k");
  ASSERT_EQ(0, setTraceFlag(true, "t.log", 12, nullptr, nullptr, -1, -1, 3, -1));
  qxtest::WriteFile(cwd + "/t.log", "trace\n");
  EXPECT_EQ(0, core()->tolvane_core_compressAndUploadLogfile(false, -1, -1, -1));
  const auto jobs = files_.Jobs("log");
  ASSERT_EQ(1u, jobs.size());
  // A .gz of the trace and not a .zip of the folder: the core fell back to sending single files
  // although a zip mode was set.
  EXPECT_EQ("t.log.gz", jobs[0].a);
  EXPECT_TRUE(qx::fs::Exists(cwd + "/keep.dat"));
  EXPECT_EQ(0, ::chdir(old));
}

// Policy 1 is spent by a single check, whereas policy 2 stays in force until the network allows an
// upload.
TEST_F(PeripheryTest, LogUploadPolicyWaitsForWifiOrLanAndTheTimeForARunningTrace) {
  const std::string trace = dir_.file("t.log");
  qxtest::WriteFile(trace, "x\n");
  g_wantConnected = true;
  g_NetworkType = 2;
  // A running trace: policy 1 is used up without an upload.
  ASSERT_EQ(0, setTraceFlag(true, trace.c_str(), 12, nullptr, nullptr, -1, -1, 0, -1));
  SetLogUploadPolicy(1);
  EXPECT_EQ(0, core()->tolvane_core_checkLogUploadPolicy());
  EXPECT_TRUE(files_.Jobs("log").empty());
  EXPECT_EQ(-1, CurrentTraceSettings().policy);
  // Policy 2 with a time stamp: at the time the trace is closed, nothing goes on 4G, the first
  // tick on Wi-Fi uploads.
  SetLogUploadPolicy(2);
  // One second in the past, so the time is already due when it is checked.
  SetLogUploadTime(std::time(nullptr) - 1);
  core()->tolvane_core_checkLogUploadTime();
  EXPECT_FALSE(g_traceEnabled.load());
  // The policy must survive this check on network type 2, or the next one on Wi-Fi would have
  // nothing left to do.
  core()->tolvane_core_checkLogUploadPolicy();
  EXPECT_TRUE(files_.Jobs("log").empty());
  g_NetworkType = 1;
  core()->tolvane_core_checkLogUploadPolicy();
  EXPECT_EQ(1u, files_.Jobs("log").size());
  g_wantConnected = false;
}

// The manual clock lets the ten-second limit be tested without waiting. Lookups go from the table
// in memory and its file to a question to the server, whose answer is then added to both.
TEST_F(PeripheryTest, ErrorTextsAreAskedAtMostOncePerTenSecondsAndKept) {
  qx::ScopedManualClock clock;
  const std::string table = dir_.file("ServerSDKErrorCode.xml");
  const char* text = nullptr;
  // No file yet: nothing is asked.
  EXPECT_EQ(qx::err::kNoErrorDescription, queryErrorDescribe(&text, 520001));
  EXPECT_TRUE(files_.Jobs("describe").empty());

  qxtest::WriteFile(table,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ServerSDKErrorCode version=\"1\">"
                    "<ConnectorServer><ErrorCodeDescribe><Errcode>550009</Errcode><Describe>gone</Describe>"
                    "</ErrorCodeDescribe></ConnectorServer><FileServer/><AuthServer/><IMServer/><GroupServer/>"
                    "<CallRouteGwServer/><LayerSDK/><MiddleSDK/></ServerSDKErrorCode>");
  // The text comes out of the file just written, with no answer from the server needed.
  EXPECT_EQ(0, queryErrorDescribe(&text, 550009));
  EXPECT_STREQ("gone", text);
  // The first miss with a file present asks the server but doesn't wait, so the caller still gets
  // the no-description result.
  EXPECT_EQ(qx::err::kNoErrorDescription, queryErrorDescribe(&text, 520001));
  EXPECT_EQ(1u, files_.Jobs("describe").size());
  // 5000 ms after the first question is inside the ten seconds, so no second job starts. The
  // further 6000 ms make it 11000, and the next miss may ask again.
  clock->AdvanceMs(5000);
  EXPECT_EQ(qx::err::kNoErrorDescription, queryErrorDescribe(&text, 520001));
  EXPECT_EQ(1u, files_.Jobs("describe").size());
  clock->AdvanceMs(6000);
  EXPECT_EQ(qx::err::kNoErrorDescription, queryErrorDescribe(&text, 520001));
  ASSERT_EQ(2u, files_.Jobs("describe").size());
  EXPECT_EQ("520001", files_.Jobs("describe")[1].a);

  ServiceCore* raw = core().get();
  const auto& cb = raw->callbackTable();
  // An answer with an error code and an answer with an empty text are both dropped. If either were
  // stored, the query below would return 0.
  cb.get_error_describe(raw, 1, 171251, 520001, "refused answers change nothing");
  cb.get_error_describe(raw, 1, 0, 520001, "");
  EXPECT_EQ(qx::err::kNoErrorDescription, queryErrorDescribe(&text, 520001));
  cb.get_error_describe(raw, 1, 0, 520001, "bad signature");
  EXPECT_EQ(0, queryErrorDescribe(&text, 520001));
  EXPECT_STREQ("bad signature", text);
  const std::string written = qxtest::ReadFile(table);
  // The file started with an empty AuthServer element, so finding an opening tag shows that the
  // section was rewritten with content. The new code must come after it.
  const size_t auth = written.find("<AuthServer>");
  ASSERT_NE(std::string::npos, auth);
  EXPECT_LT(auth, written.find("<Errcode>520001</Errcode>"));
  EXPECT_FALSE(qx::fs::Exists(table + ".bak"));

  // The rewritten file reads back whole.
  raw->ErrcodeMapClear();
  EXPECT_EQ(0, raw->tolvane_core_read_errcodexml(table.c_str()));
  std::string found;
  EXPECT_EQ(0, raw->ErrcodeMapFind(550009, &found));
  EXPECT_EQ(0, raw->ErrcodeMapFind(520001, &found));
  EXPECT_EQ("bad signature", found);
}

// The inner entries nothing in the SDK calls: each hands its arguments to what exists (the call
// machine's media settings, the file client, the server book) and returns its result.
TEST_F(PeripheryTest, InnerEntriesHandTheirArgumentsOn) {
  // The recorded calls are static and could hold those of earlier tests, which would let a row
  // pass without its call.
  RecordingCallMachine::Clear();
  bool nat = false;
  int red = -1;
  // What the call machine should have recorded: its own name for the call, one text and one
  // integer. The recorded name may differ from the entry's, as in the last row.
  struct Row {
    const char* what;
    std::function<int()> call;
    std::string text;
    int value;
  };
  const Row rows[] = {
      {"setCodecEnabledPolicy", [] { return setCodecEnabledPolicy(2); }, "", 2},
      {"setCodecRed", [] { return setCodecRed(1); }, "", 1},
      {"getCodecRed", [&] { return getCodecRed(&red); }, "", 0},
      {"setRequestKeyFrameMode", [] { return setRequestKeyFrameMode(1); }, "", 1},
      {"setProtoRouter", [] { return setProtoRouter(true); }, "", 1},
      {"setAudioCodecPacsizeScale", [] { setAudioCodecPacsizeScale(1.5f); return 0; }, "", 150},
      {"getNatTraversal", [&] { return getNatTraversal(&nat); }, "", 0},
      {"setStunServer", [] { return setStunServer("stun.example", 3478); }, "stun.example", 3478},
      {"setMediaPacketTimeout", [] { setMediaPacketTimeout(45); return 0; }, "", 45},
      {"setAndroidObjects", [&] { return setPlatformObjects(&nat, nullptr, nullptr); }, "", 1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(0, r.call()) << r.what;
    bool seen = false;
    for (const auto& c : RecordingCallMachine::calls()) seen |= c.what == r.what && c.text == r.text && c.value == r.value;
    EXPECT_TRUE(seen) << r.what;
  }
  // The rows set 1 but read 2 back, so the value came from the machine and is not an echo of the
  // setter.
  EXPECT_EQ(2, red) << "the machine's value comes back";
  EXPECT_TRUE(nat);
  // The core's operations of the same kind.
  EXPECT_EQ(0, core()->tolvane_setRemoteShow("c9", 1, 0));
  bool shown = false;
  // The two flags are recorded as one number, 1 and 0 giving 10, so swapped arguments would show.
  for (const auto& c : RecordingCallMachine::calls()) shown |= c.what == "setRemoteShow" && c.text == "c9" && c.value == 10;
  EXPECT_TRUE(shown);
  uint32_t serial = 0;
  EXPECT_EQ(qx::err::kNotSupported, core()->tolvane_setKolmTrace(1, "kolm.log", 20)) << "no whiteboard here";
  EXPECT_EQ(qx::err::kNotSupported, core()->tolvane_unsupportedMeetingRequest(&serial, "m1", 0));

  uint32_t job = 0;
  const std::string log = dir_.file("a.log"), local = dir_.file("config.xml");
  qxtest::WriteFile(log, "lines");
  EXPECT_EQ(0, uploadLogFile(&job, "http://logs.example/up", log.c_str()));
  EXPECT_EQ(1u, files_.Jobs("log").size());
  EXPECT_EQ(0, downloadConfigFile(&job, "http://cfg.example/x.xml", "pw", "co", local.c_str(), 7));
  const auto config = files_.Jobs("config");
  ASSERT_EQ(1u, config.size());
  EXPECT_EQ("http://cfg.example/x.xml", config[0].a);
  EXPECT_EQ(local, config[0].b);
  EXPECT_EQ(7u, config[0].version);
  EXPECT_EQ(0, config[0].policy) << "not a reconnection";
  EXPECT_EQ(qx::err::kBadArgument, switchLvsServer(nullptr, 0)) << "the book refuses a null host";
  {
    std::lock_guard<std::mutex> g(files_.mu);
    // Moves the client off the book's port first, otherwise finding 8090 afterwards would prove
    // nothing. The lock ends with this block, before the call that has to change the file client.
    files_.filePort = 1;
  }
  EXPECT_EQ(0, switchFileServer());
  std::lock_guard<std::mutex> g(files_.mu);
  EXPECT_EQ(8090, files_.filePort) << "the book's file server, as after a failed connection";
}

// No session is made here, so there is no core. Each entry must notice that and return the error
// code, even where its other arguments could not work either.
TEST(InnerEntries, WithoutACoreTheyAnswer171003) {
  uint32_t job = 0;
  int red = 0;
  bool nat = false;
  const std::function<int()> calls[] = {
      [] { return setCodecEnabledPolicy(1); },
      [] { return setCodecRed(1); },
      [&] { return getCodecRed(&red); },
      [] { return setRequestKeyFrameMode(1); },
      [] { return setProtoRouter(false); },
      [&] { return getNatTraversal(&nat); },
      [] { return setStunServer("stun.example", 3478); },
      [&] { return uploadLogFile(&job, "http://x/", "/nonexistent"); },
      [&] { return downloadConfigFile(&job, "http://x/", "", "", "/tmp/x", 0); },
      [] { return switchLvsServer("127.0.0.1", 80); },
      [] { return switchFileServer(); },
  };
  for (size_t i = 0; i < sizeof calls / sizeof calls[0]; ++i) EXPECT_EQ(qx::err::kNoCore, calls[i]()) << "row " << i;
  // These two return nothing, so the check is simply that they come back without a core.
  setAudioCodecPacsizeScale(2.0f);  // no result, nothing to do
  setMediaPacketTimeout(30);
  EXPECT_EQ(0, setPlatformObjects(nullptr, nullptr, nullptr)) << "no core needed";
}

// Taken as the process starts, before any test has made an AMR state.
const bool g_amrMappedAtStart = qxtest::LibraryMapped("libopencore-amrnb");

// AMR-NB frames through the inner entries: a tone survives encoding at each mode's frame size,
// and frames that are cut or arguments that are missing are refused without reading past them.
// opencore-amrnb comes in with the first state, not with the library.
TEST(InnerEntries, AmrFramesEncodeAndDecodeAndBadFramesAreRefused) {
  EXPECT_FALSE(g_amrMappedAtStart) << "opencore-amrnb is mapped before any AMR state";
  void* enc = amrEncoderInit(0);
  void* dec = amrDecoderInit();
  ASSERT_NE(nullptr, enc);
  ASSERT_NE(nullptr, dec);
  EXPECT_TRUE(qxtest::LibraryMapped("libopencore-amrnb"));
  // The frame buffer keeps the last encoded frame after the loops, one of mode 7 with 32 bytes,
  // and the checks for cut frames rely on that.
  int16_t pcm[kAmrPcmSamples], out[kAmrPcmSamples];
  uint8_t frame[kAmrEncodedMax];
  const int sizes[8] = {13, 14, 16, 18, 20, 21, 27, 32};  // header byte and speech bytes per mode
  double energy = 0;
  for (int mode = 0; mode < 8; ++mode) {
    for (int n = 0; n < 10; ++n) {
      // A 440 Hz sine at 8000 samples a second. The sample index runs on across the ten frames, so
      // the tone has no jump at a frame border.
      for (int i = 0; i < kAmrPcmSamples; ++i)
        pcm[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (n * kAmrPcmSamples + i) / 8000.0));
      ASSERT_EQ(sizes[mode], amrEncode(enc, mode, pcm, frame, sizeof frame, 0)) << "mode " << mode;
      // The mode sits in four bits of the header byte, above the lowest three. For mode 7 the
      // header is 0x3C, and shifting it right by 3 leaves 7.
      EXPECT_EQ(mode, (frame[0] >> 3) & 15);
      ASSERT_EQ(0, amrDecode(dec, frame, sizes[mode], out, 0));
    }
    // Only the tenth frame of each mode counts, when the codec has had nine frames to settle after
    // the change of mode.
    for (int16_t v : out) energy += static_cast<double>(v) * v;
  }
  // The mean square over eight frames. A sine of amplitude 8000 has 8000 squared over 2, about
  // 3.2e7, so the limit of 1e5 leaves ample room for coding loss and still rules out silence.
  EXPECT_GT(energy / (8 * kAmrPcmSamples), 1e5) << "the tone comes back";
  EXPECT_EQ(qx::err::kBadArgument, amrDecode(dec, frame, 31, out, 0)) << "a 12.2 frame cut by one byte";
  EXPECT_EQ(qx::err::kBadArgument, amrDecode(dec, frame, 0, out, 0));
  EXPECT_EQ(qx::err::kBadArgument, amrDecode(nullptr, frame, 32, out, 0));
  EXPECT_EQ(qx::err::kBadArgument, amrEncode(enc, 8, pcm, frame, sizeof frame, 0)) << "no mode 8";
  // A mode 7 frame needs 32 bytes, so a buffer of 31 is refused.
  EXPECT_EQ(qx::err::kBadArgument, amrEncode(enc, 7, pcm, frame, 31, 0)) << "too little room";
  // Reset takes the address of the handle and so may put another state in its place. Use the
  // handle as it stands after the call.
  EXPECT_EQ(0, amrEncoderReset(&enc, 1));
  EXPECT_NE(nullptr, enc);
  EXPECT_EQ(qx::err::kBadArgument, amrEncoderReset(nullptr, 0));
  EXPECT_STRNE("", amrGetVersion());
  EXPECT_EQ(0, amrEncoderExit(enc));
  EXPECT_EQ(0, amrDecoderExit(dec));
  EXPECT_EQ(0, amrEncoderExit(nullptr));
}

// Checks how the table is laid out when written, then which files the reader takes, and at last
// that an empty table is not written.
TEST(ErrorTableFileTest, SectionsByCodeAndReadingRules) {
  SdkSession session;
  qxtest::TempDir dir;
  auto core = session.core();
  // One code for each section checked below. 123 fits none of the named sections and lands in
  // Other.
  for (int code : {171030, 170001, 175001, 550009, 123}) core->ErrcodeMapInsert(code, "t" + std::to_string(code));
  const std::string path = dir.file("e.xml");
  ASSERT_EQ(0, core->tolvane_core_write_errcodexml(path.c_str()));
  const std::string xml = qxtest::ReadFile(path);
  const std::pair<const char*, int> placed[] = {
      {"LayerSDK", 171030}, {"MiddleSDK", 170001}, {"CallRouteGwServer", 175001}, {"ConnectorServer", 550009},
      {"Other", 123}};
  for (const auto& p : placed) {
    // The search includes the closing bracket, so a section written as an empty element doesn't
    // count as opened. The code must lie between the two tags of its own section.
    const size_t open = xml.find(std::string("<") + p.first + ">");
    const size_t close = xml.find(std::string("</") + p.first + ">");
    const size_t at = xml.find("<Errcode>" + std::to_string(p.second) + "</Errcode>");
    ASSERT_NE(std::string::npos, open) << p.first;
    EXPECT_TRUE(open < at && at < close) << p.first;
  }
  // No code of this section was inserted, yet the section is written as an empty element. The
  // reader needs that, since it refuses a file that lacks a required section.
  EXPECT_NE(std::string::npos, xml.find("<AuthServer/>"));

  // The eight named sections are required even when empty, and Other may be absent. The second row
  // leaves out only GroupServer and is refused for it.
  struct Case {
    const char* name;
    const char* body;
    int rc;
  } cases[] = {
      {"without Other", "<R><ConnectorServer/><FileServer/><AuthServer/><IMServer/><GroupServer/>"
                        "<CallRouteGwServer/><LayerSDK/><MiddleSDK/></R>", 0},
      {"a section missing", "<R><ConnectorServer/><FileServer/><AuthServer/><IMServer/>"
                            "<CallRouteGwServer/><LayerSDK/><MiddleSDK/></R>", 171031},
      {"an entry without its text", "<R><ConnectorServer><ErrorCodeDescribe><Errcode>1</Errcode>"
                                    "</ErrorCodeDescribe></ConnectorServer></R>", 171031},
      {"not XML", "<R><", 171031},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qxtest::WriteFile(path, c.body);
    EXPECT_EQ(c.rc, core->tolvane_core_read_errcodexml(path.c_str()));
  }
  EXPECT_EQ(qx::err::kBadArgument, core->tolvane_core_read_errcodexml(""));
  // The codes inserted at the start would otherwise still be there and the write would go through.
  core->ErrcodeMapClear();
  EXPECT_EQ(qx::err::kEmptyTable, core->tolvane_core_write_errcodexml(path.c_str()));
}

}  // namespace
