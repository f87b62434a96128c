// Dated-log housekeeping on a folder of its own with an injected clock: the hourly roll and
// compression, rolled SDK logs, pruning of day folders by calendar day, and what it never
// touches.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "api/log_housekeeping.h"
#include "core/compress_utils.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "support/testsupport.h"

using namespace qxsdk;

namespace {

// 2026-01-31 23:10:00 UTC, local time = UTC.
constexpr int64_t kJan31At2310 = 1769901000000LL;

// Fixture for the dated-log passes. Each test works in a temporary folder, and the hooks stand in
// for the host: gzip really compresses, while closeTrace and reapply are counted so a test can
// tell whether a roll took place.
class HousekeepingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = dir_.path() + "/";
    hooks_.gzip = [](const std::string& in, const std::string& out) {
      return qx::CompressFileToGz(in, out, 6);
    };
    hooks_.closeTrace = [this] { ++closed_; };
    // Mirrors what a host does after a roll: settings are configured again with a start stamp
    // taken from the current clock. The default arguments apply, so the live file list is empty
    // from then on.
    hooks_.reapply = [this] {
      ++reapplied_;
      Configure(Now14());
    };
  }
  // The settings live outside the fixture. Default settings have dated mode off, so the next test
  // doesn't inherit this folder.
  void TearDown() override { ConfigureLogHousekeeping({}); }
  // Builds the 14-digit stamp from the injected clock. tm counts years from 1900 and months from
  // 0, hence the two corrections; at 2026-02-01 00:05:00 the result is 20260201000500.
  std::string Now14() {
    std::tm t{};
    qx::LocalNow(&t);
    char b[64];
    std::snprintf(b, sizeof b, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                  t.tm_min, t.tm_sec);
    return b;
  }
  void Configure(const std::string& start, int days = 3, std::vector<std::string> live = {}) {
    LogHousekeepingSettings s;
    s.dated = true;
    s.folder = folder_;
    s.startStamp = start;
    s.daysToKeep = days;
    s.liveFiles = std::move(live);
    ConfigureLogHousekeeping(s);
  }
  void Write(const std::string& name, const std::string& text = "line\n") { qxtest::WriteFile(folder_ + name, text); }
  bool Has(const std::string& rel) { return qx::fs::Exists(folder_ + rel); }

  qxtest::TempDir dir_;
  std::string folder_;
  LogHousekeepingHooks hooks_;
  int closed_ = 0, reapplied_ = 0;
};

TEST_F(HousekeepingTest, HourChangeRollsCompressesAndFilesThePreviousHour) {
  qx::ScopedManualClock clock(kJan31At2310);
  // The _sdk file of the same hour is left out of the live list on purpose, which is why the first
  // pass may take it.
  Configure("20260131231000", 3, {"QXLog_20260131231000.log"});
  Write("QXLog_20260131231000.log", "trace of the hour\n");
  Write("QXLog_20260131231000_sdk.log");
  Write("other.log");
  // Within the hour the live files stay where they are.
  RunLogHousekeepingPass(hooks_);
  EXPECT_TRUE(Has("QXLog_20260131231000.log"));
  EXPECT_EQ(0, closed_);
  // The other file of the hour was rolled at once.
  EXPECT_FALSE(Has("QXLog_20260131231000_sdk.log"));
  EXPECT_TRUE(Has("20260131/2026013123/QXLog_20260131231000_sdk.log_20260131231000.bak.gz"));

  // 23:10 plus 55 minutes crosses the hour, the day and the month at once. The archive is still
  // filed under the hour in which the log began, 2026013123, while its suffix carries the moment
  // of the roll, 20260201000500.
  clock->AdvanceMs(55 * 60 * 1000);  // 2026-02-01 00:05:00
  RunLogHousekeepingPass(hooks_);
  EXPECT_EQ(1, closed_);
  EXPECT_EQ(1, reapplied_);
  const std::string gz = "20260131/2026013123/QXLog_20260131231000.log_20260201000500.bak.gz";
  ASSERT_TRUE(Has(gz));
  const std::string out = folder_ + "unpacked";
  ASSERT_EQ(0, qx::UncompressGzToFile(folder_ + gz, out));
  EXPECT_EQ("trace of the hour\n", qxtest::ReadFile(out));
  EXPECT_FALSE(Has("QXLog_20260131231000.log"));
  EXPECT_TRUE(Has("other.log")) << "files of no hour are not ours";
  EXPECT_EQ("2026020100", CurrentLogHousekeeping().startStamp.substr(0, 10));
}

