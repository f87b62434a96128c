/*
 * Checks where the SDK log puts its lines: which folder and file name the settings lead to, how a
 * line looks on disk, and when a full file gives way to a new one. The tests set the process-wide
 * options, switch the log on, print through PrintQXLog and read the resulting file back. A manual
 * clock fixes the stamps in names and lines, so whole paths and contents can be compared.
 */
#include "foundation/qxlog.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/sysfacts.h"
#include "platform/clock.h"
#include "support/testsupport.h"

namespace {

// 2017-08-02 15:08:25.123, local time = UTC on the manual clock.
constexpr int64_t kWallMs = 1501686505123LL;
const char kStamp[] = "20170802150825";

// The log's settings outlast a test, so the fixture puts them back before each one; a test that
// relies on another value has to set it itself.
class QXLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove_all(GetModuleDir() + "log");
    SetQXLogEnabled(false);
    SetQXLogFolder("");
    SetQXLogMaxBytes(kQXLogDefaultMaxBytes);
    SetQXLogHourly(false);
    SetQXLogServerMode(false);
    SetQXLogStartStamp("");
  }
  // The default folder lies beside the module and not in the temporary folder, so it has to be
  // removed by hand.
  void TearDown() override {
    SetQXLogEnabled(false);
    std::filesystem::remove_all(GetModuleDir() + "log");
  }
  std::string Folder() const { return dir_.path() + "/"; }
  std::string DefaultFolder() const { return GetModuleDir() + "log/"; }

  qx::ScopedManualClock clock_{kWallMs};
  qxtest::TempDir dir_;
};

// While the log is off, a line creates neither a file nor the default folder.
TEST_F(QXLogTest, NothingBeforeConfiguration) {
  PrintQXLog(__LINE__, "      %s early", "f");
  EXPECT_EQ(QXLogCurrentFile(), "");
  EXPECT_FALSE(PathExists(DefaultFolder(), true));
}

TEST_F(QXLogTest, FirstNameTable) {
  // With no folder set, hourly decides before server mode. With one set, server mode wins, gives
  // the fixed name and still writes to the default folder; only the rows without server mode use
  // the set folder.
  struct Case {
    bool folder_set, server, hourly;
    const char* start_stamp;
    bool in_default;  // else in the set folder
    std::string name;
  } cases[] = {
      {false, true, true, "", true, std::string("SDKQXLog_") + kStamp + ".log"},
      {false, true, false, "", true, "QxClient.log"},
      {false, false, true, "", true, std::string("SDKQXLog_") + kStamp + ".log"},
      {false, false, false, "", true, std::string("QxClient_") + kStamp + ".log"},
      {true, true, false, "", true, "QxClient.log"},
      {true, true, true, "", true, "QxClient.log"},
      {true, false, true, "20170802150000", false, "SDKQXLog_20170802150000.log"},
      // The start stamp lags an hour behind: the line still gets a file of the current time.
      {true, false, true, "20170802140000", false, std::string("SDKQXLog_") + kStamp + ".log"},
      {true, false, false, "", false, std::string("QxClient_") + kStamp + ".log"},
  };
  for (const Case& c : cases) {
    SetQXLogFolder(c.folder_set ? Folder() : "");
    SetQXLogServerMode(c.server);
    SetQXLogHourly(c.hourly);
    SetQXLogStartStamp(c.start_stamp);
    SetQXLogEnabled(true);
    PrintQXLog(7, "hello");
    std::string expected = (c.in_default ? DefaultFolder() : Folder()) + c.name;
    EXPECT_EQ(QXLogCurrentFile(), expected);
    EXPECT_NE(qxtest::ReadFile(expected).find("7 <0802 15:08:25 123> hello\r\n"), std::string::npos)
        << expected;
    // Several rows expect the same path, and a line left by an earlier row would satisfy the
    // search above.
    std::filesystem::remove(expected);
  }
}

TEST_F(QXLogTest, LineLayoutOnDisk) {
  SetQXLogFolder(Folder());
  SetQXLogEnabled(true);
  PrintQXLog(42, "      %s a\nb\r\nc", "Fn");
  PrintQXLog(43, "password=%s", "hunter2");
  std::string data = qxtest::ReadFile(QXLogCurrentFile());
  // A bare "\n" becomes "\r\n" while an existing "\r\n" is not doubled, and the value after
  // "password=" is masked.
  EXPECT_EQ(data,
            "42 <0802 15:08:25 123>       Fn a\r\nb\r\nc\r\n"
            "43 <0802 15:08:25 123> password=***\r\n");
  EXPECT_EQ(QXLogCurrentFile().back(), 'g');  // no trailing blank
  // A null format writes nothing, not even the line's prefix.
  PrintQXLog(1, nullptr);
  EXPECT_EQ(qxtest::ReadFile(QXLogCurrentFile()), data);
}

