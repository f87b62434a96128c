// Uploads to the devserver's file service on loopback, our file client against curl posting
// the same file to the same service in the same run: a 64 MiB attachment in one POST, and a
// 256 MiB big file in 4 MiB blocks through six workers (curl posts it in one piece).
#include "transport/service_core_callbacks.h"
#include "devserver/http/file_service.h"
#include "foundation/md5.h"
#include "http/file_client.h"

#include "common/ratio.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Each size sets both the length of the file written by Setup and the bytes counted per upload, so
// the reported rate stays right when it is changed here.
constexpr int64_t kAttachment = 64LL * 1024 * 1024;
constexpr int64_t kBigFile = 256LL * 1024 * 1024;

// The core as far as the uploads need it: ids, and the result of each upload.
class Owner : public qx::FileClientOwner {
 public:
  Owner() {
    // The lambda captures nothing; it finds its Owner through the core pointer, which
    // callbackCore() made by casting this. The two casts must stay a pair. It only stores the
    // reason and wakes Wait(), so the thread that reports the result is held up briefly.
    table_.upload_file = [](ServiceCore* c, uint32_t, int32_t reason, uint64_t, const void*, const char*) {
      Owner* self = reinterpret_cast<Owner*>(c);
      std::lock_guard<std::mutex> lock(self->mu_);
      self->results_.push_back(reason);
      self->cv_.notify_all();
      return 0;
    };
  }
  ServiceCore* callbackCore() override { return reinterpret_cast<ServiceCore*>(this); }
  const ServiceCoreCallbacks* callbackTable() override { return &table_; }
  // Ids start at 1, because the counter is raised before it is returned. It is atomic, so calls
  // from different threads get different ids.
  uint32_t nextFileId() override { return ++next_; }
  qx::FileIdentity identity() override { return {"bench", "alice", "dev", 1, "5.3.2r"}; }
  qx::SecureSwitches secureSwitches() override { return {}; }
  bool lvsUsesTls() override { return false; }
  int compressFile(const std::string&, const std::string&) override { return -2; }
  int randomIndex(int count) override { return count; }
  int applyServerJson(const char*, int) override { return 0; }
  void serverBalanceFinished(uint32_t) override {}

  // Blocks until an upload has reported, with no time limit. A result that comes before the call
  // is not lost, since the predicate looks at the vector and not at the notification. The vector
  // is emptied afterwards, so the next upload cannot pick up this one's result; that relies on one
  // upload being in progress at a time.
  int Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return !results_.empty(); });
    int r = results_.back();
    results_.clear();
    return r;
  }

 private:
  ServiceCoreCallbacks table_{};
  std::atomic<uint32_t> next_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> results_;
};

