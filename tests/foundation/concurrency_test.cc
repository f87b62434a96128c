// Eight writers on the service trace, the SDK log and the recorder log while another thread
// keeps opening, closing and stopping them: no race, no crash, no line torn or mixed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/qxlog.h"
#include "foundation/timeutil.h"
#include "foundation/trace.h"
#include "foundation/wqlog.h"
#include "support/testsupport.h"

namespace {

constexpr int kWriters = 8;
constexpr int kLines = 600;
// Ends each message, so a line that was cut or mixed with another one no longer ends in exactly
// one payload.
const std::string kPayload(64, 'p');

std::atomic<int> g_hookLines{0};
std::atomic<int> g_badHookLines{0};

// The first payload found must also be the one at the end; text of a second writer joined into the
// line would put a payload earlier.
bool TraceLineIntact(const std::string& line) {
  size_t at = line.find("Writer,INFO> writer ");
  return at != std::string::npos && line.size() > kPayload.size() &&
         line.compare(line.size() - kPayload.size(), kPayload.size(), kPayload) == 0 &&
         line.find(kPayload) == line.size() - kPayload.size();
}

// Only counts, in atomics, because eight threads log at once; the test checks the totals after
// joining them.
void Hook(int, const char* line) {
  g_hookLines.fetch_add(1);
  if (!TraceLineIntact(line)) g_badHookLines.fetch_add(1);
}

// Only the end character is removed, so lines ending in "\r\n" keep their "\r". A last piece
// without a line end is returned too, which lets the checks see a torn tail.
std::vector<std::string> Lines(const std::string& data, char end) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(data);
  while (std::getline(in, line, end)) lines.push_back(line);
  return lines;
}

void Writer(int id) {
  for (int i = 0; i < kLines; ++i) {
    log_message(__FILE__, __LINE__, "Writer", TRACE_INFO, "writer %d line %d %s", id, i,
                kPayload.c_str());
    WriteWQLog("RecordAndPlay", "writer %d line %d %s", id, i, kPayload.c_str());
    PrintQXLog(__LINE__, "writer %d line %d %s", id, i, kPayload.c_str());
  }
}

TEST(LogConcurrency, WritersAgainstOpenCloseAndStop) {
  qxtest::TempDir dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // No folder is set for the WriteWQLog files, yet they are looked for in the temporary folder
  // below, so the process has to work from there.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::string trace = dir.file("trace.log");
  SetTraceConsoleEcho(false);
  g_traceLevel = TRACE_INFO;
  g_traceMaxSizeMB = 1;
  g_traceLineHook = &Hook;
  SetQXLogFolder(dir.path() + "/");
  // Small on purpose: the payloads of all 4800 lines come to 307200 bytes, so the size limit can
  // be reached during the run as well.
  SetQXLogMaxBytes(64 * 1024);

  std::atomic<bool> done{false};
  std::thread controller([&] {
    // Each round opens the trace and the SDK log, lets the writers run, then closes the trace. The
    // SDK log stays on after even rounds and goes off after odd ones; the recorder log is stopped
    // every third round.
    for (int round = 0; !done.load(); ++round) {
      SetTracePath(trace.c_str());
      OpenTraceFile();
      SetQXLogEnabled(true);
      SleepMicroseconds(2000);
      if (round % 3 == 0) WriteWQLog("stopWQLog", "%s", "");
      CloseTraceFile();
      SetQXLogEnabled(round % 2 == 0);
      SleepMicroseconds(1000);
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) writers.emplace_back(Writer, w);
  for (auto& t : writers) t.join();
  // Set only after the writers are joined, so the opening and closing goes on for as long as they
  // write.
  done = true;
  controller.join();
  // The controller may have left logs open in its last round, so all three are stopped before
  // their files are read.
  CloseTraceFile();
  SetQXLogEnabled(false);
  WriteWQLog("stopWQLog", "%s", "");
  g_traceLineHook = nullptr;

  EXPECT_GT(g_hookLines.load(), 0);
  EXPECT_EQ(g_badHookLines.load(), 0);
  std::vector<std::string> traceLines, wqLines, sdkLines;
  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(d, nullptr);
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    std::string data = qxtest::ReadFile(dir.file(name));
    // A name is matched by its beginning, since one log may leave several files; other entries are
    // skipped.
    std::vector<std::string>* into = name.rfind("trace.log", 0) == 0         ? &traceLines
                                     : name.rfind("VOQAppClient_", 0) == 0   ? &wqLines
                                     : name.rfind("QxClient_", 0) == 0       ? &sdkLines
                                                                             : nullptr;
    if (!into) continue;
    for (std::string& line : Lines(data, '\n')) into->push_back(line);
  }
  closedir(d);
  for (const std::string& line : traceLines) EXPECT_TRUE(TraceLineIntact(line)) << line;
  for (const std::string& line : wqLines) {
    if (line.find(" [stopWQLog] ") == 19) continue;  // a stop that found no logger writes
    ASSERT_GT(line.size(), kPayload.size() + 1) << line;
    // The tag must start at column 19, so stray text in front of it is caught too.
    EXPECT_EQ(line.find(" [RecordAndPlay] writer "), 19u) << line;
    EXPECT_EQ(line.substr(line.size() - kPayload.size() - 1), kPayload + "\r") << line;
  }
  for (const std::string& line : sdkLines) {
    ASSERT_GT(line.size(), kPayload.size() + 1) << line;
    EXPECT_NE(line.find("> writer "), std::string::npos) << line;
    // The last 65 characters are the 64 of the payload and the "\r" that splitting at "\n" left
    // behind.
    EXPECT_EQ(line.substr(line.size() - kPayload.size() - 1), kPayload + "\r") << line;
  }
  EXPECT_FALSE(traceLines.empty());
  EXPECT_FALSE(wqLines.empty());
  EXPECT_FALSE(sdkLines.empty());
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
