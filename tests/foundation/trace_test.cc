/*
 * Drives the trace log through log_message and compares what comes out in two places: the line
 * handed to g_traceLineHook and the bytes of the file in a temporary folder. The fixture sets the
 * log's globals and installs a capturing hook before each test, and a manual clock makes the time
 * in prefixes and backup names predictable. Files and Backups list what a rotation left on disk,
 * while FillTo pushes the log to a chosen number of characters. The count of written characters
 * outlives a close, so the test of exact limits forces a rotation first and measures from there.
 */
#include "foundation/trace.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "support/testsupport.h"

namespace {

// 2017-08-02 15:08:25.123 UTC; the manual clock's local time is UTC.
constexpr int64_t kWallMs = 1501686505123LL;

std::mutex g_hookLock;
std::vector<std::string> g_hookLines;

// The text is copied into a string, so tests can inspect it after the logging call has returned.
// Each line must arrive with code 0.
void CaptureHook(int code, const char* line) {
  EXPECT_EQ(code, 0);
  std::lock_guard<std::mutex> lock(g_hookLock);
  g_hookLines.push_back(line);
}

// A folder that cannot be opened gives the same empty list as an empty one. Skipping names with a
// leading dot drops "." and "..". The order is whatever readdir yields, so callers must not rely
// on it.
std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::vector<std::string> Backups(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& n : Files(dir))
    if (n.find(".bak") != std::string::npos) out.push_back(n);
  return out;
}

class TraceTest : public ::testing::Test {
 protected:
  // The captured lines are a global and would otherwise carry over from the test before. A cap of
  // -1 turns rotation off, so a test that wants backups sets g_traceMaxSizeMB itself.
  void SetUp() override {
    SetTraceConsoleEcho(false);
    g_traceLevel = TRACE_ERR;
    g_traceMaxSizeMB = -1;
    g_traceLineHook = &CaptureHook;
    g_hookLines.clear();
  }
  // Runs before dir_ is destroyed, so the log file is closed while its folder still exists.
  void TearDown() override {
    CloseTraceFile();
    g_traceLineHook = nullptr;
  }
  // The path has to be set before the open that uses it. An empty path still switches logging on,
  // but for the hook alone.
  void OpenAt(const std::string& path) {
    SetTracePath(path.c_str());
    OpenTraceFile();
  }
  // Gives an empty string when no line arrived, so a test that only checks for missing text needs
  // a second check that the line came at all.
  std::string LastHookLine() {
    std::lock_guard<std::mutex> lock(g_hookLock);
    return g_hookLines.empty() ? std::string() : g_hookLines.back();
  }

  qx::ScopedManualClock clock_{kWallMs};
  qxtest::TempDir dir_;
};

TEST_F(TraceTest, ThresholdDecidesWhatIsWritten) {
  // A line is written when its level is not above the threshold: 12 against 10 is dropped, 10
  // against 10 and 9 against 10 pass.
  struct Case {
    int threshold, level;
    bool written;
  } cases[] = {{10, 12, false}, {10, 10, true}, {12, 12, true}, {12, 13, false}, {13, 13, true},
               {12, 11, true},  {10, 9, true}};
  std::string path = dir_.file("trace.log");
  OpenAt(path);
  for (const Case& c : cases) {
    g_hookLines.clear();
    g_traceLevel = c.threshold;
    log_message("a.cc", 1, "f", c.level, "line");
    EXPECT_EQ(g_hookLines.size(), c.written ? 1u : 0u) << c.threshold << "/" << c.level;
  }
  // Only the written ones reached the file.
  std::string data = qxtest::ReadFile(path);
  size_t lines = 0;
  for (char ch : data) lines += ch == '\n';
  // Five of the seven cases are expected to be written, and each ends with one line feed in the
  // file.
  EXPECT_EQ(lines, 5u);
}

