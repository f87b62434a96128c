// What every download shares: the staged local file and the reading of a body by its length,
// its chunks or up to the close, within the stall bound, the rate floor and a size cap.
#include "http/file_client_internal.h"
#include "http/file_replies.h"
#include "platform/clock.h"
#include "platform/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace qx {
namespace {

// The most one receive asks for and the size of the buffer it fills; the buffer must never be the
// smaller of the two.
constexpr size_t kPiece = 10240;

}  // namespace

// Drops what an earlier attempt left, then opens. In place, the target keeps its old bytes because
// O_TRUNC is left out; otherwise a sibling whose suffix is ".7.part" for file id 7 starts empty,
// and the target stays untouched until Commit.
int StagedFile::Open(const std::string& target, bool inPlace, uint32_t fileId) {
  Discard();
  target_ = target;
  staged_ = inPlace ? std::string() : fs::SiblingPath(target, "." + std::to_string(fileId) + ".part");
  const std::string& path = inPlace ? target_ : staged_;
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (inPlace ? 0 : O_TRUNC), 0644);
  if (fd_ < 0) {
    // Forgotten, so that a later Discard does not remove a path this object failed to open.
    staged_.clear();
    return kFileOpen;
  }
  return 0;
}

int StagedFile::Commit() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // In place, the bytes are already in the target, so there is nothing to rename.
  if (staged_.empty()) return 0;
  const bool moved = fs::Rename(staged_, target_);
  if (!moved) fs::RemoveFile(staged_);
  staged_.clear();
  return moved ? 0 : kFileShortWrite;
}

// May be called repeatedly or after Commit, since both leave no descriptor and no staged name. An
// in-place file is closed but kept.
void StagedFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!staged_.empty()) fs::RemoveFile(staged_);
  staged_.clear();
}

int ReadFileBody(TFILEClient* client, HVK_THttpClient* conn, uint32_t fileId, const DownloadHead& head,
                 const BodyRead& how, const char* fn) {
  if (head.hasLength && head.contentLength > how.maxBytes) {
    QX_FC_LOG(TRACE_ERR, fn, "ret=%d,fileId=%u,announced=%llu,limit=%llu", kFileServerClosed, fileId,
              static_cast<unsigned long long>(head.contentLength), static_cast<unsigned long long>(how.maxBytes));
    return kFileServerClosed;
  }
  const bool toClose = !head.hasLength && !head.chunked;
  ChunkedDecoder chunks(how.maxBytes);
  std::vector<char> buffer(kPiece);
  std::string decoded;
  uint64_t received = 0;
  uint64_t last = MonotonicMs();
  // With a length of 25000 and full receives the passes ask for 10240, 10240 and 4520 bytes. A
  // length of 0 returns 0 without receiving or calling the sink.
  while (head.chunked || toClose || received < head.contentLength) {
    int status = 0;
    // Asked before each receive; a job whose record is gone counts as cancelled too.
    if (client->GetProcessStatus(fileId, &status) != 0 || status == 0) {
      QX_FC_LOG(TRACE_ERR, fn, "CANCEL_DOWN_NOW,ret=%d,fileId=%u", kFileCancelled, fileId);
      return kFileCancelled;
    }
    // Never more than the body: what follows it on the connection is not ours to take.
    const int64_t want = head.hasLength ? static_cast<int64_t>(std::min<uint64_t>(kPiece, head.contentLength - received))
                                        : static_cast<int64_t>(kPiece);
    const int64_t n = conn->recvHttpResponseData(buffer.data(), want);
    if (n == 0) {
      // The close is the proper end only for a body with neither length nor chunks; elsewhere it
      // cuts the body short.
      if (toClose) return 0;
      QX_FC_LOG(TRACE_ERR, fn, "ret=%d,fileId=%u", kFileServerClosed, fileId);
      return kFileServerClosed;
    }
    if (n < 0) {
      // A failed receive alone is retried. With stallMs 60000 and data last seen at 5000, a
      // failure at 64999 goes round again and one at 65000 ends the download.
      if (conn->rateFloorTripped() || MonotonicMs() - last >= static_cast<uint64_t>(how.stallMs)) {
        QX_FC_LOG(TRACE_ERR, fn, "FILE_RECV_BLOCK,ret=%d,fileId=%u", kFileStalled, fileId);
        return kFileStalled;
      }
      continue;
    }
    last = MonotonicMs();
    const char* data = buffer.data();
    size_t len = static_cast<size_t>(n);
    ChunkedDecoder::Status chunkStatus = ChunkedDecoder::Status::kMore;
    if (head.chunked) {
      decoded.clear();
      size_t used = 0;
      chunkStatus = chunks.Feed(std::string_view(data, len), &decoded, &used);
      if (chunkStatus == ChunkedDecoder::Status::kBad) {
        QX_FC_LOG(TRACE_ERR, fn, "bad chunk,ret=%d,fileId=%u", kFileServerClosed, fileId);
        return kFileServerClosed;
      }
      data = decoded.data();
      len = decoded.size();
    } else if (received + len > how.maxBytes) {
      QX_FC_LOG(TRACE_ERR, fn, "ret=%d,fileId=%u,limit=%llu", kFileServerClosed, fileId,
                static_cast<unsigned long long>(how.maxBytes));
      return kFileServerClosed;
    }
    received += static_cast<uint64_t>(n);
    // A piece may hold nothing but chunk framing, and then the sink is not called.
    if (len > 0) {
      const int rc = how.sink(data, len);
      if (rc != 0) return rc;
    }
    if (chunkStatus == ChunkedDecoder::Status::kDone) return 0;
  }
  return 0;
}

}  // namespace qx
