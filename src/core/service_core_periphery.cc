// The core's jobs for the server through the file client: log upload by the server's policy,
// speed tests reported by signalling or as an uploaded result file, the server-address file
// and the load balancer's server list, and the turn to another file server or load balancer
// when one could not be reached.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>

#include "core/core_settings.h"
#include "core/periphery_codes.h"
#include "core/service_core.h"
#include "core/service_core_periphery.h"
#include "core/voq_client_internal.h"
#include "foundation/trace.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "schema/envelope_types.h"
#include "transport/service_manage_trace.h"

namespace {

// Together with kWaitPassMs this bounds WaitForQuietLink: 60 passes of 1000 ms, so about a minute
// before a reconnect goes ahead regardless.
constexpr int kReconnectWaitPasses = 60;
constexpr int kWaitPassMs = 1000;
// The longest record in characters; the buffer in tolvane_core_process_ping_server is one byte
// larger for the terminating zero.
constexpr int kSpeedLineMax = 511;

int64_t NowSeconds() { return qx::WallNow().seconds; }

// Types 1 and 5 are the ones NetworkTypeName prints as WIFI and LAN. The global is read once into
// a local, so both comparisons see the same value even if the network changes meanwhile.
bool OnWifiOrLan() {
  const int t = g_NetworkType;
  return t == 1 || t == 5;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for non-ASCII bytes.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Scheme, host and port of an absolute http(s) URL; false for anything else.
bool SplitUrl(const std::string& url, bool* https, std::string* host, int* port) {
  // Eight characters are enough to hold the longer scheme, and a shorter URL simply yields a
  // shorter prefix. The scheme is matched without regard to case.
  const std::string low = Lower(url.substr(0, 8));
  size_t rest = 0;
  if (low.rfind("https://", 0) == 0) {
    *https = true;
    rest = 8;
  } else if (low.rfind("http://", 0) == 0) {
    *https = false;
    rest = 7;
  } else {
    return false;
  }
  // The authority ends at the first slash, question mark or hash, so an authority of Host:8080
  // followed by a path gives port 8080 and host "host".
  size_t end = url.find_first_of("/?#", rest);
  std::string authority = url.substr(rest, end == std::string::npos ? std::string::npos : end - rest);
  // User information before an @ is refused, since it could make the text look like one host while
  // the connection goes to another.
  if (authority.find('@') != std::string::npos || authority.empty()) return false;
  *port = *https ? 443 : 80;
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos && authority.find(']') == std::string::npos) {
    const std::string digits = authority.substr(colon + 1);
    // At most five digits keeps the value at 99999 or less, so std::stoi can neither overflow nor
    // throw.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *port = std::stoi(digits);
    authority.resize(colon);
  }
  *host = Lower(authority);
  return !host->empty();
}

// Deletes the regular files below dir that `doomed` picks; links are neither followed nor
// removed, folders stay.
void DeleteFilesBelow(const std::string& dir, const std::function<bool(const std::string&)>& doomed) {
  // Walks depth first. The predicate sees the bare file name, not the path, and entries that are
  // neither folder nor regular file fall through both branches.
  qx::fs::ListDirectory(dir, [&](const std::string& name, qx::fs::EntryType type) {
    const std::string path = qx::fs::Join(dir, name);
    if (type == qx::fs::EntryType::kDirectory) DeleteFilesBelow(path, doomed);
    else if (type == qx::fs::EntryType::kFile && doomed(name)) qx::fs::RemoveFile(path);
  });
}

}  // namespace

// The epoch is noted under stopMu, so an InterruptWaits that comes after this point is noticed
// even before the wait begins. wait_for returns the predicate's value, hence the negation: a full
// sleep gives true. Once stopping is set, the call returns false at once.
bool CorePeriphery::Sleep(int ms) {
  std::unique_lock<std::mutex> g(stopMu);
  const uint64_t start = epoch;
  return !stopCv.wait_for(g, std::chrono::milliseconds(ms), [&] { return stopping || epoch != start; });
}

// Ends the sleeps under way by moving the epoch on, and leaves later ones alone, because each
// Sleep compares with the epoch it started from. stopPeripheryWaits also makes later sleeps fail.
void CorePeriphery::InterruptWaits() {
  {
    std::lock_guard<std::mutex> g(stopMu);
    ++epoch;
  }
  stopCv.notify_all();
}

std::shared_ptr<CorePeriphery> MakeCorePeriphery() { return std::make_shared<CorePeriphery>(); }

