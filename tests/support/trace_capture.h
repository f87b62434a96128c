// Collects the service trace lines written while alive, at every level. Header only: the
// test that uses it links the foundation room.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/trace.h"

namespace qxtest {

// The lines, the hook and the trace level are global, so only one capture may live at a time: a
// second would clear the first one's lines, and its end would unhook both.
class TraceCapture {
 public:
  TraceCapture() {
    std::lock_guard<std::mutex> lock(Mutex());
    Store().clear();
    previous_level_ = g_traceLevel.load();
    g_traceLevel = TRACE_DEBUG;
    SetTraceConsoleEcho(false);
    SetTracePath(nullptr);
    OpenTraceFile();
    // Set last, because Hook locks the mutex held here: a line traced by the calls above would
    // otherwise hang this thread.
    g_traceLineHook = &TraceCapture::Hook;
  }
  ~TraceCapture() {
    // Unhooked first, so that nothing traced during the teardown is collected.
    g_traceLineHook = nullptr;
    CloseTraceFile();
    SetTraceConsoleEcho(true);
    g_traceLevel = previous_level_;
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Store();
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Store().clear();
  }
  std::string All() const {
    std::string all;
    // Lines() returns a copy, so the lock is not held while the text is joined.
    for (const auto& line : Lines()) all += line + "\n";
    return all;
  }
  bool Has(const std::string& text) const { return All().find(text) != std::string::npos; }

 private:
  static void Hook(int, const char* line) {
    std::lock_guard<std::mutex> lock(Mutex());
    Store().push_back(line);
  }
  static std::vector<std::string>& Store() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  int previous_level_ = TRACE_ERR;
};

}  // namespace qxtest
