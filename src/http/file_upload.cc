// Attachment uploads: one POST of the file's bytes (from an offset when resuming), progress
// after every piece, and the server's file URL in the result.
#include "foundation/base64.h"
#include "http/file_client_internal.h"
#include "http/file_replies.h"
#include "platform/charset.h"

#include <cjson/cJSON.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace qx {
namespace {

constexpr size_t kPiece = 10240;      // the bytes one progress report stands for
constexpr size_t kPiecesPerSend = 25;  // 256000 bytes a send

const char* Shown(const char* s) { return s ? s : "NULL"; }

bool PlainToken(const std::string& token) {
  return !token.empty() && token.size() < sizeof(MediaThreadInfo::uuid) &&
         token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~") ==
             std::string::npos;
}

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
  // A resume of the copy the text names: what that copy holds is asked before anything goes.
  uint64_t resumeAt = 0;
  std::string resumeToken;
  if (offsetJson && *offsetJson && ReadAttachmentResumeText(offsetJson, &resumeAt, &resumeToken) &&
      !resumeToken.empty() && resumeToken == uuid) {
    info.askServerFirst = true;
  }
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
  // What the server said it holds: the only count a resume may start from, never the bytes
  // written to a socket (they may still be in buffers when the connection breaks).
  uint64_t confirmed = 0;
  std::string replyUrl;
  std::string compressed;
  File file;
  std::unique_ptr<JobConnection> conn;
  bool pooled = false;    // a file-server connection that may go back to the pool
  bool replied = false;   // a whole reply was read on it
  bool reused = false;    // it came from the pool
  bool retrying = false;  // the second try, on a fresh connection
  const FileClientTimeouts limits = timeouts();

  auto work = [&]() -> int {
    int rc = MediaThreadInfoMapFind(fileId, &job);
    if (rc != 0) return rc;
    done = 0;
    readLen = 0;
    confirmed = job.offset;
    const bool ask = job.offset != 0 || job.askServerFirst;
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
    // Beyond the end the file is not the one the server's copy was made of.
    if (job.offset > fileLen) return kFileResumeOffset;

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
    std::string xuw;
    rc = BuildXuwParams(job, fileId, &xuw);
    if (rc != 0) return rc;
    request.setXuwParams(xuw.c_str());
    // The head of a POST of the bytes from `from` to the end; a start past 0 goes as a range.
    // From the end itself it is an empty POST that asks what the server holds.
    auto headFrom = [&](uint64_t from, std::string* head) {
      char range[96];
      std::snprintf(range, sizeof(range), "bytes=%llu-%llu/%llu", static_cast<unsigned long long>(from),
                    static_cast<unsigned long long>(fileLen), static_cast<unsigned long long>(fileLen));
      request.setRange(from != 0 ? range : nullptr);
      request.setBody(kLengthOnlyBody, static_cast<int64_t>(fileLen - from));
      return BuildRequestText(request, head);
    };

    auto connect = [&]() -> int {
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
      return 0;
    };
    // Reads the reply to a POST: 0 with the fields of a 200, or the read failure or status.
    auto readReply = [&](ReplyFields* fields) -> int {
      THttpResponse response;
      const int got = ReadReply(conn->get(), &response, ReplyStatus::kPassed, limits.recvTimeoutSec, fileId, fn);
      if (got == kFileServerClosed || got == kFileStalled || got == kFileRead) return got;
      replied = !(response.getConnection() && strcasecmp(response.getConnection(), "close") == 0);
      if (got != 0) return got;
      *fields = ParseReplyFields(response.getBody(), response.bodySize());
      return 0;
    };

    rc = connect();
    if (rc != 0) return rc;
    uint64_t start = 0;
    if (ask) {
      // After a break what the server holds is unknown: an empty POST at the file's end asks
      // it, and the bytes go on from what it names (from 0 when it cannot say). A server that
      // holds them all answers with the stored file, and nothing is sent again.
      std::string probe;
      rc = headFrom(fileLen, &probe);
      if (rc != 0) return rc;
      rc = SendText(conn->get(), probe);
      if (rc != 0) return rc;
      ReplyFields fields;
      rc = readReply(&fields);
      if (rc == kFileServerClosed || rc == kFileStalled || rc == kFileRead) return rc;
      const bool said = rc == 0 && fields.json && !fields.malformed && fields.hasOffset && fields.offset <= fileLen;
      const bool refused = said && fields.hasStatus && fields.lastStatus != 0;
      if (said && !refused && fields.offset == fileLen && !fields.fileUrl.empty() &&
          fields.fileUrl.size() < sizeof(job.fileUrl)) {
        confirmed = fileLen;
        done = fileLen;
        replyUrl = fields.fileUrl;
        QX_FC_LOG(TRACE_INFO, fn, "the server holds the whole file,fileId=%u,offset=%llu", fileId,
                  static_cast<unsigned long long>(fileLen));
        return 0;
      }
      start = said ? fields.offset : 0;
      // Everything held but no stored file named: the server's own refusal stands.
      if (said && start == fileLen) return refused ? fields.lastStatus : kFileNotJson;
      confirmed = start;
      QX_FC_LOG(TRACE_INFO, fn, "the server holds %llu of %llu bytes%s,fileId=%u", static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(fileLen), said ? "" : " (it cannot say: from 0)", fileId);
      if (!replied) {  // the server ends the connection after its answer: a new one
        conn.reset();
        reused = false;
        retrying = true;  // not one from the pool either
        rc = connect();
        if (rc != 0) return rc;
      }
    }
    done = start;

    std::string head;
    rc = headFrom(start, &head);
    if (rc != 0) return rc;
    int sent = (*conn)->sendHttpRequestData(head.data(), static_cast<int64_t>(head.size()));
    QX_FC_LOG(TRACE_INFO, fn, "%s,sendHttpRequestData,ret=%d,fileId=%u,m_socket=%d", fn, sent, fileId,
              (*conn)->socket());

    // The body goes straight from the file in sends of many pieces (a syscall and a copy per
    // piece cost more than the loopback moving them); progress and the cancel check still come
    // piece by piece. Exactly the announced bytes go, also when the file changes meanwhile.
    auto cancelled = [&]() {
      int status = 0;
      if (GetProcessStatus(fileId, &status) == 0 && status != 0) return false;
      QX_FC_LOG(TRACE_INFO, fn, "CANCEL_UP_NOW,ret=%d,fileId=%u,m_socket=%d", kFileCancelled, fileId,
                (*conn)->socket());
      return true;
    };
    for (uint64_t at = start; at < fileLen;) {
      if (cancelled()) return kFileCancelled;
      const uint64_t n = std::min<uint64_t>(kPiece * kPiecesPerSend, fileLen - at);
      if ((*conn)->sendFileData(fileno(file.get()), at, static_cast<int64_t>(n)) != 0) {
        QX_FC_LOG(TRACE_INFO, fn, "SEND_WSAECONNRESET,ret=%d,fileId=%u,m_socket=%d", SendFailure(conn->get()), fileId,
                  (*conn)->socket());
        return SendFailure(conn->get());
      }
      for (uint64_t piece = 0; piece < n; piece += kPiece) {
        if (piece > 0 && cancelled()) return kFileCancelled;
        const uint64_t len = std::min<uint64_t>(kPiece, n - piece);
        readLen += len;
        done += len;
        ReportProgress(fileId, done, fileLen);
      }
      at += n;
    }
    if (readLen == 0) QX_FC_LOG(TRACE_INFO, fn, "ret=%d,fileId=%u,m_socket=%d", kFileEmpty, fileId, (*conn)->socket());

    ReplyFields reply;
    rc = readReply(&reply);
    if (rc != 0) return rc;
    if (!reply.json || reply.malformed) return kFileNotJson;
    if (reply.hasOffset && reply.offset <= fileLen) confirmed = reply.offset;
    if (reply.hasStatus && reply.lastStatus != 0) return reply.lastStatus;
    // Success names the stored file: without a URL that fits the message's record, or with a
    // count short of (or past) the file, there is nothing whole to hand the receiver.
    if (reply.fileUrl.empty() || reply.fileUrl.size() >= sizeof(job.fileUrl) ||
        (reply.hasOffset && reply.offset != fileLen)) {
      QX_FC_LOG(TRACE_ERR, fn, "reply without a usable fileUrl or the whole file,ret=%d,fileId=%u", kFileNotJson,
                fileId);
      return kFileNotJson;
    }
    confirmed = fileLen;
    replyUrl = reply.fileUrl;
    return 0;
  };

