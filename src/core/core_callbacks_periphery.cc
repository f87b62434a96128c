// The file client's slots and the inner functions of its jobs: media transfers, the device
// report, log uploads, the server-address file, the server addresses, speed-test probes and
// error texts.
#include <string>

#include "core/core_file_client.h"
#include "core/core_settings.h"
#include "core/voq_client.h"
#include "core/voq_client_internal.h"
#include "transport/service_manage_trace.h"

namespace {

// Both 0 and 200 count as success here, because a job may end with either; every other reason is
// logged as an error. Only the log level depends on this, not what the core or the client
// receives.
int Level(int reason) { return reason != 0 && reason != 200 ? SM_ERR : SM_INFO; }
// The client sees success as 200 and never as 0. A reason of 0 becomes 200, while 200 itself and
// error codes such as 171037 pass through unchanged.
int Reported(int reason) { return reason == 0 ? 200 : reason; }

}  // namespace

namespace VoqClientXUW {

int reportDetailInfo_state_cb(ServiceCore*, uint32_t msgId, int32_t ret) {
  SM_LOG(Level(ret), "start ret=%d,msgId=%u", ret, msgId);
  // The client may leave callbacks unset, so each slot in this file tests the entry before calling
  // it. Slots that return the client's answer return 0 when the entry is missing.
  const auto& client = ClientCallbacks();
  if (client.onReportDevice) client.onReportDevice(msgId, Reported(ret));
  SM_LOG(Level(ret), "end ret=%d,msgId=%u", ret, msgId);
  return 0;
}

int upload_file(ServiceCore* core, uint32_t fileIdOut, int32_t reason, uint64_t offset, const void*,
                const char* fileUrl) {
  SM_LOG(Level(reason), "fileIdOut=%u,reason=%d,offset=%llu,fileUrl=%s", fileIdOut, reason,
         static_cast<unsigned long long>(offset), SmText(fileUrl));
  std::string resume;
  if (core) {
    // The core gets the raw reason, before the 0 to 200 mapping, and gets it before the client is
    // told. The resume text is taken after that and stays empty when there is no core.
    core->tolvane_core_process_fileserver_state(fileIdOut, reason);
    resume = core->takeUploadResumeText(fileIdOut);
  }
  const auto& client = ClientCallbacks();
  // The client receives an empty string instead of a null URL. The resume pointer belongs to the
  // local string above, so it is valid only until the callback returns.
  return client.onUploadFile ? client.onUploadFile(fileIdOut, Reported(reason), offset, fileUrl ? fileUrl : "",
                                                   resume.c_str())
                             : 0;
}

int download_file(ServiceCore* core, uint32_t fileIdOut, int32_t reason, uint64_t offset, void* pInfo) {
  SM_LOG(Level(reason), "fileIdOut=%u,reason=%d,offset=%llu,pInfo=%p", fileIdOut, reason,
         static_cast<unsigned long long>(offset), pInfo);
  int unpacked = 0;
  if (core) {
    // This one reason also goes to the load balancer handling, before the download itself is
    // processed. The download is still processed and reported afterwards like any other.
    if (reason == 171251) core->tolvane_core_process_lvsserver_state("127.0.0.1", 0);
    unpacked = core->tolvane_process_ondownload_file(fileIdOut, reason, offset);
  }
  const auto& client = ClientCallbacks();
  // A non-zero result from the core replaces the reason of the transfer. With reason 0 and a core
  // result of 171037 the client gets 171037; with reason 0 and result 0 it gets 200. Without a
  // core the result stays 0, so the mapped reason is what counts.
  return client.onDownloadFile ? client.onDownloadFile(fileIdOut, unpacked != 0 ? unpacked : Reported(reason), offset)
                               : 0;
}

int rate_progress_attachfile(ServiceCore*, uint32_t fileIdOut, uint64_t rateSize, uint64_t fileSize) {
  SM_LOG(SM_DEBUG, "fileIdOut=%u,rateSize=%llu,fileSize=%llu", fileIdOut, static_cast<unsigned long long>(rateSize),
         static_cast<unsigned long long>(fileSize));
  const auto& client = ClientCallbacks();
  return client.onRateOfProgressAttach ? client.onRateOfProgressAttach(fileIdOut, rateSize, fileSize) : 0;
}

// The core takes no part in this upload: the outcome goes straight to the client, with a null
// download URL turned into an empty string.
int upload_VTM_FileOrBuf(ServiceCore*, uint32_t fileIdOut, int32_t reason, void*, const char* downurl) {
  SM_LOG(Level(reason), "fileIdOut=%u,reason=%d,downurl=%s", fileIdOut, reason, SmText(downurl));
  const auto& client = ClientCallbacks();
  return client.onUploadVTMFileOrBuf ? client.onUploadVTMFileOrBuf(fileIdOut, Reported(reason), downurl ? downurl : "")
                                     : 0;
}

int upload_logfile(ServiceCore* core, uint32_t fileIdOut, int32_t reason) {
  SM_LOG(Level(reason), "fileIdOut=%u,reason=%d", fileIdOut, reason);
  if (core) core->tolvane_core_process_fileserver_state(fileIdOut, reason);
  const auto& client = ClientCallbacks();
  if (client.onUploadLogFile) client.onUploadLogFile(fileIdOut, Reported(reason));
  // A finished log upload ends the server-ordered trace.
  if (client.onReceiveServerEnableTrace) {
    // The reason is not tested, so a failed upload gets here too. The client first hears the
    // upload result and then this call, whose leading 0 is followed by the trace settings
    // currently in force.
    const TraceSettings t = CurrentTraceSettings();
    client.onReceiveServerEnableTrace(0, t.level, t.policy, t.uploadTime);
  }
  return 0;
}

// No client callback is involved. The core first updates its file server state and then handles
// the downloaded file, both with the raw reason, and the result of the second step is returned.
int download_config_file(ServiceCore* core, uint32_t fileIdOut, int32_t reason, uint64_t offset, void*) {
  SM_LOG(Level(reason), "fileIdOut=%u,reason=%d,offset=%llu,pInfo=%p", fileIdOut, reason,
         static_cast<unsigned long long>(offset), static_cast<void*>(nullptr));
  if (!core) return 0;
  core->tolvane_core_process_fileserver_state(fileIdOut, reason);
  return core->tolvane_core_process_ondownload_serverfile(fileIdOut, reason, offset);
}

int set_lvsserver_address(ServiceCore* core, const char* host, int32_t port) {
  if (core) core->applyLvsAddress(host, port);
  return 0;
}

int set_fileserver_address(ServiceCore* core, const char* host, int32_t port) {
  if (core) core->applyFileServerAddress(host, port);
  return 0;
}

// The probe result goes only to the core, with the raw reason, and the core's answer is returned.
// Without a core the result is dropped and 0 is returned.
int check_network_stat(ServiceCore* core, uint32_t fileIdOut, int32_t reason, float lost, int32_t averageDelay,
                       int32_t minDelay, int32_t maxDelay, void* pInfo) {
  SM_LOG(Level(reason), "fileIdOut=%u,reason=%d,lost=%f,averageDelay=%d,minDelay=%d,maxDelay=%d,pInfo=%p", fileIdOut,
         reason, lost, averageDelay, minDelay, maxDelay, pInfo);
  return core ? core->tolvane_core_process_ping_server(fileIdOut, reason, lost, averageDelay, minDelay, maxDelay) : 0;
}

int get_error_describe(ServiceCore* core, uint32_t fileIdOut, int32_t reason, int32_t errCode,
                       const char* errCodeDescribe) {
  SM_LOG(Level(reason), "fileIdOut=%u,reason=%d,errCode=%d,errCodeDescribe=%s", fileIdOut, reason, errCode,
         SmText(errCodeDescribe));
  // The text is passed on as received, null included; SmText is applied for the log line alone.
  return core ? core->tolvane_process_onget_error_describe(fileIdOut, reason, errCode, errCodeDescribe) : 0;
}

}  // namespace VoqClientXUW

