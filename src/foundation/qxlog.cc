/*
 * Formats a log line, masks the secrets in it and appends it to a file chosen on demand. The
 * settings sit in one QXLogState behind one mutex, while the on/off switch is a separate atomic,
 * so a disabled log takes no lock. An empty `file` makes PrintQXLog() pick a name through
 * FirstName(); a file grown past max_bytes sends it on through NextName(). The setters lock for
 * themselves and the mutex is not recursive, so the QXLogApply functions call them one by one
 * without holding it.
 */
#include "foundation/qxlog.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "foundation/redact.h"
#include "foundation/sysfacts.h"
#include "foundation/text.h"
#include "foundation/timeutil.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace {

struct QXLogState {
  std::mutex lock;  // lives for the whole process
  std::string file;
  std::string folder;
  std::string start_stamp;
  int64_t max_bytes = kQXLogDefaultMaxBytes;
  bool hourly = false;
  bool server_mode = false;
};

// Allocated once and not deleted, so a line logged while static objects are being destroyed still
// finds a live mutex.
QXLogState& State() {
  static QXLogState* state = new QXLogState;
  return *state;
}

std::atomic<bool> g_enabled{false};

std::string CurrentStamp() {
  char stamp[64];
  GetLocalTimeStamp(stamp);
  return stamp;
}

// In a yyyymmddhhmmss stamp the first 10 characters are date and hour, so minutes and seconds do
// not count. An empty start stamp matches nothing, not even another empty one.
bool SameHour(const std::string& a, const std::string& b) {
  return a.size() >= 10 && b.size() >= 10 && a.compare(0, 10, b, 0, 10) == 0;
}

// Expects the caller to hold the lock, as it reads the start stamp. Folder and prefix are joined
// as they are, so the folder has to bring its own trailing separator.
std::string MakeName(const QXLogState& s, const std::string& stamp_kind,
                     const std::string& folder, const std::string& prefix,
                     const std::string& ext) {
  std::string stamp = stamp_kind.size() > 3    ? CurrentStamp()
                      : stamp_kind.size() == 1 ? s.start_stamp
                                               : std::string("SDK");
  std::string dir = folder == "log" ? QXLogDefaultFolder() : folder;
  return dir + prefix + "_" + stamp + ext;
}

std::string FixedDefaultName() { return QXLogDefaultFolder() + "QxClient.log"; }

// The name of the first file after a configuration; empty when none fits.
std::string FirstName(const QXLogState& s, const std::string& stamp) {
  if (s.folder.empty()) {
    if (s.server_mode && !s.hourly) return FixedDefaultName();
    return MakeName(s, "yyyymmddhhmmss", "log", s.hourly ? "SDKQXLog" : "QxClient", ".log");
  }
  // With a folder set, server mode wins over both the folder and hourly mode; without one, hourly
  // mode wins over server mode.
  if (s.server_mode) return FixedDefaultName();
  if (!s.hourly) return MakeName(s, "yyyymmddhhmmss", s.folder, "QxClient", ".log");
  // A line written before the housekeeping renewed the hour's stamp still gets a file.
  if (SameHour(stamp, s.start_stamp)) return MakeName(s, "y", s.folder, "SDKQXLog", ".log");
  return MakeName(s, "yyyymmddhhmmss", s.folder, "SDKQXLog", ".log");
}

// The name to go on with once `working` has grown past the limit.
std::string NextName(const QXLogState& s, const std::string& working, const std::string& stamp) {
  if (s.folder.empty()) return MakeName(s, "yyyymmddhhmmss", "log", "QxClient", ".log");
  if (!s.hourly) return MakeName(s, "yyyymmddhhmmss", s.folder, "QxClient", ".log");
  // Names with the SDKQXLog prefix contain "QXLog_". A QxClient file chosen before hourly mode was
  // switched on does not, and is left behind under its name.
  if (working.find("QXLog_") == std::string::npos)
    return MakeName(s, "yyyymmddhhmmss", s.folder, "SDKQXLog", ".log");
  // Outside the start stamp's hour the same file goes on past the limit, until the stamp is
  // renewed.
  if (!SameHour(stamp, s.start_stamp)) return working;
  // The full file has to move aside first: with folder and start stamp unchanged, the name built
  // next is the same one again.
  qx::fs::Rename(working, s.file + "_" + stamp + ".bak");
  return MakeName(s, "y", s.folder, "SDKQXLog", ".log");
}

// The caller's text with every bare line feed stored as CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    // "a\nb\r\n" becomes "a\r\nb\r\n": the second line feed already has its CR.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

std::string QXLogFolderOrFallback(const std::string& preferred) {
  if (CreateDirectoryTree(preferred) && qx::fs::IsWritableDirectory(preferred)) return preferred;
  // The executable may sit in a read-only place: fall back to the user's state folder.
  const char* state = getenv("XDG_STATE_HOME");
  const char* home = getenv("HOME");
  std::string user;
  // Only absolute paths are taken, since a relative one would make the folder depend on the
  // working directory; a relative XDG_STATE_HOME falls through to HOME.
  if (state && *state == '/') user = std::string(state) + "/QXsdk/log/";
  else if (home && *home == '/') user = std::string(home) + "/.local/state/QXsdk/log/";
  if (!user.empty() && CreateDirectoryTree(user) && qx::fs::IsWritableDirectory(user)) return user;
  std::string tmp = "/tmp/QXsdk-" + std::to_string(getuid()) + "/log/";
  CreateDirectoryTree(tmp);
  return tmp;
}

