// The log settings the log exports keep, for the log housekeeping.
#pragma once

#include <string>

namespace qxsdk {

constexpr int kDatedLogType = 1;  // hourly files in day and hour folders, with housekeeping

struct LogSettings {
  int level = 0;
  int logType = 0;
  int maxSizeMb = 0;
  int daysToKeep = 1;
  bool traceOn = false;   // a level of 10 or more switched the service trace on
  std::string traceFile;  // dated mode: the service-trace file (UTF-8)
  std::string fileName;   // the name the host gave, applied again at each hour change
};

LogSettings LogSettingsSnapshot();

}  // namespace qxsdk
