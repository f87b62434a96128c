// TBIG_FILEClient: uploads of big files (message type 15) in blocks. The upload registers with
// the server (Upload/Init gives a token), cuts the file into blocks (4 MiB unless a resume text
// says otherwise), lets up to six block workers shared by every big-file upload send them over
// kept-alive connections (Upload/Block), and closes with Upload/Complete once every block is
// confirmed. The result callback (slot 66) carries, in the job record's offsetJson, a resume
// text recording the blocks the server holds; a later job given it sends only the others.
#pragma once

#include "http/file_job.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx {

class HVK_THttpClient;
class TFILEClient;

constexpr uint64_t kBigFileBlockSize = 4194304;
constexpr uint64_t kBigFileMaxBlockSize = 64ULL * 1024 * 1024;
constexpr uint64_t kBigFileReadAhead = 104857600;  // bytes queued before reading waits
constexpr int kBigFileWorkers = 6;
constexpr int kBigFileBusyRetries = 20;  // 560051 answers a block may get again before the upload fails
constexpr int kBigFileConnRetries = 10;  // connection failures in a row per worker

// The resume text: cJSON's formatted print of {"serverToken", "blockCutSize", "blocks":
// [{"blockIndex", "bUpload"}...], "offset"}. Hosts store it and hand it back.
std::string BuildResumeText(const std::string& token, uint64_t blockSize, uint64_t blocks);
// Sets the bUpload flag of block n; false when the text has no entry for it.
bool MarkResumeBlock(std::string* text, uint64_t n);
// Replaces everything from the first "offset" on with the final uploaded byte count.
void FinishResumeText(std::string* text, uint64_t uploadedBytes);

// A resume text as a resumed upload reads it.
struct ResumeInfo {
  std::string token;
  uint64_t blockSize = kBigFileBlockSize;
  uint64_t offset = 0;
  std::vector<bool> held;  // per block, from block 1
};
// Reads and checks a host's resume text against the file's length: a token, a block size of
// 1 byte to 64 MiB, blocks covering the file exactly, an offset within the file. False when
// any of that fails.
bool ParseResumeText(const std::string& text, uint64_t fileLength, ResumeInfo* info);

class TBIG_FILEClient {
 public:
  struct BigFileInfo {
    int errorCode = 0;
    uint64_t uploadedBytes = 0;
    std::string blocksText;
  };
  // A block's bytes as read from the file: not cleared first, the read fills them.
  class BlockBytes {
   public:
    explicit BlockBytes(size_t n) : bytes_(new char[n]), size_(n) {}
    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

   private:
    std::unique_ptr<char[]> bytes_;
    size_t size_;
  };
  struct BlockItem {
    uint32_t fileId = 0;
    uint32_t index = 0;  // from 1
    std::string callId;  // the request path and query after the company segment's prefix
    std::shared_ptr<const BlockBytes> data;
    int busyRetries = 0;  // 560051 answers this block got in a row
  };

  explicit TBIG_FILEClient(TFILEClient* fileClient);
  // Stops the workers and joins them.
  ~TBIG_FILEClient();
  TBIG_FILEClient(const TBIG_FILEClient&) = delete;
  TBIG_FILEClient& operator=(const TBIG_FILEClient&) = delete;

  // Ends every upload in progress (171259 at its next pass) and lets the workers leave.
  void Stop();
  // The upload of job `fileId`, on its job thread; returns when it has ended. 0 or a code,
  // also reported through slot 66 with the resume text in the record's offsetJson.
  int onAsynUploadBigFile(uint32_t fileId);

  int BigFileInfoMapInsert(uint32_t fileId, const BigFileInfo& info);
  int BigFileInfoMapErase(uint32_t fileId);
  int BigFileInfoMapFind(uint32_t fileId, BigFileInfo* info);
  int BigFileInfoMapSetBlock(uint32_t fileId, uint32_t index, uint64_t length);
  int BigFileInfoMapSetError(uint32_t fileId, int code);
  size_t BlockQueueSize();
  uint64_t BlockQueueBytes();
  int workerCount();

 private:
  struct Worker;
  int uploadInit2Server(uint32_t fileId, const MediaThreadInfo& job, uint64_t fileLength, std::string* token);
  int uploadComplete2Server(uint32_t fileId, const MediaThreadInfo& job, const std::string& token,
                            uint64_t blocks);
  int uploadBlock2Server(Worker* worker, const BlockItem& item);
  void WorkerLoop(Worker* worker);
  bool PopBlock(BlockItem* item);
  void PushBlock(BlockItem item, bool front);
  void PurgeBlocks(uint32_t fileId);
  void StartWorkers();
  void JoinIdleWorkers();

  TFILEClient* m_fileClient;
  std::mutex m_lock;  // guards everything below
  std::condition_variable m_changed;  // a block queued, taken, confirmed or failed; a stop
  int m_runState = 1;
  int m_activeUploads = 0;
  std::map<uint32_t, BigFileInfo> m_BigFileInfoMap;
  std::deque<BlockItem> m_blockQueue;
  uint64_t m_queuedBytes = 0;
  std::vector<std::unique_ptr<Worker>> m_workers;
  uint64_t m_stopGeneration = 0;
};

}  // namespace qx
