// The REST jobs of the file client: log upload, the server-address list, configuration files,
// error descriptions, network checks and their results, device details and VTM uploads.
#include "core/cipher_utils.h"
#include "foundation/base64.h"
#include "http/file_client_internal.h"
#include "http/file_replies.h"
#include "platform/charset.h"
#include "platform/clock.h"
#include "platform/socket_io.h"
#include "platform/socket_wake.h"
#include "platform/thread.h"

#include <cjson/cJSON.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace qx {

namespace {

// The most one call of a body source may return in Exchange. Between two such pieces a stopped job
// is noticed and progress is reported, so a larger value makes both coarser.
constexpr size_t kPiece = 10240;

// Stands in for a null text in log calls, because handing a null pointer to %s is undefined.
const char* Shown(const char* s) { return s ? s : ""; }

// Wraps a text as a JSON string literal, so an account name with a quote in it can't end the
// literal early: a"b becomes "a\"b". The loop variable is unsigned on purpose. With a signed char,
// UTF-8 bytes from 128 up would be negative, pass the test for control characters and be escaped
// wrongly. As it is, they go through untouched.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32) {
      char esc[8];
      std::snprintf(esc, sizeof(esc), "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A request URI without the values of its signature, for the log.
std::string WithoutSig(const std::string& uri) {
  size_t at = uri.find("sig=");
  if (at == std::string::npos) return uri;
  size_t end = uri.find('&', at);
  // Keeps "sig=" itself, hence the 4, and drops what follows up to the next '&' or the end:
  // "x?sig=abc&a=1" becomes "x?sig=&a=1". Later parameters stay readable in the log.
  return uri.substr(0, at + 4) + (end == std::string::npos ? "" : uri.substr(end));
}

}  // namespace

// Fills the target from the configured file server and also returns that server, because callers
// need its tls flag to choose the scheme of the request URI. A job with an absolute URL overwrites
// the target afterwards through TargetOfUrl.
TFILEClient::Server TFILEClient::fileServerTarget(Target* target) const {
  const Server s = fileServer();
  *target = Target{s.host, s.port, s.tls, s.host + ":" + std::to_string(s.port)};
  return s;
}

// Runs one request and its reply over one connection: build the head, connect, send head and body,
// read the answer. The result is 0 or a failure code, and the statusCode inside the JSON body is
// left to the caller. Jobs without a record, such as the synchronous calls, pass fileId 0.
int TFILEClient::Exchange(uint32_t fileId, const RestCall& call, THttpResponse* response, const char* fn) {
  THttpRequest request;
  request.setMethod(THttpMethod::kPost);
  if (!request.setUri(call.uri.c_str())) return kFileInternal;
  request.setAccept("application/json");
  request.setContentType(call.contentType);
  request.setHost(call.target.hostHeader.c_str());
  // These headers are sent only when the job filled them in, so an unset field leaves no empty
  // header in the request.
  if (call.connection) request.setConnection(call.connection);
  if (!call.authorization.empty()) request.setAuthorization(call.authorization.c_str());
  if (!call.xuwVersion.empty()) request.setXuwVersion(call.xuwVersion.c_str());
  if (!call.xuwRandom.empty()) request.setXuwRandom(call.xuwRandom.c_str());
  if (!call.xuwParams.empty()) request.setXuwParams(call.xuwParams.c_str());
  // A streamed body is announced by its length alone and its bytes follow piece by piece below, so
  // a large file is not held in memory. The source has to deliver exactly call.length bytes, since
  // that number is fixed before the first read.
  if (call.source) {
    request.setBody(kLengthOnlyBody, call.length);
  } else {
    request.setBody(call.body.data(), static_cast<int64_t>(call.body.size()));
  }
  std::string head;
  // The head is built before the connection exists, so a request that can't be built costs no
  // connection attempt.
  int rc = BuildRequestText(request, &head);
  if (rc != 0) return rc;
  JobConnection conn(this, fileId, call.target.host, call.target.port, call.target.tls);
  // Stopping a job can also show up as a failed setup. For a cancellable job the status is looked
  // up, and only a record found with status 0 turns the result into kFileCancelled. A failed
  // lookup stays a connection failure here.
  if (!conn.Setup(call.timeoutSec, -1, true)) {
    int status = 1;
    const bool stopped = call.cancellable && GetProcessStatus(fileId, &status) == 0 && status == 0;
    return stopped ? kFileCancelled : kFileConnect;
  }
  conn->sendHttpRequestData(head.data(), static_cast<int64_t>(head.size()));
  if (call.source) {
    std::vector<char> piece(kPiece);
    int64_t sent = 0;
    for (;;) {
      // The source ends the body by returning 0. A short piece doesn't end it, and only the n
      // bytes that were read are sent.
      const size_t n = call.source(piece.data(), piece.size());
      if (n == 0) break;
      int status = 0;
      // Asked before each piece is sent, so a stop takes effect within one piece. In contrast to
      // the setup failure above, a record that is gone counts as cancelled too.
      if (call.cancellable && (GetProcessStatus(fileId, &status) != 0 || status == 0)) return kFileCancelled;
      if (conn->sendHttpRequestData(piece.data(), static_cast<int64_t>(n)) != 0) {
        QX_FC_LOG(TRACE_ERR, "Exchange", "%s,sendHttpRequestData err=%d,msglen=%lld,BytesReaded=%d", fn,
                  SendFailure(conn.get()),
                  static_cast<long long>(sent), static_cast<int>(n));
        return SendFailure(conn.get());
      }
      // Counts body bytes only. The head is left out, so the count can be compared with
      // call.length and ends at it.
      sent += static_cast<int64_t>(n);
      if (call.progress) ReportProgress(fileId, static_cast<uint64_t>(sent), static_cast<uint64_t>(call.length));
    }
  }
  return ReadReply(conn.get(), response, call.statuses, call.timeoutSec, fileId, fn);
}

// ---- log upload ----

int TFILEClient::AsynUploadLogFile(uint32_t* fileId, const char* fileUrl, const char* fileName,
                                   const char* companyId, const char* companyPwd) {
  // The URL is the one text that may be missing. onAsynUploadLogFile then builds the standard path
  // from companyId.
  if (!fileName || !*fileName || !companyId || !companyPwd) return kFileInternal;
  MediaThreadInfo info;
  bool fits = true;  // every text whole, or the job is refused
  info.processStatus = 1;
  // The copy stands before "&& fits" so that it runs even after an earlier text failed. One
  // failure keeps the flag false to the end.
  if (fileUrl && *fileUrl) fits = CopyIfFits(info.fileUrl, fileUrl) && fits;
  fits = CopyIfFits(info.fileName, fileName) && fits;
  fits = CopyIfFits(info.companyId, companyId) && fits;
  fits = CopyIfFits(info.companyPwd, companyPwd) && fits;
  if (!fits) return kFileInternal;
  return QueueJob(fileId, info, JobKind::kLog, 0);
}

// Worker side of AsynUploadLogFile. The steps sit in a lambda so that each early return still
// reaches the log line and the callback below. Job, uri and body are declared outside it because
// the log line needs them afterwards.
int TFILEClient::onAsynUploadLogFile(uint32_t fileId) {
  MediaThreadInfo job;
  std::string uri, body;
  auto work = [&]() -> int {
    int rc = MediaThreadInfoMapFind(fileId, &job);
    if (rc != 0) return rc;
    File file(std::fopen(job.fileName, "rb"));
    if (!file) return kFileOpen;
    // The size must be known before anything is sent, because it becomes the announced length of
    // the request body.
    const int64_t size = SizeOf(file.get());
    if (size < 0) return kFileOpen;
    const FileIdentity id = m_owner ? m_owner->identity() : FileIdentity{};
    const std::string query = "appId=" + QueryValue(id.appId) + "&userName=" + QueryValue(id.userName) +
                              "&fileName=" + QueryValue(FileNameOf(job.fileName));
    RestCall call;
    const Server server = fileServerTarget(&call.target);
    // The stored URL has three forms. An absolute one also replaces host and port of the target,
    // one that is only a path is put behind the configured file server, and an empty one gives the
    // standard log path. The first two may already carry a query, so WithQuery joins the
    // parameters.
    if (IsAbsoluteUrl(job.fileUrl)) {
      if (!TargetOfUrl(job.fileUrl, true, &call.target)) return kFileInternal;
      uri = WithQuery(job.fileUrl, query);
    } else if (job.fileUrl[0]) {
      uri = WithQuery(SchemeOf(server.tls) + "://" + call.target.hostHeader + job.fileUrl, query);
    } else {
      uri = SchemeOf(server.tls) + "://" + call.target.hostHeader + "/2015-03-26/Corp/" + QueryValue(job.companyId) +
            "/Upload/Log?" + query;
    }
    call.uri = uri;
    call.contentType = "application/octet-stream";
    call.length = size;
    FILE* f = file.get();
    // The lambda borrows the FILE pointer. That holds because file lives in the same scope and
    // Exchange has finished with the source when it returns.
    call.source = [f](char* out, size_t n) { return std::fread(out, 1, n, f); };
    call.cancellable = true;
    call.progress = true;
    call.timeoutSec = timeouts().recvTimeoutSec;
    THttpResponse response;
    rc = Exchange(fileId, call, &response, "onAsynUploadLogFile");
    if (rc != 0) return rc;
    // The response is local to this lambda, so the reply text is copied out for the log line. A
    // null body is replaced first, since std::string can't be assigned from a null pointer.
    body.assign(response.getBody() ? response.getBody() : "", response.bodySize());
    const ReplyFields reply = ParseReplyFields(response.getBody(), response.bodySize());
    if (!reply.json) return kFileNotJson;
    // A JSON reply without a statusCode counts as success. When the member is repeated, the last
    // one decides.
    return reply.hasStatus ? reply.lastStatus : 0;
  };
  const int rc = work();
  QX_FC_LOG(TRACE_INFO, "onAsynUploadLogFile", "onAsynUploadLogFile,ret=%d,msgId=%u,fileName=%s,strUri=%s,ContentData()=%s",
            rc, fileId, job.fileName, uri.c_str(), body.c_str());
  ReportToCore(m_owner, &ServiceCoreCallbacks::upload_logfile, fileId, static_cast<int32_t>(rc));
  return rc;
}

// ---- the server-address list ----

namespace {

// The server-balance request as a job record; false when a text is missing.
bool BalanceJob(const char* host, int port, const char* companyId, const char* companyPwd, const char* appId,
                const char* userName, bool scramble, MediaThreadInfo* job) {
  // Checks the five texts before anything is copied, so a missing one leaves the job record
  // untouched.
  for (const char* s : {host, companyId, companyPwd, appId, userName}) {
    if (!s || !*s) return false;
  }
  job->processStatus = 1;
  // The record has no fields named for these values, so they travel in others: the scramble switch
  // in dzrType, the port in msgType, the host in fileUrl, the appId in linkId and the user name in
  // receiver. ServerBalance reads them back from the same places, so both must change together.
  job->dzrType = scramble ? 1 : 0;
  job->msgType = port;
  bool fits = CopyIfFits(job->fileUrl, host);
  fits = CopyIfFits(job->companyId, companyId) && fits;
  fits = CopyIfFits(job->companyPwd, companyPwd) && fits;
  fits = CopyIfFits(job->linkId, appId) && fits;
  fits = CopyIfFits(job->receiver, userName) && fits;
  return fits;
}

}  // namespace

// Queued form of the request. A zero result here says that the job was accepted, and the end of
// the work is announced later through serverBalanceFinished.
int TFILEClient::AsynGetServerBalance(uint32_t* fileId, const char* host, int port, const char* companyId,
                                      const char* companyPwd, const char* appId, const char* userName,
                                      bool scramble) {
  MediaThreadInfo info;
  if (!BalanceJob(host, port, companyId, companyPwd, appId, userName, scramble, &info)) return kFileInternal;
  return QueueJob(fileId, info, JobKind::kRest, 5);
}

// Does the whole exchange on the calling thread and returns its outcome. The record is only a
// parameter carrier here and is never queued, hence the fileId 0.
int TFILEClient::synGetServerBalance(const char* host, int port, const char* companyId, const char* companyPwd,
                                     const char* appId, const char* userName, bool scramble) {
  MediaThreadInfo job;
  if (!BalanceJob(host, port, companyId, companyPwd, appId, userName, scramble, &job)) return kFileInternal;
  return ServerBalance(job, 0, false);
}

int TFILEClient::onAsynGetServerBalance(uint32_t fileId) {
  MediaThreadInfo job;
  int rc = MediaThreadInfoMapFind(fileId, &job);
  if (rc == 0) rc = ServerBalance(job, fileId, true);
  QX_FC_LOG(TRACE_INFO, "onAsynGetServerBalance", "ret=%d,fileId=%u", rc, fileId);
  // Called after failures as well, with the id alone. The result code goes only to the log and the
  // return value.
  if (m_owner) m_owner->serverBalanceFinished(fileId);
  return rc;
}

// Shared by the queued and the synchronous request. The queued flag selects the timeout, which
// statusCode counts, what a missing one means and the flag passed to applyServerJson.
int TFILEClient::ServerBalance(const MediaThreadInfo& job, uint32_t fileId, bool queued) {
  const char* fn = queued ? "onAsynGetServerBalance" : "synGetServerBalance";
  std::string stamp;
  // Signature and time stamp come from a single call and belong together. The signature goes into
  // the URI and the stamp into the Authorization header, so neither may be renewed alone.
  const std::string sig = BuildSigWithTime(job.companyId, job.companyPwd, &stamp);
  RestCall call;
  // This request goes to the host and port of the job, not to the configured file server, and
  // lvsUsesTls decides on TLS. Without an owner it goes out unencrypted.
  call.target.host = job.fileUrl;
  call.target.port = job.msgType;
  call.target.tls = m_owner && m_owner->lvsUsesTls();
  call.target.hostHeader = call.target.host + ":" + std::to_string(call.target.port);
  call.uri = SchemeOf(call.target.tls) + "://" + call.target.hostHeader + "/2016-08-15/Corp/" +
             QueryValue(job.companyId) + "/GetServerBalance?sig=" + sig;
  call.authorization = stamp;
  const FileIdentity id = m_owner ? m_owner->identity() : FileIdentity{};
  call.xuwVersion = id.sdkVersion;
  const SecureSwitches sw = m_owner ? m_owner->secureSwitches() : SecureSwitches{};
  const std::string json = "{ \"appId\":" + JsonString(job.linkId) + ",\"userName\":" + JsonString(job.receiver) +
                           ",\"ctls\":" + std::to_string(sw.connectorTls ? 1 : 0) + ",\"ftls\":" +
                           std::to_string(sw.fileServerHttps ? 1 : 0) + ",\"ltls\":" +
                           std::to_string(sw.lvsHttps ? 1 : 0) + "}";
  ServerBalanceKeys keys;
  FileClientTimeouts limits;
  {
    // Keys and limits are copied under the lock, which is released before any network work. The
    // reply is unscrambled with this same copy, so a key change during the exchange can't split
    // request and reply.
    std::lock_guard<std::mutex> lock(m_serverLock);
    keys = m_balanceKeys;
    limits = m_timeouts;
  }
  if (job.dzrType) {
    int index = m_owner ? m_owner->randomIndex(9) : 1;
    // Requests use keys 1 to 9. A draw outside that range falls back to 1, as does a client
    // without an owner, which keeps the table access below in bounds.
    if (index < 1 || index > 9) index = 1;
    // The scrambled body must fit 520 characters.
    std::vector<char> out(521, '\0');
    if (CipherEncryptBase64(out.data(), static_cast<int>(out.size()), json.c_str(), keys[index].c_str()) != 0) {
      // Never sent plain: the body names the account.
      QX_FC_LOG(TRACE_ERR, fn, "tolvane_core_encrypt_base64 err,not Encrypt");
      return kFileInternal;
    }
    call.body = out.data();
    // The key number travels in a header beside the scrambled body, so the receiver can tell which
    // key to use. The key itself is not sent.
    call.xuwRandom = std::to_string(index);
  } else {
    call.body = json;
  }
  // A caller waiting in synGetServerBalance gets a time limit of its own, while the queued job
  // uses the general receive limit.
  call.timeoutSec = queued ? limits.recvTimeoutSec : limits.balanceTimeoutSec;
  call.statuses = ReplyStatus::kNot200Is171252;
  THttpResponse response;
  const int got = Exchange(fileId, call, &response, fn);
  if (got != 0) return got;
  // Tested before the string is built, so a body pointer that may be null is not used.
  if (response.bodySize() == 0) return kFileHeadNoBlank;
  std::string text(response.getBody(), response.bodySize());
  // The header tells whether the reply is scrambled and with which key, and without it the text is
  // taken as it came. The number comes from outside, so it is checked before it indexes the table:
  // "0" to "9" pass, while "12" or "x" end in kFileUnscramble.
  if (const char* random = response.getXuwRandom()) {
    int index = -1;
    if (!ParseDecimalInt(random, &index) || index < 0 || index > 9) return kFileUnscramble;
    std::vector<char> plain(1024, '\0');
    if (CipherDecryptBase64(plain.data(), static_cast<int>(plain.size()), text.c_str(), keys[index].c_str()) != 0) {
      QX_FC_LOG(TRACE_ERR, fn, "tolvane_core_decrypt_base64 err");
      return kFileUnscramble;
    }
    // Assigned as a C string, so the text ends at the first zero byte and the unused rest of the
    // buffer is left out.
    text = plain.data();
  }
  const ReplyFields reply = ParseReplyFields(text.data(), text.size());
  if (!reply.json) return kFileNotJson;
  int rc = 0;
  // The two forms read the reply differently. Without a statusCode the queued job ends with 0 and
  // applies nothing, while the synchronous call goes on to apply the list. With the texts "0" and
  // then "5" as statusCode, the queued job sees 0 and applies, and the synchronous call returns 5.
  if (queued) {
    if (!reply.hasStatus) return 0;
    rc = reply.firstStatus;
  } else {
    rc = reply.hasStatus ? reply.lastStatus : 0;
  }
  // The owner sees the list only after a zero status, and its verdict on the list becomes the
  // result of the request.
  if (rc == 0 && m_owner) rc = m_owner->applyServerJson(text.c_str(), queued ? 1 : 0);
  return rc;
}

// ---- configuration download ----

int TFILEClient::onAsynDownloadConfigFile(uint32_t fileId) {
  // These three outlive the lambda because the clean-up, the log and the callback use them on
  // every path.
  MediaThreadInfo job;
  uint64_t held = 0;
  StagedFile file;
  auto work = [&]() -> int {
    int rc = MediaThreadInfoMapFind(fileId, &job);
    if (rc != 0) return rc;
    std::string stamp;
    // Called for the time stamp alone, which goes into the Authorization header. The signature in
    // the URI comes from BuildSig on the next line. Both take job.uuid where other jobs pass
    // companyPwd.
    BuildSigWithTime(job.companyId, job.uuid, &stamp);
    const std::string sig = BuildSig(job.companyId, job.uuid);
    Target target;
    const Server server = fileServerTarget(&target);
    std::string uri;
    if (IsAbsoluteUrl(job.fileUrl)) {
      if (!TargetOfUrl(job.fileUrl, true, &target)) return kFileInternal;
      // An absolute URL may name another host. It is checked before the signature is attached, so
      // a host refused here never receives one. The log upload has no such step because its query
      // carries no signature.
      if (!SignedTargetAllowed(target)) return kFileInternal;
      uri = WithQuery(job.fileUrl, "sig=" + sig);
    } else if (job.fileUrl[0]) {
      uri = WithQuery(SchemeOf(server.tls) + "://" + target.hostHeader + job.fileUrl, "sig=" + sig);
    } else {
      uri = SchemeOf(server.tls) + "://" + target.hostHeader + "/2015-03-26/Corp/" + QueryValue(job.companyId) +
            "/Download/Attach?sig=" + sig;
    }
    THttpRequest request;
    request.setMethod(THttpMethod::kPost);
    if (!request.setUri(uri.c_str())) return kFileInternal;
    request.setAccept("application/json");
    request.setContentType("application/octet-stream");
    request.setAuthorization(stamp.c_str());
    request.setHost(target.hostHeader.c_str());
    // The version is printed as unsigned, so a stored -1 goes out as 4294967295.
    const std::string body =
        "{ 'type':'" + std::to_string(job.msgType) + "','version':'" + std::to_string(static_cast<uint32_t>(job.version)) + "'}";
    request.setBody(body.data(), static_cast<int64_t>(body.size()));
    std::string text;
    rc = BuildRequestText(request, &text);
    if (rc != 0) return rc;
    const FileClientTimeouts limits = timeouts();
    JobConnection conn(this, fileId, target.host, target.port, target.tls);
    if (!conn.Setup(limits.recvTimeoutSec, -1, true)) return kFileConnect;
    conn->sendHttpRequestData(text.data(), static_cast<int64_t>(text.size()));
    std::vector<char> buffer(HVK_THttpClient::kRecvBufferSize + 1);
    DownloadHead head;
    int headLen = 0;
    rc = ReadFileHead(conn.get(), &buffer, limits.stallMs, &head, &headLen, fileId, "onAsynDownloadConfigFile");
    // The order of these three tests ranks the errors. Without a status the read error is all
    // there is. Any status but 200 comes next, even if the head also had an error: a faulty head
    // with 404 gives 404. A read error under status 200 is returned last. A 206 is refused here
    // too, because this job wants the whole file.
    if (rc != 0 && head.status == 0) return rc;
    if (head.status != 200) return head.status;
    if (rc != 0) return rc;
    // A head of exactly 1024 bytes still passes, one of 1025 doesn't.
    if (static_cast<size_t>(headLen) > 1024) return kFileHeadTooLong;
    // A body that starts past byte 0 is only the tail of the file, and this job has no earlier
    // part to join it to.
    if (head.hasRangeStart && head.rangeStart > 0) return kFileResumeRange;
    // Written beside the local file and put in place only when whole: a refused or broken
    // download leaves nothing behind.
    rc = file.Open(job.fileName, false, fileId);
    if (rc != 0) return rc;
    BodyRead how;
    how.stallMs = limits.stallMs;
    how.maxBytes = kMaxConfigFileBytes;
    bool first = true;
    // Receives the body piece by piece. A refusal can arrive as JSON under status 200, so the
    // first piece is parsed, and a nonzero statusCode is returned instead of being written. A
    // configuration that is itself JSON is stored as usual if it has no statusCode or a zero one.
    how.sink = [&](const char* data, size_t len) {
      if (first) {
        first = false;
        const ReplyFields reply = ParseReplyFields(data, len);
        if (reply.json && reply.hasStatus && reply.lastStatus != 0) return reply.lastStatus;
      }
      // A partial write counts as a failure just like -1, so the file never continues after a gap.
      if (::write(file.fd(), data, len) != static_cast<ssize_t>(len)) return kFileShortWrite;
      held += len;
      return 0;
    };
    rc = ReadFileBody(this, conn.get(), fileId, head, how, "onAsynDownloadConfigFile");
    if (rc != 0) return rc;
    // An empty file is never a configuration.
    if (held == 0) return kFileLengthMismatch;
    return file.Commit();
  };
  const int rc = work();
  // Runs on every path, after a successful Commit too, so Discard must leave a committed file
  // alone. It comes before the callback, so leftovers are dealt with by the time the core hears of
  // the result.
  file.Discard();
  QX_FC_LOG(TRACE_INFO, "onAsynDownloadConfigFile", "ret=%d,fileId=%u,len=%llu", rc, fileId,
            static_cast<unsigned long long>(held));
  // The record is passed as a pointer to a local variable, so the receiver must copy what it wants
  // to keep beyond this call.
  ReportToCore(m_owner, &ServiceCoreCallbacks::download_config_file, fileId, static_cast<int32_t>(rc), held,
               static_cast<void*>(&job));
  return rc;
}

// ---- error descriptions ----

int TFILEClient::AsynGetErrorDescribe(uint32_t* fileId, int errorCode, const char* companyId, const char*) {
  QX_FC_LOG(TRACE_INFO, "AsynGetErrorDescribe", "%s,errCodeIn=%d,companyId=%s", "", errorCode, Shown(companyId));
  if (!companyId || !*companyId) return kFileInternal;
  MediaThreadInfo info;
  bool fits = true;  // every text whole, or the job is refused
  info.processStatus = 1;
  // The code asked for is kept in msgType. onAsynGetErrorDescribe puts it into the request and
  // compares the entries of the reply with it.
  info.msgType = errorCode;
  fits = CopyIfFits(info.companyId, companyId) && fits;
  if (!fits) return kFileInternal;
  return QueueJob(fileId, info, JobKind::kRest, 2);
}

// Asks the server for the text of one error code. A reply without a result array gives one
// callback with an empty text. Otherwise there is one callback for each entry that matches the
// code and has a description.
int TFILEClient::onAsynGetErrorDescribe(uint32_t fileId) {
  MediaThreadInfo job;
  int rc = MediaThreadInfoMapFind(fileId, &job);
  if (rc != 0) return rc;
  RestCall call;
  const Server server = fileServerTarget(&call.target);
  call.uri = SchemeOf(server.tls) + "://" + call.target.hostHeader + "/2015-03-26/Corp/" + QueryValue(job.companyId) +
             "/IM/GetErrorDescribe";
  call.body = "{ \"errorCode\":[" + std::to_string(job.msgType) + "]}";
  call.timeoutSec = timeouts().recvTimeoutSec;
  THttpResponse response;
  rc = Exchange(fileId, call, &response, "onAsynGetErrorDescribe");
  if (rc != 0) return rc;
  const ReplyFields reply = ParseReplyFields(response.getBody(), response.bodySize());
  if (!reply.json) return kFileNotJson;
  rc = reply.hasStatus ? reply.firstStatus : 0;
  if (!reply.hasResult) {
    ReportToCore(m_owner, &ServiceCoreCallbacks::get_error_describe, fileId, static_cast<int32_t>(rc),
                 static_cast<int32_t>(job.msgType), "");
  } else {
    // The code is carried from entry to entry, so a description without a code of its own belongs
    // to the last code seen. For a job about code 5, the entries {code 5} and {describe "x"}
    // report "x" for 5.
    int code = 0;
    for (const ReplyFields::Describe& d : reply.result) {
      if (d.hasCode) code = d.code;
      if (!d.hasDescribe || code != job.msgType) continue;
      // A description that is just this number is treated as a result code: it replaces the status
      // in the callback and the text stays empty.
      if (strcasecmp(d.describe.c_str(), "560117") == 0) {
        ReportToCore(m_owner, &ServiceCoreCallbacks::get_error_describe, fileId, static_cast<int32_t>(560117),
                     static_cast<int32_t>(code), "");
      } else {
        ReportToCore(m_owner, &ServiceCoreCallbacks::get_error_describe, fileId, static_cast<int32_t>(rc),
                     static_cast<int32_t>(code), d.describe.c_str());
      }
    }
  }
  QX_FC_LOG(TRACE_INFO, "onAsynGetErrorDescribe", "%s,ret=%d,ContentData()=%s", "", rc, Shown(response.getBody()));
  return rc;
}

// ---- network check ----

int TFILEClient::AsynCheckNetStat(uint32_t* fileId, int uploadPolicy, const char* clientIp, const char* host,
                                  int port, int protocol, int count, int timeOut, int sendIntervals) {
  // Count and timeOut are refused below 1, so the limits further down need only an upper bound for
  // them. A count of 0 would also lead to a division by zero in the loss figure.
  if (!fileId || !host || !*host || count < 1 || timeOut < 1) return kFileInternal;
  MediaThreadInfo info;
  bool fits = true;  // every text whole, or the job is refused
  info.processStatus = 1;
  fits = CopyIfFits(info.checkHost, host) && fits;
  if (clientIp && *clientIp) fits = CopyIfFits(info.clientIp, clientIp) && fits;
  info.checkPort = port;
  info.checkProtocol = protocol;
  // The server orders the probes; their number, pace and wait stay bounded.
  info.count = std::min(count, kMaxProbes);
  info.timeOut = std::min(timeOut, kMaxProbeTimeoutMs);
  // Clamped on both sides, since the interval is not checked above: a zero or negative pace
  // becomes kMinProbeIntervalMs.
  info.sendIntervals = std::clamp(sendIntervals, kMinProbeIntervalMs, kMaxProbeTimeoutMs);
  info.uploadPolicy = uploadPolicy;
  // Common zero point of all time stamps in this check. The sender writes the milliseconds since
  // this moment and the receiver subtracts from the same base, so the clock of the other side
  // plays no part.
  info.createTime = MonotonicMs();
  *fileId = GetNextFileId();
  if (!fits) return kFileInternal;
  return QueueJob(fileId, info, JobKind::kCheckNet, 0);
}

// Measures delay and loss against an echo server. A second thread sends the time-stamped probes
// while this one collects the answers, so a slow answer doesn't hold up the pace of sending.
int TFILEClient::onAsynCheckNetStat(uint32_t fileId) {
  MediaThreadInfo job;
  // The large start value lets the first measured delay replace it in std::min. If it is still
  // there at the end, no delay was measured.
  int echoes = 0, minDelay = 99999999, maxDelay = -1, sum = 0, average = -1;
  float loss = 0;
  auto work = [&]() -> int {
    int rc = MediaThreadInfoMapFind(fileId, &job);
    if (rc != 0) return rc;
    JobConnection conn(this, fileId, job.checkHost, job.checkPort, false);
    // Total time for all answers, multiplied in 64 bits so that it can't overflow an int. Five
    // probes of 300 ms give 1500 ms, and the setup limit is rounded up to whole seconds: (1500 +
    // 999) / 1000 = 2.
    const int64_t window = static_cast<int64_t>(job.count) * job.timeOut;
    if (!conn.Setup(std::max(1, static_cast<int>((window + 999) / 1000)), -1, true)) return kFileConnect;
    // Declared before the thread, which holds a reference to it. The thread also uses the
    // connection through a plain pointer, so both must stay alive until the Join below.
    platform::WakeEvent stop;
    HVK_THttpClient* link = conn.get();
    const MediaThreadInfo probes = job;
    Thread sender("qx-file-probe", [&stop, link, probes] {
      for (int i = 0; i < probes.count; ++i) {
        // The whole zero-filled array is sent, so each probe has the same size however many digits
        // the stamp has. A 32-bit number takes ten digits at most and fits easily.
        char probe[32] = {};
        std::snprintf(probe, sizeof(probe), "%u", static_cast<uint32_t>(MonotonicMs() - probes.createTime));
        if (link->sendHttpRequestData(probe, sizeof(probe)) != 0) return;  // the stream has ended
        // The wait sets the pace and also lets the receiving side end the thread early. After the
        // last probe there is nothing to wait for.
        if (i + 1 < probes.count && stop.Wait(probes.sendIntervals) != 0) return;
      }
    });
    const uint64_t t0 = MonotonicMs();
    while (echoes < job.count) {
      // The remaining time is worked out anew in each round, so several short waits together can't
      // exceed the window.
      const int64_t left = window - static_cast<int64_t>(MonotonicMs() - t0);
      if (left <= 0) break;
      if (platform::WaitFd(link->socket(), POLLIN, static_cast<int>(left)) <= 0) continue;
      char answer[32] = {};
      const int64_t n = link->recvHttpResponseData(answer, 31);
      QX_FC_LOG(TRACE_INFO, "onAsynCheckNetStat", "onAsynCheckNetStat,msgId=%u,msglen=%d\n", fileId, static_cast<int>(n));
      if (n == 0) break;  // the echo server went away: nothing more will come
      if (n < 0) continue;
      ++echoes;
      uint64_t sentAt = 0;
      size_t digits = 0;
      while (digits < 31 && answer[digits] >= '0' && answer[digits] <= '9') ++digits;
      ParseDecimalU64(std::string_view(answer, digits), &sentAt);
      // Time since createTime minus the stamp in the answer. A probe stamped 120 whose answer is
      // read at 165 gives a delay of 45 ms. The subtraction is signed, so a stamp ahead of the
      // clock gives a negative value rather than a huge one.
      const int delay = static_cast<int>(static_cast<int64_t>(MonotonicMs() - job.createTime) - static_cast<int64_t>(sentAt));
      if (delay > 0) sum += delay;
      minDelay = std::min(minDelay, delay);
      maxDelay = std::max(maxDelay, delay);
    }
    // Signalled before the Join. Otherwise this thread would sit through the intervals of all
    // probes not yet sent.
    stop.Signal();
    sender.Join();  // before its connection goes
    // The share of probes without an answer: 4 echoes for 5 probes give 1 - 0.8 = 0.2.
    loss = 1.0f - static_cast<float>(echoes) / static_cast<float>(job.count);
    if (echoes > 0) average = sum / echoes;
    QX_FC_LOG(TRACE_INFO, "onAsynCheckNetStat",
              "onAsynCheckNetStat,msgId=%u,minDelay=%d,maxDelay=%d,avgdelay=%d,sendcount=%d,revCount=%d,lost=%f,", fileId,
              minDelay, maxDelay, average, job.count, echoes, loss);
    return 0;
  };
  const int rc = work();
  // Without a measured delay, after a failed connection for example, all three figures are
  // reported as -1 and the start value never reaches the core.
  if (minDelay == 99999999) minDelay = maxDelay = average = -1;
  ReportToCore(m_owner, &ServiceCoreCallbacks::check_network_stat, fileId, static_cast<int32_t>(rc), loss,
               static_cast<int32_t>(average), static_cast<int32_t>(minDelay), static_cast<int32_t>(maxDelay),
               static_cast<void*>(&job));
  return rc;
}

// ---- speed-test results ----

int TFILEClient::synUpdateCheckNetResultPath(const char* path, const char* companyId, const char*) {
  if (!path || !companyId) return kFileInternal;
  File file(std::fopen(path, "rb"));
  if (!file) return kFileOpen;
  const int64_t size = SizeOf(file.get());
  if (size < 0) return kFileOpen;
  FILE* f = file.get();
  // The upload runs to its end inside this call, so the borrowed FILE pointer stays valid for as
  // long as the source is used.
  return UploadIpSpeed(companyId, size, [f](char* out, size_t n) { return std::fread(out, 1, n, f); },
                       "synUpdateCheckNetResultPath");
}

int TFILEClient::synUpdateCheckNetResult(const char* data, int length, const char* companyId, const char*) {
  if (!data || !companyId || length < 0) return kFileInternal;
  // Read position in the caller's data. The source takes it by reference, which works because
  // UploadIpSpeed returns only after the last read.
  size_t at = 0;
  return UploadIpSpeed(companyId, length,
                       [data, length, &at](char* out, size_t n) {
                         // Takes what is left if that is less than a piece. A length of 25000 is
                         // handed out as 10240, 10240 and 4520, and the next call returns 0, which
                         // ends the body.
                         const size_t k = std::min(n, static_cast<size_t>(length) - at);
                         std::memcpy(out, data + at, k);
                         at += k;
                         return k;
                       },
                       "synUpdateCheckNetResult");
}

// Common part of both result uploads, which differ only in their source. It runs on the caller's
// thread without a job record, so Exchange gets fileId 0 and the outcome is the return value, not
// a callback.
int TFILEClient::UploadIpSpeed(const char* companyId, int64_t length, std::function<size_t(char*, size_t)> source,
                               const char* fn) {
  RestCall call;
  const Server server = fileServerTarget(&call.target);
  call.uri = SchemeOf(server.tls) + "://" + call.target.hostHeader + "/2015-03-26/Corp/" + QueryValue(companyId) +
             "/Upload/IpSpeed";
  call.contentType = "application/octet-stream";
  call.length = length;
  call.source = std::move(source);
  call.timeoutSec = timeouts().recvTimeoutSec;
  THttpResponse response;
  int rc = Exchange(0, call, &response, fn);
  if (rc == 0) {
    const ReplyFields reply = ParseReplyFields(response.getBody(), response.bodySize());
    // The same reading as in the log upload: no JSON is an error, the last statusCode counts and a
    // missing one means success.
    rc = !reply.json ? kFileNotJson : reply.hasStatus ? reply.lastStatus : 0;
  }
  QX_FC_LOG(TRACE_INFO, "UploadIpSpeed", "%s,ret=%d,ContentData()=%s", fn, rc, Shown(response.getBody()));
  return rc;
}

// ---- device detail ----

int TFILEClient::AsynUploadUserDeviceDetail(uint32_t* fileId, const char* companyId, const char* companyPwd,
                                            const char* deviceAgent, const char* macAddr, const char* imsi,
                                            const char* phoneNum, const char* deviceToken, int latitude,
                                            int longitude) {
  if (!companyId || !*companyId || !companyPwd || !*companyPwd) return kFileInternal;
  // Taken once, so the text sent and the text logged describe the same identity.
  const FileIdentity id = m_owner ? m_owner->identity() : FileIdentity{};
  // Printed twice: once to send, once for the log without the device token and phone number.
  auto print = [&](bool forLog) {
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_CreateObject(), cJSON_Delete);
    // An empty text is the sign of failure, here and when cJSON_Print returns null. The check
    // after print(false) then refuses the job.
    if (!root) return std::string();
    cJSON_AddStringToObject(root.get(), "deviceNo", id.deviceNo.c_str());
    cJSON_AddStringToObject(root.get(), "deviceType", std::to_string(id.deviceType).c_str());
    cJSON_AddStringToObject(root.get(), "userAcc", (id.appId + "#" + id.userName).c_str());
    cJSON_AddStringToObject(root.get(), "softVersion", id.sdkVersion.c_str());
    const std::pair<const char*, const char*> optional[] = {{"deviceAgent", deviceAgent}, {"macAddr", macAddr},
                                                            {"imsi", imsi}, {"phoneNum", phoneNum},
                                                            {"deviceToken", deviceToken}};
    for (const auto& [name, value] : optional) {
      // An optional value that is null or empty is left out of the object altogether.
      if (!value || !*value) continue;
      const bool secret = std::strcmp(name, "deviceToken") == 0 || std::strcmp(name, "phoneNum") == 0;
      cJSON_AddStringToObject(root.get(), name, forLog && secret ? "***" : value);
    }
    cJSON_AddStringToObject(root.get(), "latitude", std::to_string(latitude).c_str());
    cJSON_AddStringToObject(root.get(), "longitude", std::to_string(longitude).c_str());
    // cJSON allocates the printed text, so it is copied into a string and then released with the
    // library's own cJSON_free.
    char* text = cJSON_Print(root.get());
    std::string out = text ? text : "";
    cJSON_free(text);
    return out;
  };
  MediaThreadInfo info;
  bool fits = true;  // every text whole, or the job is refused
  // The JSON text travels in msgDomain, which is a growing string and not one of the arrays
  // CopyIfFits guards. onAsynUploadUserDeviceDetail sends it unchanged as the body.
  info.msgDomain = print(false);
  if (info.msgDomain.empty()) {
    QX_FC_LOG(TRACE_ERR, "AsynUploadUserDeviceDetail", "%s,ret=%d\n", "", kFileInternal);
    return kFileInternal;
  }
  QX_FC_LOG(TRACE_INFO, "AsynUploadUserDeviceDetail", "%s,reason=%d,jsonstr=%s\n", "", 0, print(true).c_str());
  info.processStatus = 1;
  fits = CopyIfFits(info.companyId, companyId) && fits;
  fits = CopyIfFits(info.companyPwd, companyPwd) && fits;
  if (!fits) return kFileInternal;
  return QueueJob(fileId, info, JobKind::kRest, 1);
}

