// The transport's trace lines: a line the core would drop is neither formatted nor are its
// arguments evaluated (the read path traces per frame and per wake-up).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "transport/transport_trace.h"

namespace {

// Sends one trace statement through a table of hook and filter pairs. Each case is judged by two
// things: the lines the hook stored here, and how often the statement's argument was evaluated.
std::vector<std::string> g_lines;

// Puts the level before the text, so one string comparison checks both; vsnprintf cuts text beyond
// 255 characters.
void Keep(const char*, int, int level, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof(text), format, args);
  g_lines.push_back(std::to_string(level) + ":" + text);
}

// Lower levels are more severe, so errors pass too.
bool UpToWarning(int level) { return level <= qx::transport::kTraceWarning; }

// The count exposes evaluation, which the stored text alone could not show for a dropped line.
int Counted(int* evaluated) {
  ++*evaluated;
  return 7;
}

TEST(TransportTrace, LinesTheCoreDropsAreNotBuilt) {
  struct Case {
    const char* name;
    qx::transport::TraceHook hook;
    qx::transport::TraceWantedHook wanted;
    int level;
    bool kept;
  };
  const Case cases[] = {
      {"no hook", nullptr, nullptr, qx::transport::kTraceError, false},
      {"hook without filter", &Keep, nullptr, qx::transport::kTraceDetail, true},
      {"below the filter's level", &Keep, &UpToWarning, qx::transport::kTraceDetail, false},
      {"below the filter's level, information", &Keep, &UpToWarning, qx::transport::kTraceInfo, false},
      {"at the filter's level", &Keep, &UpToWarning, qx::transport::kTraceWarning, true},
      {"above the filter's level", &Keep, &UpToWarning, qx::transport::kTraceError, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_lines.clear();
    qx::transport::SetTraceHook(c.hook, c.wanted);
    int evaluated = 0;
    QX_TRACE(c.level, "frame %d", Counted(&evaluated));
    EXPECT_EQ(evaluated, c.kept ? 1 : 0);
    // Fatal on mismatch, because g_lines[0] is read next and must exist.
    ASSERT_EQ(g_lines.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(g_lines[0], std::to_string(c.level) + ":frame 7");
    }
  }
  // Later tests in this process should not keep writing to g_lines.
  qx::transport::SetTraceHook(nullptr);
}

}  // namespace
