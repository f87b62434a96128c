// The file service of the devserver: the REST interface of the file servers over HTTP and
// HTTPS on loopback, one thread per connection so that keep-alive block workers run side by
// side. Attachment upload (with Range resume), ranged downloads of what was stored, big-file
// Init/Block/Complete, log, speed-test, VTM and device-detail uploads, configuration files,
// error descriptions, the scrambled server-address list, and a TCP echo port for the network
// check (each 32-byte probe comes back as 31 bytes). Tests script its misbehaviour.
#pragma once

#include "devserver/http/http_conn.h"
#include "http/file_client.h"
#include "platform/socket_io.h"
#include "platform/socket_wake.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::devserver {

struct FileServiceRequest {
  std::string method;
  std::string path;                          // without the query
  std::map<std::string, std::string> query;  // values percent-decoded
  std::string head;
  std::string body;  // kept up to 1 MiB
  uint64_t bodySize = 0;
  int connection = 0;  // 1 for the first connection accepted...
};

class DevFileService {
 public:
  struct Options {
    std::string root;  // stored files live below it
    std::string companyId = "qxcorp";
    std::string companyPwd = "qxcorp-secret";
    std::string certFile, keyFile;  // a TLS listener as well when given
    uint16_t port = 0;  // of the plain listener; 0 for an ephemeral one
    ServerBalanceKeys keys = DefaultServerBalanceKeys();
    // The block size big-file clients cut (the SDK's): such a block goes straight to its place
    // in the file, so Complete has nothing to copy. Blocks of other sizes are still taken.
    uint64_t bigFileBlockSize = 4194304;
  };

  explicit DevFileService(Options options);
  ~DevFileService();
  DevFileService(const DevFileService&) = delete;
  DevFileService& operator=(const DevFileService&) = delete;

  // Listens on 127.0.0.1 (the plain port of the options, else ephemeral ports) and starts
  // serving. What a restarted service finds below the root it serves on: stored files, the
  // big-file tokens and their blocks.
  bool Start();
  // Stops accepting, ends every connection and joins every thread.
  void Stop();
  uint16_t port() const { return port_; }
  uint16_t tls_port() const { return tls_port_; }
  uint16_t echo_port() const { return echo_port_; }
  const Options& options() const { return options_; }

  // ---- scripting, from any thread ----
  // The next attachment upload is cut (a reset) after this many body bytes, which are kept.
  void CutNextUploadAfter(int64_t bytes) { cut_after_.store(bytes); }
  // The next `count` block posts answer statusCode 560051.
  void SetBusyBlocks(int count) { busy_blocks_.store(count); }
  // Each block reply waits this long first.
  void SetBlockDelayMs(int ms) { block_delay_ms_.store(ms); }
  // Block posts answered 200 with this body instead of their JSON (empty: the JSON).
  void SetBlockReplyBody(const std::string& body);
  // The block posts after the next `count` are answered at once... until then, replies wait
  // for ReleaseBlocks (to stop an upload half-way).
  void HoldBlocksAfter(int count);
  void ReleaseBlocks();
  // The plain JSON of GetServerBalance replies, and whether replies are scrambled.
  void SetServerList(const std::string& json);
  // The body of configuration downloads.
  void SetConfigFile(const std::string& bytes);
  void SetErrorDescribe(int code, const std::string& text);
  // Told of every attachment upload that completed, on the connection's thread: the string
  // members of its upload parameters (msgSender, msgReceiver, msgType, msgFileName...), the URL
  // the file is fetched from and its size.
  using AttachmentHook = std::function<void(const std::map<std::string, std::string>& params,
                                            const std::string& fileUrl, uint64_t size)>;
  void SetAttachmentHook(AttachmentHook hook);

  // ---- what arrived ----
  std::vector<FileServiceRequest> requests() const;
  int CountRequests(const std::string& pathSuffix) const;
  // The stored bytes of an attachment upload (by its token), or of a completed big file.
  std::string StoredAttachment(const std::string& token) const;
  int64_t StoredAttachmentSize(const std::string& token) const;
  std::string StoredBigFilePath(const std::string& token) const;
  // How often each block number was posted (over every big-file upload).
  std::map<uint32_t, int> BlockPosts() const;
  int connections() const { return connections_.load(); }

 private:
  struct Session;
  struct BigFileBlocks;
  // Where the blocks of a big-file token are kept, and its announced size.
  BigFileBlocks BlocksOf(const std::string& token) const;
  void AcceptLoop();
  void Serve(platform::UniqueFd fd, bool tls, bool echo, int number);
  void Echo(HttpConn& conn);
  bool WaitFor(int fd, short events, int timeout_ms);
  bool SleepMs(int ms);
  void Record(FileServiceRequest request);
  void Reap(bool all);

  Options options_;
  platform::UniqueFd listen_, tls_listen_, echo_listen_;
  uint16_t port_ = 0, tls_port_ = 0, echo_port_ = 0;
  platform::WakeEvent wake_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::atomic<int64_t> cut_after_{-1};
  std::atomic<int> busy_blocks_{0};
  std::atomic<int> block_delay_ms_{0};
  SSL_CTX* ctx_ = nullptr;

  mutable std::mutex mu_;
  std::condition_variable released_;
  int hold_after_ = -1;  // block posts left before holding; -1: never hold
  std::vector<FileServiceRequest> requests_;
  std::map<std::string, uint64_t> tokens_;  // big-file token -> announced size
  std::map<uint32_t, int> block_posts_;
  std::string server_list_;
  std::string config_;
  std::string block_reply_;
  std::map<int, std::string> describe_;
  AttachmentHook attachment_hook_;
  int token_seq_ = 0;
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
    int fd = -1;
  };
  std::list<std::unique_ptr<Worker>> workers_;
};

}  // namespace qx::devserver