int TFILEClient::onAsynUploadUserDeviceDetail(uint32_t fileId) {
  MediaThreadInfo job;
  std::string uri;
  // Kept outside the lambda because the log line below still reads the reply body.
  THttpResponse response;
  auto work = [&]() -> int {
    int rc = MediaThreadInfoMapFind(fileId, &job);
    if (rc != 0) return rc;
    RestCall call;
    const Server server = fileServerTarget(&call.target);
    uri = SchemeOf(server.tls) + "://" + call.target.hostHeader + "/2015-03-26/Corp/" + QueryValue(job.companyId) +
          "/IM/UserDeviceDetail?sig=" + BuildSig(job.companyId, job.companyPwd);
    call.uri = uri;
    call.body = job.msgDomain;
    call.timeoutSec = timeouts().recvTimeoutSec;
    rc = Exchange(fileId, call, &response, "onAsynUploadUserDeviceDetail");
    if (rc != 0) return rc;
    const ReplyFields reply = ParseReplyFields(response.getBody(), response.bodySize());
    if (!reply.json) return kFileNotJson;
    if (!reply.hasStatus) return 0;
    // A statusCode of 0 is reported to the core as 200 and any other value as it is. A reply
    // without the member gives 0.
    return reply.lastStatus == 0 ? 200 : reply.lastStatus;
  };
  const int rc = work();
  QX_FC_LOG(TRACE_INFO, "onAsynUploadUserDeviceDetail", "%s,ret=%d,msgId=%u,strUri=%s,ContentData()=%s", "", rc, fileId,
            WithoutSig(uri).c_str(), Shown(response.getBody()));
  ReportToCore(m_owner, &ServiceCoreCallbacks::reportDetailInfo_state_cb, fileId, static_cast<int32_t>(rc));
  return rc;
}

