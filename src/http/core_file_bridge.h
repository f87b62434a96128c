// The service core's file client: a TFILEClient whose owner is the core, seen by the core
// through CoreFileClient. The api room makes one per core at initialisation and gives it to
// the core (ServiceCore::adoptFileClient), which closes it at its stop and frees it before
// itself.
#pragma once

#include <atomic>
#include <memory>

#include "core/core_file_client.h"
#include "http/file_client.h"

// Declared outside qx because the core's class lives in the global namespace; inside, this would
// introduce a different type, qx::ServiceCore.
class ServiceCore;

namespace qx {

// Joins two interfaces that point in opposite directions: the core calls the CoreFileClient half,
// and the TFILEClient calls the FileClientOwner half. Having both in one object lets an LVS
// setting made by the core be read back by the client.
class CoreFileBridge : public CoreFileClient, public FileClientOwner {
 public:
  // The core is borrowed, not owned. It must be non-null and outlive the bridge, since the owner
  // methods use it without a check.
  explicit CoreFileBridge(ServiceCore* core);
  ~CoreFileBridge() override;
  // The client holds a pointer to this very object as its owner, so a copy could not share or take
  // over files_. Deleting the copy operations also leaves the class without implicit moves.
  CoreFileBridge(const CoreFileBridge&) = delete;
  CoreFileBridge& operator=(const CoreFileBridge&) = delete;

  // The reference is good only while the bridge lives. An LVS address set directly through it
  // bypasses lvsTls_, so the flag kept here would not follow.
  TFILEClient& files() { return *files_; }

  // ---- CoreFileClient ----
  void Close() override;
  void SetFileServerAddress(const char* host, int port) override;
  void GetFileServerAddress(std::string* host, int* port) override;
  void SetLvsAddress(const char* host, int port) override;
  // Acts on PROXY_FILESERVER and PROXY_LVS. For the LVS it also applies TLS to the address already
  // set, so no second SetLvsAddress is needed.
  void EnableHttps(int kind) override;
  int AsynUploadLogFile(uint32_t* jobId, const char* url, const char* path, const char* companyId,
                        const char* companyPwd) override;
  int AsynCheckNetStat(uint32_t* jobId, int uploadPolicy, const char* clientIp, const char* host, int port, int count,
                       int timeOutMs, int sendIntervalMs) override;
  int synUpdateCheckNetResultPath(const char* path, const char* companyId, const char* companyPwd) override;
  // The password comes before the company id here, the reverse of the upload and balance calls.
  // Both are const char*, so the compiler will not catch a swap.
  int AsynDownloadConfigFile(uint32_t* jobId, const char* url, const char* companyPwd, const char* companyId,
                             const char* localPath, uint32_t version, int reconnect) override;
  int AsynGetServerBalance(uint32_t* jobId, const char* host, int port, const char* companyId,
                           const char* companyPwd, const char* appId, const char* userName) override;
  int synGetServerBalance(const char* host, int port, const char* companyId, const char* companyPwd,
                          const char* appId, const char* userName) override;
  int AsynGetErrorDescribe(uint32_t* jobId, int code, const char* companyId) override;
  int AsynUploadUserDeviceDetail(uint32_t* jobId, const char* companyId, const char* companyPwd,
                                 const char* deviceAgent, const char* macAddr, const char* imsi, const char* phoneNum,
                                 const char* deviceToken, int latitude, int longitude) override {
    return files_->AsynUploadUserDeviceDetail(jobId, companyId, companyPwd, deviceAgent, macAddr, imsi, phoneNum,
                                              deviceToken, latitude, longitude);
  }
  int AsynUploadFile(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* companyId,
                     const char* companyPwd, const char* fileName, const char* originalFileName, const char* receiver,
                     const char* msgDomain, int msgType, uint64_t offset, int dzrType, const char* linkId,
                     bool isAnonymity, int rotate, const char* extOpts, const char* offsetJson) override;
  int AsynDownloadFile(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* fileName, uint64_t offset,
                       int msgType) override;
  // Takes the id that an upload or download call gave back through its fileId pointer.
  int CancelUploadOrDownload(uint32_t fileId) override { return files_->CancelUploadOrDownload(fileId); }
  int StopAll() override { return files_->StopAll(); }
  int AsynUploadVTMFile(uint32_t* fileId, const char* companyId, const char* companyPwd, const char* fileName,
                        const char* callbackUrl) override {
    return files_->AsynUploadVTMFile(fileId, companyId, companyPwd, fileName, callbackUrl);
  }
  int AsynUploadVTMBuf(uint32_t* fileId, const char* companyId, const char* companyPwd, const char* fileName,
                       const void* buffer, uint32_t size, const char* callbackUrl) override {
    return files_->AsynUploadVTMBuf(fileId, companyId, companyPwd, fileName, buffer, size, callbackUrl);
  }

  // ---- FileClientOwner ----
  ServiceCore* callbackCore() override { return core_; }
  // Points into the core's own table rather than at a copy, so the pointer must not be kept beyond
  // the core's life.
  const ServiceCoreCallbacks* callbackTable() override;
  // Ids are drawn from the core's serial numbers, so the bridge needs no counter of its own.
  uint32_t nextFileId() override;
  FileIdentity identity() override;
  SecureSwitches secureSwitches() override;
  // Answers from the bridge's own flag, without asking the core as secureSwitches() does.
  bool lvsUsesTls() override { return lvsTls_; }
  int compressFile(const std::string& in, const std::string& out) override;
  int randomIndex(int count) override;
  int applyServerJson(const char* json, int mode) override;
  void serverBalanceFinished(uint32_t fileId) override;
  void uploadResumeText(uint32_t fileId, const std::string& text) override;

 private:
  ServiceCore* core_;
  // Starts false and only ever turns true. It is atomic so that one thread can read it through
  // lvsUsesTls() while another enables HTTPS.
  std::atomic<bool> lvsTls_{false};
  // Keep this member last. Members are destroyed in reverse order, so the client goes first, while
  // core_ and lvsTls_ are still there for calls made by jobs that are ending.
  std::unique_ptr<TFILEClient> files_;
};

}  // namespace qx
