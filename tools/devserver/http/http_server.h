// A small HTTP/1.1 server on 127.0.0.1 for the tests: it serves the files of one folder (GET and
// HEAD, single byte ranges, keep-alive on request) and lets a test script the reply to any
// request, byte by byte, to produce what a real server rarely does (a stall, a close mid-body,
// an oversized head, a head split at any offset). One connection is served at a time, over
// plain TCP or, given a certificate and its key, over TLS.
#pragma once

#include "devserver/http/http_conn.h"
#include "http/http_message.h"
#include "platform/socket_io.h"
#include "platform/socket_wake.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qx::devserver {

struct HttpRequestSeen {
  std::string method;  // as sent, e.g. "GET", "HEAD"
  std::string uri;
  std::string head;    // the request text up to the blank line
  std::string body;    // the bytes its Content-Length announced
  int connection = 0;  // 1 for the first connection accepted, 2 for the next...
};

// A scripted reply: `bytes` are sent as they stand, in pieces ending at each of `splits`
// (offsets into `bytes`) with `pause_ms` between pieces, and then the connection is kept,
// closed (with TLS close_notify), aborted (a TCP reset, no close_notify), or left silent until
// the client goes away.
struct HttpScript {
  enum class After { kKeepOpen, kClose, kAbort, kSilence };
  std::string bytes;
  std::vector<size_t> splits;
  int pause_ms = 0;
  After after = After::kClose;
};

class HttpFileServer {
 public:
  // Returns a script for the request, or nothing to serve it from the folder.
  using Handler = std::function<std::optional<HttpScript>(const HttpRequestSeen&)>;

  explicit HttpFileServer(std::string root);
  // Serves over TLS with this certificate (chain) and key, both PEM files.
  HttpFileServer(std::string root, std::string cert_file, std::string key_file);
  ~HttpFileServer();
  HttpFileServer(const HttpFileServer&) = delete;
  HttpFileServer& operator=(const HttpFileServer&) = delete;

  // Listens on 127.0.0.1 (an ephemeral port) and starts the serving thread.
  bool Start();
  // Stops accepting and serving; joins the thread. Also done by the destructor.
  void Stop();
  uint16_t port() const { return port_; }

  void SetHandler(Handler handler);
  // The requests seen so far, in order.
  std::vector<HttpRequestSeen> requests() const;
  int connections() const { return connections_.load(); }

 private:
  void Run();
  void Serve(HttpConn& conn, int connection);
  // Waits for the socket (or the stop signal); false when stopping or on a time-out.
  bool WaitFor(int fd, short events, int timeout_ms);
  bool SendScript(HttpConn& conn, const HttpScript& script);
  HttpScript FromFolder(const HttpRequestSeen& request, bool keep_alive) const;

  std::string root_;
  std::string cert_file_, key_file_;
  platform::UniqueFd listen_fd_;
  platform::WakeEvent wake_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  Handler handler_;
  std::vector<HttpRequestSeen> requests_;
};

// A reply head for `status` with the given extra header lines (each ending in CR LF).
std::string HttpHead(int status, const std::string& extra_lines);

}  // namespace qx::devserver