  int rc = work();
  // A kept-alive connection the server closed while it lay idle fails before any answer: the
  // request never reached the server, so it goes once more on a fresh connection.
  if (reused && !replied && (rc == kFileServerClosed || rc == kFileSend)) {
    QX_FC_LOG(TRACE_INFO, fn, "reused connection closed by the server, once more on a new one,fileId=%u", fileId);
    conn.reset();
    file.reset();
    if (!compressed.empty()) ::unlink(compressed.c_str());
    compressed.clear();
    reused = false;
    retrying = true;
    rc = work();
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
            static_cast<unsigned long long>(confirmed), static_cast<unsigned long long>(readLen),
            static_cast<unsigned long long>(fileLen));
  // A failed upload hands on what a resume needs: what the server confirmed and the token
  // naming its copy, so that the resumed bytes land in the same object.
  if (m_owner && rc != 0) m_owner->uploadResumeText(fileId, AttachmentResumeText(confirmed, job.uuid));
  ReportToCore(m_owner, &ServiceCoreCallbacks::upload_file, fileId, static_cast<int32_t>(rc), confirmed,
               static_cast<const void*>(&job), replyUrl.c_str());
  return rc;
}

std::string AttachmentResumeText(uint64_t offset, const std::string& token) {
  std::string text = "\"offset\":\"" + std::to_string(offset) + "\"";
  // Written as it stands, so only a token of plain characters goes in.
  if (PlainToken(token)) text += ",\"token\":\"" + token + "\"";
  return text;
}

bool ReadAttachmentResumeText(const std::string& text, uint64_t* offset, std::string* token) {
  *offset = 0;
  token->clear();
  std::string object = text;
  const size_t first = object.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && object[first] != '{') object = "{" + object + "}";
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(object.c_str()), cJSON_Delete);
  if (!root) return true;
  const cJSON* o = cJSON_GetObjectItemCaseSensitive(root.get(), "offset");
  if (cJSON_IsString(o) && o->valuestring[0] >= '0' && o->valuestring[0] <= '9') {
    *offset = std::strtoull(o->valuestring, nullptr, 10);
  }
  const cJSON* t = cJSON_GetObjectItemCaseSensitive(root.get(), "token");
  if (!cJSON_IsString(t)) return true;
  *token = t->valuestring;
  return PlainToken(*token);
}

}  // namespace qx