// Sets eleven entries and leaves the rest of the table as it was, so other code can fill its own
// slots in the same table. The table pointer must not be null.
void FillPeripheryCoreCallbacks(ServiceCoreCallbacks* table) {
  table->reportDetailInfo_state_cb = &VoqClientXUW::reportDetailInfo_state_cb;
  table->upload_file = &VoqClientXUW::upload_file;
  table->download_file = &VoqClientXUW::download_file;
  table->rate_progress_attachfile = &VoqClientXUW::rate_progress_attachfile;
  table->upload_VTM_FileOrBuf = &VoqClientXUW::upload_VTM_FileOrBuf;
  table->upload_logfile = &VoqClientXUW::upload_logfile;
  table->download_config_file = &VoqClientXUW::download_config_file;
  table->set_lvsserver_address = &VoqClientXUW::set_lvsserver_address;
  table->set_fileserver_address = &VoqClientXUW::set_fileserver_address;
  table->check_network_stat = &VoqClientXUW::check_network_stat;
  table->get_error_describe = &VoqClientXUW::get_error_describe;
}

int sendMediaMessage(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* companyId,
                     const char* companyPwd, const char* fileName, const char* receiver, const char* userData,
                     int msgType, uint64_t offset, int dzrType, const char* linkId, bool isAnonymity, int rotate,
                     const char* extOpts, const char* originalFileName, const char* offsetJson) {
  auto core = CurrentCore();
  return core ? core->tolvane_sendMediaMessage(fileId, fileUrl, uuid, companyId, companyPwd, fileName, receiver,
                                               userData, msgType, offset, dzrType, linkId, isAnonymity ? 1 : 0, rotate,
                                               extOpts, originalFileName, offsetJson)
              : qx::err::kNoCore;
}

