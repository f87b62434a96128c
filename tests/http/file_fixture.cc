/*
 * Records what the file client reports, so that tests can wait for results that arrive on other
 * threads. The FileOwner constructor fills a callback table whose entries turn a call into a
 * FileEvent marked with its slot number, and Add stores it under mu and wakes the waiting tests.
 * WaitFor and WaitForCount then pick events by file id and slot. FileServiceTest connects a client
 * to such an owner and to a running devserver service, while Pattern and Sha256 give repeatable
 * data and short digests to compare.
 */
#include "file_fixture.h"

#include "core/compress_utils.h"

#include <openssl/evp.h>

#include <sys/stat.h>

#include <chrono>

namespace qxtest {
namespace {

// Undoes the cast in callbackCore(). The pointer is a FileOwner throughout and must not be used as
// a real ServiceCore.
FileOwner* Of(ServiceCore* core) { return reinterpret_cast<FileOwner*>(core); }

FileEvent Event(int slot, uint32_t id, int reason, uint64_t offset = 0, const void* job = nullptr) {
  FileEvent e;
  e.slot = slot;
  e.fileId = id;
  e.reason = reason;
  e.offset = offset;
  // The job struct is copied into the event, so a test can read its fields after the callback has
  // returned.
  if (job) {
    e.hasJob = true;
    e.job = *static_cast<const qx::MediaThreadInfo*>(job);
  }
  return e;
}

}  // namespace

FileOwner::FileOwner() {
  // The entries capture nothing, so they convert to plain function pointers; the owner is found
  // through the first argument instead.
  table_.upload_file = [](ServiceCore* c, uint32_t id, int32_t reason, uint64_t offset, const void* job,
                          const char* url) {
    FileEvent e = Event(66, id, reason, offset, job);
    e.text = url ? url : "";
    Of(c)->Add(e);
    return 0;
  };
  table_.upload_logfile = [](ServiceCore* c, uint32_t id, int32_t reason) {
    Of(c)->Add(Event(67, id, reason));
    return 0;
  };
  table_.download_file = [](ServiceCore* c, uint32_t id, int32_t reason, uint64_t offset, void* job) {
    Of(c)->Add(Event(68, id, reason, offset, job));
    return 0;
  };
  table_.download_config_file = [](ServiceCore* c, uint32_t id, int32_t reason, uint64_t length, void* job) {
    // The length of the configuration file is kept in the event's offset field.
    Of(c)->Add(Event(69, id, reason, length, job));
    return 0;
  };
  table_.rate_progress_attachfile = [](ServiceCore* c, uint32_t id, uint64_t done, uint64_t total) {
    FileEvent e;
    e.slot = 70;
    e.fileId = id;
    e.offset = done;
    e.total = total;
    // The hook runs before the event is stored and without mu held, so it may call back into the
    // client or the owner. An event whose hook cancels the job is still recorded.
    if (Of(c)->onProgress) Of(c)->onProgress(e);
    Of(c)->Add(e);
    return 0;
  };
  table_.reportDetailInfo_state_cb = [](ServiceCore* c, uint32_t id, int32_t reason) {
    Of(c)->Add(Event(13, id, reason));
    return 0;
  };
  table_.check_network_stat = [](ServiceCore* c, uint32_t id, int32_t reason, float loss, int32_t avg, int32_t mn,
                                 int32_t mx, void* job) {
    FileEvent e = Event(74, id, reason, 0, job);
    e.loss = loss;
    e.average = avg;
    e.minDelay = mn;
    e.maxDelay = mx;
    Of(c)->Add(e);
    return 0;
  };
  table_.get_error_describe = [](ServiceCore* c, uint32_t id, int32_t reason, int32_t code, const char* text) {
    FileEvent e = Event(75, id, reason);
    e.code = code;
    e.text = text ? text : "";
    Of(c)->Add(e);
    return 0;
  };
  table_.upload_VTM_FileOrBuf = [](ServiceCore* c, uint32_t id, int32_t reason, void* job, const char* url) {
    FileEvent e = Event(76, id, reason, 0, job);
    e.text = url ? url : "";
    Of(c)->Add(e);
    return 0;
  };
}

uint32_t FileOwner::nextFileId() {
  std::lock_guard<std::mutex> lock(mu);
  // Counts up before returning, so the first id is 1001.
  return ++next_;
}

int FileOwner::compressFile(const std::string& in, const std::string& out) {
  if (compressFails) return -2;
  return qx::CompressFileToGz(in, out, 6);
}

int FileOwner::applyServerJson(const char* json, int mode) {
  std::lock_guard<std::mutex> lock(mu);
  applied.emplace_back(json ? json : "", mode);
  return applyResult;
}

void FileOwner::serverBalanceFinished(uint32_t fileId) {
  std::lock_guard<std::mutex> lock(mu);
  balanceDone.push_back(fileId);
  cv_.notify_all();
}

void FileOwner::uploadResumeText(uint32_t fileId, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu);
  resumeTexts[fileId] = text;
}

