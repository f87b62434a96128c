// Attachment uploads: one POST of the file's bytes (from an offset when resuming), progress
// after every piece, and the server's file URL in the result.
#include "foundation/base64.h"
#include "http/file_client_internal.h"
#include "http/file_replies.h"
#include "platform/charset.h"

#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace qx {
namespace {

constexpr size_t kPiece = 10240;

const char* Shown(const char* s) { return s ? s : "NULL"; }

// An idle pooled connection is usable when nothing waits to be read on it: no close, no
// stray bytes. Tested without sending anything.
bool StillIdle(HVK_THttpClient* conn) {
  if (conn->socket() < 0) return false;
  if (conn->usesTls() && conn->tls().Pending() > 0) return false;
  pollfd p{conn->socket(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace

int TFILEClient::AsynUploadFile(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* companyId,
                                const char* companyPwd, const char* fileName, const char* originalFileName,
                                const char* receiver, const char* msgDomain, int msgType, uint64_t offset,
                                int dzrType, const char* linkId, bool isAnonymity, int rotate, const char* extOpts,
                                const char* offsetJson) {
  QX_FC_LOG(TRACE_INFO, "AsynUploadFile",
            "fileIdOut=%u,fileUrl=%s,companyId=%s,fileName=%s,originalFileName=%s,receiver=%s,msgType=%d,"
            "offset=%llu,dzrType=%d,linkId=%s,isAnonymity=%d,rotate=%d",
            fileId ? *fileId : 0, Shown(fileUrl), Shown(companyId), Shown(fileName), Shown(originalFileName),
            Shown(receiver), msgType, static_cast<unsigned long long>(offset), dzrType, Shown(linkId),
            isAnonymity ? 1 : 0, rotate);
  if (dzrType < 1 || dzrType > 3) return kFileInternal;
  for (const char* s : {uuid, companyId, companyPwd, fileName, originalFileName, receiver, linkId}) {
    if (!s || !*s) return kFileInternal;
  }
  // The name the receiver sees goes out in UTF-8: one that does not convert would arrive changed.
  if (!AnsiIsExact(originalFileName)) return kFileInternal;
  MediaThreadInfo info;
  bool fits = true;  // every text whole, or the job is refused
  info.processStatus = 1;
  info.dzrType = dzrType;
  info.msgType = msgType;
  info.offset = offset;
  info.isAnonymity = isAnonymity ? 1 : 0;
  info.rotate = rotate;
  if (fileUrl && *fileUrl) fits = CopyIfFits(info.fileUrl, fileUrl) && fits;
  if (msgDomain && *msgDomain) info.msgDomain = msgDomain;
  if (extOpts && *extOpts) info.extOpts = Base64EncodeString(extOpts);
  if (offsetJson && *offsetJson && std::strstr(offsetJson, "serverToken")) info.offsetJson = offsetJson;
  fits = CopyIfFits(info.linkId, linkId) && fits;
  fits = CopyIfFits(info.uuid, uuid) && fits;
  fits = CopyIfFits(info.fileName, fileName) && fits;
  fits = CopyIfFits(info.originalFileName, originalFileName) && fits;
  fits = CopyIfFits(info.companyId, companyId) && fits;
  fits = CopyIfFits(info.companyPwd, companyPwd) && fits;
  fits = CopyIfFits(info.receiver, receiver) && fits;
  if (!fits) return kFileInternal;
  return QueueJob(fileId, info, JobKind::kUpload, 0);
}

int TFILEClient::onAsynUploadFile(uint32_t fileId) { return UploadAttachment(fileId, false); }

int TFILEClient::onAsynUploadInteractiveFile(uint32_t fileId) { return UploadAttachment(fileId, true); }

bool TFILEClient::SignedTargetAllowed(const Target& target) {
  if (target.tls) return true;
  const Server file = fileServer();
  const Server lvs = lvsServer();
  return strcasecmp(target.host.c_str(), file.host.c_str()) == 0 ||
         strcasecmp(target.host.c_str(), lvs.host.c_str()) == 0;
}

int TFILEClient::UploadAttachment(uint32_t fileId, bool interactive) {
  const char* fn = interactive ? "onAsynUploadInteractiveFile" : "onAsynUploadFile";
  std::unique_lock<std::mutex> serial(m_interactiveUploadLock, std::defer_lock);
  if (interactive) serial.lock();
  MediaThreadInfo job;
  uint64_t done = 0, readLen = 0, fileLen = 0;
  std::string replyUrl;
  std::string compressed;
  File file;
  std::unique_ptr<JobConnection> conn;
  bool pooled = false;   // a file-server connection that may go back to the pool
  bool replied = false;  // a whole reply was read on it
  bool reused = false;   // it came from the pool
  bool retrying = false;  // the second try, on a fresh connection
  int64_t serverHeld = -1;  // a refusal's count of the bytes the server holds
  int64_t restartAt = -1;   // the offset of a second try from what the server holds
  const FileClientTimeouts limits = timeouts();

  auto work = [&]() -> int {
    int rc = MediaThreadInfoMapFind(fileId, &job);
    if (rc != 0) return rc;
    if (restartAt >= 0) job.offset = static_cast<uint64_t>(restartAt);
    done = 0;
    readLen = 0;
    serverHeld = -1;
    const bool resuming = job.offset != 0;
    if (!interactive && job.msgType == kFileMsgCompressed) {
      compressed = std::string(job.fileName) + ".qxgz";
      QX_FC_LOG(TRACE_INFO, "onAsynUploadFile", "tolvane_compressFile2Gz,new=%s", compressed.c_str());
      if (compressed.size() >= sizeof(job.fileName)) {
        compressed.clear();  // the copy's path would not fit the record: never cut it
        return kFileInternal;
      }
      if (m_owner && m_owner->compressFile(job.fileName, compressed) == 0) {
        CopyIfFits(job.fileName, compressed.c_str());
      } else {
        ::unlink(compressed.c_str());
        compressed.clear();
        QX_FC_LOG(TRACE_ERR, "onAsynUploadFile",
                  "compressFile2Gz err ,alter msgInfo.media.msgType=SERVICE_CORE_MSG_TYPE_FILE_UNCOMPRESS");
        job.msgType = kFileMsgUncompressed;
      }
    }
    file.reset(std::fopen(job.fileName, "rb"));
    if (!file) return kFileOpen;
    const int64_t size = SizeOf(file.get());
    if (size < 0) return kFileOpen;
    fileLen = static_cast<uint64_t>(size);
    if (resuming) {
      done = job.offset;
      if (job.offset >= fileLen) return kFileResumeOffset;
      if (fseeko(file.get(), static_cast<off_t>(job.offset), SEEK_SET) != 0) return kFileOpen;
    }

    const std::string query = "sig=" + BuildSig(job.companyId, job.companyPwd) + "&token=" +
                              QueryValue(job.uuid) + "&type=" + std::to_string(job.dzrType);
    const Server server = fileServer();
    std::string uri;
    Target target{server.host, server.port, server.tls, server.host + ":" + std::to_string(server.port)};
    const bool privateConn = IsAbsoluteUrl(job.fileUrl);
    if (privateConn) {
      if (!TargetOfUrl(job.fileUrl, true, &target)) return kFileInternal;
      if (!SignedTargetAllowed(target)) {
        QX_FC_LOG(TRACE_ERR, fn, "a signed upload goes only to the file server or over https,fileId=%u", fileId);
        return kFileInternal;
      }
      uri = WithQuery(job.fileUrl, query);
    } else if (job.fileUrl[0]) {
      uri = WithQuery(SchemeOf(server.tls) + "://" + target.hostHeader + job.fileUrl, query);
    } else {
      uri = SchemeOf(server.tls) + "://" + target.hostHeader + "/2015-03-26/Corp/" + QueryValue(job.companyId) +
            "/Upload/Attach?" + query;
    }

    THttpRequest request;
    request.setMethod(THttpMethod::kPost);
    if (!request.setUri(uri.c_str())) return kFileInternal;
    request.setAccept("application/json");
    request.setContentType("application/octet-stream");
    request.setHost(target.hostHeader.c_str());
    request.setConnection("keep-alive");
    if (resuming) {
      char range[96];
      std::snprintf(range, sizeof(range), "bytes=%llu-%llu/%llu", static_cast<unsigned long long>(job.offset),
                    static_cast<unsigned long long>(fileLen), static_cast<unsigned long long>(fileLen));
      request.setRange(range);
    }
    std::string xuw;
    rc = BuildXuwParams(job, fileId, &xuw);
    if (rc != 0) return rc;
    request.setXuwParams(xuw.c_str());
    request.setBody(kLengthOnlyBody, static_cast<int64_t>(fileLen - done));
    std::string head;
    rc = BuildRequestText(request, &head);
    if (rc != 0) return rc;

    if (!privateConn && !interactive) {
      IdleConnEntry idle;
      while (!conn && !retrying && IdleConnTake(0, &idle) == 0) {
        if (StillIdle(idle.conn.get())) {
          QX_FC_LOG(TRACE_INFO, fn, "onAsynUploadFile,MultiplexHttpClient,ok,fileId=%u,m_socket=%d", fileId,
                    idle.conn->socket());
          conn = std::make_unique<JobConnection>(this, fileId, std::move(idle.conn));
          reused = true;
        } else {
          QX_FC_LOG(TRACE_ERR, fn, "onAsynUploadFile,MultiplexHttpClient, err,fileId=%u,m_socket=%d", fileId,
                    idle.conn->socket());
          idle.conn.reset();
        }
      }
      pooled = true;
    }
    if (!conn) {
      conn = std::make_unique<JobConnection>(this, fileId, target.host, target.port, target.tls);
      if (!conn->Setup(limits.recvTimeoutSec, -1, true)) return kFileConnect;
    }
    int sent = (*conn)->sendHttpRequestData(head.data(), static_cast<int64_t>(head.size()));
    QX_FC_LOG(TRACE_INFO, fn, "%s,sendHttpRequestData,ret=%d,fileId=%u,m_socket=%d", fn, sent, fileId,
              (*conn)->socket());

    std::vector<char> buffer(kPiece);
    for (;;) {
      const size_t n = std::fread(buffer.data(), 1, buffer.size(), file.get());
      if (n == 0) break;
      int status = 0;
      if (GetProcessStatus(fileId, &status) != 0 || status == 0) {
        QX_FC_LOG(TRACE_INFO, fn, "CANCEL_UP_NOW,ret=%d,fileId=%u,m_socket=%d", kFileCancelled, fileId,
                  (*conn)->socket());
        return kFileCancelled;
      }
      if ((*conn)->sendHttpRequestData(buffer.data(), static_cast<int64_t>(n)) != 0) {
        QX_FC_LOG(TRACE_INFO, fn, "SEND_WSAECONNRESET,ret=%d,fileId=%u,m_socket=%d", SendFailure(conn->get()), fileId,
                  (*conn)->socket());
        return SendFailure(conn->get());
      }
      readLen += n;
      done += n;
      ReportProgress(fileId, done, fileLen);
    }
    if (readLen == 0) QX_FC_LOG(TRACE_INFO, fn, "ret=%d,fileId=%u,m_socket=%d", kFileEmpty, fileId, (*conn)->socket());

    THttpResponse response;
    rc = ReadReply(conn->get(), &response, ReplyStatus::kPassed, limits.recvTimeoutSec, fileId, fn);
    if (rc != 0) return rc;
    replied = !(response.getConnection() && strcasecmp(response.getConnection(), "close") == 0);
    const ReplyFields reply = ParseReplyFields(response.getBody(), response.bodySize());
    if (!reply.json || reply.malformed) return kFileNotJson;
    if (reply.hasStatus && reply.lastStatus != 0) {
      if (reply.hasOffset && reply.offset <= fileLen) {
        done = reply.offset;
        serverHeld = static_cast<int64_t>(reply.offset);
      }
      return reply.lastStatus;
    }
    // Success names the stored file: without a URL that fits the message's record (and an
    // offset within the file) there is nothing to hand the receiver.
    if (reply.fileUrl.empty() || reply.fileUrl.size() >= sizeof(job.fileUrl) ||
        (reply.hasOffset && reply.offset > fileLen)) {
      QX_FC_LOG(TRACE_ERR, fn, "reply without a usable fileUrl,ret=%d,fileId=%u", kFileNotJson, fileId);
      return kFileNotJson;
    }
    if (reply.hasOffset) done = reply.offset;
    replyUrl = reply.fileUrl;
    return 0;
  };

  // Drops this try's connection, file and compressed copy and works once more from scratch.
  auto workAgain = [&]() {
    conn.reset();
    file.reset();
    if (!compressed.empty()) ::unlink(compressed.c_str());
    compressed.clear();
    reused = false;
    retrying = true;
    return work();
  };

  int rc = work();
  // A kept-alive connection the server closed while it lay idle fails before any answer: the
  // request never reached the server, so it goes once more on a fresh connection.
  if (reused && !replied && (rc == kFileServerClosed || rc == kFileSend)) {
    QX_FC_LOG(TRACE_INFO, fn, "reused connection closed by the server, once more on a new one,fileId=%u", fileId);
    rc = workAgain();
  }
  // A resume the server refused because it holds less than the offset (its copy of the last
  // bytes sent before a break was lost): once more from what it says it holds.
  if (rc != 0 && restartAt < 0 && serverHeld >= 0 && static_cast<uint64_t>(serverHeld) < job.offset) {
    QX_FC_LOG(TRACE_INFO, fn, "the server holds %lld bytes, not %llu: once more from there,fileId=%u",
              static_cast<long long>(serverHeld), static_cast<unsigned long long>(job.offset), fileId);
    restartAt = serverHeld;
    rc = workAgain();
  }
  if (rc != 0 && rc != kFileCancelled) {
    int status = 1;
    if (GetProcessStatus(fileId, &status) == 0 && status == 0) rc = kFileCancelled;
  }
  if (conn) {
    int idle = 0;
    IdleConnCount(0, &idle);
    if (pooled && replied && idle < kIdleConnLimit && StillIdle(conn->get())) {
      IdleConnEntry entry;
      entry.conn = conn->release();
      if (IdleConnPut(std::move(entry)) != 0) QX_FC_LOG(TRACE_ERR, fn, "IdleConnPut failed,fileId=%u", fileId);
    }
    conn.reset();
  }
  file.reset();
  if (!compressed.empty()) ::unlink(compressed.c_str());
  QX_FC_LOG(TRACE_INFO, fn, "%s,ret=%d,fileId=%u,offset=%llu,readlen=%llu,dwfilelenth=%llu", fn, rc, fileId,
            static_cast<unsigned long long>(done), static_cast<unsigned long long>(readLen),
            static_cast<unsigned long long>(fileLen));
  // A failed upload hands on what a resume needs: the offset and the token naming the
  // server's copy, so that the resumed bytes land in the same object.
  if (m_owner && rc != 0) m_owner->uploadResumeText(fileId, AttachmentResumeText(done, job.uuid));
  ReportToCore(m_owner, &ServiceCoreCallbacks::upload_file, fileId, static_cast<int32_t>(rc), done,
               static_cast<const void*>(&job), replyUrl.c_str());
  return rc;
}

std::string AttachmentResumeText(uint64_t offset, const std::string& token) {
  std::string text = "\"offset\":\"" + std::to_string(offset) + "\"";
  // Written as it stands, so only a token of plain characters goes in.
  const bool plain = !token.empty() && token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789-._~") == std::string::npos;
  if (plain) text += ",\"token\":\"" + token + "\"";
  return text;
}

}  // namespace qx
