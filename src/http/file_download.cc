// Downloads: one GET into a local file, resumed with a Range request from the bytes already
// held, progress after every piece and a check of the final length.
#include "http/file_client_internal.h"
#include "http/file_replies.h"
#include "platform/clock.h"
#include "platform/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace qx {
namespace {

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

// An absolute http or https URL that parses, or a path on the load balancer: no other scheme,
// and nothing that would change the request line (blanks, CR, LF, control bytes).
bool SourceUsable(const char* url) {
  if (IsAbsoluteUrl(url)) {
    Target target;
    return TargetOfUrl(url, false, &target);
  }
  if (*url != '/') return false;
  for (const char* p = url; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

int TFILEClient::AsynDownloadFile(uint32_t* fileId, const char* fileUrl, const char* uuid, const char* fileName,
                                  uint64_t offset, int msgType) {
  QX_FC_LOG(TRACE_INFO, "AsynDownloadFile", "AsynDownloadFile,fileIdOut=%u,fileName=%s,fileurl=%s,msgType=%d,offset=%llu",
            fileId ? *fileId : 0, Shown(fileName), Shown(fileUrl), msgType, static_cast<unsigned long long>(offset));
  if (!fileUrl || !*fileUrl || !fileName || !*fileName) return kFileInternal;
  // What can be known before any network step is refused here, never through the result.
  if (!SourceUsable(fileUrl)) {
    QX_FC_LOG(TRACE_ERR, "AsynDownloadFile", "no http(s) URL or path to fetch,fileIdOut=%u", fileId ? *fileId : 0);
    return kFileInternal;
  }
  if (!fs::CanCreateFileAt(fileName)) {
    QX_FC_LOG(TRACE_ERR, "AsynDownloadFile", "no file can be made at the target,fileIdOut=%u", fileId ? *fileId : 0);
    return kFileInternal;
  }
  MediaThreadInfo info;
  bool fits = true;  // every text whole, or the job is refused
  info.processStatus = 1;
  info.msgType = msgType;
  info.offset = offset;
  fits = CopyIfFits(info.fileUrl, fileUrl) && fits;
  if (uuid && *uuid) fits = CopyIfFits(info.uuid, uuid) && fits;
  fits = CopyIfFits(info.fileName, fileName) && fits;
  if (!fits) return kFileInternal;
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
  StagedFile file;
  bool inPlace = false;      // a resume, written into the target itself
  uint64_t held = 0;         // a resume: the bytes of the target it goes on from
  bool wrote = false;        // this run has written bytes, from `wroteFrom` on
  uint64_t wroteFrom = 0;
  bool keepPartial = false;  // what was written is a true prefix of the file
  const FileClientTimeouts limits = timeouts();

  auto work = [&]() -> int {
    int rc = MediaThreadInfoMapFind(fileId, &job);
    if (rc != 0) return rc;
    const bool resuming = job.offset != 0;
    inPlace = resuming;
    // A fresh download is written beside its target and put in place only when whole.
    rc = file.Open(job.fileName, resuming, fileId);
    if (rc != 0) return rc;
    uint64_t rangeStart = 0;
    if (resuming) {
      struct stat st {};
      if (fstat(file.fd(), &st) != 0) return kFileOpen;
      localLen = static_cast<uint64_t>(st.st_size);
      QX_FC_LOG(TRACE_INFO, "onAsynDownloadFile", "fileId=%u,offset=%lld", fileId, static_cast<long long>(localLen));
      rangeStart = std::min(localLen, job.offset);
      localLen = rangeStart;
      held = rangeStart;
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
      // The range and the length must tell the same size, and the range must lie within the
      // whole: else the bytes would be written where they do not belong.
      if (head.hasRangeEnd && (head.rangeEnd < head.rangeStart ||
                               (head.hasLength && head.contentLength != head.rangeEnd - head.rangeStart + 1) ||
                               (head.hasRangeTotal && head.rangeEnd >= head.rangeTotal))) {
        QX_FC_LOG(TRACE_ERR, "onAsynDownloadFile", "Content-Range against Content-Length,ret=%d,fileId=%u", kFileRead,
                  fileId);
        return kFileRead;
      }
      localLen = head.rangeStart;
    }
    const bool openEnded = !head.hasLength;
    // A range names the whole length: a range that ends short of it leaves the file short.
    contentLen = head.status == 206 && head.hasRangeTotal ? head.rangeTotal : localLen + head.contentLength;

    BodyRead how;
    how.stallMs = limits.stallMs;
    how.maxBytes = limits.maxDownloadBytes;
    how.sink = [&](const char* data, size_t len) {
      if (!wrote) {
        wrote = true;
        wroteFrom = localLen;
      }
      if (!WriteAt(file.fd(), data, len, localLen)) {
        QX_FC_LOG(TRACE_ERR, "onAsynDownloadFile", "ret=%d,fileId=%u,NumToWrite=%ld", kFileShortWrite, fileId,
                  static_cast<long>(len));
        return kFileShortWrite;
      }
      localLen += len;
      if (openEnded && !(head.status == 206 && head.hasRangeTotal)) contentLen = localLen;
      ReportProgress(fileId, localLen, contentLen);
      return 0;
    };
    // Bytes of a body whose length was announced are a true prefix even when it is cut short;
    // a chunked body that breaks off may hold anything.
    keepPartial = !head.chunked;
    rc = ReadFileBody(this, conn.get(), fileId, head, how, "onAsynDownloadFile");
    if (rc != 0) return rc;
    if (localLen != contentLen) {
      QX_FC_LOG(TRACE_ERR, "onAsynDownloadFile", "ret=%d,fileId=%u,offset=%llu,m_nContentLen=%lld", kFileLengthMismatch,
                fileId, static_cast<unsigned long long>(localLen), static_cast<long long>(contentLen));
      return kFileLengthMismatch;
    }
    // Bytes of an older, longer copy past the new end are not part of the file.
    if (::ftruncate(file.fd(), static_cast<off_t>(localLen)) != 0) return kFileShortWrite;
    return file.Commit();
  };

  int rc = work();
  if (rc != 0 && rc != kFileCancelled) {
    int status = 1;
    if (GetProcessStatus(fileId, &status) == 0 && status == 0) rc = kFileCancelled;
  }
  if (rc != 0 && !inPlace) {
    // A fresh download that fails leaves nothing: no staged file, and the target as it was.
    file.Discard();
    localLen = 0;
  } else if (rc != 0 && !wrote) {
    localLen = held;  // untouched
  } else if (rc != 0) {
    // A resume keeps what it holds for the next one, and its result says how much: a true
    // prefix of the file, or else the bytes held before this run wrote.
    const bool prefix = keepPartial && (rc == kFileServerClosed || rc == kFileStalled || rc == kFileCancelled ||
                                        rc == kFileLengthMismatch);
    if (!prefix) localLen = wroteFrom;
    if (::ftruncate(file.fd(), static_cast<off_t>(localLen)) != 0) {
      QX_FC_LOG(TRACE_ERR, "onAsynDownloadFile", "ftruncate failed,fileId=%u,errno=%d", fileId, errno);
    }
  }
  file.Discard();
  QX_FC_LOG(TRACE_INFO, "onAsynDownloadFile", "onAsynDownloadFile,ret=%d,fileId=%u,offset=%llu", rc, fileId,
            static_cast<unsigned long long>(localLen));
  ReportToCore(m_owner, &ServiceCoreCallbacks::download_file, fileId, static_cast<int32_t>(rc), localLen,
               static_cast<void*>(&job));
  return rc;
}

}  // namespace qx
