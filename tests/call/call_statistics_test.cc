// The call machine's statistics over a call stepped by hand on an injected clock: which
// engine reports are fetched and when each reaches the server under the login reply's policy,
// that every engine buffer goes back exactly once, and the host's queries.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <atomic>
#include <thread>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "call/MediaStatisticsData.pb.h"
#include "call/call_session.h"
#include "call_fixture.h"
#include "engine/qxmedia.h"
#include "platform/clock.h"

using namespace calltest;

namespace {

// Steps a call one second at a time on a manual clock and compares two records: the reports the
// engine was asked for and those the host was given to send. Each engine buffer carries its type
// and the second it was fetched, so a report sent later than its label was held back. Both records
// count seconds from the same origin, set as the call is answered. The last test runs the
// machine's own threads and advances the clock only after the reports due have arrived.
constexpr int kSummary = 1, kDetail = 0;

// An engine whose reports are numbered buffers ("<type>@<second>"), each tracked until it is
// handed back; it can fail fetches and serve a fixed detail report to the host's query.
class StatsMedia : public RecordingMedia {
 public:
  // Records the request before deciding whether it fails, so failed fetches are in the record too.
  // A buffer that is handed out, even along with an error, is tracked as live until DeleteReport
  // gets it back.
  int GetStatsReport(int type, const std::string& callId, char** data, int* length) override {
    std::lock_guard<std::mutex> g(mu);
    fetches.push_back({type, qx::MonotonicMs() / 1000 - origin});
    callIds.push_back(callId);
    // The fixed report is served only to a query without a call id; a fetch for a call gets its
    // label, such as "1@10" for a summary fetched at second 10.
    std::string bytes = hostReport.empty() || !callId.empty()
                            ? std::to_string(type) + "@" + std::to_string(fetches.back().second)
                            : hostReport;
    // A fetch of another type passes and does not use up the pending failure; a failType of -1
    // lets the next fetch of either type fail.
    if (failNext > 0 && !(failType >= 0 && failType != type)) {
      --failNext;
      // This kind of failure leaves both output arguments untouched, so the caller has no buffer
      // to return.
      if (!bufferOnError) return qx::err::kEngineBadArgument;
      bytes = "error";
    }
    char* p = static_cast<char*>(std::malloc(bytes.size()));
    std::memcpy(p, bytes.data(), bytes.size());
    live.insert(p);
    *data = p;
    *length = static_cast<int>(bytes.size());
    return bytes == "error" ? qx::err::kEngineBadArgument : 0;
  }
  int DeleteReport(void* data) override {
    std::lock_guard<std::mutex> g(mu);
    // Erasing finds nothing when the pointer was never handed out or has already come back, and
    // that is what the counter records.
    if (live.erase(static_cast<char*>(data)) == 0) ++badDeletes;
    std::free(data);
    return 0;
  }
  int GetMediaStatistics(int channel, bool video, QXMediaStatistics* out) override {
    std::lock_guard<std::mutex> g(mu);
    statisticsChannels.push_back({channel, video});
    // A recognisable figure, so a test can tell that the engine's result reached its caller.
    if (out) out->rttMs = 42;
    return 0;
  }

  std::mutex mu;
  // Zero until the call is answered; seconds recorded before that are the clock's own.
  uint64_t origin = 0;
  std::vector<std::pair<int, uint64_t>> fetches;  // type, second after the answer
  std::vector<std::string> callIds;
  std::set<char*> live;
  int badDeletes = 0;
  int failNext = 0, failType = -1;
  bool bufferOnError = false;
  std::string hostReport;  // what the host's query gets (empty call id)
  std::vector<std::pair<int, bool>> statisticsChannels;
};

class StatsHost : public RecordingHost {
 public:
  int ReportMediaStatistics(uint32_t* serial, const uint8_t* data, int length) override {
    std::lock_guard<std::mutex> g(mu);
    // The bytes are copied into the record during the call, so the record does not depend on how
    // long the caller's buffer lives.
    reports.push_back({std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)),
                       qx::MonotonicMs() / 1000 - origin});
    *serial = 77;
    return 0;
  }
  // Returns a copy made under the lock, so a test can look at it while the call-event thread adds
  // more.
  std::vector<std::pair<std::string, uint64_t>> Reports() {
    std::lock_guard<std::mutex> g(mu);
    return reports;
  }
  std::mutex mu;
  uint64_t origin = 0;
  std::vector<std::pair<std::string, uint64_t>> reports;  // report, second it was sent
};

