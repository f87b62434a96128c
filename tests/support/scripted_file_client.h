// A file client for the core's tests: records what the core starts, lets the test answer
// through the core's callback table, and does no I/O but reading the files it is given.
#pragma once

#include <zlib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core_file_client.h"
#include "core/periphery_codes.h"
#include "login/MsgLite.pb.h"
#include "platform/fs.h"
#include "schema/coder.h"

namespace qxtest {

// A file client that records what the core starts and lets the test answer.
class ScriptedFileClient : public CoreFileClient {
 public:
  // The methods below fill this by position, so the order of the fields matters: a new field
  // belongs at the end, or each initializer list has to change with it.
  struct Job {
    std::string what;
    uint32_t id;
    std::string a, b;  // url or host, local path or client ip
    int port = 0, count = 0, interval = 0, timeOut = 0, policy = 0;
    uint32_t version = 0;
    std::string link{};
    uint64_t offset = 0;
  };
  void SetFileServerAddress(const char* host, int port) override {
    std::lock_guard<std::mutex> g(mu);
    fileHost = host;
    filePort = port;
  }
  void GetFileServerAddress(std::string* host, int* port) override {
    std::lock_guard<std::mutex> g(mu);
    *host = fileHost;
    *port = filePort;
  }
  void SetLvsAddress(const char* host, int port) override {
    std::lock_guard<std::mutex> g(mu);
    lvsHost = host;
    lvsPort = port;
  }
  void EnableHttps(int) override {}
  // Returned by the calls that have no script here; they record no job and leave the caller's id
  // alone.
  static constexpr int kNotScripted = 171005;

  int AsynUploadLogFile(uint32_t* id, const char*, const char* path, const char*, const char*) override {
    std::string data;
    // The file is read before the lock is taken, so a slow read does not hold up other threads.
    // The content is kept by path: a second upload of the same path replaces the first.
    qx::fs::ReadFile(path, &data);
    std::lock_guard<std::mutex> g(mu);
    uploaded[path] = data;
    return Add({"log", 0, path, "", 0, 0, 0, 0, 0, 0}, id);
  }
  int AsynCheckNetStat(uint32_t* id, int policy, const char* clientIp, const char* host, int port, int count,
                       int timeOut, int interval) override {
    // Bad arguments are refused before anything is recorded: a count of 0 returns kFileInternal,
    // adds no job and leaves *id as it was.
    if (!host || !*host || count < 1 || timeOut < 1) return qx::err::kFileInternal;
    std::lock_guard<std::mutex> g(mu);
    // The job holds interval before timeOut, the reverse of this method's parameters.
    return Add({"probe", 0, host, clientIp, port, count, interval, timeOut, policy, 0}, id);
  }
  int synUpdateCheckNetResultPath(const char* path, const char*, const char*) override {
    std::string data;
    qx::fs::ReadFile(path, &data);
    std::lock_guard<std::mutex> g(mu);
    // Unlike the log upload this makes no job and keeps each content in order of arrival, even for
    // a repeated path.
    speedUploads.push_back(data);
    return 0;
  }
  int AsynDownloadConfigFile(uint32_t* id, const char* url, const char*, const char*, const char* local,
                             uint32_t version, int reconnect) override {
    std::lock_guard<std::mutex> g(mu);
    // The reconnect argument lands in the job's policy field, the url in a and the local path in
    // b.
    return Add({"config", 0, url, local, 0, 0, 0, 0, reconnect, version}, id);
  }
  int AsynGetServerBalance(uint32_t* id, const char*, int, const char*, const char*, const char*,
                           const char*) override {
    std::lock_guard<std::mutex> g(mu);
    return Add({"balance", 0, "", "", 0, 0, 0, 0, 0, 0}, id);
  }
  int synGetServerBalance(const char*, int, const char*, const char*, const char*, const char*) override {
    return kNotScripted;
  }
  int AsynUploadFile(uint32_t* id, const char*, const char*, const char*, const char*, const char* path,
                     const char*, const char* receiver, const char*, int, uint64_t offset, int, const char* linkId,
                     bool, int, const char*, const char*) override {
    std::lock_guard<std::mutex> g(mu);
    // Null strings are stored as empty ones, since a std::string cannot be built from null. The
    // path is in a, the receiver in b.
    return Add({"upload", 0, path ? path : "", receiver ? receiver : "", 0, 0, 0, 0, 0, 0, linkId ? linkId : "", offset},
               id);
  }
  int AsynDownloadFile(uint32_t*, const char*, const char*, const char*, uint64_t, int) override {
    return kNotScripted;
  }
  // Cancelling reports success but changes nothing: recorded jobs stay in the list.
  int CancelUploadOrDownload(uint32_t) override { return 0; }
  int StopAll() override { return 0; }
  int AsynUploadVTMFile(uint32_t*, const char*, const char*, const char*, const char*) override {
    return kNotScripted;
  }
  int AsynUploadVTMBuf(uint32_t*, const char*, const char*, const char*, const void*, uint32_t,
                       const char*) override {
    return kNotScripted;
  }
  int AsynUploadUserDeviceDetail(uint32_t* id, const char*, const char*, const char* agent, const char* mac,
                                 const char*, const char*, const char*, int, int) override {
    std::lock_guard<std::mutex> g(mu);
    return Add({"device", 0, agent ? agent : "", mac ? mac : "", 0, 0, 0, 0, 0, 0}, id);
  }
  int AsynGetErrorDescribe(uint32_t* id, int code, const char*) override {
    std::lock_guard<std::mutex> g(mu);
    // The error code is kept as decimal text in a.
    return Add({"describe", 0, std::to_string(code), "", 0, 0, 0, 0, 0, 0}, id);
  }

