// What the service core asks of the file client. The core sits below the HTTP room, so it
// sees the file client only through this interface; the api room installs the implementation
// at initialisation (ServiceCore::setFileClient). Every job id slot is in/out: a zero is
// replaced by the new job's id. Outcomes come back through the core callback table.
#pragma once

#include <cstdint>
#include <string>

class CoreFileClient {
 public:
  virtual ~CoreFileClient() = default;
  // Stops every job and joins its thread; every job asked for from then on is refused.
  virtual void Close() {}

  virtual void SetFileServerAddress(const char* host, int port) = 0;
  virtual void GetFileServerAddress(std::string* host, int* port) = 0;
  virtual void SetLvsAddress(const char* host, int port) = 0;
  // Switches HTTPS on for the load balancer (kind 2) or the file server (kind 3); never off.
  virtual void EnableHttps(int kind) = 0;

  // Slot 67 (upload_logfile) answers.
  virtual int AsynUploadLogFile(uint32_t* jobId, const char* url, const char* path, const char* companyId,
                                const char* companyPwd) = 0;
  // Slot 74 (check_network_stat) answers.
  virtual int AsynCheckNetStat(uint32_t* jobId, int uploadPolicy, const char* clientIp, const char* host, int port,
                               int count, int timeOutMs, int sendIntervalMs) = 0;
  // Synchronous: 0 when the file server took the file.
  virtual int synUpdateCheckNetResultPath(const char* path, const char* companyId, const char* companyPwd) = 0;
  // Slot 69 (download_config_file) answers.
  virtual int AsynDownloadConfigFile(uint32_t* jobId, const char* url, const char* companyPwd, const char* companyId,
                                     const char* localPath, uint32_t version, int reconnect) = 0;
  // Answers through ServiceCore::tolvane_core_process_ondownload_serverJson (reply, 1).
  virtual int AsynGetServerBalance(uint32_t* jobId, const char* host, int port, const char* companyId,
                                   const char* companyPwd, const char* appId, const char* userName) = 0;
  // Synchronous, on the request thread before a login; the list is applied through
  // ServiceCore::tolvane_core_process_ondownload_serverJson (reply, 0). 0 or an error code.
  virtual int synGetServerBalance(const char* host, int port, const char* companyId, const char* companyPwd,
                                  const char* appId, const char* userName) = 0;
  // Media messages: slot 66 (upload_file), 68 (download_file) and 70 (progress) answer.
  virtual int AsynUploadFile(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* companyId,
                             const char* companyPwd, const char* fileName, const char* originalFileName,
                             const char* receiver, const char* msgDomain, int msgType, uint64_t offset, int dzrType,
                             const char* linkId, bool isAnonymity, int rotate, const char* extOpts,
                             const char* offsetJson) = 0;
  virtual int AsynDownloadFile(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* fileName,
                               uint64_t offset, int msgType) = 0;
  virtual int CancelUploadOrDownload(uint32_t fileId) = 0;
  virtual int StopAll() = 0;
  // Slot 76 (upload_VTM_FileOrBuf) answers.
  virtual int AsynUploadVTMFile(uint32_t* fileId, const char* companyId, const char* companyPwd, const char* fileName,
                                const char* callbackUrl) = 0;
  virtual int AsynUploadVTMBuf(uint32_t* fileId, const char* companyId, const char* companyPwd, const char* fileName,
                               const void* buffer, uint32_t size, const char* callbackUrl) = 0;
  // Slot 13 (reportDetailInfo_state_cb) answers. Phone number and device token are never logged.
  virtual int AsynUploadUserDeviceDetail(uint32_t* jobId, const char* companyId, const char* companyPwd,
                                         const char* deviceAgent, const char* macAddr, const char* imsi,
                                         const char* phoneNum, const char* deviceToken, int latitude,
                                         int longitude) = 0;
  // Slot 75 (get_error_describe) answers.
  virtual int AsynGetErrorDescribe(uint32_t* jobId, int code, const char* companyId) = 0;
};
