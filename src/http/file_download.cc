// Downloads: one GET into a local file, resumed with a Range request from the bytes already
// held, progress after every piece and a check of the final length.
#include "http/file_client_internal.h"
#include "http/file_replies.h"
#include "platform/clock.h"
#include "platform/socket_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace qx {
namespace {

constexpr int64_t kPiece = 10240;

const char* Shown(const char* s) { return s ? s : "NULL"; }

// Writes all of `data` at `offset`; false when the file takes fewer bytes.
bool WriteAt(int fd, const char* data, size_t len, uint64_t offset) {
  while (len > 0) {
    ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

int TFILEClient::AsynDownloadFile(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* fileName,
                                  uint64_t offset, int msgType) {
  QX_FC_LOG(TRACE_INFO, "AsynDownloadFile", "AsynDownloadFile,fileIdOut=%u,fileName=%s,fileurl=%s,msgType=%d,offset=%llu",
            fileId ? *fileId : 0, Shown(fileName), Shown(fileUrl), msgType, static_cast<unsigned long long>(offset));
  if (!fileUrl || !*fileUrl || !fileName || !*fileName) return kFileInternal;
  MediaThreadInfo info;
  info.processStatus = 1;
  info.msgType = msgType;
  info.offset = offset;
  CopyField(info.fileUrl, fileUrl);
  if (uuid && *uuid) CopyField(info.uuid, uuid);
  CopyField(info.fileName, fileName);
  return QueueJob(fileId, info, JobKind::kDownload, 0);
}

int TFILEClient::onAsynDownloadFile(uint32_t fileId) { return DownloadFile(fileId, false); }

int TFILEClient::onAsynDownloadInteractiveFile(uint32_t fileId) { return DownloadFile(fileId, true); }

int TFILEClient::DownloadFile(uint32_t fileId, bool interactive) {
  std::unique_lock<std::mutex> serial(m_interactiveDownloadLock, std::defer_lock);
  if (interactive) serial.lock();
  QX_FC_LOG(TRACE_INFO, "onAsynDownloadFile", "fileId=%u", fileId);
  MediaThreadInfo job;
  uint64_t localLen = 0, contentLen = 0;
  platform::UniqueFd fd;
  const FileClientTimeouts limits = timeouts();

  auto work = [&]() -> int {
    int rc = MediaThreadInfoMapFind(fileId, &job);
    if (rc != 0) return rc;
    const bool resuming = job.offset != 0;
    fd.reset(::open(job.fileName, O_RDWR | O_CREAT | O_CLOEXEC | (resuming ? 0 : O_TRUNC), 0644));
    if (!fd) return kFileOpen;
    uint64_t rangeStart = 0;
    if (resuming) {
      struct stat st {};
      if (fstat(fd.get(), &st) != 0) return kFileOpen;
      localLen = static_cast<uint64_t>(st.st_size);
      QX_FC_LOG(TRACE_INFO, "onAsynDownloadFile", "fileId=%u,offset=%lld", fileId, static_cast<long long>(localLen));
      rangeStart = std::min(localLen, job.offset);
      localLen = rangeStart;
    }

    Target target;
    std::string uri;
    if (IsAbsoluteUrl(job.fileUrl)) {
      if (!TargetOfUrl(job.fileUrl, false, &target)) return kFileInternal;
      uri = job.fileUrl;
    } else {
      const Server lvs = lvsServer();
      target = Target{lvs.host, lvs.port, lvs.tls, lvs.host + ":" + std::to_string(lvs.port)};
      uri = SchemeOf(lvs.tls) + "://" + target.hostHeader + job.fileUrl;
    }
    THttpRequest request;
    request.setMethod(THttpMethod::kGet);
    if (!request.setUri(uri.c_str())) return kFileInternal;
    request.setAccept("application/octet-stream,*/*");
    request.setHost(target.hostHeader.c_str());
    if (resuming) {
      request.setRange(("bytes=" + std::to_string(rangeStart) + "-").c_str());
      request.setAcceptRanges("bytes");
    }
    std::string text;
    rc = BuildRequestText(request, &text);
    if (rc != 0) return rc;

    JobConnection conn(this, fileId, target.host, target.port, target.tls);
    if (!conn.Setup(interactive ? limits.recvTimeoutSec : limits.downloadRecvTimeoutSec, -1, true)) {
      return kFileConnect;
    }
    conn->sendHttpRequestData(text.data(), static_cast<int64_t>(text.size()));
    std::vector<char> buffer(HVK_THttpClient::kRecvBufferSize + 1);
    DownloadHead head;
    int headLen = 0;
    rc = ReadFileHead(conn.get(), &buffer, limits.stallMs, &head, &headLen, fileId, "onAsynDownloadFile");
    if (rc != 0 && head.status == 0) return rc;
    if (head.status != 200 && head.status != 206) {
      QX_FC_LOG(TRACE_ERR, "onAsynDownloadFile", "response.GetStatusCode()=%d,msgId=%u", head.status, fileId);
      return head.status;
    }
    if (rc != 0) return rc;
    if (head.status == 200) {
      // A whole file, also in answer to a range: it starts again at the first byte.
      localLen = 0;
    } else if (head.hasRangeStart) {
      if (head.rangeStart > localLen) return kFileResumeRange;
      localLen = head.rangeStart;
    }
    const bool toClose = !head.hasLength;
    const uint64_t bodyEnd = localLen + head.contentLength;
    // A range names the whole length: a range that ends short of it leaves the file short.
    contentLen = head.status == 206 && head.hasRangeTotal ? head.rangeTotal : bodyEnd;

    uint64_t last = MonotonicMs();
    while (toClose || localLen < bodyEnd) {
      int status = 0;
      if (GetProcessStatus(fileId, &status) != 0 || status == 0) {
        QX_FC_LOG(TRACE_ERR, "onAsynDownloadFile", "CANCEL_DOWN_NOW,ret=%d,fileId=%u", kFileCancelled, fileId);
        return kFileCancelled;
      }
      const int64_t want = toClose ? kPiece : static_cast<int64_t>(std::min<uint64_t>(kPiece, bodyEnd - localLen));
      const int64_t n = conn->recvHttpResponseData(buffer.data(), want);
      if (n == 0) {
        if (toClose) break;
        QX_FC_LOG(TRACE_ERR, "onAsynDownloadFile", "ret=%d,fileId=%u", kFileServerClosed, fileId);
        return kFileServerClosed;
      }
      if (n < 0) {
        if (MonotonicMs() - last >= static_cast<uint64_t>(limits.stallMs)) {
          QX_FC_LOG(TRACE_ERR, "onAsynDownloadFile", "FILE_RECV_BLOCK,ret=%d,fileId=%u", kFileStalled, fileId);
          return kFileStalled;
        }
        continue;
      }
      if (!WriteAt(fd.get(), buffer.data(), static_cast<size_t>(n), localLen)) {
        QX_FC_LOG(TRACE_ERR, "onAsynDownloadFile", "ret=%d,fileId=%u,NumToWrite=%ld", kFileShortWrite, fileId,
                  static_cast<long>(n));
        return kFileShortWrite;
      }
      localLen += static_cast<uint64_t>(n);
      if (toClose && !(head.status == 206 && head.hasRangeTotal)) contentLen = localLen;
      ReportProgress(fileId, localLen, contentLen);
      last = MonotonicMs();
    }
    if (localLen != contentLen) {
      QX_FC_LOG(TRACE_ERR, "onAsynDownloadFile", "ret=%d,fileId=%u,offset=%llu,m_nContentLen=%lld", kFileLengthMismatch,
                fileId, static_cast<unsigned long long>(localLen), static_cast<long long>(contentLen));
      return kFileLengthMismatch;
    }
    // Bytes of an older, longer copy past the new end are not part of the file.
    if (::ftruncate(fd.get(), static_cast<off_t>(localLen)) != 0) return kFileShortWrite;
    return 0;
  };

  int rc = work();
  if (rc != 0 && rc != kFileCancelled) {
    int status = 1;
    if (GetProcessStatus(fileId, &status) == 0 && status == 0) rc = kFileCancelled;
  }
  fd.reset();
  QX_FC_LOG(TRACE_INFO, "onAsynDownloadFile", "onAsynDownloadFile,ret=%d,fileId=%u,offset=%llu", rc, fileId,
            static_cast<unsigned long long>(localLen));
  ReportToCore(m_owner, &ServiceCoreCallbacks::download_file, fileId, static_cast<int32_t>(rc), localLen,
               static_cast<void*>(&job));
  return rc;
}

}  // namespace qx
