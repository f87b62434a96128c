// The REST jobs of the file client against the devserver's file service: log upload, the
// scrambled server-address list in both forms, configuration files, error descriptions, the
// network check on the echo port and its result upload, device details and VTM uploads.
#include "core/cipher_utils.h"
#include "devserver/http/http_conn.h"
#include "devserver/http/http_server.h"
#include "file_fixture.h"
#include "foundation/base64.h"
#include "foundation/md5.h"
#include "http/file_client.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

using qxtest::FileEvent;

class FileRestTest : public qxtest::FileServiceTest {
 protected:
  // Finds the newest request whose path ends in suffix, or null when there is none. The pointer
  // leads into requests_, which the next call replaces, so it must not be kept across calls.
  const qx::devserver::FileServiceRequest* Last(const std::string& suffix) {
    requests_ = service_->requests();
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
      // The length is checked first: for a path shorter than the suffix the subtraction would wrap
      // around, and compare would throw.
      if (it->path.size() >= suffix.size() && it->path.compare(it->path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return &*it;
      }
    }
    return nullptr;
  }
  std::vector<qx::devserver::FileServiceRequest> requests_;
};

TEST_F(FileRestTest, LogFileGoesToTheLogPathUnderItsOwnName) {
  const std::string log = qxtest::Pattern(23456, 2);
  qxtest::WriteFile(dir_.file("trace.zip"), log);
  uint32_t id = 0;
  // The null path makes the client build the default one from the company name, as the path check
  // below shows.
  ASSERT_EQ(client_->AsynUploadLogFile(&id, nullptr, dir_.file("trace.zip").c_str(), "qxcorp", "pw"), 0);
  FileEvent e;
  ASSERT_TRUE(owner_.WaitFor(id, 67, &e));
  EXPECT_EQ(e.reason, 0);
  auto* r = Last("/Upload/Log");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/2015-03-26/Corp/qxcorp/Upload/Log");
  EXPECT_EQ(r->query.at("appId"), "qxapp");
  EXPECT_EQ(r->query.at("userName"), "alice");
  EXPECT_EQ(r->query.at("fileName"), "trace.zip");
  // Log uploads carry no sig parameter in their query.
  EXPECT_EQ(r->query.count("sig"), 0u);
  EXPECT_EQ(qxtest::ReadFile(service_->options().root + "/log/trace.zip"), log);
  EXPECT_EQ(owner_.Events(id, 70).back().offset, log.size());

  uint32_t missing = 0;
  ASSERT_EQ(client_->AsynUploadLogFile(&missing, nullptr, dir_.file("none.zip").c_str(), "qxcorp", "pw"), 0);
  ASSERT_TRUE(owner_.WaitFor(missing, 67, &e));
  // A missing file is not noticed when the job is queued: the call returns 0 and kFileOpen arrives
  // through slot 67.
  EXPECT_EQ(e.reason, qx::kFileOpen);
}

TEST_F(FileRestTest, LogUploadCancelledDuringTheBodyReadsNoReply) {
  qxtest::WriteFile(dir_.file("trace.zip"), qxtest::Pattern(50000, 1));
  // Cancels from inside the first progress report, on the job's own thread. FileOwner calls the
  // hook without holding mu, so the call back into the client cannot block on that lock.
  owner_.onProgress = [this](const FileEvent& p) { client_->CancelUploadOrDownload(p.fileId); };
  uint32_t id = 0;
  ASSERT_EQ(client_->AsynUploadLogFile(&id, "/custom/log", dir_.file("trace.zip").c_str(), "qxcorp", "pw"), 0);
  FileEvent e;
  ASSERT_TRUE(owner_.WaitFor(id, 67, &e));
  EXPECT_EQ(e.reason, qx::kFileCancelled);
  // The one event is the report that cancelled the job, since it is stored after its hook has run.
  // A second would mean that sending went on.
  EXPECT_EQ(owner_.Events(id, 70).size(), 1u);
}