// ---- VTM uploads ----

int TFILEClient::AsynUploadVTMFile(uint32_t* fileId, const char* companyId, const char* companyPwd,
                                   const char* fileName, const char* callbackUrl) {
  // The password has its place in the log format but is filled with an empty text, so it stays out
  // of the log.
  QX_FC_LOG(TRACE_INFO, "AsynUploadVTMFile", "fileName=%s,companyId=%s,companyPwd=%s,callbackUrl=%s", Shown(fileName),
            Shown(companyId), "", Shown(callbackUrl));
  for (const char* s : {fileName, companyId, companyPwd}) {
    if (!s || !*s) return kFileInternal;
  }
  // A callback URL of 765 characters is still accepted. It is kept as given, and UploadVtm encodes
  // it.
  if (callbackUrl && std::strlen(callbackUrl) > 765) return kFileInternal;
  MediaThreadInfo info;
  bool fits = true;  // every text whole, or the job is refused
  info.processStatus = 1;
  fits = CopyIfFits(info.fileName, fileName) && fits;
  fits = CopyIfFits(info.companyId, companyId) && fits;
  fits = CopyIfFits(info.companyPwd, companyPwd) && fits;
  if (callbackUrl && *callbackUrl) info.msgDomain = callbackUrl;
  if (!fits) return kFileInternal;
  return QueueJob(fileId, info, JobKind::kRest, 3);
}

