/*
 * Passes the core's file requests down to one owned TFILEClient and answers that client's own
 * calls out of the core. Requests enter through the CoreFileClient methods and go on nearly
 * unchanged, with a few arguments fixed here, and the client's return codes go straight back. In
 * the other direction the client uses the FileClientOwner methods to get job ids, identity,
 * switches and the callback table, and to report results. The bridge keeps one setting itself,
 * lvsTls_, so that SetLvsAddress and EnableHttps can come in either order.
 */
#include "http/core_file_bridge.h"

#include "core/service_core.h"

namespace qx {

// The client gets this object as its owner while the bridge is still being built. That works
// because files_ is declared last: core_ and lvsTls_ already hold their values when the client is
// made.
CoreFileBridge::CoreFileBridge(ServiceCore* core) : core_(core), files_(std::make_unique<TFILEClient>(this)) {}

// Jobs still report to the core while they end: the core frees its client before itself.
CoreFileBridge::~CoreFileBridge() = default;

void CoreFileBridge::Close() { files_->Close(); }

void CoreFileBridge::SetFileServerAddress(const char* host, int port) { files_->SetFileServerAddress(host, port); }

// Both pointers are written without a check, so neither may be null.
void CoreFileBridge::GetFileServerAddress(std::string* host, int* port) {
  // One fileServer() call supplies host and port together; two calls could straddle a change of
  // address and mix old with new.
  const TFILEClient::Server s = files_->fileServer();
  *host = s.host;
  *port = s.port;
}

// The LVS setter takes address and TLS flag as one, so the remembered flag goes along each time.
// Passing a plain false here would undo an earlier EnableHttps(PROXY_LVS).
void CoreFileBridge::SetLvsAddress(const char* host, int port) { files_->SetLvsServerAddress(host, port, lvsTls_); }

// Kinds other than these two are ignored, and neither branch can switch TLS off again.
void CoreFileBridge::EnableHttps(int kind) {
  if (kind == PROXY_FILESERVER) {
    files_->SetFileServerUseTls(true);
  } else if (kind == PROXY_LVS) {
    // The flag is stored before the address is read back, so a later SetLvsAddress keeps TLS. With
    // host "h" and port 443 already set, the client now gets ("h", 443, true); if the address
    // comes afterwards, SetLvsAddress passes the same three values.
    lvsTls_ = true;
    const TFILEClient::Server s = files_->lvsServer();
    files_->SetLvsServerAddress(s.host.c_str(), s.port, true);
  }
}

int CoreFileBridge::AsynUploadLogFile(uint32_t* jobId, const char* url, const char* path, const char* companyId,
                                      const char* companyPwd) {
  return files_->AsynUploadLogFile(jobId, url, path, companyId, companyPwd);
}

int CoreFileBridge::AsynCheckNetStat(uint32_t* jobId, int uploadPolicy, const char* clientIp, const char* host,
                                     int port, int count, int timeOutMs, int sendIntervalMs) {
  return files_->AsynCheckNetStat(jobId, uploadPolicy, clientIp, host, port, 0, count, timeOutMs, sendIntervalMs);
}

int CoreFileBridge::synUpdateCheckNetResultPath(const char* path, const char* companyId, const char* companyPwd) {
  return files_->synUpdateCheckNetResultPath(path, companyId, companyPwd);
}

int CoreFileBridge::AsynDownloadConfigFile(uint32_t* jobId, const char* url, const char* companyPwd,
                                           const char* companyId, const char* localPath, uint32_t version,
                                           int reconnect) {
  // The version becomes a signed int on the way: values up to 2147483647 pass intact, while
  // 3000000000 would arrive as -1294967296.
  return files_->AsynDownloadConfigFile(jobId, url, companyPwd, companyId, localPath, 0, static_cast<int>(version), 1,
                                        reconnect);
}

int CoreFileBridge::AsynGetServerBalance(uint32_t* jobId, const char* host, int port, const char* companyId,
                                         const char* companyPwd, const char* appId, const char* userName) {
  return files_->AsynGetServerBalance(jobId, host, port, companyId, companyPwd, appId, userName, true);
}

int CoreFileBridge::synGetServerBalance(const char* host, int port, const char* companyId, const char* companyPwd,
                                        const char* appId, const char* userName) {
  return files_->synGetServerBalance(host, port, companyId, companyPwd, appId, userName, true);
}

int CoreFileBridge::AsynGetErrorDescribe(uint32_t* jobId, int code, const char* companyId) {
  return files_->AsynGetErrorDescribe(jobId, code, companyId, "");
}

int CoreFileBridge::AsynUploadFile(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* companyId,
                                   const char* companyPwd, const char* fileName, const char* originalFileName,
                                   const char* receiver, const char* msgDomain, int msgType, uint64_t offset,
                                   int dzrType, const char* linkId, bool isAnonymity, int rotate, const char* extOpts,
                                   const char* offsetJson) {
  // offsetJson is handed on unread. For a big-file upload the check of a resume text against the
  // file belongs to ParseResumeText.
  return files_->AsynUploadFile(fileId, fileUrl, uuid, companyId, companyPwd, fileName, originalFileName, receiver,
                                msgDomain, msgType, offset, dzrType, linkId, isAnonymity, rotate, extOpts, offsetJson);
}

int CoreFileBridge::AsynDownloadFile(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* fileName,
                                     uint64_t offset, int msgType) {
  return files_->AsynDownloadFile(fileId, fileUrl, uuid, fileName, offset, msgType);
}

const ServiceCoreCallbacks* CoreFileBridge::callbackTable() { return &core_->callbackTable(); }

uint32_t CoreFileBridge::nextFileId() { return core_->tolvane_getSerialNumber(); }

// Built afresh on each call, so a job started after an account change sees the new account.
// serviceManage() must not return null here.
FileIdentity CoreFileBridge::identity() {
  FileIdentity id;
  QXserviceManage* m = core_->serviceManage();
  m->savedAccount(&id.appId, &id.userName);
  id.deviceNo = m->deviceId();
  id.sdkVersion = m->sdkVersionText();
  return id;
}

// All three switches come from the core in one call; lvsHttps here is the core's setting and is
// separate from lvsTls_, which lvsUsesTls() reports.
SecureSwitches CoreFileBridge::secureSwitches() {
  SecureSwitches s;
  core_->secureTransport(&s.connectorTls, &s.fileServerHttps, &s.lvsHttps);
  return s;
}

int CoreFileBridge::compressFile(const std::string& in, const std::string& out) {
  return core_->tolvane_compressFile2Gz(in.c_str(), out.c_str());
}

int CoreFileBridge::randomIndex(int count) { return core_->drawIndex(count); }

int CoreFileBridge::applyServerJson(const char* json, int mode) {
  return core_->tolvane_core_process_ondownload_serverJson(json, mode);
}

void CoreFileBridge::serverBalanceFinished(uint32_t fileId) { core_->serverBalanceFinished(fileId); }

// Files the text in the core under the job's id, which ties it to the upload it can later resume.
void CoreFileBridge::uploadResumeText(uint32_t fileId, const std::string& text) {
  core_->recordUploadResumeText(fileId, text);
}

}  // namespace qx
