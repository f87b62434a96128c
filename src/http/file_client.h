// TFILEClient: the front of file transfer. Every operation whose name begins with Asyn checks
// its arguments, files a job record under its file id and starts one thread for it; the thread
// runs the job's worker and erases the job again. Workers talk to file servers with
// HVK_THttpClient and report progress and results only through the core callback table of the
// owner (slots 66 upload_file, 67 upload_logfile, 68 download_file, 69 download_config_file,
// 70 rate_progress_attachfile, 74 check_network_stat, 75 get_error_describe,
// 76 upload_VTM_FileOrBuf, 13 reportDetailInfo_state_cb), each called only when the owner
// gives a core and the slot is set; a job record passed by pointer lives only for the call.
#pragma once

#include "http/file_codes.h"
#include "http/file_job.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <functional>
#include <mutex>
#include <string>

namespace qx {

class HVK_THttpClient;
class TBIG_FILEClient;
class THttpResponse;
struct Target;
struct RestCall;

// Bounds of the waits of every job. Tests shorten them.
struct FileClientTimeouts {
  int recvTimeoutSec = 30;          // each blocking receive of an upload or a REST exchange
  int downloadRecvTimeoutSec = 20;  // each blocking receive of a plain download
  int stallMs = 60000;              // a download or configuration body without data this long: 171264
  int balanceTimeoutSec = 10;       // the synchronous server-balance fetch on the request thread
  // The floor under the average rate of every transfer, heads and bodies alike: at least
  // minRateBytesPerSec over each minRateWindowSec spent sending or receiving, else 171264.
  // A peer that trickles a byte now and then never trips the stall bound alone.
  int64_t minRateBytesPerSec = 1024;
  int minRateWindowSec = 60;
  // A download body (decoded) longer than this ends with 171273.
  uint64_t maxDownloadBytes = 64ULL << 30;
};
// A configuration or server-address file is never longer than this: a longer body ends the
// download with 171273 before anything past the limit is written.
constexpr uint64_t kMaxConfigFileBytes = 1 << 20;

// The ten key texts the server-balance body is scrambled with (a setting shared with the
// server); the built-in values are the defaults. Never logged.
using ServerBalanceKeys = std::array<std::string, 10>;
const ServerBalanceKeys& DefaultServerBalanceKeys();

// One idle keep-alive connection to the file server.
struct IdleConnEntry {
  int id = 0;
  std::shared_ptr<HVK_THttpClient> conn;
  int connKind = 0;  // 0: the file server, the only kind
};

class TFILEClient {
 public:
  static constexpr int kIdleConnLimit = 4;
  // Bounds of a network check the server orders.
  static constexpr int kMaxProbes = 100;
  static constexpr int kMinProbeIntervalMs = 10;
  static constexpr int kMaxProbeTimeoutMs = 10000;

  explicit TFILEClient(FileClientOwner* owner);
  // Stops every job (as StopAll) and joins their threads.
  ~TFILEClient();
  TFILEClient(const TFILEClient&) = delete;
  TFILEClient& operator=(const TFILEClient&) = delete;

  // ---- servers and settings ----
  void SetFileServerAddress(const char* host, int port);
  void SetFileServerUseTls(bool on);
  void SetLvsServerAddress(const char* host, int port, bool useTls);
  void SetTimeouts(const FileClientTimeouts& t);
  FileClientTimeouts timeouts() const;
  void SetServerBalanceKeys(const ServerBalanceKeys& keys);

  // ---- jobs ----
  // Cancels every job, stops the big-file upload, shuts the connections of running jobs and
  // joins their threads. 0.
  int StopAll();
  // StopAll for good: every job queued from then on is refused (171250). For the stop of the
  // SDK, which frees the client only once nothing can reach it.
  void Close();
  // 0, or 171256 when no such job is queued or running.
  int CancelUploadOrDownload(uint32_t fileId);
  int MediaThreadInfoMapInsert(uint32_t fileId, const MediaThreadInfo& info);
  int MediaThreadInfoMapFind(uint32_t fileId, MediaThreadInfo* info = nullptr);
  int MediaThreadInfoMapErase(uint32_t fileId);
  void MediaThreadInfoMapClear();
  size_t MediaThreadInfoMapSize();
  int GetProcessStatus(uint32_t fileId, int* status);
  int SetProcessStatus(uint32_t fileId, int status);
  uint32_t GetNextFileId();