// The client is only lent: the pointer is stored without ownership, so the caller must keep it
// alive while jobs may still use it.
void ServiceCore::setFileClient(CoreFileClient* client) { periphery_->files = client; }
// The shared pointer is switched to the new client before the assignment releases one adopted
// earlier, so periphery_->files is not left naming a destroyed object.
void ServiceCore::adoptFileClient(std::unique_ptr<CoreFileClient> client) {
  periphery_->files = client.get();
  ownFileClient_ = std::move(client);
}
// The client in use and the owned one may be the same object or two different ones, when another
// was lent after the adoption. The comparison keeps a single client from being closed twice.
void ServiceCore::closeFileClients() {
  CoreFileClient* lent = fileClient();
  if (lent) lent->Close();
  if (ownFileClient_ && ownFileClient_.get() != lent) ownFileClient_->Close();
}
CoreFileClient* ServiceCore::fileClient() const { return periphery_->files; }

// The flag is set under stopMu so that a thread in Sleep cannot test it, find it clear, and then
// miss the notification.
void ServiceCore::stopPeripheryWaits() {
  {
    std::lock_guard<std::mutex> g(periphery_->stopMu);
    periphery_->stopping = true;
  }
  periphery_->stopCv.notify_all();
}

// Sets how many failed connections tolvane_core_process_ondownload_serverfile may still answer
// with a new download; each retry there takes one off.
void ServiceCore::setServerFileRetries(int retries) {
  std::lock_guard<std::mutex> g(periphery_->mu);
  periphery_->serverFileRetries = retries;
}

// ---- log upload ----

int ServiceCore::tolvane_core_checkLogUploadTime() {
  std::lock_guard<std::mutex> g(periphery_->logCheckMu);
  const TraceSettings t = CurrentTraceSettings();
  if (t.uploadTime > 0 && g_wantConnected && NowSeconds() > t.uploadTime) {
    int ret = tolvane_core_compressAndUploadLogfile(false, -1, t.policy, -1);
    SetLogUploadTime(-1);
    return ret;
  }
  return 0;
}

// Policy 1 needs only the wish to be connected, policy 2 also Wi-Fi or LAN. The call below passes
// policy -1, because a 2 would make the upload postpone itself again.
int ServiceCore::tolvane_core_checkLogUploadPolicy() {
  std::lock_guard<std::mutex> g(periphery_->logCheckMu);
  const TraceSettings t = CurrentTraceSettings();
  const bool due = (t.policy == 2 && g_wantConnected && OnWifiOrLan()) || (t.policy == 1 && g_wantConnected);
  if (!due) return 0;
  // The policy is claimed before the upload starts, so the next check finds -1 and does not send
  // the same logs a second time.
  SetLogUploadPolicy(-1);
  return tolvane_core_compressAndUploadLogfile(g_traceEnabled, -1, -1, -1);
}

