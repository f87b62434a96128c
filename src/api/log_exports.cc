// The host's log switches: the SDK log and the service trace, by level, with plain or dated
// (hourly) files. The rolling, compressing and pruning of dated files is the housekeeping's,
// which reads these settings through LogSettingsSnapshot and re-applies them each hour.
#include <cstdint>
#include <mutex>
#include <string>

#include "api/export_common.h"
#include "api/inner.h"
#include "api/log_housekeeping.h"
#include "api/log_settings.h"
#include "core/compress_utils.h"
#include "events/client_voq.h"
#include "foundation/qxlog.h"
#include "foundation/text.h"
#include "foundation/timeutil.h"
#include "platform/fs.h"
#include "qxsdk/qxsdk.h"

namespace qxsdk {
namespace {

// From 5 on the SDK log is written (QXLogApplyTraceFlag decides); from here on the trace too.
constexpr int kServiceTraceLevel = 10;
constexpr int kTraceOffLevel = 100;       // the level the trace is switched off with
constexpr int kStampDigits = 14;          // yyyymmddhhmmss
constexpr int kDayDigits = 8;
constexpr int kHourDigits = 10;
constexpr int kNoLimit = -1;
constexpr int kGzipLevel = 6;
constexpr char kVersionText[] = "5.3.2.0 PRIVATE_EXPOSE PRIVATE_EXPOSE ALL_EXPOSE#Aug  2 2017 15:08:25";

std::mutex g_lock;
LogSettings g_settings;

void SwitchServiceTrace(bool on, const std::string& path, int level, int max_size_mb) {
  CallInner(setTraceFlag, on, path.c_str(), on ? level : kTraceOffLevel, "", "", kNoLimit,
            static_cast<int64_t>(kNoLimit), 0, max_size_mb);
}

std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Dated mode: the day and hour folders of the start stamp, and the trace file beside them
// (UTF-8, as the host gave the name).
std::string PrepareDatedFolders(const std::string& file_name, std::string* stamp) {
  char now[32] = {};
  GetLocalTimeStamp(now);
  stamp->assign(now, kStampDigits);
  const std::string folder = FolderOf(file_name);
  const std::string hour = folder + stamp->substr(0, kDayDigits) + "/" + stamp->substr(0, kHourDigits);
  qx::fs::MakeDirs(UTF8ToANSI(hour));
  return folder + "QXLog_" + *stamp + ".log";
}


std::string BaseName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

void ApplyTraceFlagEx(int level, const std::string& file_name, bool named, int logType, int logMaxSize,
                      int logDays, bool from_housekeeping);

// The hour's files are rolled by the housekeeping thread; these are the hooks it calls back.
LogHousekeepingHooks HousekeepingHooks() {
  LogHousekeepingHooks hooks;
  hooks.closeTrace = [] {
    const LogSettings s = LogSettingsSnapshot();
    SwitchServiceTrace(false, s.traceFile, s.level, s.maxSizeMb);
  };
  // The same settings again: a new start stamp, new files. Never restarts the thread (it is
  // the caller), so a stop joining it cannot wait on itself.
  hooks.reapply = [] {
    const LogSettings s = LogSettingsSnapshot();
    if (s.logType == kDatedLogType)
      ApplyTraceFlagEx(s.level, s.fileName, true, s.logType, s.maxSizeMb, s.daysToKeep, true);
  };
  hooks.gzip = [](const std::string& in, const std::string& out) {
    return qx::CompressFileToGz(in, out, kGzipLevel);
  };
  return hooks;
}

void ApplyTraceFlagEx(int level, const std::string& file_name, bool named, int logType, int logMaxSize,
                      int logDays, bool from_housekeeping) {
  static const char kName[] = "SetTraceFlagEX";
  const char* shown = named ? file_name.c_str() : "null";
  QX_SDKLOG("      %s level:%d  logFileName:%s, logType:%d, logMaxSizeMB:%d, logDays:%d", kName,
            level, shown, logType, logMaxSize, logDays);
  CClientVOQ::GetInstance().SetTraceLevel(level);
  std::string stamp;
  const bool dated = logType == kDatedLogType;
  const std::string trace_path = dated ? PrepareDatedFolders(file_name, &stamp) : file_name;
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_settings.level = level;
    g_settings.logType = logType;
    g_settings.maxSizeMb = logMaxSize;
    g_settings.daysToKeep = logDays >= 1 ? logDays : 1;
    g_settings.traceOn = level >= kServiceTraceLevel || (g_settings.traceOn && level >= 0);
    g_settings.traceFile = dated ? trace_path : std::string();
    g_settings.fileName = file_name;
  }
  QXLogApplyTraceFlagEx(level, trace_path.c_str(), logType, logMaxSize);
  if (dated) SetQXLogStartStamp(stamp);
  if (level < 0) SwitchServiceTrace(false, trace_path, level, logMaxSize);
  if (level >= kServiceTraceLevel) SwitchServiceTrace(true, trace_path, level, logMaxSize);
  QX_SDKLOG("      %s level:%d  logFileName:%s, logType:%d, logMaxSize:%d, logDays:%d", kName, level,
            shown, logType, logMaxSize, logDays);
  QX_SDKLOG("      %s version:%s", kName, kVersionText);

  LogHousekeepingSettings housekeeping;
  if (dated) {
    housekeeping.dated = true;
    housekeeping.folder = FolderOf(trace_path);
    housekeeping.startStamp = stamp;
    housekeeping.daysToKeep = logDays >= 1 ? logDays : 1;
    // The files being written this hour: the trace and the SDK log (named by its first line,
    // written just above).
    housekeeping.liveFiles.push_back(BaseName(trace_path));
    const std::string sdk_log = QXLogCurrentFile();
    if (!sdk_log.empty()) housekeeping.liveFiles.push_back(BaseName(sdk_log));
  }
  ConfigureLogHousekeeping(housekeeping);
  if (dated && !from_housekeeping) StartLogHousekeeping(HousekeepingHooks());
}

}  // namespace

LogSettings LogSettingsSnapshot() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_settings;
}

}  // namespace qxsdk

using namespace qxsdk;

extern "C" {

QXSDK_API int SetTraceFlag(int level, const char* logFileName) {
  static const char kName[] = "SetTraceFlag";
  QX_SDKLOG("      %s level:%d  logFileName:%s", kName, level, logFileName ? logFileName : "null");
  CClientVOQ::GetInstance().SetTraceLevel(level);
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_settings.logType = 0;
  }
  ConfigureLogHousekeeping({});
  QXLogApplyTraceFlag(level, logFileName);
  const std::string path = TextOrEmpty(logFileName);
  if (level < 0) SwitchServiceTrace(false, path, level, kNoLimit);
  if (level >= kServiceTraceLevel) SwitchServiceTrace(true, path, level, kNoLimit);
  QX_SDKLOG("      %s version:%s", kName, kVersionText);
  return 0;
}

QXSDK_API void SetTraceFlagEX(int level, const char* logFileName, int logType, int logMaxSize,
                              int logDays) {
  ApplyTraceFlagEx(level, TextOrEmpty(logFileName), logFileName != nullptr, logType, logMaxSize, logDays,
                   /*from_housekeeping=*/false);
}

}  // extern "C"
