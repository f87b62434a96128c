/*
 * Accepts loopback connections on one thread and answers their requests from a test's handler or
 * from a folder. Run takes a connection, does the TLS handshake if there is a certificate, and
 * stays in Serve until that connection ends, so further clients wait in the listen backlog. Serve
 * cuts requests out of a buffer, records each one, obtains an HttpScript and sends it; folder
 * replies are scripts too, so both kinds take the same way out. The mutex guards the handler and
 * the recorded requests, while stop_ and the wake event together end the waits.
 */
#include "devserver/http/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace qx::devserver {

// Extra lines must bring their own CR LF, since only the blank line that ends the head is added
// here. A status without a known phrase is sent as "Unknown".
std::string HttpHead(int status, const std::string& extra_lines) {
  const char* phrase = GetReasonPhrase(status);
  return "HTTP/1.1 " + std::to_string(status) + " " + (phrase ? phrase : "Unknown") + "\r\n" +
         extra_lines + "\r\n";
}

HttpFileServer::HttpFileServer(std::string root) : root_(std::move(root)) {}

HttpFileServer::HttpFileServer(std::string root, std::string cert_file, std::string key_file)
    : root_(std::move(root)), cert_file_(std::move(cert_file)), key_file_(std::move(key_file)) {}

HttpFileServer::~HttpFileServer() { Stop(); }

bool HttpFileServer::Start() {
  port_ = 0;
  listen_fd_ = ListenLoopback(&port_);
  // The wake event is checked before the thread starts, because Run waits on the listener without
  // a time limit and Stop could not end it otherwise.
  if (!listen_fd_ || !wake_.ok()) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void HttpFileServer::Stop() {
  // The flag is set before the signal, so a thread that wakes up already finds it. The joinable
  // test lets Stop run twice, or without a successful Start.
  stop_.store(true);
  wake_.Signal();
  if (thread_.joinable()) thread_.join();
}

void HttpFileServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(handler);
}

std::vector<HttpRequestSeen> HttpFileServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

bool HttpFileServer::WaitFor(int fd, short events, int timeout_ms) {
  return WaitFdOrWake(wake_, fd, events, timeout_ms) && !stop_.load();
}

void HttpFileServer::Run() {
  // The TLS side writes through OpenSSL's socket BIO, which does not use MSG_NOSIGNAL.
  platform::BlockSigpipeInThisThread();
  SSL_CTX* ctx = nullptr;
  if (!cert_file_.empty()) {
    ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert_file_.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key_file_.c_str(), SSL_FILETYPE_PEM) != 1) {
      SSL_CTX_free(ctx);
      ERR_clear_error();
      // A certificate or key that cannot be loaded ends the thread without accepting anything,
      // although Start has already returned true.
      return;
    }
  }
  while (!stop_.load()) {
    if (!WaitFor(listen_fd_.get(), POLLIN, -1)) continue;
    platform::UniqueFd fd(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) continue;
    HttpConn conn(std::move(fd), [this](int f, short e, int t) { return WaitFor(f, e, t); });
    // The number is given before the handshake, so a connection whose handshake fails is counted
    // as well.
    const int number = ++connections_;
    if (ctx && !conn.StartTls(ctx)) continue;
    Serve(conn, number);
  }
  SSL_CTX_free(ctx);
}