// With keepTracing it only stores a new deadline and policy. Otherwise it closes the trace and
// packs the logs, either as one zip of the folder (id slot 4) or as separate gz files (slots 0 to
// 3), and hands them to the file client. In the second case the result is that of the last log
// handled, or 0 when none was there.
int ServiceCore::tolvane_core_compressAndUploadLogfile(bool keepTracing, int level, int policy, int64_t timeStamp) {
  SM_LOG(SM_INFO, "tolvane_core_compressAndUploadLogfile,enable=%d,level=%d,policy=%d,timeOutStamp=%lld",
         keepTracing ? 1 : 0, level, policy, static_cast<long long>(timeStamp));
  if (keepTracing) {
    // Without a positive stamp the stored deadline and policy stay as they are.
    if (timeStamp > 0) {
      SetLogUploadTime(timeStamp);
      SetLogUploadPolicy(policy);
    }
    return 0;
  }
  CorePeriphery& p = *periphery_;
  // Ids are gathered locally and published under mu at the end, so the lock is not held while
  // files are compressed.
  uint32_t ids[5] = {0, 0, 0, 0, 0};
  {
    std::lock_guard<std::mutex> g(p.mu);
    for (uint32_t& id : p.logUploadIds) id = 0;
  }
  SetLogUploadTime(-1);
  const TraceSettings t = CurrentTraceSettings();
  // The trace is closed before its file is renamed or packed.
  CloseTraceFile();
  // Policy 2 puts the upload off: the policy is stored again, and
  // tolvane_core_checkLogUploadPolicy picks it up on Wi-Fi or LAN.
  if (policy == 2) {
    SetLogUploadPolicy(2);
    return 0;
  }
  CoreFileClient* files = p.files;
  if (!files) {
    SM_LOG(SM_ERR, "no file client\n");
    return qx::err::kNotSupported;
  }
  const std::string company = CompanyId();
  int ret = 0;
  // Trailing separators are dropped so that the archive lands beside the folder, not in it:
  // "logs/" gives "logs.zip". Inside the folder, mode 3 would delete the archive before it is
  // sent.
  std::string folder = t.logDirectory.empty() ? "./" : t.logDirectory;
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  // The zip modes take (and may empty) the whole log folder: never the working folder of the
  // process, which a trace path without a folder would name. Its logs go one by one.
  const bool ownFolder = folder != "." && folder != "./" && !folder.empty();
  if (t.mode > 0 && ownFolder) {
    const std::string zip = folder + ".zip";
    ret = tolvane_compressFileDir2Zip(folder.c_str(), zip.c_str());
    if (ret != 0) return ret;
    // Files are deleted only after the zip succeeded. Mode 2 removes those with ".log" anywhere in
    // the name, mode 3 removes all regular files, and other modes keep the folder as it is.
    if (t.mode == 2)
      DeleteFilesBelow(folder, [](const std::string& name) { return name.find(".log") != std::string::npos; });
    else if (t.mode == 3)
      DeleteFilesBelow(folder, [](const std::string&) { return true; });
    ret = files->AsynUploadLogFile(&ids[4], nullptr, zip.c_str(), company.c_str(), "");
  } else {
    // The index is also the slot in ids. The fourth name must use the same suffix as
    // mediaConsoleLogPath in setTraceFlag, since that is the file the media engine is told to
    // write.
    const std::string logs[4] = {t.traceFileName, t.sdkLogFileName, t.thirdLogFileName,
                                 t.traceFileName.empty() ? std::string() : t.traceFileName + "_qxmediaConsole.log"};
    for (int k = 0; k < 4; ++k) {
      if (logs[k].empty()) continue;
      // The trace and the SDK log are often one file: a second pass would compress the few lines
      // written since over the first one's archive while its upload reads it.
      if (std::find(logs, logs + k, logs[k]) != logs + k) continue;
      const std::string gz = logs[k] + ".gz";
      // A log that was never written is skipped, not failed.
      if (!qx::fs::IsRegularFile(logs[k])) continue;
      // Moved aside first: lines other threads write meanwhile start a new log instead of being
      // removed with this one unsent.
      const std::string taken = logs[k] + ".upload";
      if (!qx::fs::Rename(logs[k], taken)) continue;
      ret = tolvane_compressFile2Gz(taken.c_str(), gz.c_str());
      if (ret != 0) {
        // When compression fails the log goes back under its own name, unless a new one has been
        // started there meanwhile; renaming over that one would lose its lines.
        if (!qx::fs::IsRegularFile(logs[k])) qx::fs::Rename(taken, logs[k]);
        continue;
      }
      qx::fs::RemoveFile(taken);
      ret = files->AsynUploadLogFile(&ids[k], nullptr, gz.c_str(), company.c_str(), "");
    }
  }
  // The ids are stored last, under mu; slots whose upload was not started hold 0.
  std::lock_guard<std::mutex> g(p.mu);
  for (int k = 0; k < 5; ++k) p.logUploadIds[k] = ids[k];
  return ret;
}

// ---- speed tests ----