TEST_F(TraceTest, LinePrefixLayout) {
  // The file is shortened to what follows its last slash or backslash, the function to what
  // follows its last colon. The line number is padded to four columns and followed by a space, so
  // 7 is trailed by four spaces. Levels 10 to 13 have names; level 3 leaves the name empty but
  // keeps the comma.
  struct Case {
    const char* file;
    const char* function;
    int level;
    const char* expected;
  } cases[] = {
      {"source\\Utility\\common", "VoqClientXUW::CreateWQThread", 12,
       "0802 15:08:25 123 <common:7    CreateWQThread,INFO> text 5"},
      {"plain.cc", "plainfn", 10, "0802 15:08:25 123 <plain.cc:7    plainfn,ERR> text 5"},
      {"/src/core/a.cc", "A::b", 11, "0802 15:08:25 123 <a.cc:7    b,WARNING> text 5"},
      {"x.cc", "f", 13, "0802 15:08:25 123 <x.cc:7    f,DEBUG> text 5"},
      {"x.cc", "f", 3, "0802 15:08:25 123 <x.cc:7    f,> text 5"},
  };
  g_traceLevel = 100;
  OpenAt("");
  for (const Case& c : cases) {
    log_message(c.file, 7, c.function, c.level, "text %d", 5);
    EXPECT_EQ(LastHookLine(), c.expected);
  }
  // A number wider than its column is printed whole, and a line feed at the end of the text stays
  // in the line the hook sees.
  log_message("x.cc", 12345, "f", 10, "ends\n");
  EXPECT_EQ(LastHookLine(), "0802 15:08:25 123 <x.cc:12345 f,ERR> ends\n");
}

TEST_F(TraceTest, SwitchedOnWithoutPathReachesOnlyTheHook) {
  OpenAt("");
  log_message("a.cc", 1, "f", 10, "hello");
  EXPECT_NE(LastHookLine().find("hello"), std::string::npos);
  EXPECT_TRUE(Files(dir_.path()).empty());
  // Closing silences the hook too, although it is still installed.
  CloseTraceFile();
  g_hookLines.clear();
  log_message("a.cc", 1, "f", 10, "after close");
  EXPECT_TRUE(g_hookLines.empty());
}

TEST_F(TraceTest, ReopeningAppendsAndDoesNotCountTheOldSize) {
  std::string path = dir_.file("trace.log");
  // The old file is already twice the 1 MB cap. Only characters written through the log count
  // towards it, so one short line must not rotate, and the final size shows the old content was
  // kept.
  qxtest::WriteFile(path, std::string(2 * 1048576, 'x'));
  g_traceMaxSizeMB = 1;
  OpenAt(path);
  log_message("a.cc", 1, "f", 10, "small");
  EXPECT_TRUE(Backups(dir_.path()).empty());
  EXPECT_GT(qxtest::ReadFile(path).size(), 2u * 1048576);
}

std::vector<std::string> g_seenByReentrantHook;
// Only a line containing "outer" logs again, which ends the recursion after one level. The nested
// text of 5000 characters is far longer than the outer one, so a buffer shared between the two
// calls would show up as a changed line.
void ReentrantHook(int, const char* line) {
  std::string before = line;
  if (before.find("outer") != std::string::npos)
    log_message("a.cc", 2, "f", 10, "inner %s", std::string(5000, 'i').c_str());
  EXPECT_EQ(before, line);  // the nested line did not overwrite this one
  g_seenByReentrantHook.push_back(line);
}

TEST_F(TraceTest, HookMayLogOnItsOwnThread) {
  g_traceLineHook = &ReentrantHook;
  std::string path = dir_.file("t.log");
  OpenAt(path);
  log_message("a.cc", 1, "f", 10, "outer");
  // The hook stores its line after the nested call returns, so "inner" is stored first. The file
  // has the opposite order because the outer line is written before its hook runs.
  ASSERT_EQ(g_seenByReentrantHook.size(), 2u);
  EXPECT_NE(g_seenByReentrantHook[0].find("inner"), std::string::npos);
  EXPECT_NE(g_seenByReentrantHook[1].find("outer"), std::string::npos);
  std::string data = qxtest::ReadFile(path);
  EXPECT_LT(data.find("outer"), data.find("inner"));
}

