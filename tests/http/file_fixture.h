// A stand-in for the service core above the file client: it records every callback the
// client makes, gives file ids and identity texts, and lets a test wait for results.
#pragma once

#include "transport/service_core_callbacks.h"
#include "devserver/http/file_service.h"
#include "http/file_client.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include "support/testsupport.h"

namespace qxtest {

struct FileEvent {
  int slot = 0;  // the callback slot number
  uint32_t fileId = 0;
  int reason = 0;
  uint64_t offset = 0;  // slot 70: bytes done
  uint64_t total = 0;   // slot 70: total bytes
  std::string text;     // file URL, download URL or description
  bool hasJob = false;
  qx::MediaThreadInfo job;
  float loss = 0;
  int average = 0, minDelay = 0, maxDelay = 0, code = 0;
};

class FileOwner : public qx::FileClientOwner {
 public:
  FileOwner();
  ServiceCore* callbackCore() override { return reinterpret_cast<ServiceCore*>(this); }
  const ServiceCoreCallbacks* callbackTable() override { return &table_; }
  uint32_t nextFileId() override;
  qx::FileIdentity identity() override { return identity_; }
  qx::SecureSwitches secureSwitches() override { return switches; }
  bool lvsUsesTls() override { return lvsTls; }
  int compressFile(const std::string& in, const std::string& out) override;
  int randomIndex(int count) override { return randomValue > 0 ? randomValue : count; }
  int applyServerJson(const char* json, int mode) override;
  void serverBalanceFinished(uint32_t fileId) override;
  void uploadResumeText(uint32_t fileId, const std::string& text) override;
  // The resume text handed on just before the upload's result; empty when none was.
  std::string ResumeText(uint32_t fileId);

  // Waits for the first result of `fileId` through `slot`.
  bool WaitFor(uint32_t fileId, int slot, FileEvent* out, int timeout_ms = 60000);
  // Waits until `count` results came through `slot` for `fileId`.
  std::vector<FileEvent> WaitForCount(uint32_t fileId, int slot, size_t count, int timeout_ms = 60000);
  std::vector<FileEvent> Events(uint32_t fileId, int slot);
  void Add(FileEvent e);

  qx::FileIdentity identity_{"qxapp", "alice", "dev-1", 1, "5.3.2r"};
  qx::SecureSwitches switches;
  bool lvsTls = false;
  bool compressFails = false;
  int randomValue = 0;
  int applyResult = 0;
  std::vector<std::pair<std::string, int>> applied;  // under mu
  std::vector<uint32_t> balanceDone;
  std::map<uint32_t, std::string> resumeTexts;  // under mu
  // Called on the job thread for every progress report.
  std::function<void(const FileEvent&)> onProgress;
  std::mutex mu;

 private:
  ServiceCoreCallbacks table_{};
  std::condition_variable cv_;
  std::vector<FileEvent> events_;
  uint32_t next_ = 1000;
};

// A file client whose file server is a fresh devserver file service, in a fresh folder.
class FileServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // A second service under the same folder.
  std::unique_ptr<qx::devserver::DevFileService> StartService(const std::string& name);

  qxtest::TempDir dir_;
  FileOwner owner_;
  std::unique_ptr<qx::devserver::DevFileService> service_;
  std::unique_ptr<qx::TFILEClient> client_;
};

// Bytes that differ at every offset.
std::string Pattern(size_t size, unsigned seed);
std::string Sha256(const std::string& bytes);

}  // namespace qxtest