int ServiceCore::tolvane_core_ping_server(int policy, int uploadPolicy, const char* clientIp, const char* address,
                                          int port, int kind, int count, int timeOutMs, int sendIntervalMs) {
  if (address && *address)
    SM_LOG(SM_INFO,
           "tolvane_core_ping_server,policy=%d,uploadpolicy=%d,clientIp=%s,p_addr=%s,port=%d,type=%d,count=%d,"
           "timeOut=%d ms,sendIntervals=%d ms",
           policy, uploadPolicy, SmText(clientIp), address, port, kind, count, timeOutMs, sendIntervalMs);
  else
    SM_LOG(SM_INFO,
           "tolvane_core_ping_server,policy=%d,uploadpolicy=%d,clientIp=%s,port=%d,type=%d,count=%d,timeOut=%d ms,"
           "sendIntervals=%d ms",
           policy, uploadPolicy, SmText(clientIp), port, kind, count, timeOutMs, sendIntervalMs);
  // The default is filled in before the upper limit is applied, so a long connect timeout is
  // capped as well.
  if (timeOutMs < 1) timeOutMs = m_connectTimeout;
  // The server orders the probes; they stay bounded whatever it asks. A count below 1 is
  // left for the file client to refuse.
  if (count > qx::kMaxProbeCount) count = qx::kMaxProbeCount;
  if (sendIntervalMs < qx::kMinProbeIntervalMs) sendIntervalMs = qx::kMinProbeIntervalMs;
  if (timeOutMs > qx::kMaxProbeTimeOutMs) timeOutMs = qx::kMaxProbeTimeOutMs;

  std::vector<std::pair<std::string, int>> targets;
  if (policy == 2) {
    targets.emplace_back(address ? address : "", port);
  } else {
    // Hosts and ports are copied out under the book's lock, so the probes can be started without
    // holding it.
    std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
    for (const auto& kv : m_ServiceCoreProxyAddrMap)
      if (kind == PROXY_ALL || kv.second.type == kind) targets.emplace_back(kv.second.host, kv.second.port);
  }
  if (targets.empty() && policy != 2) {
    SM_LOG(SM_ERR, "ProxyAddrMapRandomSelect,m_ServiceCoreProxyAddrMap.size()<=0");
    return qx::err::kEmptyTable;
  }
  CorePeriphery& p = *periphery_;
  // The count is raised by all targets before the first probe starts. Otherwise a quick first
  // result would find done equal to expected and upload an unfinished file.
  if (uploadPolicy == 1) {
    std::lock_guard<std::mutex> g(p.mu);
    p.speedResultUploadPending = 1;
    p.speedTestExpected += static_cast<int>(targets.size());
  }
  CoreFileClient* files = p.files;
  int ret = files ? 0 : qx::err::kNotSupported;
  const std::string client = clientIp ? clientIp : "";
  for (const auto& target : targets) {
    if (files) {
      // The prober names the job itself; its result waits for this record, which is made
      // under the lock the start runs in (a start only queues the job's thread).
      uint32_t job = 0;
      std::lock_guard<std::mutex> g(p.mu);
      ret = files->AsynCheckNetStat(&job, uploadPolicy, client.c_str(), target.first.c_str(), target.second, count,
                                    timeOutMs, sendIntervalMs);
      // Host and client address are cut to 31 characters in the record only; the probe itself was
      // started with the full text.
      if (ret == 0) p.probes[job] = {target.first.substr(0, 31), client.substr(0, 31), target.second, uploadPolicy};
    }
    // A probe that did not start will bring no result, so its share is taken back. With three
    // targets and one failed start, expected goes from 3 to 2, and the second result completes the
    // set.
    if (ret != 0 && uploadPolicy == 1) {
      std::lock_guard<std::mutex> g(p.mu);
      --p.speedTestExpected;
    }
  }
  return ret;
}

// Takes one probe's result and removes its record, so a repeated or unknown serial is answered
// with kBadArgument. Depending on the job's upload policy the result goes out over signalling, or
// becomes a line of the result file.
int ServiceCore::tolvane_core_process_ping_server(uint32_t serial, int reason, float loss, int averageDelay,
                                                  int minDelay, int maxDelay) {
  CorePeriphery& p = *periphery_;
  SpeedProbeJob job;
  {
    std::lock_guard<std::mutex> g(p.mu);
    auto it = p.probes.find(serial);
    if (it == p.probes.end()) return qx::err::kBadArgument;
    job = it->second;
    p.probes.erase(it);
  }
  SM_LOG(SM_INFO,
         "tolvane_core_process_ping_server,clientNo=%u,reason=%d,minDelay=%d,maxDelay=%d,avgdelay=%d,lost=%f,"
         "g_NetworkType=%d,ip=%s,port=%d,clientIp=%s,policy=%d",
         serial, reason, minDelay, maxDelay, averageDelay, loss, g_NetworkType.load(), job.host.c_str(), job.port,
         job.clientIp.c_str(), job.uploadPolicy);
  if (job.uploadPolicy == 2) {
    uint32_t slot = 0;
    // The loss is sent as a whole number: 0.25 becomes 25, and the cast drops any remaining
    // fraction.
    m_pServiceManage->AsynIpSpeedResult(&slot, g_NetworkType, g_NetworkSubType, job.host.c_str(), job.port,
                                        static_cast<int>(loss * 100), averageDelay, minDelay, maxDelay);
    return 0;
  }
  std::string appId, userName;
  m_pServiceManage->savedAccount(&appId, &userName);
  float latitude = 0, longitude = 0;
  CurrentGeographical(&latitude, &longitude);
  char line[kSpeedLineMax + 1];
  int n = std::snprintf(line, sizeof line, "%s,%s,%s,%s,%f,%f,%d,%d,%s,%d,%f,%d,%d,%d,%lld\r\n", appId.c_str(),
                        userName.c_str(), NetId().c_str(), job.clientIp.c_str(), latitude, longitude,
                        g_NetworkType.load(), g_NetworkSubType.load(), job.host.c_str(), job.port, loss, averageDelay,
                        minDelay, maxDelay, static_cast<long long>(qx::WallMs()));
  // A line cut by the buffer still ends its record.
  if (n < 0) return qx::err::kBadArgument;
  // snprintf returns the length the full line would have had. In the 512-byte buffer the
  // replacement starts at index 509: carriage return at 509, line feed at 510 and the terminating
  // zero at 511.
  if (n > kSpeedLineMax) std::snprintf(line + kSpeedLineMax - 2, 3, "\r\n");
  SM_LOG(SM_INFO, "tolvane_core_process_ping_server,pJsonResult=%s", line);
  bool complete = false;
  {
    std::lock_guard<std::mutex> g(p.mu);
    // Counted even if the file cannot be opened below, so that one unwritable line does not keep
    // the set from completing.
    ++p.speedTestDone;
    p.speedResultPath = serverAddrFileDir() + "speedResult";
    FILE* f = std::fopen(p.speedResultPath.c_str(), "ab");
    if (!f) f = std::fopen(p.speedResultPath.c_str(), "wb");
    if (f) {
      std::fputs(line, f);
      std::fclose(f);
    }
    complete = p.speedTestDone >= p.speedTestExpected;
  }
  // Called after mu is released, because tolvane_core_uploadSpeedResult locks it again and a
  // std::mutex must not be locked twice by one thread.
  if (complete) tolvane_core_uploadSpeedResult();
  return 0;
}