  // Upper-case hex MD5 of companyId + companyPwd.
  static std::string BuildSig(const std::string& companyId, const std::string& companyPwd);
  // The same over companyId + companyPwd + the local time stamp yyyymmddhhmmss it returns.
  static std::string BuildSigWithTime(const std::string& companyId, const std::string& companyPwd,
                                      std::string* timeStamp);
  // The base64 `xuw_params` header of an attachment upload or a big-file init. 171250 when an
  // identity text holds a quote, a backslash or a control byte.
  int BuildXuwParams(const MediaThreadInfo& job, uint32_t fileId, std::string* header);

  int UploadBigFile(uint32_t fileId);
  TBIG_FILEClient* bigFileClient() { return m_bigFileClient.get(); }

  // ---- idle connections ----
  int IdleConnPut(IdleConnEntry entry);
  int IdleConnTake(int connKind, IdleConnEntry* entry);
  int IdleConnCount(int connKind, int* count);
  void IdleConnClear();

  // ---- queuing operations (0, 171250 for bad arguments, or the insert's refusal) ----
  // Attachment upload: msgType 1-4 and 8 interactive, 6 gzipped first, 15 a big file.
  int AsynUploadFile(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* companyId,
                     const char* companyPwd, const char* fileName, const char* originalFileName,
                     const char* receiver, const char* msgDomain, int msgType, uint64_t offset, int dzrType,
                     const char* linkId, bool isAnonymity, int rotate, const char* extOpts,
                     const char* offsetJson);
  int AsynDownloadFile(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* fileName,
                       uint64_t offset, int msgType);
  int AsynUploadLogFile(uint32_t* fileId, const char* fileUrl, const char* fileName, const char* companyId,
                        const char* companyPwd);
  // `uuid` carries the company password (the second input of the signature).
  int AsynDownloadConfigFile(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* companyId,
                             const char* fileName, uint32_t offset, int version, int msgType, int callerValue);
  int AsynGetServerBalance(uint32_t* fileId, const char* host, int port, const char* companyId,
                           const char* companyPwd, const char* appId, const char* userName, bool scramble);
  int AsynGetErrorDescribe(uint32_t* fileId, int errorCode, const char* companyId, const char* unused);
  int AsynCheckNetStat(uint32_t* fileId, int uploadPolicy, const char* clientIp, const char* host, int port,
                       int protocol, int count, int timeOut, int sendIntervals);
  int AsynUploadUserDeviceDetail(uint32_t* fileId, const char* companyId, const char* companyPwd,
                                 const char* deviceAgent, const char* macAddr, const char* imsi,
                                 const char* phoneNum, const char* deviceToken, int latitude, int longitude);
  int AsynUploadVTMFile(uint32_t* fileId, const char* companyId, const char* companyPwd, const char* fileName,
                        const char* callbackUrl);
  int AsynUploadVTMBuf(uint32_t* fileId, const char* companyId, const char* companyPwd, const char* fileName,
                       const void* buffer, uint32_t size, const char* callbackUrl);

  // ---- synchronous requests ----
  // The server-address list from the load balancer, applied without reconnecting.
  int synGetServerBalance(const char* host, int port, const char* companyId, const char* companyPwd,
                          const char* appId, const char* userName, bool scramble);
  // Speed-test results to Upload/IpSpeed: 0, a code, or the reply's statusCode.
  int synUpdateCheckNetResultPath(const char* path, const char* companyId, const char* companyPwd);
  int synUpdateCheckNetResult(const char* data, int length, const char* companyId, const char* companyPwd);

