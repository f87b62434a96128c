// Media messages through the file client: the upload of a file message, the download of a
// received one (unpacked in place when it came compressed), cancel, and the VTM uploads.
#include "core/compress_utils.h"
#include "core/core_settings.h"
#include "core/periphery_codes.h"
#include "core/service_core.h"
#include "core/service_core_periphery.h"
#include "foundation/base64.h"
#include "platform/fs.h"
#include "transport/service_manage_trace.h"

#include <sys/stat.h>

namespace {

// Starts uploads and downloads on the file client and keeps, per job id, what is needed when a
// result comes in. Uploads may leave a resume text in uploadResume, which is read and removed by
// takeUploadResumeText; downloads leave their message type and path in downloads, which
// tolvane_process_ondownload_file takes out again. Both maps are guarded by periphery_->mu, and
// the lock is not held while the file client is called. An entry is stored before its job starts
// and removed again if the start fails.
std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Returns the start result of the file client, not the outcome of the transfer. fileId is both
// input and output: a nonzero value is used as the job id, while zero or null makes the method
// draw a new serial number.
int ServiceCore::tolvane_sendMediaMessage(uint32_t* fileId, const char* fileUrl, const char* uuid,
                                          const char* companyId, const char* companyPwd, const char* fileName,
                                          const char* receiver, const char* userData, int msgType, uint64_t offset,
                                          int dzrType, const char* linkId, uint8_t isAnonymity, int rotate,
                                          const char* extOpts, const char* originalFileName, const char* offsetJson) {
  CoreFileClient* files = fileClient();
  if (!files) return qx::err::kNotSupported;
  std::string local;
  if (!Utf8PathToAnsiExact(fileName, &local)) return qx::err::kFileInternal;
  // Without an original name, the receiver is shown the last part of the converted path:
  // "/tmp/pic.jpg" gives "pic.jpg". Both slash and backslash count as separators.
  std::string shown = originalFileName && *originalFileName ? originalFileName : LastComponent(local);
  // The name the receiver sees is never cut: it would name another file.
  if (shown.size() > 255) return qx::err::kFileInternal;
  std::string domain = userData ? userData : "";
  int sdkVersion;
  {
    // The version is copied under settingsLock_, so the lock is not held during the encoding and
    // the upload start.
    std::lock_guard<std::mutex> g(settingsLock_);
    sdkVersion = m_SdkVersion;
  }
  // From version 5002002 on, the user data travels Base64-encoded; a lower version gets it as
  // given. Empty data stays empty in both cases.
  if (!domain.empty() && sdkVersion >= 5002002) domain = Base64EncodeString(domain);
  // Recorded before the start: the result may come back before the start returns.
  CorePeriphery& p = *periphery_;
  uint32_t id = fileId && *fileId ? *fileId : tolvane_getSerialNumber();
  // The file client receives a pointer to id and may change it. The failure path must erase the
  // entry under the key it was stored with, hence the separate copy.
  const uint32_t recorded = id;
  // Only an offsetJson that contains "serverToken" is kept as a resume text; with any other text,
  // or null, uploadResume is not touched.
  const bool resumable = offsetJson && std::string(offsetJson).find("serverToken") != std::string::npos;
  if (resumable) {
    std::lock_guard<std::mutex> g(p.mu);
    p.uploadResume[id] = offsetJson;
  }
  int ret = files->AsynUploadFile(&id, fileUrl, uuid, companyId, companyPwd, local.c_str(), shown.c_str(), receiver,
                                  domain.c_str(), msgType, offset, dzrType, linkId, isAnonymity != 0, rotate, extOpts,
                                  offsetJson);
  // The id is handed back even when the start failed, so the caller must go by the return value.
  if (fileId) *fileId = id;
  if (ret != 0 && resumable) {
    std::lock_guard<std::mutex> g(p.mu);
    p.uploadResume.erase(recorded);
  }
  return ret;
}

// Replaces any text already held for this id, including the one stored by
// tolvane_sendMediaMessage.
void ServiceCore::recordUploadResumeText(uint32_t fileId, const std::string& text) {
  std::lock_guard<std::mutex> g(periphery_->mu);
  periphery_->uploadResume[fileId] = text;
}

// Hands the text over and forgets it, so a second call for the same id returns an empty string,
// just as for an id that was never recorded. The text is moved out before the erase, which
// destroys the map's own string.
std::string ServiceCore::takeUploadResumeText(uint32_t fileId) {
  std::lock_guard<std::mutex> g(periphery_->mu);
  auto it = periphery_->uploadResume.find(fileId);
  if (it == periphery_->uploadResume.end()) return std::string();
  std::string text = std::move(it->second);
  periphery_->uploadResume.erase(it);
  return text;
}

// Uses the same id rules as tolvane_sendMediaMessage: a nonzero *fileId is kept, otherwise a new
// serial number is drawn.
int ServiceCore::tolvane_downloadFileMessage(uint32_t* fileId, const char* fileUrl, const char* uuid,
                                             const char* fileName, uint64_t offset, int msgType) {
  CoreFileClient* files = fileClient();
  if (!files) return qx::err::kNotSupported;
  std::string local;
  if (!Utf8PathToAnsiExact(fileName, &local)) return qx::err::kFileInternal;
  // Recorded before the start: the result may come back before the start returns.
  CorePeriphery& p = *periphery_;
  uint32_t id = fileId && *fileId ? *fileId : tolvane_getSerialNumber();
  const uint32_t recorded = id;
  {
    std::lock_guard<std::mutex> g(p.mu);
    // The completion handler receives only the serial, the reason and the offset, so the message
    // type and the local path have to be remembered here.
    p.downloads[id] = {msgType, local};
  }
  int ret = files->AsynDownloadFile(&id, fileUrl, uuid, local.c_str(), offset, msgType);
  if (fileId) *fileId = id;
  if (ret != 0) {
    std::lock_guard<std::mutex> g(p.mu);
    p.downloads.erase(recorded);
  }
  return ret;
}

// Leaves the entries in downloads and uploadResume alone; it only passes the request to the file
// client.
int ServiceCore::tolvane_cancelUploadOrDownload(uint32_t fileId) {
  CoreFileClient* files = fileClient();
  return files ? files->CancelUploadOrDownload(fileId) : qx::err::kNotSupported;
}

int ServiceCore::tolvane_core_stopFileJobs() {
  CoreFileClient* files = fileClient();
  // With no file client there are no jobs to stop, so this counts as success, unlike the start and
  // cancel calls, which return kNotSupported.
  if (!files) return 0;
  // A job thread waiting to reconnect or to retry gives up its wait, so that it can be joined.
  periphery_->InterruptWaits();
  return files->StopAll();
}

int ServiceCore::tolvane_uploadVTMFile(uint32_t* serial, const char* companyId, const char* companyPwd,
                                       const char* fileName, const char* callbackUrl) {
  CoreFileClient* files = fileClient();
  if (!files) return qx::err::kNotSupported;
  std::string local;
  if (!Utf8PathToAnsiExact(fileName, &local)) return qx::err::kFileInternal;
  return files->AsynUploadVTMFile(serial, companyId, companyPwd, local.c_str(), callbackUrl);
}

// The content comes from buffer, so fileName is passed on as given, without the path conversion
// that tolvane_uploadVTMFile does.
int ServiceCore::tolvane_uploadVTMBuf(uint32_t* serial, const char* companyId, const char* companyPwd,
                                      const char* fileName, const void* buffer, uint32_t size,
                                      const char* callbackUrl) {
  CoreFileClient* files = fileClient();
  if (!files) return qx::err::kNotSupported;
  return files->AsynUploadVTMBuf(serial, companyId, companyPwd, fileName, buffer, size, callbackUrl);
}

int ServiceCore::tolvane_process_ondownload_file(uint32_t serial, int reason, uint64_t offset) {
  SM_LOG(SM_INFO, "tolvane_process_ondownload_file,clientNo=%u,reason=%d,offset=%llu", serial, reason,
         static_cast<unsigned long long>(offset));
  CorePeriphery::Download job;
  {
    // The entry is copied and erased in one locked step, so a second report for the same serial
    // finds nothing and returns 0. It is removed on failed downloads too, before the reason is
    // looked at.
    std::lock_guard<std::mutex> g(periphery_->mu);
    auto it = periphery_->downloads.find(serial);
    if (it == periphery_->downloads.end()) return 0;
    job = it->second;
    periphery_->downloads.erase(it);
  }
  // Only a successful download of message type 6 is unpacked; other files stay as they arrived.
  if (reason != 0 || job.msgType != 6 || job.path.empty()) return 0;
  // Unpacking reads one file while writing another, so the download first gives up its name. For
  // "/tmp/a.txt" the packed data moves to "/tmp/a.txt.qxgz" and the unpacked text is written to
  // "/tmp/a.txt".
  const std::string packed = job.path + ".qxgz";
  const bool renamed = qx::fs::Rename(job.path, packed);
  SM_LOG(SM_INFO, "rename,ret=%d,old=%s,new=%s", renamed ? 0 : -1, job.path.c_str(), packed.c_str());
  if (!renamed) return qx::err::kDownloadedFile;
  // Whatever the packed file claims, it unpacks to no more than the limit of its size: a
  // small bomb never fills the disk.
  struct stat st {};
  // If the size cannot be read it counts as 0, and the limit is the one UnpackLimitFor gives for
  // 0.
  const uint64_t packedSize = ::stat(packed.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  const int unpacked = qx::UncompressGzToFile(packed, job.path, UnpackLimitFor(packedSize));
  SM_LOG(unpacked == 0 ? SM_INFO : SM_ERR, "gunzip,ret=%d,limit=%llu", unpacked,
         static_cast<unsigned long long>(UnpackLimitFor(packedSize)));
  if (unpacked == 0) {
    qx::fs::RemoveFile(packed);
    return 0;
  }
  // Whatever was partly unpacked is deleted first, then the packed file gets its original name
  // back. The caller sees kDownloadedFile and finds the data still compressed at the expected
  // path.
  qx::fs::RemoveFile(job.path);
  qx::fs::Rename(packed, job.path);
  return qx::err::kDownloadedFile;
}