// Sends the collected results once the set is complete. It returns 0 when nothing is due or the
// link does not suit; counts and file then stay, so a later call can still send them.
int ServiceCore::tolvane_core_uploadSpeedResult() {
  CorePeriphery& p = *periphery_;
  std::string path;
  {
    std::lock_guard<std::mutex> g(p.mu);
    if (p.speedResultUploadPending != 1 || p.speedTestExpected <= 0 || p.speedTestDone < p.speedTestExpected)
      return 0;
    path = p.speedResultPath;
  }
  if (getConnectState() != 2 || !g_wantConnected || !OnWifiOrLan()) return 0;
  CoreFileClient* files = p.files;
  if (!files || path.empty()) return qx::err::kNotSupported;
  const std::string gz = path + ".gz";
  int ret = tolvane_compressFile2Gz(path.c_str(), gz.c_str());
  if (ret != 0) return ret;
  ret = files->synUpdateCheckNetResultPath(gz.c_str(), CompanyId().c_str(), CompanyPassword().c_str());
  if (ret != 0) return ret;
  {
    // The set is closed only after a successful upload; the failure returns above leave it
    // pending. Setting -1 makes further calls return early until tolvane_core_ping_server opens a
    // new set.
    std::lock_guard<std::mutex> g(p.mu);
    p.speedResultUploadPending = -1;
    p.speedTestExpected = p.speedTestDone = 0;
  }
  qx::fs::RemoveFile(path);
  qx::fs::RemoveFile(gz);
  return 0;
}

// ---- the server-address file ----

void ServiceCore::downloadServerFile(uint32_t version, const char* url, int policy) {
  setServerFileRetries(3);
  tolvane_core_download_serverfile(version, url, policy);
}