int TFILEClient::AsynUploadVTMBuf(uint32_t* fileId, const char* companyId, const char* companyPwd,
                                  const char* fileName, const void* buffer, uint32_t size, const char* callbackUrl) {
  QX_FC_LOG(TRACE_INFO, "AsynUploadVTMBuf", "fileName=%s,companyId=%s,companyPwd=%s,callbackUrl=%s,buf=%p,size=%u",
            Shown(fileName), Shown(companyId), "", Shown(callbackUrl), buffer, size);
  for (const char* s : {fileName, companyId, companyPwd}) {
    if (!s || !*s) return kFileInternal;
  }
  if (!buffer || (callbackUrl && std::strlen(callbackUrl) > 765)) return kFileInternal;
  MediaThreadInfo info;
  bool fits = true;  // every text whole, or the job is refused
  info.processStatus = 1;
  fits = CopyIfFits(info.fileName, fileName) && fits;
  fits = CopyIfFits(info.companyId, companyId) && fits;
  fits = CopyIfFits(info.companyPwd, companyPwd) && fits;
  if (callbackUrl && *callbackUrl) info.msgDomain = callbackUrl;
  // Copies the caller's bytes, so the caller may reuse or free the buffer once this call returns.
  // Copies of the job record share this one block through the shared pointer.
  info.fileBuf = std::make_shared<const std::string>(static_cast<const char*>(buffer), size);
  info.version = static_cast<int32_t>(size);
  if (!fits) return kFileInternal;
  return QueueJob(fileId, info, JobKind::kRest, 4);
}