  // ---- workers (run by the job threads; each returns its result and reports it) ----
  int onAsynUploadFile(uint32_t fileId);
  int onAsynUploadInteractiveFile(uint32_t fileId);
  int onAsynDownloadFile(uint32_t fileId);
  int onAsynDownloadInteractiveFile(uint32_t fileId);
  int onAsynUploadLogFile(uint32_t fileId);
  int onAsynDownloadConfigFile(uint32_t fileId);
  int onAsynGetServerBalance(uint32_t fileId);
  int onAsynGetErrorDescribe(uint32_t fileId);
  int onAsynCheckNetStat(uint32_t fileId);
  int onAsynUploadUserDeviceDetail(uint32_t fileId);
  int onAsynUploadVTMFile(uint32_t fileId);
  int onAsynUploadVTMBuf(uint32_t fileId);

  // ---- what the workers and the big-file client share ----
  FileClientOwner* owner() { return m_owner; }
  struct Server {
    std::string host;
    int port = 0;
    bool tls = false;
  };
  Server fileServer() const;
  Server lvsServer() const;
  // Calls slot 70 when it is set.
  void ReportProgress(uint32_t fileId, uint64_t done, uint64_t total);

  // Connections of running jobs, so that StopAll and a cancel can shut them. A worker registers each
  // connection it uses and unregisters it before destroying it.
  void TrackConnection(uint32_t fileId, HVK_THttpClient* conn);
  void UntrackConnection(uint32_t fileId, HVK_THttpClient* conn);
  // Shuts the tracked connections of job `*fileId`, or of every job when null.
  void ShutConnections(const uint32_t* fileId);

 private:
  friend class TBIG_FILEClient;
  enum class JobKind { kUpload, kDownload, kLog, kConfig, kCheckNet, kRest };
  struct JobThread;
  // Inserts the job (taking a new id when *fileId is 0) and starts its thread; a job whose
  // thread cannot start is erased and answered 171250.
  int QueueJob(uint32_t* fileId, const MediaThreadInfo& info, JobKind kind, int restJobType);
  void RunJob(uint32_t fileId, JobKind kind, int restJobType);
  void ReapThreads(bool all);
  // Signed requests go to the configured file server or load balancer, or over https.
  bool SignedTargetAllowed(const Target& target);
  int UploadAttachment(uint32_t fileId, bool interactive);
  int DownloadFile(uint32_t fileId, bool interactive);
  int ServerBalance(const MediaThreadInfo& job, uint32_t fileId, bool queued);
  int UploadVtm(uint32_t fileId, bool fromBuffer);
  int UploadIpSpeed(const char* companyId, int64_t length, std::function<size_t(char*, size_t)> source,
                    const char* fn);
  // One POST and its whole reply: 0 when the status was 200, else a code.
  int Exchange(uint32_t fileId, const RestCall& call, THttpResponse* response, const char* fn);
  Server fileServerTarget(Target* target) const;

  FileClientOwner* m_owner;
  mutable std::mutex m_serverLock;  // guards the server entries and the settings below
  std::string m_fileServerHost;
  int m_fileServerPort = 0;
  bool m_fileServerUseTls = false;
  std::string m_lvsServerHost;
  int m_lvsServerPort = 0;
  bool m_lvsServerUseTls = false;
  FileClientTimeouts m_timeouts;
  ServerBalanceKeys m_balanceKeys;

  std::mutex m_mapLock;
  std::map<uint32_t, MediaThreadInfo> m_MediaThreadInfoMap;
  std::mutex m_interactiveUploadLock;
  std::mutex m_interactiveDownloadLock;
  std::mutex m_idleConnPoolLock;
  std::map<int, IdleConnEntry> m_idleConnPool;
  int m_idleConnSeq = 0;

  std::mutex m_threadLock;  // guards the job threads and the tracked connections
  std::list<std::unique_ptr<JobThread>> m_threads;
  bool m_closed = false;  // under m_threadLock
  std::multimap<uint32_t, HVK_THttpClient*> m_liveConns;

  std::unique_ptr<TBIG_FILEClient> m_bigFileClient;
};

}  // namespace qx
