// State of the service core's jobs for the server: log upload, speed tests, the server-address
// file and list, and the error-text table. Shared by service_core_periphery.cc and
// service_core_errcodes.cc; nothing else includes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/core_file_client.h"

struct SpeedProbeJob {
  std::string host;
  std::string clientIp;
  int port = 0;
  int uploadPolicy = 0;
};

struct ServerFileJob {
  uint32_t version = 0;
  std::string url;
  int reconnect = 0;
};

struct CorePeriphery {
  std::atomic<CoreFileClient*> files{nullptr};

  // Held across a log-upload check and the upload it decides on: the keep-alive thread and the
  // host both check, and a second checker must see the first one's claim only once it is done.
  std::mutex logCheckMu;

  // Every field below but the error table is guarded by mu.
  std::mutex mu;
  uint32_t logUploadIds[5] = {0, 0, 0, 0, 0};
  std::map<uint32_t, SpeedProbeJob> probes;
  int speedTestExpected = 0;
  int speedTestDone = 0;
  int speedResultUploadPending = -1;
  std::string speedResultPath;

  int serverFileRetries = 0;
  uint32_t downloadServerAddrFileId = 0;
  std::string downloadingUrl;
  std::map<uint32_t, ServerFileJob> serverFileJobs;
  uint32_t downloadServerAddrJsonId = 0;

  // Media transfers by file id: the resume text of uploads, type and path of downloads.
  std::map<uint32_t, std::string> uploadResume;
  struct Download {
    int msgType = 0;
    std::string path;
  };
  std::map<uint32_t, Download> downloads;

  std::mutex errMu;
  std::map<int, std::string> errTable;
  std::string errFileName;
  bool errRequested = false;
  uint64_t errRequestMs = 0;  // monotonic

  // Waits of file-job threads end early once stopping is set, or when the jobs are stopped
  // (each stop moves the epoch on).
  std::mutex stopMu;
  std::condition_variable stopCv;
  bool stopping = false;
  uint64_t epoch = 0;

  // Sleeps up to ms; false when the core is stopping or its jobs were stopped meanwhile.
  bool Sleep(int ms);
  void InterruptWaits();
};