// Fills the current file to exactly `size` bytes.
void PadTo(const std::string& path, size_t size) {
  std::string data = qxtest::ReadFile(path);
  data.resize(size, '.');
  qxtest::WriteFile(path, data);
}

TEST_F(QXLogTest, SizeLimitBoundaries) {
  SetQXLogFolder(Folder());
  SetQXLogMaxBytes(100);
  SetQXLogEnabled(true);
  PrintQXLog(1, "first");
  std::string first = QXLogCurrentFile();
  // The first line takes 29 bytes, so 71 dots bring the file to exactly 100.
  PadTo(first, 100);
  clock_->AdvanceMs(1000);
  // The size is compared before the line is written, so a line may carry the file past the limit.
  PrintQXLog(2, "at the limit");  // exactly the limit: still appended
  EXPECT_EQ(QXLogCurrentFile(), first);
  clock_->AdvanceMs(1000);
  PrintQXLog(3, "over");  // one more byte than the limit was there: new file first
  std::string second = QXLogCurrentFile();
  // Two steps of one second from 15:08:25 give the 27 in the name.
  EXPECT_EQ(second, Folder() + "QxClient_20170802150827.log");
  EXPECT_EQ(qxtest::ReadFile(second), "3 <0802 15:08:27 123> over\r\n");

  // A limit of 0: every line to a non-empty file starts a new name (one per second).
  SetQXLogMaxBytes(0);
  // The file is over the limit, but a new name would carry the same second, so the line goes to
  // the same file.
  PrintQXLog(4, "same second");
  EXPECT_EQ(QXLogCurrentFile(), second);  // the stamp did not move
  clock_->AdvanceMs(1000);
  PrintQXLog(5, "next second");
  EXPECT_EQ(QXLogCurrentFile(), Folder() + "QxClient_20170802150828.log");
}

TEST_F(QXLogTest, OverLimitNameTable) {
  // When the hourly name comes out the same again, the full file is moved to a backup and the name
  // starts afresh. An hour later the start stamp no longer fits, and the line goes on in the
  // working file without a backup. Turning hourly on in between changes the prefix of the next
  // file.
  struct Case {
    bool folder_set, hourly_at_start, hourly_later;
    const char* start_stamp;
    bool advance_hour;
    std::string expected;  // name relative to its folder; "=" keeps the working name
    bool backup;
  } cases[] = {
      {false, false, false, "", false, "QxClient_20170802150826.log", false},
      {true, false, true, "", false, "SDKQXLog_20170802150826.log", false},
      {true, true, true, "20170802150000", false, "SDKQXLog_20170802150000.log", true},
      {true, true, true, "20170802150000", true, "=", false},
      {true, false, false, "", false, "QxClient_20170802150826.log", false},
  };
  for (const Case& c : cases) {
    qxtest::TempDir dir;
    std::string folder = dir.path() + "/";
    SetQXLogFolder(c.folder_set ? folder : "");
    SetQXLogHourly(c.hourly_at_start);
    SetQXLogStartStamp(c.start_stamp);
    // The number and stamp in front of a line's text already exceed 10 bytes, so the first line
    // fills the file.
    SetQXLogMaxBytes(10);
    // Each row starts from the same moment, so a step of one second gives the stamp ending in 26.
    clock_->SetWallMs(kWallMs);
    SetQXLogEnabled(true);
    PrintQXLog(1, "fills the first file");
    std::string working = QXLogCurrentFile();
    SetQXLogHourly(c.hourly_later);
    clock_->AdvanceMs(c.advance_hour ? 3600 * 1000 : 1000);
    PrintQXLog(2, "second");
    std::string base = c.folder_set ? folder : DefaultFolder();
    std::string expected = c.expected == "=" ? working : base + c.expected;
    EXPECT_EQ(QXLogCurrentFile(), expected) << c.expected;
    EXPECT_NE(qxtest::ReadFile(expected).find("2 <"), std::string::npos) << c.expected;
    if (c.backup) {
      // The backup keeps the full working name, ".log" included, and adds the time of the change.
      std::string bak = working + "_20170802150826.bak";
      EXPECT_NE(qxtest::ReadFile(bak).find("fills the first file"), std::string::npos);
      EXPECT_EQ(qxtest::ReadFile(expected).find("fills"), std::string::npos);
    }
    if (!c.folder_set) std::filesystem::remove_all(DefaultFolder());
  }
}

