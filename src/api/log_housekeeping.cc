/*
 * Rolls, compresses and prunes dated log files from a background thread. Every two seconds the
 * thread copies the hooks and runs a pass on a snapshot of the settings. It holds none of the
 * locks here while a hook runs, so a hook may store new settings. Stopping joins the thread, so a
 * hook must never do it.
 */
#include "api/log_housekeeping.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/thread.h"

namespace qxsdk {
namespace {

constexpr int kPassIntervalMs = 2000;

std::mutex g_settingsLock;
LogHousekeepingSettings g_settings;

std::mutex g_threadLock;
// Guards g_stop and g_hooks. Where both locks are needed, g_threadLock is taken first.
std::mutex g_waitLock;
std::condition_variable g_wake;
bool g_stop = false;
LogHousekeepingHooks g_hooks;

// Stops and joins the thread at unload too, when the host never uninitialised.
struct HousekeepingThread {
  qx::Thread thread;
  ~HousekeepingThread() {
    {
      std::lock_guard<std::mutex> w(g_waitLock);
      g_stop = true;
    }
    g_wake.notify_all();
    thread.Join();
  }
};
// Defined after the locks, g_wake and g_hooks, so it is destroyed before them and its destructor
// can still use them.
HousekeepingThread g_housekeeping;

std::string Stamp14() {
  std::tm t{};
  if (!qx::LocalNow(&t)) return std::string();
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

// Days since 1970 of a yyyymmdd name (already checked).
int64_t DayNumber(const std::string& name) {
  std::tm t{};
  t.tm_year = std::stoi(name.substr(0, 4)) - 1900;
  t.tm_mon = std::stoi(name.substr(4, 2)) - 1;
  t.tm_mday = std::stoi(name.substr(6, 2));
  // Noon keeps the time well inside the day: 19700102 gives 129600 seconds, and dividing by 86400
  // yields 1.
  t.tm_hour = 12;
  return static_cast<int64_t>(timegm(&t)) / 86400;
}

// Removes a folder and everything below it; links inside are removed as links, never followed.
void RemoveTree(const std::string& dir) {
  qx::fs::ListDirectory(dir, [&](const std::string& name, qx::fs::EntryType type) {
    const std::string path = qx::fs::Join(dir, name);
    if (type == qx::fs::EntryType::kDirectory) RemoveTree(path);
    else ::unlink(path.c_str());
  });
  ::rmdir(dir.c_str());
}

struct Entry {
  std::string name;
  qx::fs::EntryType type;
};

// Collects the names first, so callers can rename and delete entries without disturbing a listing
// in progress.
std::vector<Entry> List(const std::string& dir) {
  std::vector<Entry> out;
  qx::fs::ListDirectory(dir, [&](const std::string& name, qx::fs::EntryType type) { out.push_back({name, type}); });
  // The order file systems usually list such names in, whatever this one does.
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// Rolls one file: rename to a ".bak", gzip it, file the ".gz" into the hour folder. False when
// the rename failed.
bool Roll(const std::string& folder, const std::string& name, const std::string& now, const std::string& hourDir,
          const LogHousekeepingHooks& hooks) {
  const std::string bak = folder + name + "_" + now + ".bak";
  if (!qx::fs::Rename(folder + name, bak)) return false;
  qx::fs::MakeDirs(hourDir);
  const std::string gz = bak + ".gz";
  // If gzip fails, the ".bak" stays in the log folder and the pass's second loop tries it again.
  // The result is still true, because the rename worked.
  if (hooks.gzip && hooks.gzip(bak, gz) == 0) {
    qx::fs::RemoveFile(bak);
    qx::fs::Rename(gz, hourDir + "/" + name + "_" + now + ".bak.gz");
  }
  return true;
}

}  // namespace

// Decides what pruning may delete. Digits are checked before std::stoi, which would throw on other
// text. 20240229 passes, 20230229 does not.
bool IsDayFolderName(const std::string& name) {
  if (name.size() != 8 || name.find_first_not_of("0123456789") != std::string::npos) return false;
  const int y = std::stoi(name.substr(0, 4)), m = std::stoi(name.substr(4, 2)), d = std::stoi(name.substr(6, 2));
  if (y < 1970 || m < 1 || m > 12 || d < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

void ConfigureLogHousekeeping(const LogHousekeepingSettings& settings) {
  std::lock_guard<std::mutex> g(g_settingsLock);
  g_settings = settings;
  if (g_settings.daysToKeep < 1) g_settings.daysToKeep = 1;
  if (!g_settings.folder.empty() && g_settings.folder.back() != '/') g_settings.folder += '/';
}

LogHousekeepingSettings CurrentLogHousekeeping() {
  std::lock_guard<std::mutex> g(g_settingsLock);
  return g_settings;
}

void RunLogHousekeepingPass(const LogHousekeepingHooks& hooks) {
  const LogHousekeepingSettings s = CurrentLogHousekeeping();
  if (!s.dated || s.folder.empty()) return;
  const std::string now = Stamp14();
  if (now.size() != 14) return;
  const std::string hour = now.substr(0, 10);
  const std::string startHour = s.startStamp.size() >= 10 ? s.startStamp.substr(0, 10) : std::string();
  // A start stamp of 20240102030405 gives the folder 20240102/2024010203.
  const std::string hourDir =
      startHour.empty() ? std::string() : s.folder + startHour.substr(0, 8) + "/" + startHour;
  auto live = [&](const std::string& name) {
    return std::find(s.liveFiles.begin(), s.liveFiles.end(), name) != s.liveFiles.end();
  };
  if (!startHour.empty()) {
    const bool hourChanged = hour != startHour;
    // The trace is closed before its files are renamed and compressed; reapply follows the loop,
    // so new files start after the old ones are rolled.
    if (hourChanged && hooks.closeTrace) hooks.closeTrace();
    const std::string mark = "QXLog_" + startHour;
    for (const Entry& e : List(s.folder)) {
      if (e.type != qx::fs::EntryType::kFile || e.name.find(mark) == std::string::npos) continue;
      if (e.name.size() > 4 && e.name.compare(e.name.size() - 4, 4, ".bak") == 0) continue;
      // Within the hour the files being written stay; once it is over every one is rolled.
      if (!hourChanged && live(e.name)) continue;
      // Within the hour a failed rename ends the loop and the next pass tries again. Once the hour
      // is over the remaining files still get their turn, because reapply moves on to a new start
      // stamp.
      if (!Roll(s.folder, e.name, now, hourDir, hooks) && !hourChanged) break;
    }
    if (hourChanged && hooks.reapply) hooks.reapply();
  }
  // SDK-log files the writer rolled over by size.
  if (!hourDir.empty()) {
    for (const Entry& e : List(s.folder)) {
      if (e.type != qx::fs::EntryType::kFile || e.name.size() <= 4 ||
          e.name.compare(e.name.size() - 4, 4, ".bak") != 0)
        continue;
      qx::fs::MakeDirs(hourDir);
      const std::string gz = s.folder + e.name + ".gz";
      if (hooks.gzip && hooks.gzip(s.folder + e.name, gz) == 0) {
        qx::fs::RemoveFile(s.folder + e.name);
        qx::fs::Rename(gz, hourDir + "/" + e.name + ".gz");
      }
    }
  }
  // Day folders beyond the days to keep, by calendar day counted back from the newest.
  std::vector<std::string> days;
  for (const Entry& e : List(s.folder))
    if (e.type == qx::fs::EntryType::kDirectory && IsDayFolderName(e.name)) days.push_back(e.name);
  if (days.empty()) return;
  // List sorts by name, so the last yyyymmdd name is the newest day.
  const int64_t newest = DayNumber(days.back());
  // With 3 days to keep and 20240110 as the newest, 20240107 and older go, and the 8th to the 10th
  // stay.
  for (const std::string& d : days)
    if (DayNumber(d) <= newest - s.daysToKeep) RemoveTree(s.folder + d);
}

void StartLogHousekeeping(const LogHousekeepingHooks& hooks) {
  std::lock_guard<std::mutex> g(g_threadLock);
  {
    std::lock_guard<std::mutex> w(g_waitLock);
    g_hooks = hooks;
    g_stop = false;
  }
  // A thread that is already running picks up the new hooks on its next pass.
  if (g_housekeeping.thread.joinable()) return;
  g_housekeeping.thread.Start("qx-loghouse", [] {
    std::unique_lock<std::mutex> w(g_waitLock);
    // A timeout with g_stop still false runs a pass; a set g_stop ends the loop.
    while (!g_wake.wait_for(w, std::chrono::milliseconds(kPassIntervalMs), [] { return g_stop; })) {
      const LogHousekeepingHooks hooks = g_hooks;
      // Unlocked during the pass so that a stop can set its flag without waiting for slow
      // compression.
      w.unlock();
      RunLogHousekeepingPass(hooks);
      w.lock();
    }
  });
}

void StopLogHousekeeping() {
  std::lock_guard<std::mutex> g(g_threadLock);
  {
    // Setting the flag under the lock keeps the wake-up from slipping in between the thread's
    // check and its wait.
    std::lock_guard<std::mutex> w(g_waitLock);
    g_stop = true;
  }
  g_wake.notify_all();
  // Waits for a running pass to finish, with g_threadLock held so that no start can come in
  // between.
  g_housekeeping.thread.Join();
}

}  // namespace qxsdk