// Starts the download into a temporary file, after checking that the version is new and the URL
// acceptable. The outcome arrives in tolvane_core_process_ondownload_serverfile under the serial
// recorded here.
int ServiceCore::tolvane_core_download_serverfile(uint32_t version, const char* url, int reconnect) {
  if (url)
    SM_LOG(SM_INFO, "tolvane_core_download_serverfile,version=%u,m_XMLverson=%u,url=%s", version, m_XMLverson.load(),
           url);
  else
    SM_LOG(SM_INFO, "tolvane_core_download_serverfile,version=%u,m_XMLverson=%u", version, m_XMLverson.load());
  if (version == m_XMLverson) return 0;
  CorePeriphery& p = *periphery_;
  CoreFileClient* files = p.files;
  if (!files) return qx::err::kNotSupported;
  const std::string target = url ? url : "";
  // Addresses come only from our own file server, or over HTTPS with a verified peer.
  bool https = false;
  std::string host, fileHost;
  int port = 0, filePort = 0;
  if (!SplitUrl(target, &https, &host, &port)) {
    SM_LOG(SM_ERR, "server file url refused");
    return qx::err::kFileInternal;
  }
  files->GetFileServerAddress(&fileHost, &filePort);
  // Host and port must both match. Both host names are in lower case, since SplitUrl has already
  // converted its own.
  bool ours = host == Lower(fileHost) && port == filePort;
  if (!https && !ours) {
    // A file server of the book is ours too: a retry after a fail-over still names the old one.
    std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
    for (const auto& kv : m_ServiceCoreProxyAddrMap)
      ours = ours || (kv.second.type == PROXY_FILESERVER && Lower(kv.second.host) == host && kv.second.port == port);
  }
  if (!https && !ours) {
    SM_LOG(SM_ERR, "server file url is neither https nor a file server of ours, refused");
    return qx::err::kFileInternal;
  }
  std::string local;
  {
    std::lock_guard<std::mutex> g(settingsLock_);
    // The temporary name lies beside the final file, so the later rename stays within one folder.
    m_DownloadServerAddrFile = m_ServerAddrFileName + ".tmp";
    local = m_DownloadServerAddrFile;
  }
  uint32_t job = tolvane_getSerialNumber();
  {
    std::lock_guard<std::mutex> g(p.mu);
    // A second order for the same URL is dropped while the first runs. A different URL takes over
    // the id, and the result of the earlier job is then ignored when it arrives.
    if (p.downloadServerAddrFileId != 0 && target == p.downloadingUrl) {
      SM_LOG(SM_INFO, "m_downloadServerAddrFileId=%u,>0 return,is downloading", p.downloadServerAddrFileId);
      return 0;
    }
    // Recorded before the start: the result may arrive before the start returns.
    p.downloadServerAddrFileId = job;
    p.downloadingUrl = target;
    p.serverFileJobs[job] = {version, target, reconnect};
  }
  // The start gets the address of job and may change it, so the number used for the record is kept
  // apart for the clean-up.
  const uint32_t recorded = job;
  int ret = files->AsynDownloadConfigFile(&job, target.c_str(), CompanyPassword().c_str(), CompanyId().c_str(),
                                          local.c_str(), version, reconnect);
  if (ret != 0) {
    std::lock_guard<std::mutex> g(p.mu);
    p.serverFileJobs.erase(recorded);
    // The id is cleared only if it is still this job's; another order may have taken its place
    // meanwhile.
    if (p.downloadServerAddrFileId == recorded) p.downloadServerAddrFileId = 0;
    return ret;
  }
  return 0;
}

// Waits until no request is queued and none is pending beyond those counted for kLogin: 3 pending
// with 1 typed leaves 2, so it waits on. Connect states 1 and 3 end the wait too, and so does
// running out of passes; only an interrupted sleep gives -1.
int ServiceCore::WaitForQuietLink() {
  for (int pass = 0; pass < kReconnectWaitPasses; ++pass) {
    int typed = 0;
    const int pending = m_pServiceManage->GetPendingCount(qx::envelope::kLogin, &typed);
    if (m_pServiceManage->GetReqMessageCount() < 1 && pending - typed < 1) return 0;
    const int state = getConnectState();
    if (state == 1 || state == 3) return 0;
    if (!periphery_->Sleep(kWaitPassMs)) return -1;
  }
  return 0;
}

// Blocks the calling thread for as long as WaitForQuietLink does, and gives up if that is
// interrupted. The new connector must be applied before the network is started again, or the old
// address would be used.
void ServiceCore::ReconnectToNewList() {
  if (WaitForQuietLink() != 0) return;
  m_pServiceManage->dropSimplyLoginToken();
  applySelectedServers(0, PROXY_CONNECTOR);
  tolvane_core_reinit_network(0, 0);
}