std::string FileOwner::ResumeText(uint32_t fileId) {
  std::lock_guard<std::mutex> lock(mu);
  auto it = resumeTexts.find(fileId);
  return it == resumeTexts.end() ? std::string() : it->second;
}

void FileOwner::Add(FileEvent e) {
  std::lock_guard<std::mutex> lock(mu);
  events_.push_back(std::move(e));
  cv_.notify_all();
}

std::vector<FileEvent> FileOwner::Events(uint32_t fileId, int slot) {
  std::lock_guard<std::mutex> lock(mu);
  std::vector<FileEvent> out;
  for (const auto& e : events_) {
    if (e.fileId == fileId && e.slot == slot) out.push_back(e);
  }
  return out;
}

std::vector<FileEvent> FileOwner::WaitForCount(uint32_t fileId, int slot, size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu);
  std::vector<FileEvent> out;
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    // The predicate runs again on each wake, so the list is rebuilt from empty; otherwise earlier
    // matches would count twice. After a timeout the caller gets the matches found so far, which
    // may be fewer than count.
    out.clear();
    for (const auto& e : events_) {
      if (e.fileId == fileId && e.slot == slot) out.push_back(e);
    }
    return out.size() >= count;
  });
  return out;
}

// Events stay stored, so a result that came before the call is found at once, and a second wait
// for the same id and slot gives the same first event.
bool FileOwner::WaitFor(uint32_t fileId, int slot, FileEvent* out, int timeout_ms) {
  std::vector<FileEvent> got = WaitForCount(fileId, slot, 1, timeout_ms);
  if (got.empty()) return false;
  if (out) *out = got.front();
  return true;
}

void FileServiceTest::SetUp() {
  service_ = StartService("served");
  ASSERT_TRUE(service_);
  client_ = std::make_unique<qx::TFILEClient>(&owner_);
  client_->SetFileServerAddress("127.0.0.1", service_->port());
}

std::unique_ptr<qx::devserver::DevFileService> FileServiceTest::StartService(const std::string& name) {
  qx::devserver::DevFileService::Options o;
  o.root = dir_.file(name);
  // The folder is made before the service starts on it. A failed start gives a null pointer, which
  // SetUp asserts on.
  mkdir(o.root.c_str(), 0755);
  auto service = std::make_unique<qx::devserver::DevFileService>(o);
  if (!service->Start()) return nullptr;
  return service;
}

std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  // The bytes depend on size and seed alone, and the cast keeps the low eight bits. With seed 11,
  // s[0] is 11 >> 13 = 0, and s[1] is 2654435772 >> 13 = 324027, whose low byte is 187.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  return s;
}

std::string Sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // The high half comes first and small values keep their zero: byte 0x0a becomes "0a". The 32
    // bytes of a SHA-256 give 64 characters.
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 15];
  }
  return out;
}

}  // namespace qxtest