int TFILEClient::onAsynUploadVTMFile(uint32_t fileId) { return UploadVtm(fileId, false); }

int TFILEClient::onAsynUploadVTMBuf(uint32_t fileId) { return UploadVtm(fileId, true); }

// Does both VTM uploads. They differ in where the bytes come from and in how the file name is
// converted, while address, signature, sending and reporting are the same.
int TFILEClient::UploadVtm(uint32_t fileId, bool fromBuffer) {
  MediaThreadInfo job;
  std::string downloadUrl;
  auto work = [&]() -> int {
    int rc = MediaThreadInfoMapFind(fileId, &job);
    if (rc != 0) return rc;
    File file;
    int64_t total = 0;
    if (fromBuffer) {
      total = job.fileBuf ? static_cast<int64_t>(job.fileBuf->size()) : 0;
    } else {
      file.reset(std::fopen(job.fileName, "rb"));
      if (!file) return kFileOpen;
      total = SizeOf(file.get());
      if (total < 0) return kFileOpen;
    }
    std::string name = FileNameOf(job.fileName);
    // A name from disk is in the local ANSI charset and is converted to UTF-8 before it is encoded
    // into the URI. The name given with a buffer is used as it came.
    if (!fromBuffer) name = Utf16ToUtf8(AnsiToUtf16(name));
    const FileIdentity id = m_owner ? m_owner->identity() : FileIdentity{};
    RestCall call;
    const Server server = fileServerTarget(&call.target);
    // The callback URL is Base64 text first and goes through QueryValue after that, because Base64
    // can contain '=', which has a meaning of its own in a query.
    call.uri = SchemeOf(server.tls) + "://" + call.target.hostHeader + "/2015-03-26/Corp/" +
               QueryValue(job.companyId) + "/Upload/VTM?appId=" + QueryValue(id.appId) + "&userName=" +
               QueryValue(id.userName) + "&fileName=" + QueryValue(name) + "&callbackurl=" +
               QueryValue(job.msgDomain.empty() ? "" : Base64EncodeString(job.msgDomain)) +
               "&sig=" + BuildSig(job.companyId, job.companyPwd);
    // The limit grows with the name, since a percent-encoded byte takes three characters, two more
    // than the byte itself. A name of 20 bytes allows 1063 characters.
    if (call.uri.size() > 1023 + 2 * name.size()) return kFileInternal;
    call.contentType = "application/octet-stream";
    call.connection = "keep-alive";
    call.length = total;
    if (fromBuffer) {
      auto bytes = job.fileBuf;
      // The position lives in a shared object because std::function may copy the lambda. All
      // copies then go on from the same place and no bytes are sent twice.
      auto at = std::make_shared<size_t>(0);
      call.source = [bytes, at](char* out, size_t n) {
        if (!bytes) return size_t{0};
        // At the end of the buffer this gives 0, which tells Exchange that the body is complete.
        const size_t k = std::min(n, bytes->size() - *at);
        std::memcpy(out, bytes->data() + *at, k);
        *at += k;
        return k;
      };
    } else {
      FILE* f = file.get();
      call.source = [f](char* out, size_t n) { return std::fread(out, 1, n, f); };
    }
    call.cancellable = true;
    call.progress = true;
    call.timeoutSec = timeouts().recvTimeoutSec;
    THttpResponse response;
    rc = Exchange(fileId, call, &response, fromBuffer ? "onAsynUploadVTMBuf" : "onAsynUploadVTMFile");
    if (rc != 0) return rc;
    const ReplyFields reply = ParseReplyFields(response.getBody(), response.bodySize());
    if (!reply.json) return kFileNotJson;
    // Taken over before the status is looked at, so the callback gets the address even beside a
    // nonzero statusCode. If the exchange failed earlier, it stays empty.
    downloadUrl = reply.downloadUrl;
    return reply.hasStatus ? reply.lastStatus : 0;
  };
  const int rc = work();
  // Lets go of this record's hold on the bytes before the record is shown to the core, so the
  // callback sees the job without its buffer.
  job.fileBuf.reset();
  QX_FC_LOG(TRACE_INFO, "UploadVtm", "ret=%d,fileId=%u,sDownloadUrl=%s", rc, fileId, downloadUrl.c_str());
  // Record and address both point into locals of this method, so the receiver must copy whatever
  // it needs later.
  ReportToCore(m_owner, &ServiceCoreCallbacks::upload_VTM_FileOrBuf, fileId, static_cast<int32_t>(rc),
               static_cast<void*>(&job), downloadUrl.c_str());
  return rc;
}

}  // namespace qx
