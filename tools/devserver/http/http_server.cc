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
namespace {

constexpr int kIdleMs = 5000;  // a silent client is dropped after this

bool SafePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  std::istringstream parts(path);
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part == "..") return false;
  }
  return true;
}

// "bytes=a-b", "bytes=a-" or "bytes=-n" over a file of `size` bytes; false when unsatisfiable.
bool ParseRange(const std::string& value, int64_t size, int64_t* first, int64_t* last) {
  if (value.compare(0, 6, "bytes=") != 0 || value.find(',') != std::string::npos) return false;
  std::string range = value.substr(6);
  size_t dash = range.find('-');
  if (dash == std::string::npos) return false;
  std::string a = range.substr(0, dash), b = range.substr(dash + 1);
  auto digits = [](const std::string& s) {
    return !s.empty() && s.size() < 19 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (a.empty()) {
    if (!digits(b) || size == 0) return false;
    *first = std::max<int64_t>(0, size - std::stoll(b));
    *last = size - 1;
  } else {
    if (!digits(a) || (!b.empty() && !digits(b))) return false;
    *first = std::stoll(a);
    *last = b.empty() ? size - 1 : std::min<int64_t>(std::stoll(b), size - 1);
  }
  return *first < size && *first <= *last;
}

}  // namespace

// One accepted connection, plain or TLS, on a non-blocking socket.
class HttpFileServer::Conn {
 public:
  Conn(HttpFileServer* server, platform::UniqueFd fd) : server_(server), fd_(std::move(fd)) {}
  ~Conn() {
    if (ssl_) {
      if (!aborted_) SSL_shutdown(ssl_);
      SSL_free(ssl_);
      ERR_clear_error();
    }
  }

  // Ends the connection with a reset and without close_notify.
  void Abort() {
    aborted_ = true;
    linger lg{1, 0};
    setsockopt(fd_.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  }

  // Runs the server side of the handshake (bounded); false when it fails.
  bool StartTls(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    if (!ssl_ || SSL_set_fd(ssl_, fd_.get()) != 1) return false;
    for (;;) {
      int r = SSL_accept(ssl_);
      if (r == 1) return true;
      int err = SSL_get_error(ssl_, r);
      ERR_clear_error();
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
      if (!server_->WaitFor(fd_.get(), err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, kIdleMs)) return false;
    }
  }

  // Appends what arrives within the idle limit to `in`; false when the client closed, failed
  // or went silent (or the server stops).
  bool Fill(std::string* in) {
    char chunk[16384];
    for (;;) {
      if (ssl_) {
        int n = SSL_read(ssl_, chunk, sizeof(chunk));
        if (n > 0) {
          in->append(chunk, static_cast<size_t>(n));
          return true;
        }
        int err = SSL_get_error(ssl_, n);
        ERR_clear_error();
        if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
      } else {
        ssize_t n = platform::RecvSome(fd_.get(), chunk, sizeof(chunk));
        if (n > 0) {
          in->append(chunk, static_cast<size_t>(n));
          return true;
        }
        if (n == 0 || !platform::WouldBlock(errno)) return false;
      }
      if (!server_->WaitFor(fd_.get(), POLLIN, kIdleMs)) return false;
    }
  }

  bool Send(const char* data, size_t len) {
    if (!ssl_) return platform::SendAll(fd_.get(), data, len, kIdleMs);
    while (len > 0) {
      int n = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(len, 1 << 20)));
      if (n > 0) {
        data += n;
        len -= static_cast<size_t>(n);
        continue;
      }
      int err = SSL_get_error(ssl_, n);
      ERR_clear_error();
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return false;
      if (!server_->WaitFor(fd_.get(), err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, kIdleMs)) return false;
    }
    return true;
  }

 private:
  HttpFileServer* server_;
  platform::UniqueFd fd_;
  SSL* ssl_ = nullptr;
  bool aborted_ = false;
};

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
  listen_fd_ = platform::OpenTcpSocket(AF_INET);
  if (!listen_fd_ || !wake_.ok()) return false;
  int one = 1;
  setsockopt(listen_fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (bind(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_.get(), 16) != 0 ||
      getsockname(listen_fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return false;
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void HttpFileServer::Stop() {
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
  pollfd fds[2] = {{fd, events, 0}, {wake_.fd(), POLLIN, 0}};
  int r;
  do {
    r = poll(fds, 2, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0 && !stop_.load() && fds[0].revents != 0;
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
      return;
    }
  }
  while (!stop_.load()) {
    if (!WaitFor(listen_fd_.get(), POLLIN, -1)) continue;
    platform::UniqueFd fd(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) continue;
    Conn conn(this, std::move(fd));
    const int number = ++connections_;
    if (ctx && !conn.StartTls(ctx)) continue;
    Serve(conn, number);
  }
  SSL_CTX_free(ctx);
}

void HttpFileServer::Serve(Conn& conn, int connection) {
  std::string in;
  auto fill = [&]() { return conn.Fill(&in); };
  for (;;) {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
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
    const bool keep_alive = conn_value && strcasecmp(conn_value, "keep-alive") == 0;

    Handler handler;
    {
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

bool HttpFileServer::SendScript(Conn& conn, const HttpScript& script) {
  size_t pos = 0;
  std::vector<size_t> cuts = script.splits;
  cuts.push_back(script.bytes.size());
  for (size_t cut : cuts) {
    cut = std::min(cut, script.bytes.size());
    if (cut <= pos) continue;
    if (pos > 0 && script.pause_ms > 0) {
      pollfd p{wake_.fd(), POLLIN, 0};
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
  } else if (!SafePath(path) || stat((root_ + path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    reply.setStatus(404);
  } else {
    std::ifstream file(root_ + path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    reply.setStatus(200);
    reply.setAcceptRanges("bytes");
    THttpRequest parsed;
    std::string as_get = request.head;
    if (head_only) as_get.replace(0, 4, "GET");
    parsed.parseRequest(as_get.data(), as_get.size());
    if (const char* range = parsed.getRange()) {
      int64_t first = 0, last = 0;
      const int64_t size = static_cast<int64_t>(data.size());
      if (ParseRange(range, size, &first, &last)) {
        reply.setStatus(206);
        reply.setContentRange(("bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                               std::to_string(size)).c_str());
        data = data.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
      } else {
        reply.setStatus(416);
        reply.setContentRange(("bytes */" + std::to_string(size)).c_str());
        data.clear();
      }
    }
    if (head_only) {
      reply.setBody(kLengthOnlyBody, static_cast<int64_t>(data.size()));
    } else {
      reply.setBody(data.data(), static_cast<int64_t>(data.size()));
    }
  }
  reply.buildStatusLine(&script.bytes);
  return script;
}

}  // namespace qx::devserver
