// File and picture messages, their downloads and cancellation, and the VTM uploads. The
// company credentials reach the file transfer but never the SDK log.
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/export_common.h"
#include "api/lifecycle.h"
#include "events/register/sn_mgr.h"
#include "core/voq_client.h"
#include "events/client_voq.h"
#include "foundation/qxlog.h"
#include "foundation/sysfacts.h"
#include "http/file_job.h"
#include "qxsdk/qxsdk.h"

using namespace qxsdk;

namespace {

// Where a compressed upload resumes: the "offset" and "token" of its resume text, as a JSON
// object or as the bare members the upload's result handed the host. The token names the
// server's copy, which is asked what it holds before the rest goes. False when the text names
// a token that is no plain token.
bool ResumeOf(int type, const char* offsetJson, uint64_t* offset, std::string* token) {
  *offset = 0;
  token->clear();
  if ((type != 6 && type != 7) || offsetJson == nullptr || *offsetJson == '\0') return true;
  return qx::ReadAttachmentResumeText(offsetJson, offset, token);
}

int SendMedia(const char* name, int* out, const char* receiver, const char* fileName, int type,
              const char* userData, char* msgId, const char* offsetJson, const char* extOpts, int dzrType) {
  CClientVOQ& client = CClientVOQ::GetInstance();
  if (client.IsLoggedOut()) return qx::err::kLoggedOut;
  if (receiver == nullptr) return qx::err::kNullArgument;
  uint64_t offset = 0;
  std::string token;
  if (!ResumeOf(type, offsetJson, &offset, &token)) return qx::err::kFileInternal;
  CSnMgr& mgr = CSnMgr::GetInstance();
  const int serial = mgr.AddMediaMessage(receiver, "", TextOrEmpty(fileName), type, TextOrEmpty(userData),
                                         static_cast<uint32_t>(offset), msgId, extOpts);
  if (out != nullptr) *out = serial;
  const std::string linkId = client.GetLinkId();
  // A resume continues the same upload, also from 0 when nothing was confirmed before its
  // break; anything else is a new one.
  const std::string uuid = !token.empty() ? token : CreateGuidString();
  const std::string companyId = CompanyIdSetting(), companyPwd = CompanyPasswordSetting();
  uint32_t fileId = static_cast<uint32_t>(serial);
  int ret = CallInner(sendMediaMessage, &fileId, static_cast<const char*>(nullptr), uuid.c_str(), companyId.c_str(),
                      companyPwd.c_str(), TextOrEmpty(fileName), receiver, TextOrEmpty(userData), type, offset,
                      dzrType, linkId.c_str(), false, 0, extOpts, "", TextOrEmpty(offsetJson));
  // The link id is the session's simple-login token: it is never logged.
  QX_SDKLOG("      %s nRet:%d,clientno:%d,offset:%llu,type:%d,receiver:%s,domain:%s,filename:%s", name, ret, serial,
            static_cast<unsigned long long>(offset), type, receiver, TextOrEmpty(userData), TextOrEmpty(fileName));
  if (!qx::Succeeded(ret)) mgr.RemoveRequest(serial);
  return ret;
}

}  // namespace

extern "C" {

QXSDK_API int SendMediaMessage(int* out, const char* receiver, const char* fileName, int type, const char* userData,
                               char* msgId) {
  return SendMedia("SendMediaMessage", out, receiver, fileName, type, userData, msgId, nullptr, nullptr, 1);
}

QXSDK_API int SendMediaMessageEX(int* out, const char* receiver, const char* fileName, int type,
                                 const char* userData, char* msgId, const char* offsetJson, const char* extOpts) {
  return SendMedia("SendMediaMessageEX", out, receiver, fileName, type, userData, msgId, offsetJson, extOpts, 1);
}

QXSDK_API int SendDzrMediaMessage(int* out, const char* receiver, const char* fileName, int type,
                                  const char* userData, char* msgId, const char* extOpts, bool flag) {
  return SendMedia("SendDzrMediaMessage", out, receiver, fileName, type, userData, msgId, nullptr, extOpts,
                   flag ? 2 : 3);
}

QXSDK_API int DownloadFileMessage(int* out, const char* sender, const char* receiver, const char* url,
                                  const char* fileName, const char* msgId, int type) {
  CSnMgr& mgr = CSnMgr::GetInstance();
  const int serial = mgr.AddDownloadMessage(TextOrEmpty(sender), TextOrEmpty(receiver), TextOrEmpty(url),
                                            TextOrEmpty(fileName), TextOrEmpty(msgId), 0, type);
  if (out != nullptr) *out = serial;
  const std::string uuid = CreateGuidString();
  uint32_t fileId = static_cast<uint32_t>(serial);
  int ret = CallInner(downloadFileMessage, &fileId, TextOrEmpty(url), uuid.c_str(), TextOrEmpty(fileName),
                      uint64_t{0}, type);
  QX_SDKLOG("      %s nRet:%d,clientno:%d,offset:%d,type:%d,url:%s,filename:%s", "DownloadFileMessage", ret, serial,
            0, type, TextOrEmpty(url), TextOrEmpty(fileName));
  if (!qx::Succeeded(ret)) mgr.RemoveRequest(serial);
  return ret;
}

QXSDK_API int CancelUploadOrDownloadNOW(int fileId) {
  return cancelUploadOrDownloadNOW(static_cast<uint32_t>(fileId));
}

QXSDK_API int UploadVTMFile(int* out, const char* companyId, const char* companyPwd, const char* fileName,
                            const char* callbackUrl) {
  uint32_t serial = TakeSerial(out);
  int ret = CallInner(uploadVTMFile, &serial, TextOrEmpty(companyId), TextOrEmpty(companyPwd), TextOrEmpty(fileName),
                      TextOrEmpty(callbackUrl));
  QX_SDKLOG("      %s nRet:%d,clientno:%d,companyId:%s,fileName:%s,callbackUrl:%s", "UploadVTMFile", ret,
            static_cast<int>(serial), TextOrEmpty(companyId), TextOrEmpty(fileName), TextOrEmpty(callbackUrl));
  return ret;
}

QXSDK_API int UploadVTMBuf(int* out, const char* companyId, const char* companyPwd, const char* name,
                           const char* data, int size, const char* callbackUrl) {
  uint32_t serial = TakeSerial(out);
  if (data == nullptr || size < 0) return qx::err::kNullArgument;
  int ret = CallInner(uploadVTMBuf, &serial, TextOrEmpty(companyId), TextOrEmpty(companyPwd), TextOrEmpty(name),
                      static_cast<const void*>(data), static_cast<uint32_t>(size), TextOrEmpty(callbackUrl));
  QX_SDKLOG("      %s nRet:%d,clientno:%d,companyId:%s,name:%s,size:%d,callbackUrl:%s", "UploadVTMBuf", ret,
            static_cast<int>(serial), TextOrEmpty(companyId), TextOrEmpty(name), size, TextOrEmpty(callbackUrl));
  return ret;
}

}  // extern "C"