TEST_F(HousekeepingTest, RolledSdkLogsAreFiledIntoTheHourFolder) {
  qx::ScopedManualClock clock(kJan31At2310);
  Configure("20260131231000");
  // A file that already ends in .bak was rolled earlier, so it gets no second time stamp, just the
  // .gz ending.
  Write("QXLog_20260131231000_sdk.log.bak");
  RunLogHousekeepingPass(hooks_);
  EXPECT_FALSE(Has("QXLog_20260131231000_sdk.log.bak"));
  EXPECT_TRUE(Has("20260131/2026013123/QXLog_20260131231000_sdk.log.bak.gz"));
}

TEST_F(HousekeepingTest, PruningCountsCalendarDaysAndTouchesOnlyDateFolders) {
  qx::ScopedManualClock clock(kJan31At2310);
  Configure("20260131231000", 3);
  for (const char* d : {"20260130", "20260131", "20260201"}) ASSERT_TRUE(qx::fs::MakeDirs(folder_ + d + "/x"));
  // Not day folders: a name of digits that is no date, a longer name, a file, a link to a day.
  ASSERT_TRUE(qx::fs::MakeDirs(folder_ + "20261399"));
  ASSERT_TRUE(qx::fs::MakeDirs(folder_ + "202601011"));
  ASSERT_TRUE(qx::fs::MakeDirs(folder_ + "logs.old"));
  ASSERT_TRUE(qx::fs::MakeDirs(dir_.path() + "-outside"));
  qxtest::WriteFile(dir_.path() + "-outside/keep", "k");
  ASSERT_EQ(0, ::symlink((dir_.path() + "-outside").c_str(), (folder_ + "20250101").c_str()));
  RunLogHousekeepingPass(hooks_);
  // Three consecutive days across the month change: all kept (the numbers differ by 71).
  for (const char* d : {"20260130", "20260131", "20260201"}) EXPECT_TRUE(Has(d)) << d;

  // The clock still says 31 January. 20260130 is therefore expected to go because a newer day
  // folder has appeared, not because time has passed.
  ASSERT_TRUE(qx::fs::MakeDirs(folder_ + "20260202"));
  RunLogHousekeepingPass(hooks_);
  EXPECT_FALSE(Has("20260130")) << "the oldest of four days goes";
  for (const char* d : {"20260131", "20260201", "20260202", "20261399", "202601011", "logs.old"})
    EXPECT_TRUE(Has(d)) << d;
  EXPECT_TRUE(qx::fs::Exists(dir_.path() + "-outside/keep")) << "a link is never followed";
  ::unlink((folder_ + "20250101").c_str());
  // The outside folder isn't part of the temporary one, so it is removed by hand, and rmdir needs
  // it empty.
  qx::fs::RemoveFile(dir_.path() + "-outside/keep");
  ::rmdir((dir_.path() + "-outside").c_str());
}

TEST_F(HousekeepingTest, NothingHappensOutsideDatedModeAndTheThreadJoins) {
  qx::ScopedManualClock clock(kJan31At2310);
  Write("QXLog_20260131231000.log");
  LogHousekeepingSettings s;
  s.folder = folder_;
  // The stamp says hour 22 and the clock hour 23, so a roll would be due; leaving dated unset is
  // what prevents it.
  s.startStamp = "20260131220000";
  ConfigureLogHousekeeping(s);
  RunLogHousekeepingPass(hooks_);
  EXPECT_TRUE(Has("QXLog_20260131231000.log"));
  EXPECT_EQ(0, closed_);

  // 2024 is a leap year and 2023 is not, so a real calendar check is needed; the last name has
  // seven digits.
  EXPECT_TRUE(IsDayFolderName("20240229"));
  EXPECT_FALSE(IsDayFolderName("20230229"));
  EXPECT_FALSE(IsDayFolderName("2024022"));

  StartLogHousekeeping(hooks_);
  StartLogHousekeeping(hooks_);  // one thread only
  StopLogHousekeeping();
}

}  // namespace
