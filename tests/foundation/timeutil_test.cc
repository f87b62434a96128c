#include "foundation/timeutil.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

#include "foundation/qxlog.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace {

TEST(Clocks, WallReadingsComeFromTheInstalledClock) {
  qx::ScopedManualClock clock(1250);  // 1970-01-01 00:00:01.250 UTC
  WQTimeVal tv{};
  EXPECT_EQ(GetTimeMs(&tv), 1250u);
  EXPECT_EQ(tv.tv_sec, 1u);
  EXPECT_EQ(tv.tv_usec, 250000u);
  EXPECT_EQ(GetTimeMs(), 1250u);
  uint64_t steady = qx::MonotonicMs();
  clock->AdvanceMs(1500);
  EXPECT_EQ(qx::MonotonicMs(), steady + 1500);
  EXPECT_EQ(GetTimeMs(), 2750u);
}

TEST(Clocks, LocalStampsAndTexts) {
  // 2017-08-02 09:05:07 local time, a Wednesday, with the zone two hours ahead of UTC.
  qx::ScopedManualClock clock(1501657507000LL, 2 * 3600);
  char stamp[64];
  GetLocalTimeStamp(stamp);
  EXPECT_STREQ(stamp, "20170802090507");
  char text[64];
  int64_t seconds = FormatLocalTime("%Y-%m-%d %H:%M:%S", text, sizeof text);
  EXPECT_STREQ(text, "2017-08-02 09:05:07");
  EXPECT_EQ(seconds, 1501657507);
  EXPECT_EQ(FormatTime("%H:%M", 1501657507, text, sizeof text), 5);
  EXPECT_STREQ(text, "09:05");
  EXPECT_EQ(GetWeekday(), 4);
  std::tm tm;
  ASSERT_TRUE(LocalTimeFromSeconds(1501657507, &tm));
  EXPECT_EQ(tm.tm_hour, 9);
  EXPECT_EQ(SecondsFromLocalTime(&tm), 1501657507);
  EXPECT_EQ(SecondsSinceMidnight(), 9 * 3600 + 5 * 60 + 7);
  EXPECT_EQ(SecondsSinceMidnightOf(1501657507 + 3600), 10 * 3600 + 5 * 60 + 7);
  clock->SetWallMs(1501372800000LL - 2 * 3600 * 1000);  // 2017-07-30 00:00 local, a Sunday
  EXPECT_EQ(GetWeekday(), 1);
  EXPECT_EQ(SecondsSinceMidnight(), 0);
}

TEST(Sleep, WholeMillisecondsOnly) {
  struct {
    uint32_t us;
    int64_t min_ms, max_ms;
  } cases[] = {{999, 0, 50}, {1999, 1, 60}, {20000, 20, 200}};
  for (auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    SleepMicroseconds(c.us);
    auto ms = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - start).count() / 1000.0;
    EXPECT_GE(ms, double(c.min_ms)) << c.us;
    EXPECT_LT(ms, double(c.max_ms)) << c.us;
  }
}

std::atomic<int> g_runs{0};
unsigned CountRun(void* arg) {
  g_runs.fetch_add(*static_cast<int*>(arg));
  return 42;
}

std::string g_lastTrace;
void KeepTrace(int, const char* line) { g_lastTrace = line; }

TEST(Threads, BothLayersStartRunAndJoin) {
  int add = 3;
  for (WQThreadLog log : {WQThreadLog::kSdkLog, WQThreadLog::kServiceTrace}) {
    for (int priority : {0, 15, -15}) {
      g_runs = 0;
      WQThreadHandle t = CreateWQThread(&add, &CountRun, priority, log);
      ASSERT_NE(t, nullptr);
      unsigned code = 0;
      EXPECT_TRUE(WaitWQThread(t, &code));
      EXPECT_EQ(code, 42u);
      EXPECT_EQ(g_runs.load(), 3);
      EXPECT_FALSE(WaitWQThread(t, &code));  // only once
      CloseWQThread(t);
    }
  }
  // A handle closed at once leaves the thread running to its end.
  g_runs = 0;
  CloseWQThread(CreateWQThread(&add, &CountRun, 0, WQThreadLog::kServiceTrace));
  for (int i = 0; i < 2000 && g_runs.load() == 0; ++i) SleepMicroseconds(1000);
  EXPECT_EQ(g_runs.load(), 3);
}

TEST(Threads, FailedStartGivesNullAndLogsIt) {
  SetTraceConsoleEcho(false);
  g_traceLineHook = &KeepTrace;
  g_traceLevel = TRACE_DEBUG;
  OpenTraceFile();
  qx::FailThreadStartsForTesting(1);
  int add = 1;
  g_runs = 0;
  EXPECT_EQ(CreateWQThread(&add, &CountRun, 0, WQThreadLog::kServiceTrace), nullptr);
  EXPECT_NE(g_lastTrace.find("CreateWQThread,ERR> _beginthreadex,NULL"), std::string::npos)
      << g_lastTrace;
  EXPECT_EQ(g_runs.load(), 0);
  EXPECT_EQ(CreateWQThread(&add, nullptr, 0, WQThreadLog::kSdkLog), nullptr);
  CloseTraceFile();
  g_traceLineHook = nullptr;
}

int NiceOfThisThread() { return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid))); }

TEST(Threads, NormalPriorityDoesNotInheritTheCreatorsNice) {
  int base = NiceOfThisThread();
  int child_nice = 99, grandchild_nice = 99;
  qx::Thread low("qx-low", [&] {
    child_nice = NiceOfThisThread();
    qx::Thread normal("qx-normal", [&] { grandchild_nice = NiceOfThisThread(); });
  }, -2);
  low.Join();
  EXPECT_EQ(child_nice, base + 10);  // lowering always succeeds
  // Raising back needs privileges; with them the grandchild is back at the process's value.
  if (geteuid() == 0) {
    EXPECT_EQ(grandchild_nice, base);
  }
}

TEST(Threads, NamedJoinableThread) {
  std::string name;
  qx::Thread t("qx-worker", [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
  });
  ASSERT_TRUE(t.joinable());
  t.Join();
  EXPECT_EQ(name, "qx-worker");
  EXPECT_FALSE(t.joinable());
}

}  // namespace
