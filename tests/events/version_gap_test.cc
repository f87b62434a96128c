// The version order against scripted servers on a manual clock: how long a message held
// behind a gap waits, and how many syncs the gap costs, for each way a server can answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "events/client_table.h"
#include "events/client_voq.h"
#include "events/register/sn_mgr.h"
#include "foundation/base64.h"
#include "platform/clock.h"
#include "recording_host.h"

namespace qxsdk {
namespace {

using qxtest::RecordingHost;

std::string MessageJson(uint64_t version, const std::string& text) {
  return "{\"msgType\":1,\"msgSender\":\"carol\",\"msgReceiver\":\"alice\",\"msgDateCreated\":\"1700\","
         "\"version\":\"" + std::to_string(version) + "\",\"msgContent\":\"" + Base64EncodeString(text) + "\"}";
}

// How a server answers the n-th sync (from 1).
enum class Server {
  kHolds,           // every version asked for
  kMissingOnce,     // 580005 once, then every version
  kMissing,         // 580005 always
  kEmptyAnswers,    // 200 with an empty list
  kFails,           // 500 always
  kTimesOutTwice,   // the request times out twice, then every version
  kHoldsOnlyFar,    // only the version the client asks about alone; 580005 for the others
};

// Records the syncs the client sends; the test answers them on its own thread.
class SyncRecorder {
 public:
  CoreServices Services() {
    CoreServices s;
    s.syncMessage = [this](int* serial, const char* versions) {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(versions);
      *serial = ++sent_;
      cv_.notify_all();
      return 0;
    };
    return s;
  }
  bool Take(std::string* versions) {
    std::lock_guard<std::mutex> lock(mu_);
    if (requests_.empty()) return false;
    *versions = requests_.front();
    requests_.pop_front();
    return true;
  }
  int sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  // Waits, bounded, until a sync is out or `done` holds (looked at every millisecond: it
  // comes with no notice).
  template <class P>
  bool WaitFor(P done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::unique_lock<std::mutex> lock(mu_);
    while (requests_.empty()) {
      lock.unlock();
      if (done()) return true;
      lock.lock();
      if (std::chrono::steady_clock::now() > end) return false;
      cv_.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> requests_;
  int sent_ = 0;
};

// The message the server holds for version v: the pushed one's text for `pushed`.
void Answer(Server server, int n, const std::string& versions, uint64_t pushed) {
  int reason = 200;
  bool lists = true;
  switch (server) {
    case Server::kHolds: break;
    case Server::kMissingOnce: reason = n == 1 ? 580005 : 200; break;
    case Server::kMissing: reason = 580005; break;
    case Server::kEmptyAnswers: lists = false; break;
    case Server::kFails: reason = 500; break;
    case Server::kTimesOutTwice: reason = n <= 2 ? qx::err::kRequestTimeOut : 200; break;
    case Server::kHoldsOnlyFar: reason = versions.find(',') == std::string::npos && n == 1 ? 200 : 580005; break;
  }
  std::string json = "{\"messages\":[";
  size_t pos = 0;
  while (reason == 200 && lists && pos < versions.size()) {
    const size_t comma = versions.find(',', pos);
    const uint64_t v = std::stoull(versions.substr(pos, comma - pos));
    json += (pos == 0 ? "" : ",") + MessageJson(v, v == pushed ? "behind the gap" : "gap " + std::to_string(v));
    pos = comma == std::string::npos ? versions.size() : comma + 1;
  }
  json += "]}";
  CClientVOQ::GetInstance().onSyncMessage(static_cast<unsigned>(n), reason, reason == 200 ? json.c_str() : "");
}

// Waits, bounded, until everything queued has reached the host.
bool Delivered() {
  CClientVOQ& c = CClientVOQ::GetInstance();
  for (int i = 0; i < 10000; ++i) {
    if (c.Dispatcher().Pending() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

int HostLinesWith(const std::string& text) {
  int n = 0;
  for (const std::string& line : RecordingHost::Lines()) n += line.find(text) != std::string::npos;
  return n;
}

class VersionGapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingHost::Install();
    CSnMgr::GetInstance().ClearForTest();
    CClientVOQ& c = CClientVOQ::GetInstance();
    c.SetUserName("alice");
    c.SetSyncRetryDelay(std::chrono::milliseconds(1000));
    c.SetCoreServices(server_.Services());
  }
  void TearDown() override {
    CClientVOQ& c = CClientVOQ::GetInstance();
    c.StopDelivery();
    c.SetCoreServices(CoreServices());
    c.ForgetMessageState();
    CSnMgr::GetInstance().ClearForTest();
  }
  // A session logged in with `login` delivered and `connect` as the server's newest.
  void LogIn(uint64_t login, uint64_t connect) {
    CClientVOQ& c = CClientVOQ::GetInstance();
    c.StopDelivery();
    c.ForgetMessageState();
    c.SetNewVersion(login);
    c.SetLastFetchedVersion(login);
    const std::string json = "{\"version\":" + std::to_string(connect) + ",\"historyver\":" + std::to_string(connect) + "}";
    c.onConnect(0, 200, json.c_str(), 0);
    c.StopDelivery();  // the login's own fetch has run: nothing offline
    RecordingHost::Clear();
  }
  uint64_t Now() { return qx::MonotonicMs(); }

  // Runs the version order until it is quiet (no sync out, no retry due): each sync is
  // answered as `server` answers, and the clock moves only to the next retry the client
  // waits for. Gives the delay on the clock until `text` reached the host, or -1 when it
  // never came.
  int64_t RunUntilQuiet(const std::string& text, Server server, uint64_t pushed, int* syncs) {
    CClientVOQ& c = CClientVOQ::GetInstance();
    const uint64_t start = Now();
    int64_t delay = -1;
    for (int step = 0; step < 200; ++step) {
      if (!Delivered()) return -1;
      if (delay < 0 && HostLinesWith(text) != 0) delay = static_cast<int64_t>(Now() - start);
      std::string versions;
      if (server_.Take(&versions)) {
        Answer(server, ++*syncs, versions, pushed);
        continue;
      }
      const uint64_t due = c.SyncRetryDueMs();
      if (due == 0) return delay;
      if (due > Now()) clock_.clock().AdvanceMs(due - Now());
      if (!server_.WaitFor([&] { return c.SyncRetryDueMs() == 0; })) return -1;
    }
    return -1;
  }

  qx::ScopedManualClock clock_;
  SyncRecorder server_;
};

TEST_F(VersionGapTest, AMessageBehindAGapWaitsAtMostAShortRetryPerFewSyncs) {
  const uint64_t kTop = UINT64_MAX;
  struct Row {
    const char* name;
    uint64_t login, connect, gap;
    Server server;
    int64_t delay_ms;
    int syncs;
    int gap_lines;  // versions of the gap that reached the host
    bool in_order;  // the delivered point reaches the message (else it stays at login)
  } rows[] = {
      {"server holds the gap", 5, 5, 3, Server::kHolds, 0, 1, 3, true},
      {"gap of 12 held", 5, 5, 12, Server::kHolds, 0, 2, 12, true},
      {"580005 once, then held", 5, 5, 3, Server::kMissingOnce, 100, 2, 3, true},
      {"580005 always", 5, 5, 3, Server::kMissing, 100, 2, 0, true},
      {"fresh account, 580005 always", 0, 0, 2, Server::kMissing, 100, 2, 0, true},
      {"answers without the versions", 5, 5, 3, Server::kEmptyAnswers, 100, 2, 0, true},
      {"580005 always, gap of 25", 40, 40, 25, Server::kMissing, 500, 6, 0, true},
      {"580005 always, gap of 999", 10, 10, 999, Server::kMissing, 500, 6, 0, true},
      {"every sync refused with 500", 5, 5, 3, Server::kFails, 500, 6, 0, true},
      {"every sync refused with 500, gap of 999", 10, 10, 999, Server::kFails, 500, 6, 0, true},
      {"fresh account, every sync refused with 500", 0, 0, 40, Server::kFails, 500, 6, 0, true},
      {"two time-outs, then held", 5, 5, 3, Server::kTimesOutTwice, 3000, 3, 3, true},
      // Far beyond the known versions: delivered at once outside the order and asked for
      // alone, twice when refused; the delivered point stays.
      {"version 2^64-1, 580005 always", 5, 5, kTop - 6, Server::kMissing, 0, 2, 0, false},
      {"version 2^64-1, every sync refused with 500", 5, 5, kTop - 6, Server::kFails, 0, 2, 0, false},
      {"fresh account, version 2^64-1", 0, 0, kTop - 1, Server::kMissing, 0, 2, 0, false},
      {"version 2^64-1 after a history of 900", 900, 900, kTop - 901, Server::kMissing, 0, 2, 0, false},
      // Confirmed: the order reaches it (its gap fetched for the newest 1,000 or given up)
      // without delivering it again.
      {"1,500 ahead, confirmed, gap missing", 5, 5, 1499, Server::kHoldsOnlyFar, 0, 7, 0, true},
      {"1,500 ahead, 580005 once, then held", 5, 5, 1499, Server::kMissingOnce, 0, 102, 999, true},
  };
  ClientCallBackInterface t;
  FillClientCallBackInterface(&t);
  CClientVOQ& c = CClientVOQ::GetInstance();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogIn(row.login, row.connect);
    const int sent_before = server_.sent();
    const uint64_t v = row.login + row.gap + 1;
    t.onReceiveMessage(v, MessageJson(v, "behind the gap").c_str());
    int syncs = 0;
    const int64_t delay = RunUntilQuiet("|behind the gap|", row.server, v, &syncs);
    std::printf("%-48s login %20" PRIu64 "  gap %20" PRIu64 "  delay %5lld ms  syncs %3d\n", row.name, row.login,
                row.gap, static_cast<long long>(delay), syncs);
    EXPECT_EQ(delay, row.delay_ms);
    EXPECT_EQ(syncs, row.syncs);
    EXPECT_EQ(server_.sent() - sent_before, row.syncs) << "a sync left unanswered";
    EXPECT_EQ(HostLinesWith("|gap "), row.gap_lines);
    EXPECT_EQ(HostLinesWith("|behind the gap|"), 1);
    EXPECT_EQ(c.GetLastFetchedVersion(), row.in_order ? v : row.login);

    // The session goes on: the next version is delivered at once, with no sync.
    const uint64_t next = c.GetLastFetchedVersion() + 1;
    t.onReceiveMessage(next, MessageJson(next, "the next one").c_str());
    ASSERT_TRUE(Delivered());
    EXPECT_EQ(HostLinesWith("|the next one|"), 1);
    EXPECT_EQ(c.GetLastFetchedVersion(), next);
    std::string versions;
    EXPECT_FALSE(server_.Take(&versions)) << "synced " << versions;
  }
}

}  // namespace
}  // namespace qxsdk

namespace qxsdk {
namespace {

// Many gaps at once (every other version of a burst missing): each message still reaches the
// host once, in version order, and a server that refuses every sync gets a few syncs per ten
// versions, not one storm.
TEST_F(VersionGapTest, ABurstOfGapsCostsAFewSyncsPerTenVersions) {
  struct Row {
    const char* name;
    Server server;
  } rows[] = {
      {"580005 always", Server::kMissing},
      {"every sync refused with 500", Server::kFails},
      {"answers without the versions", Server::kEmptyAnswers},
  };
  ClientCallBackInterface t;
  FillClientCallBackInterface(&t);
  CClientVOQ& c = CClientVOQ::GetInstance();
  constexpr int kGaps = 30;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogIn(5, 5);
    uint64_t last = 0;
    for (int i = 1; i <= kGaps; ++i) {
      last = 5 + 2 * i;
      const std::string text = i == kGaps ? "behind the gap" : "burst " + std::to_string(i);
      t.onReceiveMessage(last, MessageJson(last, text).c_str());
    }
    int syncs = 0;
    const int64_t delay = RunUntilQuiet("|behind the gap|", row.server, 0, &syncs);
    std::printf("%-48s %d gaps of one  delay %5lld ms  syncs %3d\n", row.name, kGaps, static_cast<long long>(delay), syncs);
    // Ten missing versions a sync: three lists, each skipped after its second refusal (or
    // the whole burst given up after six barren syncs), 100 ms apart.
    EXPECT_EQ(syncs, 6);
    EXPECT_EQ(delay, 500);
    EXPECT_EQ(c.GetLastFetchedVersion(), last);
    EXPECT_EQ(HostLinesWith("|behind the gap|"), 1);
    EXPECT_EQ(HostLinesWith("|burst "), kGaps - 1);
    int previous = 0;
    for (const std::string& line : RecordingHost::Lines()) {
      const size_t at = line.find("|burst ");
      if (at == std::string::npos) continue;
      const int n = std::atoi(line.c_str() + at + 7);
      EXPECT_EQ(n, previous + 1) << "out of order: " << line;
      previous = n;
    }
  }
}

}  // namespace
}  // namespace qxsdk