class StatsCall {
 public:
  // With threads the machine runs its own event thread and the test must wait for results; without
  // them nothing queued happens until the queue is stepped.
  explicit StatsCall(bool threads = false) {
    auto m = std::make_unique<StatsMedia>();
    media = m.get();
    machine = std::make_unique<QXCallStateMachine>(&host, std::move(m));
    machine->SetInlineEvents(true);
    machine->setLocalUserId("alice");
    machine->SetLocalIP("10.0.0.1");
    if (threads)
      machine->Init();
    else
      machine->InitManual();
  }
  // A signal of bob's, as the server delivers it; Peer also steps the machine.
  void Push(uint32_t id, std::unique_ptr<qx::SdpSession> sdp = nullptr) {
    CallMsg m(id, 0);
    m.m_callId = "c1";
    m.m_Caller = "bob";
    m.m_Called = "alice";
    m.m_pData = std::move(sdp);
    const std::string f = PeerFrame(m);
    machine->TcpProtolBufEventReport(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
  }
  void Peer(uint32_t id, std::unique_ptr<qx::SdpSession> sdp = nullptr) {
    Push(id, std::move(sdp));
    machine->RunQueue();
  }
  // An outgoing call answered now; seconds are counted from here.
  void Answered() {
    machine->makeCall("c1", 0, "bob", 0);
    machine->RunQueue();
    Peer(CallMsg_User_180Ring);
    // The origin is set after the ringing and before the answer is processed. The manual clock
    // stands still in between, so this is the exact second of the answer.
    host.origin = media->origin = qx::MonotonicMs() / 1000;
    Peer(CallMsg_User_200OK, PeerSdp(20000));
    // A failed assertion leaves only this helper, and the calling test goes on.
    ASSERT_EQ(1u, host.EventsOf(kEvtAnswered).size());
  }
  // The call-event thread's idle wake-ups, once a second, up to `second`.
  void TalkUntil(uint64_t second) {
    while (qx::MonotonicMs() / 1000 - host.origin < second) {
      // The clock moves before the statistics are processed, so the last pass runs at exactly the
      // second asked for. A later call carries on from there, and one for a second already reached
      // does nothing.
      clock->AdvanceMs(1000);
      machine->statistics().processMediaStatistics(false);
    }
  }
  void HangUp() {
    machine->releaseCall("c1", 0, 0);
    machine->RunQueue();
  }
  size_t LiveReports() {
    std::lock_guard<std::mutex> g(media->mu);
    return media->live.size();
  }
  std::vector<std::pair<int, uint64_t>> Fetches() {
    std::lock_guard<std::mutex> g(media->mu);
    return media->fetches;
  }

  // Declared first, so the manual clock is in place before the machine is built and outlives it.
  qx::ScopedManualClock clock;
  StatsHost host;
  // Borrowed from the machine, which owns the engine.
  StatsMedia* media = nullptr;
  std::unique_ptr<QXCallStateMachine> machine;
};

using Sent = std::vector<std::pair<std::string, uint64_t>>;
using Fetched = std::vector<std::pair<int, uint64_t>>;

TEST(CallStatistics, SummaryEveryPeriodDetailFirstAtOnceAndTheLastAtTheEnd) {
  StatsCall c;
  // Summaries go by rule 1 every 10 seconds, details by rule 2 every 30. Rule 1 sends each report
  // as it is fetched; rule 2 sends the first at once and holds the latest until the call ends.
  c.machine->statistics().setReportMediaStatisticsPolicy(1, 10, 2, 30);
  c.Answered();
  c.TalkUntil(65);
  c.HangUp();
  EXPECT_EQ((Fetched{{kSummary, 10}, {kSummary, 20}, {kSummary, 30}, {kDetail, 30}, {kSummary, 40},
                     {kSummary, 50}, {kSummary, 60}, {kDetail, 60}}),
            c.Fetches());
  // The detail report fetched at second 60 is the only one whose label and sending time differ: it
  // was held and went out with the hang-up at 65.
  EXPECT_EQ((Sent{{"1@10", 10}, {"1@20", 20}, {"1@30", 30}, {"0@30", 30}, {"1@40", 40}, {"1@50", 50},
                  {"1@60", 60}, {"0@60", 65}}),
            c.host.reports);
  for (const std::string& id : c.media->callIds) EXPECT_EQ("c1", id);
  EXPECT_TRUE(c.media->live.empty());
  EXPECT_EQ(0, c.media->badDeletes);

  // Collection stopped with the call.
  c.TalkUntil(200);
  // Without a stop at the hang-up, the 135 further seconds would have added more summaries and
  // details to the eight.
  EXPECT_EQ(8u, c.Fetches().size());
}

TEST(CallStatistics, NothingIsReportedWithoutPositivePeriodsOrBeforeTheFirstPeriod) {
  // Each row needs a fresh call, as the policy and the clock would otherwise carry over. The short
  // rows end at second 9, one before the first period of 10 is up.
  struct {
    const char* what;
    int summaryRule, summaryTime, detailRule, detailTime;
    uint64_t callSeconds;
  } rows[] = {
      {"periods of 0", 1, 0, 2, 0, 65},
      {"the defaults until a login reply brings a policy", 1, -1, 2, -1, 65},
      {"ended before the first period, rules 1 and 2", 1, 10, 2, 10, 9},
      {"ended before the first period, rule 2 for both", 2, 10, 2, 10, 9},
  };
  for (const auto& r : rows) {
    StatsCall c;
    // A summary time of -1 stands for no policy being set at all, so the machine keeps its
    // defaults; 0 is passed on as a real value.
    if (r.summaryTime >= 0) c.machine->statistics().setReportMediaStatisticsPolicy(r.summaryRule, r.summaryTime, r.detailRule, r.detailTime);
    c.Answered();
    c.TalkUntil(r.callSeconds);
    c.HangUp();
    // Nothing may even be fetched, which is stricter than nothing being sent.
    EXPECT_TRUE(c.Fetches().empty()) << r.what;
    EXPECT_TRUE(c.host.reports.empty()) << r.what;
  }
}

TEST(CallStatistics, RuleTwoForBothHoldsAllButTheFirstOfEach) {
  StatsCall c;
  c.machine->statistics().setReportMediaStatisticsPolicy(2, 10, 2, 20);
  c.Answered();
  c.TalkUntil(45);
  c.HangUp();
  // Summaries fall due at 10, 20, 30 and 40, but only the first and the last reach the host; the
  // ones between are replaced. Of the details due at 20 and 40, the second is held until the
  // hang-up at 45.
  EXPECT_EQ((Sent{{"1@10", 10}, {"0@20", 20}, {"1@40", 45}, {"0@40", 45}}), c.host.reports)
      << "the summary block runs before the detail block at the end too";
  // The replaced reports must have gone back to the engine too, not only those that were sent.
  EXPECT_TRUE(c.media->live.empty());
}

TEST(CallStatistics, AnEngineErrorLeavesNothingHeldAndTheLockFree) {
  // The engine may fail with or without handing out a buffer, and the reports that follow must be
  // the same either way.
  for (bool bufferOnError : {false, true}) {
    StatsCall c;
    c.machine->statistics().setReportMediaStatisticsPolicy(1, 10, 2, 10);
    c.media->bufferOnError = bufferOnError;
    c.Answered();
    c.TalkUntil(10);  // both sent at once
    c.media->failNext = 1;
    // Restricts the failure to the detail fetch; the summary falls due at the same second and
    // would otherwise use it up.
    c.media->failType = kDetail;
    c.TalkUntil(20);  // the detail fetch fails
    {
      std::lock_guard<std::mutex> g(c.media->mu);
      EXPECT_TRUE(c.media->live.empty()) << "no buffer held after the error";
    }
    // The query runs on another thread because a lock left held by the failed fetch would block it
    // there, and the timed wait turns that into a test failure.
    auto query = std::async(std::launch::async, [&] {
      const char* json = nullptr;
      return c.machine->statistics().getStatsReports(&json);
    });
    ASSERT_EQ(std::future_status::ready, query.wait_for(std::chrono::seconds(10))) << "the statistics lock is free";
    c.HangUp();
    // The detail report due at 20 failed, so there is no "0@20", neither at its time nor at the
    // end.
    EXPECT_EQ((Sent{{"1@10", 10}, {"0@10", 10}, {"1@20", 20}}), c.host.reports) << "nothing held to send at the end";
    EXPECT_TRUE(c.media->live.empty());
    EXPECT_EQ(0, c.media->badDeletes);
  }
}

TEST(CallStatistics, HostQueryRendersTheDetailReportAndReturnsItsBuffer) {
  // A real encoded report with one sender and no receiver, so the text must name the first section
  // and leave out the second.
  MediaStatisticsDataInner report;
  VideoSenderStatisticsInner* s = report.add_statistics()->add_videosender();
  s->set_channelid(3);
  s->set_codecname("VP8");
  TProtobufCoder coder;
  coder.EncodeMessage(report);

  StatsCall c;
  c.media->hostReport = std::string(coder.Encoded());
  const char* json = nullptr;
  ASSERT_EQ(0, c.machine->statistics().getStatsReports(&json));
  // Copied into a string of the test's own, since the pointer is reused for the queries below.
  const std::string text = json;
  EXPECT_NE(std::string::npos, text.find("\"VideoSenderStatistics\""));
  EXPECT_EQ(std::string::npos, text.find("\"VideoReceiverStatistics\""));
  EXPECT_NE(std::string::npos, text.find("\"codecName\":\t\"VP8\""));
  // The expected second is taken from the record itself, so this checks only that there was one
  // fetch and that it was of the detail type.
  EXPECT_EQ((Fetched{{kDetail, c.Fetches()[0].second}}), c.Fetches());
  EXPECT_EQ("", c.media->callIds[0]) << "the host's query asks for every call";

  c.media->hostReport = "not a report";
  // Bytes that do not decode give the coding error, and the earlier text is replaced by an empty
  // string.
  EXPECT_EQ(qx::err::kCodingFailed, c.machine->statistics().getStatsReports(&json));
  EXPECT_STREQ("", json);
  c.media->failNext = 1;
  EXPECT_EQ(qx::err::kEngineBadArgument, c.machine->statistics().getStatsReports(&json));
  EXPECT_STREQ("", json);
  c.media->failNext = 1;
  // Now the engine hands out a buffer together with its error. The query must return that buffer
  // while still passing the error on, which the empty live set shows.
  c.media->bufferOnError = true;
  EXPECT_EQ(qx::err::kEngineBadArgument, c.machine->statistics().getStatsReports(&json));
  EXPECT_TRUE(c.media->live.empty());
  EXPECT_EQ(0, c.media->badDeletes);
}

TEST(CallStatistics, FiguresOfACallComeFromItsChannels) {
  StatsCall c;
  QXMediaStatistics figures = {};
  // No call exists yet, so a well-formed id is refused just like a null one.
  EXPECT_EQ(qx::err::kCallBadArgument, c.machine->statistics().getCallStatistics("c1", false, &figures));
  EXPECT_EQ(qx::err::kCallBadArgument, c.machine->statistics().getCallStatistics(nullptr, false, &figures));
  long long d = 0, a = 0, b = 0, x = 0, y = 0;
  // The cast gives the list one element type; a bare nullptr next to string literals would not let
  // it be deduced.
  for (const char* id : {static_cast<const char*>(nullptr), "", "c1"})
    EXPECT_EQ(qx::err::kCallBadArgument, c.machine->statistics().getNetworkStatistic(id, &d, &a, &b, &x, &y));
  c.Answered();
  ASSERT_EQ(0, c.machine->statistics().getCallStatistics("c1", false, &figures));
  EXPECT_EQ(42, static_cast<int>(figures.rttMs));
  const int audio = c.machine->FindSession("c1")->m_audio.channel;
  // Exactly one engine query was made, on the call's audio channel: the refused calls above never
  // got that far.
  EXPECT_EQ((std::vector<std::pair<int, bool>>{{audio, false}}), c.media->statisticsChannels);
  EXPECT_EQ(qx::err::kEngineNotSupported, c.machine->statistics().getNetworkStatistic("c1", &d, &a, &b, &x, &y))
      << "an engine without traffic figures says so";
}

// The report loop on the call-event thread while a host thread queries the engine's report.
TEST(CallStatisticsThreads, TheLoopAndHostQueriesShareTheEngine) {
  StatsCall c(true);
  // Both periods are one second, so each step of the clock makes a summary and a detail report
  // due.
  c.machine->statistics().setReportMediaStatisticsPolicy(1, 1, 2, 1);
  // Set before the call exists, because the machine's thread reads the origins once reports start.
  // The clock does not move until the loop below, so this is also the second of the answer.
  c.host.origin = c.media->origin = qx::MonotonicMs() / 1000;
  c.machine->makeCall("c1", 0, "bob", 0);
  ASSERT_TRUE(Within(20, [&] { return c.machine->HasSession("c1"); }));
  // Only delivered, not stepped: the machine's own thread takes it from the queue.
  c.Push(CallMsg_User_200OK, PeerSdp(20000));
  ASSERT_TRUE(Within(20, [&] { return c.host.EventsOf(kEvtAnswered).size() == 1; }));

  std::atomic<bool> stop{false};
  std::thread host([&] {
    while (!stop) {
      const char* json = nullptr;
      c.machine->statistics().getStatsReports(&json);
    }
  });
  for (int second = 1; second <= 5; ++second) {
    c.clock->AdvanceMs(1000);
    c.machine->WakeEventThread();
    // After second n there are n summaries plus the first detail, so n + 1 reports. Waiting for
    // them before the next advance keeps two seconds from merging into one pass.
    ASSERT_TRUE(Within(20, [&] { return c.host.Reports().size() >= static_cast<size_t>(second + 1); })) << second;
  }
  stop = true;
  host.join();
  c.machine->releaseCall("c1", 0, 0);
  ASSERT_TRUE(Within(20, [&] { return c.host.EventsOf(kEvtHangup).size() == 1; }));
  const Sent sent = c.host.Reports();
  // Five summaries, the first detail and the held last one make seven.
  ASSERT_EQ(7u, sent.size());
  EXPECT_EQ((std::pair<std::string, uint64_t>{"0@1", 1}), sent[1]) << "the first detail report at once";
  EXPECT_EQ((std::pair<std::string, uint64_t>{"0@5", 5}), sent[6]) << "the last one at the end";
  c.machine->StopThreads();
  // Counted after the threads have stopped, when no fetch can still be holding a buffer.
  EXPECT_EQ(0u, c.LiveReports());
  EXPECT_EQ(0, c.media->badDeletes);
}

}  // namespace