TEST_F(FileRestTest, LogUploadReportsEveryStatusButOkAsNotASuccess) {
  qx::devserver::HttpFileServer scripted(dir_.path());
  ASSERT_TRUE(scripted.Start());
  client_->SetFileServerAddress("127.0.0.1", scripted.port());
  scripted.SetHandler([](const qx::devserver::HttpRequestSeen&) {
    qx::devserver::HttpScript s;
    s.bytes = "HTTP/1.1 500 Internal Server Error\r\nContent-Length:0\r\n\r\n";
    return s;
  });
  qxtest::WriteFile(dir_.file("trace.zip"), "log");
  uint32_t id = 0;
  ASSERT_EQ(client_->AsynUploadLogFile(&id, nullptr, dir_.file("trace.zip").c_str(), "qxcorp", "pw"), 0);
  FileEvent e;
  ASSERT_TRUE(owner_.WaitFor(id, 67, &e));
  // The log job gives kFileStatus for a 500 rather than the status number.
  EXPECT_EQ(e.reason, qx::kFileStatus);
}

TEST_F(FileRestTest, ServerListIsFetchedScrambledAndAppliedInBothForms) {
  // randomIndex hands out this value, which fixes the key: the request must name 7 in xuw-random,
  // and the test can unscramble the body with entry 7 of the key list.
  owner_.randomValue = 7;
  // This switch shows up as "ltls":1 in the request body; the other two stay 0.
  owner_.switches.lvsHttps = true;
  const std::string list =
      "{\"statusCode\":\"000000\",\"LVS\":[{\"host\":\"10.0.0.1\",\"port\":8999}],\"Connector\":[{\"host\":\"10.0.0.2\","
      "\"port\":8085}]}";
  service_->SetServerList(list);
  EXPECT_EQ(client_->synGetServerBalance("127.0.0.1", service_->port(), "qxcorp", "qxcorp-secret", "qxapp", "alice", true), 0);
  auto* r = Last("/GetServerBalance");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/2016-08-15/Corp/qxcorp/GetServerBalance");
  EXPECT_NE(r->head.find("xuw-random:7\r\n"), std::string::npos);
  EXPECT_NE(r->head.find("xuw-version:5.3.2r\r\n"), std::string::npos);
  // The body is scrambled under key 7 and names the account and the switches.
  std::vector<char> plain(1024, '\0');
  ASSERT_EQ(qx::CipherDecryptBase64(plain.data(), 1024, r->body.c_str(), qx::DefaultServerBalanceKeys()[7].c_str()), 0);
  EXPECT_STREQ(plain.data(), "{ \"appId\":\"qxapp\",\"userName\":\"alice\",\"ctls\":0,\"ftls\":0,\"ltls\":1}");
  // The user name must not stand readable in the body that was sent.
  EXPECT_EQ(r->body.find("alice"), std::string::npos);
  {
    // The block frees mu before the next request, whose job needs it in applyServerJson and
    // serverBalanceFinished.
    std::lock_guard<std::mutex> lock(owner_.mu);
    ASSERT_EQ(owner_.applied.size(), 1u);
    // The second value is the mode: 0 for the call that waits, 1 for the queued one further down.
    EXPECT_EQ(owner_.applied[0], std::make_pair(list, 0));
  }

  uint32_t id = 0;
  ASSERT_EQ(client_->AsynGetServerBalance(&id, "127.0.0.1", service_->port(), "qxcorp", "qxcorp-secret", "qxapp", "alice",
                                          true),
            0);
  // Looks for the finished job for up to 500 times 10 ms, about 5 s. The lock is let go before
  // each sleep so that the job thread can store its result.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> lock(owner_.mu);
      if (!owner_.balanceDone.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard<std::mutex> lock(owner_.mu);
  ASSERT_EQ(owner_.balanceDone, std::vector<uint32_t>{id});
  ASSERT_EQ(owner_.applied.size(), 2u);
  EXPECT_EQ(owner_.applied[1], std::make_pair(list, 1));
}

TEST_F(FileRestTest, ServerListRepliesAreCheckedBeforeUse) {
  qx::devserver::HttpFileServer scripted(dir_.path());
  ASSERT_TRUE(scripted.Start());
  // A reply with xuw-random is unscrambled with the key it names, one without is read as it
  // stands. Index 10 names no usable key, and a body that unscrambles to something other than JSON
  // gives kFileNotJson. With two status members the last one decides: "0" and then "5" gives 5. An
  // empty body gets kFileHeadNoBlank, the code otherwise used for a head without its blank line.
  struct Case {
    std::string head, body;
    int result;
  } cases[] = {
      {"xuw-random:10\r\n", "AAAA", qx::kFileUnscramble},
      {"xuw-random:3\r\n", std::string(2000, 'A'), qx::kFileUnscramble},
      {"xuw-random:3\r\n", "QUJDREVGR0g=", qx::kFileNotJson},
      {"", "{\"statusCode\":\"0\",\"STATUSCODE\":\"5\"}", 5},
      {"", "not json", qx::kFileNotJson},
      {"", "", qx::kFileHeadNoBlank},
  };
  for (const Case& c : cases) {
    // The handler may refer to c because the request is made and answered before the loop moves
    // on.
    scripted.SetHandler([&](const qx::devserver::HttpRequestSeen&) {
      qx::devserver::HttpScript s;
      s.bytes = "HTTP/1.1 200 OK\r\n" + c.head + "Content-Length:" + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
      return s;
    });
    EXPECT_EQ(client_->synGetServerBalance("127.0.0.1", scripted.port(), "qxcorp", "pw", "qxapp", "alice", true), c.result)
        << c.body;
  }
  scripted.SetHandler([](const qx::devserver::HttpRequestSeen&) {
    qx::devserver::HttpScript s;
    s.bytes = "HTTP/1.1 404 Not Found\r\nContent-Length:0\r\n\r\n";
    return s;
  });
  EXPECT_EQ(client_->synGetServerBalance("127.0.0.1", scripted.port(), "qxcorp", "pw", "qxapp", "alice", true),
            qx::kFileStatus);
  std::lock_guard<std::mutex> lock(owner_.mu);
  // No refused reply reached applyServerJson, whichever step turned it down.
  EXPECT_TRUE(owner_.applied.empty());
}

TEST_F(FileRestTest, SilentBalancerHoldsTheRequestThreadOnlyForItsBound) {
  qx::devserver::HttpFileServer silent(dir_.path());
  silent.SetHandler([](const qx::devserver::HttpRequestSeen&) {
    qx::devserver::HttpScript s;
    // No bytes are set, so the client connects and then hears nothing, not even a status line.
    s.after = qx::devserver::HttpScript::After::kSilence;
    return s;
  });
  ASSERT_TRUE(silent.Start());
  qx::FileClientTimeouts t;
  t.balanceTimeoutSec = 1;
  client_->SetTimeouts(t);
  const auto start = std::chrono::steady_clock::now();
  // This call runs on the test's own thread, so the time it takes is the time a caller would be
  // held. The limit is 1 s, and the 10 s checked below leave room for a slow machine.
  EXPECT_EQ(client_->synGetServerBalance("127.0.0.1", silent.port(), "qxcorp", "pw", "qxapp", "alice", true),
            qx::kFileStalled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(FileRestTest, ServerListNeedsEveryText) {
  // The company name is empty here, and the user name is null in the queued call below. Both are
  // refused by the return value before anything is sent, so the service sees no request.
  EXPECT_EQ(client_->synGetServerBalance("127.0.0.1", service_->port(), "", "x", "a", "b", true), qx::kFileInternal);
  uint32_t id = 0;
  EXPECT_EQ(client_->AsynGetServerBalance(&id, "127.0.0.1", service_->port(), "c", "x", "a", nullptr, true), qx::kFileInternal);
  EXPECT_TRUE(service_->requests().empty());
}

TEST_F(FileRestTest, ConfigurationFileIsWrittenAndEmptyOrRefusedAnswersAreNot) {
  service_->SetConfigFile("<servers version=\"9\"/>");
  uint32_t id = 0;
  ASSERT_EQ(client_->AsynDownloadConfigFile(&id, nullptr, "qxcorp-secret", "qxcorp", dir_.file("conf.xml.tmp").c_str(), 0,
                                            9, 1, 77),
            0);
  FileEvent e;
  ASSERT_TRUE(owner_.WaitFor(id, 69, &e));
  EXPECT_EQ(e.reason, 0);
  // Slot 69 reports the length of the file, and <servers version="9"/> has 22 characters.
  EXPECT_EQ(e.offset, 22u);
  // The last argument is handed back unchanged in the job, which lets a caller recognise its own
  // request.
  EXPECT_EQ(e.job.callerValue, 77);
  EXPECT_EQ(qxtest::ReadFile(dir_.file("conf.xml.tmp")), "<servers version=\"9\"/>");
  // The arguments 9 and 1 arrive as version and type, as texts in single quotes.
  EXPECT_EQ(Last("/Download/Attach")->body, "{ 'type':'1','version':'9'}");

  // An empty file counts as a length mismatch. A JSON answer with a status is a refusal, and its
  // status, 171000, becomes the reason.
  struct Case {
    std::string config;
    int result;
  } cases[] = {{"", qx::kFileLengthMismatch}, {"{\"statusCode\":\"171000\"}", 171000}};
  for (const Case& c : cases) {
    service_->SetConfigFile(c.config);
    uint32_t next = 0;
    ASSERT_EQ(client_->AsynDownloadConfigFile(&next, nullptr, "qxcorp-secret", "qxcorp", dir_.file("c2.tmp").c_str(), 0,
                                              9, 1, 0),
              0);
    ASSERT_TRUE(owner_.WaitFor(next, 69, &e));
    EXPECT_EQ(e.reason, c.result);
    // The text of the refusal must not be saved as if it were the configuration.
    EXPECT_EQ(qxtest::ReadFile(dir_.file("c2.tmp")), "");
  }
  // Refusals and oversized files leave nothing behind, not even an empty file.
  struct Refused {
    const char* name;
    std::string config;
    const char* password;
    int result;
  } refused[] = {
      {"a refused signature (401)", "<servers/>", "wrong", 401},
      {"one byte over 1 MiB", std::string((1 << 20) + 1, 'x'), "qxcorp-secret", qx::kFileServerClosed},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    service_->SetConfigFile(r.config);
    uint32_t next = 0;
    const std::string local = dir_.file("c4.tmp");
    ASSERT_EQ(client_->AsynDownloadConfigFile(&next, nullptr, r.password, "qxcorp", local.c_str(), 0, 9, 1, 0), 0);
    ASSERT_TRUE(owner_.WaitFor(next, 69, &e));
    EXPECT_EQ(e.reason, r.result);
    EXPECT_NE(::access(local.c_str(), F_OK), 0);
    // The data goes to a temporary name made from the target and the file id, such as
    // c4.tmp.1005.part for id 1005. A failed job has to remove that too.
    EXPECT_NE(::access((local + "." + std::to_string(next) + ".part").c_str(), F_OK), 0);
  }
  // A file of exactly 1 MiB is taken.
  service_->SetConfigFile(std::string(1 << 20, 'y'));
  uint32_t whole = 0;
  ASSERT_EQ(client_->AsynDownloadConfigFile(&whole, nullptr, "qxcorp-secret", "qxcorp", dir_.file("c5").c_str(), 0, 9, 1,
                                            0),
            0);
  ASSERT_TRUE(owner_.WaitFor(whole, 69, &e));
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(qxtest::ReadFile(dir_.file("c5")).size(), 1u << 20);
  uint32_t bad = 0;
  // The URL names no port. The job is still queued with 0, and the refusal comes through slot 69.
  ASSERT_EQ(client_->AsynDownloadConfigFile(&bad, "http://127.0.0.1/conf", "pw", "qxcorp", dir_.file("c3").c_str(), 0, 9, 1,
                                            0),
            0);
  ASSERT_TRUE(owner_.WaitFor(bad, 69, &e));
  EXPECT_EQ(e.reason, qx::kFileInternal);
}

TEST_F(FileRestTest, ErrorDescriptionArrivesForTheAskedCode) {
  service_->SetErrorDescribe(171137, "request timed out");
  uint32_t id = 0;
  ASSERT_EQ(client_->AsynGetErrorDescribe(&id, 171137, "qxcorp", ""), 0);
  FileEvent e;
  ASSERT_TRUE(owner_.WaitFor(id, 75, &e));
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(e.code, 171137);
  EXPECT_EQ(e.text, "request timed out");
  // The code goes out as a number inside a list, although one code is asked for.
  EXPECT_EQ(Last("/IM/GetErrorDescribe")->body, "{ \"errorCode\":[171137]}");
  // An empty company name is refused at once, without a job.
  EXPECT_EQ(client_->AsynGetErrorDescribe(&id, 1, "", ""), qx::kFileInternal);
}

TEST_F(FileRestTest, ErrorDescriptionRepliesMapToCallbacks) {
  qx::devserver::HttpFileServer scripted(dir_.path());
  ASSERT_TRUE(scripted.Start());
  client_->SetFileServerAddress("127.0.0.1", scripted.port());
  // A good status without a result list gives one call with an empty text. Entries for the asked
  // code, or with no code, are passed on, and those for another code are skipped. A description
  // that is itself a number, "560117", becomes the reason and leaves the text empty. A 500 or a
  // body that is no JSON gives no call at all.
  struct Case {
    std::string body;
    int status;
    std::vector<std::pair<int, std::string>> calls;  // reason and description of each slot-75 call
  } cases[] = {
      {"{\"statusCode\":\"000000\"}", 200, {{0, ""}}},
      {"{\"statusCode\":\"0\",\"result\":[{\"code\":\"42\",\"describe\":\"a\"},{\"describe\":\"b\"},"
       "{\"code\":\"7\",\"describe\":\"c\"}]}",
       200, {{0, "a"}, {0, "b"}}},
      {"{\"statusCode\":\"0\",\"result\":[{\"code\":\"42\",\"describe\":\"560117\"}]}", 200, {{560117, ""}}},
      {"{\"statusCode\":\"0\",\"result\":[{\"code\":\"9\",\"describe\":\"x\"}]}", 200, {}},
      {"{}", 500, {}},
      {"not json", 200, {}},
  };
  for (const Case& c : cases) {
    scripted.SetHandler([&](const qx::devserver::HttpRequestSeen&) {
      qx::devserver::HttpScript s;
      s.bytes = "HTTP/1.1 " + std::to_string(c.status) + (c.status == 200 ? " OK" : " Internal Server Error") +
                "\r\nContent-Length:" + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
      return s;
    });
    uint32_t id = 0;
    ASSERT_EQ(client_->AsynGetErrorDescribe(&id, 42, "qxcorp", ""), 0);
    // The job ends once the thread has erased it; by then every call has been made.
    for (int i = 0; i < 2000 && client_->MediaThreadInfoMapFind(id) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(client_->MediaThreadInfoMapFind(id), qx::kFileJobAbsent);
    auto calls = owner_.Events(id, 75);
    ASSERT_EQ(calls.size(), c.calls.size()) << c.body;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].reason, c.calls[i].first) << c.body;
      EXPECT_EQ(calls[i].text, c.calls[i].second) << c.body;
      // The code is the one asked for, also where the entry in the reply had none.
      EXPECT_EQ(calls[i].code, 42);
    }
  }
}

TEST_F(FileRestTest, NetworkCheckMeasuresEchoesAndAnUnreachableServer) {
  uint32_t id = 0;
  // The last three arguments are the number of probes, the wait in milliseconds and the gap
  // between probes: 5, 1000 and 50.
  ASSERT_EQ(client_->AsynCheckNetStat(&id, 1, "1.2.3.4", "127.0.0.1", service_->echo_port(), 0, 5, 1000, 50), 0);
  FileEvent e;
  ASSERT_TRUE(owner_.WaitFor(id, 74, &e, 30000));
  EXPECT_EQ(e.reason, 0);
  EXPECT_FLOAT_EQ(e.loss, 0.0f);
  EXPECT_GE(e.minDelay, 0);
  EXPECT_LT(e.maxDelay, 1000);
  EXPECT_GE(e.average, 0);
  EXPECT_STREQ(e.job.clientIp, "1.2.3.4");
  EXPECT_EQ(e.job.uploadPolicy, 1);

  // Nothing listens on a port that was just found free, so connecting fails. The delays are then
  // -1, which cannot be mistaken for a measured 0.
  uint16_t dead = qxtest::FreeTcpPort();
  ASSERT_EQ(client_->AsynCheckNetStat(&id, 2, nullptr, "127.0.0.1", dead, 0, 3, 200, 10), 0);
  ASSERT_TRUE(owner_.WaitFor(id, 74, &e, 30000));
  EXPECT_EQ(e.reason, qx::kFileConnect);
  EXPECT_EQ(e.minDelay, -1);
  EXPECT_EQ(e.maxDelay, -1);
  EXPECT_EQ(e.average, -1);
  // What the server orders is bounded: at most 100 probes, 10 ms apart, a bounded wait.
  ASSERT_EQ(client_->AsynCheckNetStat(&id, 2, nullptr, "127.0.0.1", dead, 0, 100000, 1000000, 0), 0);
  ASSERT_TRUE(owner_.WaitFor(id, 74, &e, 30000));
  // The job in the event shows the values after bounding: 100000 probes become 100, a wait of
  // 1000000 becomes 10000, and a gap of 0 is raised to 10.
  EXPECT_EQ(e.job.count, 100);
  EXPECT_EQ(e.job.sendIntervals, 10);
  EXPECT_EQ(e.job.timeOut, 10000);
  // Zero probes or a zero wait are refused outright, unlike the gap, which is raised to its
  // minimum.
  EXPECT_EQ(client_->AsynCheckNetStat(&id, 1, nullptr, "127.0.0.1", dead, 0, 0, 200, 10), qx::kFileInternal);
  EXPECT_EQ(client_->AsynCheckNetStat(&id, 1, nullptr, "127.0.0.1", dead, 0, 3, 0, 10), qx::kFileInternal);
}

TEST_F(FileRestTest, SilentEchoServerMeansFullLossAfterTheWindow) {
  // A listener that never accepts: connections stand in its backlog and nothing comes back.
  uint16_t port = 0;
  // The descriptor has to stay open for the whole test. The system completes connections for a
  // listening socket without an accept, so the client connects and its probes go unanswered; with
  // the socket closed, connecting would fail instead.
  qx::platform::UniqueFd mute = qx::devserver::ListenLoopback(&port);
  ASSERT_TRUE(mute);
  uint32_t id = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(client_->AsynCheckNetStat(&id, 1, nullptr, "127.0.0.1", port, 0, 3, 1000, 10), 0);
  FileEvent e;
  ASSERT_TRUE(owner_.WaitFor(id, 74, &e, 30000));
  const auto took = std::chrono::steady_clock::now() - start;
  // Full loss is a result and not an error: the reason is 0 because the connection was made, and
  // the loss of 1.0 tells the rest.
  EXPECT_EQ(e.reason, 0);
  EXPECT_FLOAT_EQ(e.loss, 1.0f);
  EXPECT_EQ(e.minDelay, -1);
  EXPECT_EQ(e.maxDelay, -1);
  EXPECT_EQ(e.average, -1);
  // The lower bound sits just under 3 probes times 1000 ms and leaves 100 ms for timer
  // differences. Ending sooner would mean that probes were given up before their time.
  EXPECT_GE(took, std::chrono::milliseconds(2900));
  EXPECT_LT(took, std::chrono::seconds(15));
}

TEST_F(FileRestTest, SpeedTestResultsAreUploadedFromAFileOrMemory) {
  qxtest::WriteFile(dir_.file("speed.gz"), "results");
  // These two uploads run to their end on the calling thread, so the return value is the result
  // and no slot is waited for.
  EXPECT_EQ(client_->synUpdateCheckNetResultPath(dir_.file("speed.gz").c_str(), "qxcorp", "pw"), 0);
  EXPECT_EQ(Last("/Upload/IpSpeed")->body, "results");
  // The 9 is the length of "in memory" without its closing zero, so the zero must not turn up in
  // the body.
  EXPECT_EQ(client_->synUpdateCheckNetResult("in memory", 9, "qxcorp", "pw"), 0);
  EXPECT_EQ(Last("/Upload/IpSpeed")->body, "in memory");
  EXPECT_EQ(client_->synUpdateCheckNetResultPath(dir_.file("none").c_str(), "qxcorp", "pw"), qx::kFileOpen);
}

TEST_F(FileRestTest, DeviceDetailIsPostedAsFormattedJsonAndOkIsTwoHundred) {
  uint32_t id = 0;
  ASSERT_EQ(client_->AsynUploadUserDeviceDetail(&id, "qxcorp", "qxcorp-secret", nullptr, "00:11", nullptr, nullptr,
                                                "device-token", -33, 151),
            0);
  FileEvent e;
  ASSERT_TRUE(owner_.WaitFor(id, 13, &e));
  // This callback passes on the HTTP status, so success is 200 here and not 0 as in the other
  // jobs.
  EXPECT_EQ(e.reason, 200);
  // Device number, type, account and version come from the owner's identity, with the account
  // joined as application#user. Numbers are written as texts, and optional texts given as null are
  // left out. The comparison is exact, so the order of members and the tabs count as well.
  EXPECT_EQ(Last("/IM/UserDeviceDetail")->body,
            "{\n\t\"deviceNo\":\t\"dev-1\",\n\t\"deviceType\":\t\"1\",\n\t\"userAcc\":\t\"qxapp#alice\",\n"
            "\t\"softVersion\":\t\"5.3.2r\",\n\t\"macAddr\":\t\"00:11\",\n\t\"deviceToken\":\t\"device-token\",\n"
            "\t\"latitude\":\t\"-33\",\n\t\"longitude\":\t\"151\"\n}");
  // An empty password is refused before a job is made.
  EXPECT_EQ(client_->AsynUploadUserDeviceDetail(&id, "qxcorp", "", nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0),
            qx::kFileInternal);
  // Without the optional texts the report has exactly the fixed members.
  uint32_t bare = 0;
  ASSERT_EQ(client_->AsynUploadUserDeviceDetail(&bare, "qxcorp", "qxcorp-secret", nullptr, "", nullptr, nullptr, nullptr,
                                                0, 0),
            0);
  ASSERT_TRUE(owner_.WaitFor(bare, 13, &e));
  // An empty address is left out just like a null one. Latitude and longitude are written even
  // when they are 0.
  EXPECT_EQ(Last("/IM/UserDeviceDetail")->body,
            "{\n\t\"deviceNo\":\t\"dev-1\",\n\t\"deviceType\":\t\"1\",\n\t\"userAcc\":\t\"qxapp#alice\",\n"
            "\t\"softVersion\":\t\"5.3.2r\",\n\t\"latitude\":\t\"0\",\n\t\"longitude\":\t\"0\"\n}");
}

TEST_F(FileRestTest, VtmUploadsFromAFileAndABufferReturnTheirUrls) {
  const std::string data = qxtest::Pattern(25000, 9);
  qxtest::WriteFile(dir_.file("clip.mp4"), data);
  uint32_t id = 0;
  ASSERT_EQ(client_->AsynUploadVTMFile(&id, "qxcorp", "qxcorp-secret", dir_.file("clip.mp4").c_str(), "http://cb/x"), 0);
  FileEvent e;
  ASSERT_TRUE(owner_.WaitFor(id, 76, &e));
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(e.text, "http://127.0.0.1:" + std::to_string(service_->port()) + "/files/vtm/clip.mp4");
  std::vector<uint64_t> done;
  for (const auto& p : owner_.Events(id, 70)) done.push_back(p.offset);
  // The file goes out in pieces of 10240 bytes with a report after each: 10240, 20480, then the
  // last 4520 bytes reach 25000.
  EXPECT_EQ(done, (std::vector<uint64_t>{10240, 20480, 25000}));
  auto* r = Last("/Upload/VTM");
  EXPECT_EQ(r->query.at("fileName"), "clip.mp4");
  // The callback address travels in Base64, so its slashes and colon do not have to survive the
  // query as they are.
  EXPECT_EQ(r->query.at("callbackurl"), Base64EncodeString("http://cb/x"));
  EXPECT_EQ(qxtest::ReadFile(service_->options().root + "/vtm/clip.mp4"), data);

  std::string bytes = "buffer bytes";
  id = 0;
  // The given name is a path, but the folder part is dropped: the service stores the bytes as
  // note.txt.
  ASSERT_EQ(client_->AsynUploadVTMBuf(&id, "qxcorp", "qxcorp-secret", "/a/b/note.txt", bytes.data(),
                                      static_cast<uint32_t>(bytes.size()), nullptr),
            0);
  bytes.assign(bytes.size(), '?');  // the caller's buffer is free once queued
  ASSERT_TRUE(owner_.WaitFor(id, 76, &e));
  EXPECT_EQ(e.reason, 0);
  EXPECT_EQ(qxtest::ReadFile(service_->options().root + "/vtm/note.txt"), "buffer bytes");
  // Without a callback address the parameter is still sent, with an empty value.
  EXPECT_EQ(Last("/Upload/VTM")->query.at("callbackurl"), "");

  // No bytes at all: a head announcing nothing, no piece and no progress.
  id = 0;
  // The pointer is valid and the length is 0, so the length alone decides that there is nothing to
  // send.
  ASSERT_EQ(client_->AsynUploadVTMBuf(&id, "qxcorp", "qxcorp-secret", "empty.bin", bytes.data(), 0, nullptr), 0);
  ASSERT_TRUE(owner_.WaitFor(id, 76, &e));
  EXPECT_EQ(e.reason, 0);
  EXPECT_NE(Last("/Upload/VTM")->head.find("Content-Length:0\r\n"), std::string::npos);
  EXPECT_TRUE(owner_.Events(id, 70).empty());

  id = 0;
  // As with the log upload, a missing file is found by the job and not by the call that queues it.
  ASSERT_EQ(client_->AsynUploadVTMFile(&id, "qxcorp", "qxcorp-secret", dir_.file("none").c_str(), nullptr), 0);
  ASSERT_TRUE(owner_.WaitFor(id, 76, &e));
  EXPECT_EQ(e.reason, qx::kFileOpen);
}

}  // namespace