TEST_F(TraceTest, OverlongTextIsCut) {
  OpenAt(dir_.file("t.log"));
  std::string big(300000, 'y');
  log_message("a.cc", 1, "f", 10, "%s", big.c_str());
  // The limit of 262143 covers the whole line, prefix included, not just the text.
  EXPECT_EQ(LastHookLine().size(), 262143u);
}

TEST_F(TraceTest, SecretsAreMaskedEverywhere) {
  std::string path = dir_.file("t.log");
  OpenAt(path);
  log_message("a.cc", 1, "f", 10, "login token=abc123&user=bob {\"pwd\":\"hunter2\"}");
  std::string line = LastHookLine();
  EXPECT_EQ(line.find("abc123"), std::string::npos);
  EXPECT_EQ(line.find("hunter2"), std::string::npos);
  // The neighbouring field must survive the masking. This also proves that a line arrived, since
  // the two checks above would pass on an empty string.
  EXPECT_NE(line.find("user=bob"), std::string::npos);
  std::string data = qxtest::ReadFile(path);
  EXPECT_EQ(data.find("abc123"), std::string::npos);
  EXPECT_EQ(data.find("hunter2"), std::string::npos);
}

// Writes lines of level 10 until the counter reaches `target` characters.
void FillTo(uint64_t target, size_t prefix_length) {
  // The total is exact only if prefix_length is the true prefix length. Pieces stay at 200000 or
  // less because a line beyond 262143 characters would be cut and the sum would be wrong.
  uint64_t done = 0;
  while (done < target) {
    uint64_t line = target - done < 200000 ? target - done : 200000;
    // A remainder no longer than the prefix would make the subtraction below wrap to a huge size.
    ASSERT_GT(line, prefix_length);
    std::string text(size_t(line) - prefix_length, 'z');
    log_message("a.cc", 1, "f", 10, "%s", text.c_str());
    done += line;
  }
}

// The written-bytes counter survives closing and reopening; a rotation is the only reset.
void ZeroTheCounter(const std::string& dir) {
  std::string path = dir + "/zero.log";
  g_traceMaxSizeMB = 1;
  SetTracePath(path.c_str());
  OpenTraceFile();
  // Stops right after the line that caused the rotation, which leaves the counter at zero. The
  // bound of 20 rounds, about two million characters, ends the loop if no backup ever appears.
  for (int i = 0; i < 20 && Backups(dir).empty(); ++i) FillTo(100000, 80);
  ASSERT_FALSE(Backups(dir).empty());
  CloseTraceFile();
}

TEST_F(TraceTest, RotationBoundaries) {
  const uint64_t limit = 1048576;
  struct Case {
    int64_t delta;
    bool rotates;
  } cases[] = {{-1, false}, {0, false}, {1, true}};
  for (const Case& c : cases) {
    // The counter is zeroed in a folder of its own, so that the backup this leaves is not counted
    // among those of the case.
    qxtest::TempDir scratch, dir;
    ZeroTheCounter(scratch.path());
    std::string path = dir.file("trace.log");
    g_traceMaxSizeMB = 1;
    OpenAt(path);
    // An empty text yields the bare prefix, which gives its length. Those characters already
    // count, so the fill below aims for the limit plus delta less one prefix. Exactly 1048576 does
    // not rotate; 1048577 does.
    log_message("a.cc", 1, "f", 10, "%s", "");
    size_t prefix = LastHookLine().size();
    FillTo(limit + uint64_t(c.delta) - prefix, prefix);
    std::vector<std::string> backups = Backups(dir.path());
    ASSERT_EQ(backups.size(), c.rotates ? 1u : 0u) << c.delta;
    if (c.rotates) {
      // The line that crossed the cap went to the old file; the new one starts empty.
      std::string old = qxtest::ReadFile(dir.file(backups[0]));
      // Line feeds are in the file but not in the counter, so they are taken off before comparing.
      size_t line_feeds = size_t(std::count(old.begin(), old.end(), '\n'));
      EXPECT_EQ(old.size() - line_feeds, limit + uint64_t(c.delta));
      EXPECT_EQ(qxtest::ReadFile(path).size(), 0u);
      EXPECT_EQ(backups[0].find("trace.log_voqclient_"), 0u);
      EXPECT_NE(backups[0].find("_0802150825.bak"), std::string::npos);
    }
    CloseTraceFile();
  }
}