// Takes the outcome of a download: retries a failed connection, discards a file that does not
// check out, and otherwise replaces the address book and the file on disk before applying the new
// servers.
int ServiceCore::tolvane_core_process_ondownload_serverfile(uint32_t serial, int reason, uint64_t offset) {
  SM_LOG(SM_INFO, "tolvane_core_process_ondownload_serverfile,clientNo=%u,reason=%d,offset=%d", serial, reason,
         static_cast<int>(offset));
  CorePeriphery& p = *periphery_;
  ServerFileJob job;
  bool retry = false;
  {
    std::lock_guard<std::mutex> g(p.mu);
    auto it = p.serverFileJobs.find(serial);
    // The record is removed even for a job that has been superseded, so such records do not pile
    // up.
    if (it != p.serverFileJobs.end()) {
      job = it->second;
      p.serverFileJobs.erase(it);
    }
    if (serial != p.downloadServerAddrFileId) return 0;
    p.downloadServerAddrFileId = 0;
    // Only a failure to connect is retried, and the budget is reduced under mu before the pause.
    if (reason == qx::err::kFileConnect && p.serverFileRetries > 0) {
      --p.serverFileRetries;
      retry = true;
    }
  }
  std::string fileName, tmp;
  {
    std::lock_guard<std::mutex> g(settingsLock_);
    fileName = m_ServerAddrFileName;
    tmp = m_DownloadServerAddrFile;
  }
  if (retry) {
    // When the pause is interrupted the retry is abandoned; 0 is returned since nothing further is
    // to be reported.
    if (!p.Sleep(1000)) return 0;
    return tolvane_core_download_serverfile(job.version, job.url.c_str(), job.reconnect);
  }
  if (reason != 0) {
    qx::fs::RemoveFile(tmp);  // whatever a failed download may have left
    return 0;
  }

  // The downloaded file replaces nothing until it has been read whole and checked: the
  // version it was ordered under and at least one connector.
  std::map<std::string, ProxyAddrInfo> book;
  uint32_t version = 0;
  bool unused[4] = {false, false, false, false};
  bool rootRead = false;
  int ret = ParseServerFile(tmp.c_str(), false, &version, unused, &book, &rootRead);
  bool connector = false;
  for (const auto& kv : book) connector = connector || kv.second.type == PROXY_CONNECTOR;
  // A file whose version differs from the one ordered is refused, as is one without a connector,
  // since it would leave no server to log in to.
  if (ret == 0 && (version != job.version || !connector)) ret = qx::err::kBadServerFile;
  if (ret != 0) {
    SM_LOG(SM_ERR, "tolvane_core_process_ondownload_serverfile,refused,ret=%d,version=%u", ret, version);
    qx::fs::RemoveFile(tmp);
    return ret;
  }
  {
    std::lock_guard<std::recursive_mutex> g(m_ProxyAddrMapLock);
    m_ServiceCoreProxyAddrMap.swap(book);
  }
  // The version may have become current while the download ran. The book has been refreshed by
  // then, and the files on disk are left alone.
  if (version == m_XMLverson) {
    SM_LOG(SM_INFO, "tolvane_core_process_ondownload_serverfile,return ,version=%u,m_XMLverson=%u", version,
           m_XMLverson.load());
    qx::fs::RemoveFile(tmp);
    return 0;
  }
  // The file in use becomes the backup; the rename of the new one over it is atomic.
  const std::string bak = fileName + ".bak";
  qx::fs::RemoveFile(bak);
  bool kept = qx::fs::Rename(fileName, bak);
  bool installed = qx::fs::Rename(tmp, fileName);
  SM_LOG(SM_INFO, "rename %s->.bak %d, .tmp->%s %d", fileName.c_str(), kept ? 1 : 0, fileName.c_str(),
         installed ? 1 : 0);
  // If the new file could not be put in place, the previous one gets its name back, so a start
  // from disk still finds a list.
  if (!installed && kept) qx::fs::Rename(bak, fileName);
  // This must run while m_XMLverson still holds the old number, as that names the entries to
  // erase.
  ProxyAddrMapEraseByVersion(m_XMLverson);
  m_XMLverson = version;
  applySelectedServers(0, PROXY_FILESERVER);
  applySelectedServers(0, PROXY_LVS);
  if (job.reconnect == 1) {
    ReconnectToNewList();
  } else {
    std::string host;
    int port = 0;
    // Without a reconnect the running session stays, and one connector from the new list is only
    // handed over as the redirect, its host cut to 127 characters.
    if (ProxyAddrMapRandomSelect(&host, &port, PROXY_CONNECTOR) == 0)
      m_pServiceManage->setRedirect(host.substr(0, 127).c_str(), port);
  }
  return 0;
}

// ---- the load balancer's server list ----

int ServiceCore::tolvane_core_download_serverJson() {
  CorePeriphery& p = *periphery_;
  CoreFileClient* files = p.files;
  if (!files) return qx::err::kNotSupported;
  std::string lvsHost;
  int lvsPort = 0;
  {
    std::lock_guard<std::mutex> g(settingsLock_);
    lvsHost = m_LvsHost;
    lvsPort = m_LvsPort;
  }
  std::string appId, userName;
  m_pServiceManage->savedAccount(&appId, &userName);
  std::lock_guard<std::mutex> g(p.mu);
  if (p.downloadServerAddrJsonId != 0) {
    SM_LOG(SM_INFO, "m_downloadServerAddrJsonId=%u>0 return,is downloading", p.downloadServerAddrJsonId);
    return 0;
  }
  uint32_t job = 0;
  // Started under mu so that serverBalanceFinished, which needs the same lock, cannot clear the id
  // before it has been stored.
  int ret = files->AsynGetServerBalance(&job, lvsHost.c_str(), lvsPort, CompanyId().c_str(),
                                        CompanyPassword().c_str(), appId.c_str(), userName.c_str());
  p.downloadServerAddrJsonId = ret == 0 ? job : 0;
  return ret;
}