int downloadFileMessage(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* fileName,
                        uint64_t offset, int msgType) {
  auto core = CurrentCore();
  return core ? core->tolvane_downloadFileMessage(fileId, fileUrl, uuid, fileName, offset, msgType) : qx::err::kNoCore;
}

// Without a core this returns 0, unlike the functions that start a transfer, which return kNoCore.
int cancelUploadOrDownloadNOW(uint32_t fileId) {
  auto core = CurrentCore();
  return core ? core->tolvane_cancelUploadOrDownload(fileId) : 0;
}

int uploadVTMFile(uint32_t* serial, const char* companyId, const char* companyPwd, const char* fileName,
                  const char* callbackUrl) {
  auto core = CurrentCore();
  return core ? core->tolvane_uploadVTMFile(serial, companyId, companyPwd, fileName, callbackUrl) : qx::err::kNoCore;
}

int uploadVTMBuf(uint32_t* serial, const char* companyId, const char* companyPwd, const char* fileName,
                 const void* buffer, uint32_t size, const char* callbackUrl) {
  auto core = CurrentCore();
  return core ? core->tolvane_uploadVTMBuf(serial, companyId, companyPwd, fileName, buffer, size, callbackUrl)
              : qx::err::kNoCore;
}

int uploadUserDeviceDetail(uint32_t* serial, const char* companyId, const char* companyPwd, const char* deviceAgent,
                           const char* macAddr, const char* imsi, const char* phoneNum, const char* deviceToken,
                           int latitude, int longitude) {
  auto core = CurrentCore();
  if (!core) return qx::err::kNoCore;
  // The integers are thousandths: a latitude of 39904 becomes 39.904. The cast comes before the
  // division, since dividing the integers would drop the fraction. The file client below still
  // gets the unscaled integers, and this call is made even when there is no file client.
  setGeographical(static_cast<float>(latitude) / 1000, static_cast<float>(longitude) / 1000);
  CoreFileClient* files = core->fileClient();
  return files ? files->AsynUploadUserDeviceDetail(serial, companyId, companyPwd, deviceAgent, macAddr, imsi, phoneNum,
                                                   deviceToken, latitude, longitude)
               : qx::err::kNotSupported;
}

int uploadLogFile(uint32_t* jobId, const char* url, const char* path) {
  auto core = CurrentCore();
  if (!core) return qx::err::kNoCore;
  CoreFileClient* files = core->fileClient();
  // CompanyId returns a copy, and the local string keeps it alive while the file client reads the
  // pointer. The job may outlast this function, so the pointer must not be kept beyond the call.
  const std::string company = CompanyId();
  return files ? files->AsynUploadLogFile(jobId, url, path, company.c_str(), "") : qx::err::kNotSupported;
}

int downloadConfigFile(uint32_t* jobId, const char* url, const char* companyPwd, const char* companyId,
                       const char* localPath, uint32_t version) {
  auto core = CurrentCore();
  if (!core) return qx::err::kNoCore;
  CoreFileClient* files = core->fileClient();
  // The password comes before the company id here, the reverse of the other jobs. Both are plain
  // character pointers, so the compiler would accept them swapped.
  return files ? files->AsynDownloadConfigFile(jobId, url, companyPwd, companyId, localPath, version, 0)
               : qx::err::kNotSupported;
}

int switchLvsServer(const char* host, int port) {
  return WithCore([&](ServiceCore& c) { return c.tolvane_core_process_lvsserver_state(host, port); });
}

// As a failed connection to the file server would.
int switchFileServer() {
  // Uses the same core entry as the upload slots, with file id 0 because no job stands behind the
  // call.
  return WithCore([&](ServiceCore& c) { return c.tolvane_core_process_fileserver_state(0, qx::err::kFileConnect); });
}

// Without a core the output pointer is left untouched, so callers must check the result before
// reading it.
int queryErrorDescribe(const char** describe, int errCode) {
  auto core = CurrentCore();
  return core ? core->tolvane_GetErrorDescribe(describe, errCode) : qx::err::kNoCore;
}