  // Returns copies made under the lock, so a test can walk them while further jobs are added.
  std::vector<Job> Jobs(const std::string& what) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<Job> out;
    for (const auto& j : jobs)
      if (j.what == what) out.push_back(j);
    return out;
  }
  // Polls every 5 ms and is satisfied by n or more jobs, counted from the start of the recording
  // and not from this call. Jobs() locks mu each time, so the caller must not hold it.
  bool WaitJobs(const std::string& what, size_t n, int timeoutMs = 8000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Jobs(what).size() < n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Guards the fields below. A test that touches them directly while another thread may call in
  // has to lock it too.
  std::mutex mu;
  std::vector<Job> jobs;
  std::map<std::string, std::string> uploaded;
  std::vector<std::string> speedUploads;
  std::string fileHost = "127.0.0.1", lvsHost;
  int filePort = 8090, lvsPort = 0;
  uint32_t next = 100;

 private:
  // A job keeps the id the caller gave, or gets a new one.
  int Add(Job j, uint32_t* id) {
    // The caller must already hold mu; locking it again here would deadlock. With next at 100, a
    // caller whose *id is 0 gets 101 written back, while one that passes 7 keeps 7 and next does
    // not move.
    j.id = id && *id ? *id : ++next;
    if (id) *id = j.id;
    jobs.push_back(j);
    return 0;
  }
};

// A framed push of `type` carrying `inner`, as a server sends it.
inline std::string PushFrame(uint32_t type, const google::protobuf::MessageLite& inner) {
  // Two layers: the inner message is encoded first, its bytes become the data field of the
  // envelope, and the envelope is encoded in turn.
  TProtobufCoder innerCoder;
  innerCoder.EncodeMessage(&inner);
  MsgLiteInner env;
  env.set_type(type);
  env.set_errorcode(200);
  env.set_data(std::string(innerCoder.Encoded()));
  TProtobufCoder coder;
  coder.EncodeMessage(&env);
  return std::string(coder.Encoded());
}

// The content of a gzip stream (up to 4 MiB).
inline std::string Gunzip(const std::string& gz) {
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format. The zeroed struct selects zlib's default allocator.
  z_stream s{};
  inflateInit2(&s, 16 + MAX_WBITS);
  // The whole output buffer, 4194304 bytes, is set aside at once, so a single inflate call with
  // Z_FINISH is enough for content that fits.
  std::string out(1 << 22, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  s.avail_in = static_cast<uInt>(gz.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  inflate(&s, Z_FINISH);
  // Cuts the buffer to what was really produced; without this the text would end in a long run of
  // zero bytes.
  out.resize(s.total_out);
  inflateEnd(&s);
  return out;
}

}  // namespace qxtest