// Makes the temporary folder, the two source files, the service and the client, in that order. If
// the folder cannot be made, the constructor returns early with ok false and dir empty, and the
// benchmarks skip themselves.
struct Setup {
  Setup() {
    char tmpl[] = "/tmp/qx-bench-upload-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    mkdir((dir + "/served").c_str(), 0755);
    std::vector<char> block(1 << 20);
    // The low byte of i * 7 repeats every 256 bytes; adding i >> 9 shifts the pattern by one every
    // 512 bytes. Byte 0 is 0, and byte 512 is 3584 + 1, whose low byte is 1.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + (i >> 9));
    for (auto [name, size] : {std::pair<const char*, int64_t>{"attach.bin", kAttachment}, {"big.bin", kBigFile}}) {
      std::ofstream out(dir + "/" + name, std::ios::binary);
      // Writes whole 1 MiB blocks, 64 for the attachment and 256 for the big file. A size that is
      // not a multiple of the block would give a file longer than the size counted.
      for (int64_t done = 0; done < size; done += static_cast<int64_t>(block.size())) out.write(block.data(), block.size());
    }
    qx::devserver::DevFileService::Options o;
    o.root = dir + "/served";
    service = std::make_unique<qx::devserver::DevFileService>(o);
    ok = service->Start();
    client = std::make_unique<qx::TFILEClient>(&owner);
    // The port is asked for after Start(), and the client gets its address before any benchmark
    // can use it.
    client->SetFileServerAddress("127.0.0.1", service->port());
  }
  ~Setup() {
    // The client goes first, while the service it talks to still exists, then the service, and the
    // folder that the service stores into goes last.
    client.reset();
    service.reset();
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
  // The signature is the MD5 of the company id followed by the company password, both read from
  // the running service's options, so they match what it was started with.
  std::string CurlUrl(const std::string& token) const {
    return "http://127.0.0.1:" + std::to_string(service->port()) + "/2015-03-26/Corp/" +
           service->options().companyId + "/Upload/Attach?sig=" +
           Md5HexDigest(service->options().companyId + service->options().companyPwd, true) + "&token=" + token +
           "&type=1";
  }

  std::string dir;
  // Declared before client, which holds a pointer to it, so that it is destroyed after the client.
  Owner owner;
  std::unique_ptr<qx::devserver::DevFileService> service;
  std::unique_ptr<qx::TFILEClient> client;
  bool ok = false;
};

// Drops what the service stored of the last upload, outside the timed part. Left in place, a
// run's ~4 GiB of uploads passed the kernel's dirty-page threshold halfway, and the writeback
// that followed slowed whichever side happened to be uploading then.
void DropStored(benchmark::State& state, const Setup& s) {
  state.PauseTiming();
  // With an error code passed in, a folder that does not exist gives an empty walk and no
  // exception. The big file's folder, for example, need not be there while only attachments have
  // been uploaded. The two folders themselves stay; only their entries are removed.
  std::error_code ignored;
  for (const char* sub : {"/served/attach", "/served/big"}) {
    for (const auto& entry : std::filesystem::directory_iterator(s.dir + sub, ignored)) {
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
  state.ResumeTiming();
}

// Built by the first benchmark that asks for it and shared by all four, so the 320 MiB of source
// files are written once. It is destroyed at process exit.
Setup& TheSetup() {
  static Setup setup;
  return setup;
}

void Ours(benchmark::State& state, const char* file, int msgType, int64_t size) {
  Setup& s = TheSetup();
  if (!s.ok) return state.SkipWithError("the file service did not start");
  const std::string path = s.dir + "/" + file;
  for (auto _ : state) {
    uint32_t id = 0;
    // The call only starts the upload; the result comes through the owner's callback. The order of
    // the two tests matters: when the start fails, Wait() is not reached, as it could block
    // forever on a callback that never comes.
    if (s.client->AsynUploadFile(&id, nullptr, "bench-token", s.service->options().companyId.c_str(),
                                 s.service->options().companyPwd.c_str(), path.c_str(), file, "bob", "", msgType, 0, 1,
                                 "link", false, 0, "", "") != 0 ||
        s.owner.Wait() != 0) {
      return state.SkipWithError("upload failed");
    }
    DropStored(state, s);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void Curl(benchmark::State& state, const char* file, int64_t size) {
  Setup& s = TheSetup();
  if (!s.ok) return state.SkipWithError("the file service did not start");
  const std::string path = s.dir + "/" + file;
  const std::string url = s.CurlUrl("curl-token");
  for (auto _ : state) {
    // Starting the curl process is part of the timed span, and so is its exit, because the parent
    // waits for it.
    pid_t pid = fork();
    if (pid == 0) {
      // -f turns an HTTP error status into a non-zero exit, which the parent checks. The empty
      // Expect header stops curl from asking for a 100-continue before it sends the body. -T
      // streams the file from disk, and -X POST replaces the PUT it would otherwise use.
      execlp("curl", "curl", "-s", "-f", "-o", "/dev/null", "-X", "POST", "-H", "Expect:", "-H",
             "Content-Type: application/octet-stream", "-T", path.c_str(), url.c_str(), static_cast<char*>(nullptr));
      // Reached only when curl could not be started. It must be _exit: a plain exit in the child
      // would run the static Setup's destructor and delete the folder the parent is still using.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("curl failed");
    DropStored(state, s);
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_AttachmentUpload(benchmark::State& state) { Ours(state, "attach.bin", 5, kAttachment); }
void BM_CurlAttachmentUpload(benchmark::State& state) { Curl(state, "attach.bin", kAttachment); }
void BM_BigFileUpload(benchmark::State& state) { Ours(state, "big.bin", qx::kFileMsgBigFile, kBigFile); }
void BM_CurlBigFileUpload(benchmark::State& state) { Curl(state, "big.bin", kBigFile); }

}  // namespace

// Real time is needed because the work is done by other threads or by a child process, which the
// calling thread's CPU time does not show. One repetition moves 4 x 64 MiB here and 2 x 256 MiB
// for the big file.
BENCHMARK(BM_AttachmentUpload)->Iterations(4)->Repetitions(7)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlAttachmentUpload)->Iterations(4)->Repetitions(7)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigFileUpload)->Iterations(2)->Repetitions(7)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlBigFileUpload)->Iterations(2)->Repetitions(7)->UseRealTime()->Unit(benchmark::kMillisecond);
QX_BENCH_INTERLEAVE();
// The iteration count and real_time are part of the benchmark names, so a change to Iterations()
// above has to be repeated in these strings.
QX_BENCH_RATIO("upload_vs_curl", "BM_AttachmentUpload/iterations:4/real_time",
               "BM_CurlAttachmentUpload/iterations:4/real_time");
QX_BENCH_RATIO("bigfile_upload_vs_curl", "BM_BigFileUpload/iterations:2/real_time",
               "BM_CurlBigFileUpload/iterations:2/real_time");