std::string QXLogDefaultFolder() { return QXLogFolderOrFallback(GetModuleDir() + "log/"); }

// Takes the lock itself, so code that already holds it calls MakeName() instead.
std::string MakeQXLogFileName(const std::string& stamp_kind, const std::string& folder,
                              const std::string& prefix, const std::string& ext) {
  QXLogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  return MakeName(s, stamp_kind, folder, prefix, ext);
}

void PrintQXLog(int line, const char* format, ...) {
  if (!format || !g_enabled.load()) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatStringV(format, args);
  va_end(args);
  // Masks the finished text, so secrets that came in through the arguments are found too, and does
  // so before the lock, so other threads need not wait for it.
  qx::RedactSecretsInPlace(text);

  QXLogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  // Asked again because the log may have been switched off while this thread waited for the lock.
  if (!g_enabled.load()) return;
  std::string stamp = CurrentStamp();
  // The chosen name stays until it is cleared or the file outgrows the limit; switching hourly or
  // server mode alone does not replace it.
  if (s.file.empty()) s.file = FirstName(s, stamp);
  std::string working = s.file;
  if (working.empty()) return;
  FILE* f = fopen(working.c_str(), "ab");
  if (!f) return;
  // A file opened for appending may report position 0 before its first write, so the seek is what
  // makes ftell() return the size.
  if (fseek(f, 0, SEEK_END) != 0) {
    fclose(f);
    return;
  }
  int64_t size = int64_t(ftell(f));
  // Checked before writing, so the last line may carry a file over the limit: with a limit of 100,
  // a file of 100 bytes still takes a line and one of 101 does not.
  if (size > s.max_bytes) {
    fclose(f);
    s.file = NextName(s, working, stamp);
    f = fopen(s.file.c_str(), "ab");
    if (!f) return;
  }
  std::tm tm;
  int millis = 0;
  if (!qx::LocalNow(&tm, &millis)) {
    fclose(f);
    return;
  }
  char time_text[64];
  snprintf(time_text, sizeof time_text, "%02d%02d %02d:%02d:%02d %03d", tm.tm_mon + 1, tm.tm_mday,
           tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  printf("%s\n", time_text);
  std::string record =
      std::to_string(line) + " <" + time_text + "> " + WithCrLf(text) + "\r\n";
  fwrite(record.data(), 1, record.size(), f);
  fclose(f);
}

bool IsQXLogEnabled() { return g_enabled.load(); }
void SetQXLogEnabled(bool on) { g_enabled.store(on); }

void SetQXLogFolder(const std::string& folder) {
  QXLogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.folder = folder;
  s.file.clear();
}

std::string QXLogFolder() {
  QXLogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.folder;
}

void SetQXLogMaxBytes(int64_t max_bytes) {
  QXLogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.max_bytes = max_bytes < 0 ? kQXLogDefaultMaxBytes : max_bytes;
}

int64_t QXLogMaxBytes() {
  QXLogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.max_bytes;
}

void SetQXLogHourly(bool on) {
  QXLogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.hourly = on;
}

void SetQXLogServerMode(bool on) {
  QXLogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.server_mode = on;
}

bool QXLogServerMode() {
  QXLogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.server_mode;
}

void SetQXLogStartStamp(const std::string& stamp) {
  QXLogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.start_stamp = stamp;
}

std::string QXLogStartStamp() {
  QXLogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.start_stamp;
}

std::string QXLogCurrentFile() {
  QXLogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  return s.file;
}

void ResetQXLogFile() {
  QXLogState& s = State();
  std::lock_guard<std::mutex> lock(s.lock);
  s.file.clear();
}

namespace {

void ApplyLevel(int level, const char* utf8_name) {
  if (level < 0) {
    SetQXLogEnabled(false);
    return;
  }
  // Levels 0 to 4, or a missing name, change nothing here: a log that is already on stays on.
  if (level < 5 || !utf8_name || !*utf8_name) return;
  SetQXLogEnabled(true);
  std::string name = UTF8ToANSI(utf8_name);
  size_t cut = name.find_last_of("/\\");
  // Only the folder part is used: "/a/b/c.log" sets "/a/b/". A name without a separator keeps the
  // earlier folder and the current file.
  if (cut != std::string::npos) SetQXLogFolder(name.substr(0, cut + 1));
}

}  // namespace

// Hourly mode and size limit are reset even when the level then leaves the switch and the folder
// alone.
void QXLogApplyTraceFlag(int level, const char* utf8_file_name) {
  SetQXLogHourly(false);
  SetQXLogMaxBytes(kQXLogDefaultMaxBytes);
  ApplyLevel(level, utf8_file_name);
}

void QXLogApplyTraceFlagEx(int level, const char* utf8_trace_path, int log_type,
                           int max_size_mb) {
  // The cast comes before the multiplication because 2048 MiB, 2147483648 bytes, no longer fits a
  // 32-bit int.
  SetQXLogMaxBytes(max_size_mb < 0 ? kQXLogDefaultMaxBytes : int64_t(max_size_mb) * 1048576);
  SetQXLogHourly(log_type == 1);
  if (log_type == 1) {
    SetQXLogServerMode(false);
    // Renewed before ApplyLevel() clears the file name, so that FirstName() finds the present
    // hour's stamp.
    SetQXLogStartStamp(CurrentStamp());
  }
  ApplyLevel(level, utf8_trace_path);
}