// The name must contain "_voqclient_", which is 11 characters long. Parsing stops at the
// underscore before the time, so "_voqclient_7_0802150825.bak" gives 7.
unsigned BackupNumber(const std::string& name) {
  size_t at = name.find("_voqclient_") + 11;
  return unsigned(std::stoul(name.substr(at)));
}

TEST_F(TraceTest, BackupNumbersGrowAcrossReopening) {
  for (int64_t cap : {0, -1}) {
    g_traceMaxSizeMB = cap;
    OpenAt(dir_.file("never.log"));
    // The 80 is only an estimate. The real prefix here has 36 characters, so each of the six lines
    // falls 44 short and the sum is 1099736, still above 1048576.
    FillTo(1100000, 80);
    EXPECT_TRUE(Backups(dir_.path()).empty()) << cap;
    CloseTraceFile();
  }
  std::string path = dir_.file("t.log");
  g_traceMaxSizeMB = 1;
  OpenAt(path);
  FillTo(1100000, 80);
  CloseTraceFile();
  OpenAt(path);
  // One second later the time in the backup name differs as well, so the names cannot clash and
  // the number is checked on its own below.
  clock_->AdvanceMs(1000);
  FillTo(1100000, 80);
  std::vector<std::string> backups = Backups(dir_.path());
  ASSERT_EQ(backups.size(), 2u);
  unsigned a = BackupNumber(backups[0]), b = BackupNumber(backups[1]);
  // The folder listing has no fixed order, so either backup may be the newer one.
  EXPECT_EQ(a > b ? a - b : b - a, 1u);
}

TEST_F(TraceTest, FailedRenameKeepsTheLines) {
  std::string path = dir_.file("t.log");
  g_traceMaxSizeMB = 1;
  OpenAt(path);
  FillTo(1100000, 80);
  std::vector<std::string> first = Backups(dir_.path());
  ASSERT_EQ(first.size(), 1u);
  // Block the next backup name with a non-empty folder: the rename must fail.
  unsigned next = BackupNumber(first[0]) + 1;
  // The name can be foretold because the clock stands still and the numbers go up by one.
  std::string blocked = path + "_voqclient_" + std::to_string(next) + "_0802150825.bak";
  ASSERT_EQ(mkdir(blocked.c_str(), 0755), 0);
  qxtest::WriteFile(blocked + "/keep", "x");
  FillTo(1100000, 80);
  EXPECT_GT(qxtest::ReadFile(path).size(), 1100000u);  // nothing truncated
  ASSERT_EQ(remove((blocked + "/keep").c_str()), 0);
  ASSERT_EQ(rmdir(blocked.c_str()), 0);
  // The failed rename neither reset the counter nor used up its number. One short line is
  // therefore enough to try again, and the backup lands under the very name the folder had
  // blocked.
  log_message("a.cc", 1, "f", 10, "retry");
  EXPECT_GT(qxtest::ReadFile(blocked).size(), 1100000u);
  EXPECT_EQ(qxtest::ReadFile(path).size(), 0u);
}

}  // namespace

namespace {

// A death test matches its pattern against the child's standard error, so the hook has to send the
// lines there.
void HookToStderr(int, const char* line) { fprintf(stderr, "%s\n", line); }

struct LogsWhenDestroyed {
  ~LogsWhenDestroyed() { log_message("a.cc", 1, "f", TRACE_ERR, "goodbye from a static"); }
};

// A static destructor runs after the thread's own objects are gone; its line still arrives.
TEST(TraceAtExit, StaticDestructorMayStillLog) {
  // The static lives inside the statement, so it is constructed only in the child process and
  // destroyed there by std::exit. The pattern demands "goodbye" after "hello", with any lines
  // between.
  EXPECT_EXIT(
      {
        static LogsWhenDestroyed logger;
        SetTraceConsoleEcho(false);
        g_traceLineHook = &HookToStderr;
        OpenTraceFile();
        log_message("a.cc", 1, "f", TRACE_ERR, "hello");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "hello(.|\n)*goodbye from a static");
}

}  // namespace
