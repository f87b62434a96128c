// Housekeeping of the dated logs: every 2 seconds the log files of the hour that ended are
// rolled, gzipped and filed into <folder><yyyymmdd>/<yyyymmddhh>, rolled SDK-log files are
// filed likewise, and day folders older than the days to keep are deleted. Only folders named
// by a valid eight-digit date are ever deleted; links are never followed. The thread is joined
// at shut-down.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qxsdk {

struct LogHousekeepingSettings {
  bool dated = false;        // log type 1
  std::string folder;        // the SDK-log folder, ending in "/"
  std::string startStamp;    // yyyymmddhhmmss of the local time the dated logs were (re)started
  int daysToKeep = 1;        // never below 1
  std::vector<std::string> liveFiles;  // names in the folder still being written: never rolled
};

struct LogHousekeepingHooks {
  // Switches the service trace off, closing its file, before the hour's files are rolled.
  std::function<void()> closeTrace;
  // Applies the log settings again after an hour change: a new start stamp, new files. It
  // calls ConfigureLogHousekeeping with what it applied.
  std::function<void()> reapply;
  // Gzips a file into another: 0 on success.
  std::function<int(const std::string& in, const std::string& out)> gzip;
};

// Stores what the next pass works with; called by the log settings whenever they change.
void ConfigureLogHousekeeping(const LogHousekeepingSettings& settings);
LogHousekeepingSettings CurrentLogHousekeeping();

// One pass at the current local time of the process clock.
void RunLogHousekeepingPass(const LogHousekeepingHooks& hooks);

// Starts the thread once; later calls only replace the hooks. Stop joins it.
void StartLogHousekeeping(const LogHousekeepingHooks& hooks);
void StopLogHousekeeping();

// Whether `name` is an eight-digit valid calendar date (yyyymmdd).
bool IsDayFolderName(const std::string& name);

}  // namespace qxsdk