// `in` outlives a single request: bytes that arrive behind a body are the start of the next
// request and stay in the buffer for the next round.
void HttpFileServer::Serve(HttpConn& conn, int connection) {
  std::string in;
  auto fill = [&]() { return conn.Fill(&in); };
  for (;;) {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      // A head is given up once more than 65536 bytes have arrived without a blank line. The
      // connection then ends with no reply and no record.
      if (in.size() > 65536 || !fill()) return;
    }
    HttpRequestSeen req;
    req.connection = connection;
    req.head = in.substr(0, end + 4);
    size_t sp1 = req.head.find(' ');
    size_t sp2 = req.head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    req.method = req.head.substr(0, sp1);
    req.uri = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
    int64_t length = -1;
    bool chunked = false;
    // Chunked bodies are not read here; such a request closes the connection before it is
    // recorded.
    if (!HttpHeadFraming(req.head, &length, &chunked) || chunked) return;
    in.erase(0, end + 4);
    while (length > 0 && in.size() < static_cast<size_t>(length)) {
      if (!fill()) return;
    }
    if (length > 0) {
      req.body = in.substr(0, static_cast<size_t>(length));
      in.erase(0, static_cast<size_t>(length));
    }
    // The message objects know four methods; HEAD is read like GET for its headers.
    std::string as_get = req.head;
    if (req.method == "HEAD") as_get.replace(0, 4, "GET");
    THttpRequest parsed;
    parsed.parseRequest(as_get.data(), as_get.size());
    const char* conn_value = parsed.getConnection();
    // Keep-alive has to be asked for by the client; without the header a folder reply closes the
    // connection, unlike the HTTP/1.1 default. Scripted replies follow their own `after` instead.
    const bool keep_alive = conn_value && strcasecmp(conn_value, "keep-alive") == 0;

    Handler handler;
    {
      // The request is recorded before it is answered, so a test that has the reply also finds the
      // request. The handler is copied and called outside the lock, which lets it call requests()
      // or SetHandler without a deadlock.
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(req);
      handler = handler_;
    }
    std::optional<HttpScript> script;
    if (handler) script = handler(req);
    if (!script) script = FromFolder(req, keep_alive);
    if (!SendScript(conn, *script)) return;
    if (script->after == HttpScript::After::kClose) return;
    if (script->after == HttpScript::After::kAbort) {
      conn.Abort();
      return;
    }
    if (script->after == HttpScript::After::kSilence) {
      while (fill()) in.clear();  // until the client goes away (or the idle limit)
      return;
    }
  }
}

bool HttpFileServer::SendScript(HttpConn& conn, const HttpScript& script) {
  size_t pos = 0;
  std::vector<size_t> cuts = script.splits;
  // The end of the bytes serves as the last cut, so the remainder is always sent. Ten bytes with a
  // split at 4 go out as bytes 0 to 3 and then 4 to 9.
  cuts.push_back(script.bytes.size());
  for (size_t cut : cuts) {
    cut = std::min(cut, script.bytes.size());
    // Splits at 0, repeated, or lower than an earlier one would give an empty piece and are
    // skipped, without a pause.
    if (cut <= pos) continue;
    if (pos > 0 && script.pause_ms > 0) {
      pollfd p{wake_.fd(), POLLIN, 0};
      // Polling the wake event is a sleep that Stop can interrupt: zero means that the whole pause
      // passed.
      if (poll(&p, 1, script.pause_ms) != 0 || stop_.load()) return false;
    }
    if (!conn.Send(script.bytes.data() + pos, cut - pos)) return false;
    pos = cut;
  }
  return true;
}

HttpScript HttpFileServer::FromFolder(const HttpRequestSeen& request, bool keep_alive) const {
  HttpScript script;
  script.after = keep_alive ? HttpScript::After::kKeepOpen : HttpScript::After::kClose;
  THttpResponse reply;
  reply.setConnection(keep_alive ? "keep-alive" : "close");
  reply.setContentType("application/octet-stream");
  const bool head_only = request.method == "HEAD";
  std::string path = request.uri.substr(0, request.uri.find('?'));
  struct stat st {};
  if (request.method != "GET" && !head_only) {
    reply.setStatus(405);
  } else if (!SafeUrlPath(path) || stat((root_ + path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reply.setStatus(404);
  } else {
    std::ifstream file(root_ + path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    reply.setStatus(200);
    reply.setAcceptRanges("bytes");
    THttpRequest parsed;
    std::string as_get = request.head;
    // As in Serve, the message object is given the head as a GET, so that a HEAD request has its
    // Range read too.
    if (head_only) as_get.replace(0, 4, "GET");
    parsed.parseRequest(as_get.data(), as_get.size());
    if (const char* range = parsed.getRange()) {
      int64_t first = 0, last = 0;
      const int64_t size = static_cast<int64_t>(data.size());
      if (ParseByteRange(range, size, &first, &last)) {
        reply.setStatus(206);
        reply.setContentRange(("bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                               std::to_string(size)).c_str());
        // Both ends of a range are included, hence the added one: "bytes=2-4" of a ten-byte file
        // sends three bytes with "bytes 2-4/10".
        data = data.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
      } else {
        reply.setStatus(416);
        reply.setContentRange(("bytes */" + std::to_string(size)).c_str());
        data.clear();
      }
    }
    if (head_only) {
      // HEAD has to announce the length that GET would send, after any range was applied, but
      // without the bytes themselves.
      reply.setBody(kLengthOnlyBody, static_cast<int64_t>(data.size()));
    } else {
      reply.setBody(data.data(), static_cast<int64_t>(data.size()));
    }
  }
  reply.buildStatusLine(&script.bytes);
  return script;
}

}  // namespace qx::devserver
