/*
 * Checks the tagged log files through the process-wide WriteWQLog and, for the size limit, through
 * a CWQLog object of its own. The files are looked up in the working directory, so the fixture
 * moves the process into a temporary folder and back again. The logger behind WriteWQLog outlives
 * a single test, which is why it is stopped both before and after each one.
 */
#include "foundation/wqlog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/charset.h"
#include "platform/clock.h"
#include "support/testsupport.h"

namespace {

// 2017-08-02 15:08:25 local (the manual clock's local time is UTC).
constexpr int64_t kWallMs = 1501686505000LL;
const char kWhen[] = "2017-08-02 15:08:25";

class WQLogTest : public ::testing::Test {
 protected:
  // The reset comes after the change of folder, because it writes a file itself.
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    NoLogger();
  }
  // The logger is stopped while the temporary folder is still current, and the process leaves that
  // folder before dir_ is destroyed. The code page is global and has to be put back for later
  // tests.
  void TearDown() override {
    NoLogger();
    qx::SetAnsiCodePage("UTF-8");
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
  }
  // Leaves no logger behind (a stop on a process without one would create it) and no files.
  void NoLogger() {
    // After this line a logger surely exists, so the next call is taken as a stop and not written
    // as text.
    WriteWQLog("reset", "%s", "");
    WriteWQLog("stopWQLog", "%s", "");
    remove(dir_.file("VOQAppClient_1.log").c_str());
  }
  std::string File(int n) { return qxtest::ReadFile(dir_.file("VOQAppClient_" + std::to_string(n) + ".log")); }

  qx::ScopedManualClock clock_{kWallMs};
  qxtest::TempDir dir_;
  std::string saved_cwd_;
};

TEST_F(WQLogTest, FirstLineEmptiesFileOneAndStopRestarts) {
  qxtest::WriteFile(dir_.file("VOQAppClient_1.log"), "left from before\n");
  WriteWQLog("RecordAndPlay", "record %d started", 3);
  EXPECT_EQ(File(1), std::string(kWhen) + " [RecordAndPlay] record 3 started\r\n");
  // The stop tag is matched without regard to case, and its text is dropped. The next write starts
  // over with an emptied file 1.
  WriteWQLog("STOPwqLOG", "not written");
  EXPECT_EQ(File(1), std::string(kWhen) + " [RecordAndPlay] record 3 started\r\n");
  WriteWQLog("RecordAndPlay", "again");
  EXPECT_EQ(File(1), std::string(kWhen) + " [RecordAndPlay] again\r\n");
}

TEST_F(WQLogTest, FirstCallWithTheStopTagWrites) {
  WriteWQLog("stopWQLog", "first");
  EXPECT_EQ(File(1), std::string(kWhen) + " [stopWQLog] first\r\n");
}

TEST_F(WQLogTest, TagsAndCuts) {
  // An unusable tag is replaced, not shortened: 256 characters are kept, while 257 or none become
  // INFO.
  struct {
    std::string tag;
    std::string shown;
  } tags[] = {{"", "INFO"}, {std::string(256, 't'), std::string(256, 't')},
              {std::string(257, 't'), "INFO"}, {"RecordAndPlay", "RecordAndPlay"}};
  std::string expected;
  for (auto& t : tags) {
    WriteWQLog(t.tag.c_str(), "x");
    expected += std::string(kWhen) + " [" + t.shown + "] x\r\n";
  }
  EXPECT_EQ(File(1), expected);

  NoLogger();
  // The longest text kept is 20479 characters; the 20600 are cut to that.
  std::string whole(20479, 'w'), longer(20600, 'l');
  WriteWQLog("T", "%s", whole.c_str());
  WriteWQLog("T", "%s", longer.c_str());
  std::string data = File(1);
  EXPECT_NE(data.find(" [T] " + whole + "\r\n"), std::string::npos);
  EXPECT_NE(data.find(" [T] " + std::string(20479, 'l') + "\r\n"), std::string::npos);

  // The longest tag with the longest text still fits the line and keeps its end.
  NoLogger();
  WriteWQLog(std::string(256, 'g').c_str(), "%s", whole.c_str());
  data = File(1);
  // Uncut, the line would take 19 for the date, 260 for the tag with brackets and spaces, 20479
  // for the text and 2 for the end: 20760. It is held to 20735, and the cut spares the CR LF.
  EXPECT_EQ(data.size(), 20735u);
  EXPECT_EQ(data.substr(data.size() - 2), "\r\n");
}

TEST_F(WQLogTest, ConvertsShortTextsToUtf8Only) {
  ASSERT_TRUE(qx::SetAnsiCodePage("ISO-8859-1"));
  WriteWQLog("T", "caf\xE9");
  // Byte E9 becomes the two bytes C3 A9 in the short text, but 5120 of them are already past the
  // length that gets converted.
  std::string long_text(5120, '\xE9');
  WriteWQLog("T", "%s", long_text.c_str());
  std::string data = File(1);
  EXPECT_NE(data.find(" [T] caf\xC3\xA9\r\n"), std::string::npos);
  EXPECT_NE(data.find(" [T] " + long_text + "\r\n"), std::string::npos);  // too long: as given
}

TEST_F(WQLogTest, UnopenableFileLosesTheLineAndMovesOn) {
  // A folder under the log's name makes the open fail. The line is lost, and the next one goes to
  // file 2.
  ASSERT_EQ(mkdir(dir_.file("VOQAppClient_1.log").c_str(), 0755), 0);
  WriteWQLog("T", "lost");
  WriteWQLog("T", "kept");
  EXPECT_EQ(File(2), std::string(kWhen) + " [T] kept\r\n");
}

TEST_F(WQLogTest, FileNumbersAdvancePastTheLimit) {
  qxsdk::CWQLog log("");
  std::string text(20000, 'n');
  int64_t written = 0;
  // The loop ends with the first line that takes the total above the limit, so the number may only
  // change on the write after it.
  while (written <= qxsdk::CWQLog::kMaxFileBytes) {
    ASSERT_EQ(log.Write("T", text.c_str()), 1);
    written += int64_t(text.size()) + 26;  // date, " [T] ", CR LF
  }
  EXPECT_EQ(log.file_number(), 1);  // the line that passed the limit still went to file 1
  ASSERT_EQ(log.Write("T", "next"), 1);
  EXPECT_EQ(log.file_number(), 2);
  EXPECT_EQ(File(2), std::string(kWhen) + " [T] next\r\n");
}

}  // namespace