TEST_F(QXLogTest, ConfiguringExports) {
  QXLogApplyTraceFlag(3, (Folder() + "x.log").c_str());
  EXPECT_FALSE(IsQXLogEnabled());  // levels 0 to 4 leave the switch alone
  // A name without a folder part still turns the log on but leaves the folder empty.
  QXLogApplyTraceFlag(5, "name-without-folder.log");
  EXPECT_TRUE(IsQXLogEnabled());
  EXPECT_EQ(QXLogFolder(), "");
  QXLogApplyTraceFlag(12, (Folder() + "sdk.log").c_str());
  EXPECT_EQ(QXLogFolder(), Folder());
  // A backslash counts as a separator too; the folder runs up to and including the last one.
  QXLogApplyTraceFlag(12, "C:\\logs\\sdk.log");
  EXPECT_EQ(QXLogFolder(), "C:\\logs\\");
  QXLogApplyTraceFlag(-1, "");
  EXPECT_FALSE(IsQXLogEnabled());

  // Megabytes are multiplied by 1048576 in 64 bits: 4096 gives 4294967296, which 32 bits cannot
  // hold. A negative size selects the default, while 0 is kept as a real limit.
  struct {
    int mb;
    int64_t bytes;
  } sizes[] = {{1, 1048576}, {4096, 4294967296LL}, {-5, kQXLogDefaultMaxBytes}, {0, 0}};
  for (auto s : sizes) {
    QXLogApplyTraceFlagEx(12, (Folder() + "t.log").c_str(), 0, s.mb);
    EXPECT_EQ(QXLogMaxBytes(), s.bytes) << s.mb;
  }
  // Turned on first so that the call can be seen to turn it off.
  SetQXLogServerMode(true);
  QXLogApplyTraceFlagEx(12, (Folder() + "t.log").c_str(), 1, 10);
  EXPECT_FALSE(QXLogServerMode());
  EXPECT_EQ(QXLogStartStamp(), kStamp);
  // The plain form has no size argument and puts the default limit back in place of the 10 MB set
  // above.
  QXLogApplyTraceFlag(12, (Folder() + "t.log").c_str());
  EXPECT_EQ(QXLogMaxBytes(), kQXLogDefaultMaxBytes);
}

TEST_F(QXLogTest, UnwritableFolderFallsBackToTheUsersFolder) {
  EXPECT_EQ(QXLogFolderOrFallback(Folder() + "ok/"), Folder() + "ok/");
  const char* saved = getenv("XDG_STATE_HOME");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  std::string keep = saved ? saved : "";
  setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);
  // Nothing can be made below /proc, not even by root.
  EXPECT_EQ(QXLogFolderOrFallback("/proc/qx-no-such/log/"), Folder() + "QXsdk/log/");
  EXPECT_TRUE(PathExists(Folder() + "QXsdk/log/", true));
  // A variable that was not set before is removed again instead of being left empty.
  if (saved) setenv("XDG_STATE_HOME", keep.c_str(), 1);
  else unsetenv("XDG_STATE_HOME");
}

TEST_F(QXLogTest, MakeFileName) {
  // Differs from the clock's 15:08:25, so the names below show which of the two stamps was used.
  SetQXLogStartStamp("20170802150000");
  // The first argument selects the middle part: the 14-letter pattern gives the current time, a
  // single letter the start stamp, and two or three letters give "SDK".
  EXPECT_EQ(MakeQXLogFileName("yyyymmddhhmmss", "/f/", "QxClient", ".log"),
            std::string("/f/QxClient_") + kStamp + ".log");
  EXPECT_EQ(MakeQXLogFileName("y", "/f/", "SDKQXLog", ".log"), "/f/SDKQXLog_20170802150000.log");
  EXPECT_EQ(MakeQXLogFileName("ab", "/f/", "P", ".bak"), "/f/P_SDK.bak");
  // The folder "log" stands for the default folder and is not used as a relative path.
  EXPECT_EQ(MakeQXLogFileName("abc", "log", "P", ".log"), DefaultFolder() + "P_SDK.log");
}

}  // namespace