// Reads the list into the book and then picks a file server and a load balancer from it. The value
// returned is that of the load balancer's choice, even if the file server was set.
int ServiceCore::tolvane_core_process_ondownload_serverJson(const char* json, int reconnect) {
  if (reconnect == 1) {
    std::lock_guard<std::mutex> g(periphery_->mu);
    periphery_->downloadServerAddrJsonId = 0;
  }
  int ret = tolvane_core_read_serverjson(json);
  if (ret != 0) return ret;
  std::string host;
  int port = 0;
  if (ProxyAddrMapRandomSelect(&host, &port, PROXY_FILESERVER) == 0) {
    if (CoreFileClient* files = periphery_->files) files->SetFileServerAddress(host.c_str(), port);
    if (m_callbacks.set_fileserver_address) m_callbacks.set_fileserver_address(this, host.c_str(), port);
  }
  // Cleared so that the file server just chosen does not enter the next choice.
  host.clear();
  port = 0;
  ret = ProxyAddrMapRandomSelect(&host, &port, PROXY_LVS);
  if (ret == 0 && m_callbacks.set_lvsserver_address) m_callbacks.set_lvsserver_address(this, host.c_str(), port);
  if (reconnect == 1) ReconnectToNewList();
  else applySelectedServers(0, PROXY_CONNECTOR);
  return ret;
}

// ---- turning to another server ----

int ServiceCore::tolvane_core_process_fileserver_state(uint32_t serial, int reason) {
  SM_LOG(SM_INFO, "tolvane_core_process_fileserver_state,clientNo=%u,reason=%d", serial, reason);
  if (reason != qx::err::kFileConnect) return 0;
  std::string host;
  int port = 0;
  CoreFileClient* files = periphery_->files;
  if (files) files->GetFileServerAddress(&host, &port);
  int ret = ProxyAddrMapCompositeSelect(&host, &port, PROXY_FILESERVER);
  if (ret != 0) return ret;
  if (files) files->SetFileServerAddress(host.c_str(), port);
  if (m_callbacks.set_fileserver_address) m_callbacks.set_fileserver_address(this, host.c_str(), port);
  return 0;
}

// The host is copied because the selection overwrites it. The new address is passed on through the
// callback only, and a null host is refused before it is logged or copied.
int ServiceCore::tolvane_core_process_lvsserver_state(const char* host, int port) {
  if (host == nullptr) {
    SM_LOG(SM_ERR, "tolvane_core_process_lvsserver_state,NULL==host");
    return qx::err::kBadArgument;
  }
  SM_LOG(SM_INFO, "tolvane_core_process_lvsserver_state,ip=%s,port=%d", host, port);
  std::string h = host;
  int ret = ProxyAddrMapCompositeSelect(&h, &port, PROXY_LVS);
  if (ret == 0 && m_callbacks.set_lvsserver_address) m_callbacks.set_lvsserver_address(this, h.c_str(), port);
  return ret;
}

// HTTPS applies when the port equals the configured HTTPS port or when it was switched on as a
// whole. The settings lock is released before the client is called, and HTTPS is enabled before
// the address is set.
void ServiceCore::applyLvsAddress(const char* host, int port) {
  CoreFileClient* files = fileClient();
  if (!files) return;
  bool https;
  {
    std::lock_guard<std::mutex> g(settingsLock_);
    https = port == m_LvsHttpsPort || m_LvsHttps != 0;
  }
  if (https) files->EnableHttps(PROXY_LVS);
  files->SetLvsAddress(host ? host : "", port);
}

// Follows the same rule as applyLvsAddress, with the file server's own port and switch; a null
// host becomes an empty one.
void ServiceCore::applyFileServerAddress(const char* host, int port) {
  CoreFileClient* files = fileClient();
  if (!files) return;
  bool https;
  {
    std::lock_guard<std::mutex> g(settingsLock_);
    https = port == m_FileServerHttpsPort || m_FileServerHttps != 0;
  }
  if (https) files->EnableHttps(PROXY_FILESERVER);
  files->SetFileServerAddress(host ? host : "", port);
}

// The three switches are read under one lock, so the caller gets values that belong together.
void ServiceCore::secureTransport(bool* connectorTls, bool* fileServerHttps, bool* lvsHttps) const {
  std::lock_guard<std::mutex> g(settingsLock_);
  *connectorTls = m_ConnectorTls != 0;
  *fileServerHttps = m_FileServerHttps != 0;
  *lvsHttps = m_LvsHttps != 0;
}

// The id is compared first, so a late finish of an earlier request does not clear the mark of a
// newer one.
void ServiceCore::serverBalanceFinished(uint32_t jobId) {
  std::lock_guard<std::mutex> g(periphery_->mu);
  if (periphery_->downloadServerAddrJsonId == jobId) periphery_->downloadServerAddrJsonId = 0;
}
