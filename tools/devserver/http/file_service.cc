/*
 * Runs an HTTP file service on loopback: attachments, big files sent in blocks, logs, downloads
 * and a few JSON queries. An accept thread polls the plain, echo and TLS listeners together with a
 * wake descriptor and gives each connection a worker thread, in which Serve loops over the
 * requests. A Session reads one request's body and answers it, while BigFileBlocks settles where a
 * block lies on disk and how the blocks become one file. Workers and setters share their maps,
 * counters and replies under mu_ or as atomics. Stop wakes the waiting threads, joins them and
 * only then frees the TLS context.
 */
#include "devserver/http/file_service.h"

#include "core/cipher_utils.h"
#include "foundation/base64.h"
#include "foundation/md5.h"
#include "http/http_message.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace qx::devserver {
namespace {

// Serve drops a connection whose buffered bytes pass this before the blank line that ends a head
// has come.
constexpr size_t kMaxHead = 65536;
// Tested on the branch that holds a body whole; the attachment and block branches do not look at
// it.
constexpr uint64_t kMaxBody = 80ULL * 1024 * 1024;  // a block of 64 MiB and some
constexpr int64_t kStreamBuffer = 1 << 20;
// Caps the body copy in a request's record: of 3 MiB the first 1 MiB is kept, while bodySize still
// gives the full length.
constexpr size_t kKeptBody = 1 << 20;

// The string members of an upload's parameter header: base64 of a JSON object written with
// single quotes (the client refuses quotes inside the values).
std::map<std::string, std::string> UploadParams(const char* header) {
  std::map<std::string, std::string> out;
  if (header == nullptr) return out;
  std::string text = Base64DecodeString(header);
  // Every single quote is replaced, also one inside a value, so {'a':'b'} becomes valid JSON only
  // because the values hold none.
  for (char& c : text)
    if (c == '\'') c = '"';
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> j(cJSON_Parse(text.c_str()), cJSON_Delete);
  // A failed parse leaves j null and the map empty. Members that are not strings are skipped, and
  // of two with the same key the later wins.
  for (const cJSON* c = j ? j->child : nullptr; c; c = c->next)
    if (cJSON_IsString(c) && c->string) out[c->string] = c->valuestring;
  return out;
}

// Turns "a%2Fb" into "a/b". A percent sign without two hex digits behind it is copied as it
// stands, and a plus sign stays a plus.
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string, so a closing "%4" stays literal; testing them here
    // also keeps stoi from throwing.
    if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A stored name from a client's text: only plain characters survive.
std::string SafeName(const std::string& s) {
  // The result is one path component that is neither empty nor hidden: "../x" first becomes ".._x"
  // and then, for its leading dot, "_.._x".
  std::string out;
  for (char c : s) out += (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
  if (out.empty() || out[0] == '.') out.insert(0, "_");
  return out;
}

// `more` is pasted in unescaped, so it must already be valid JSON members without a leading comma;
// text from outside goes through JsonText first.
std::string Json(const std::string& statusCode, const std::string& more = "") {
  return "{\"statusCode\":\"" + statusCode + "\"" + (more.empty() ? "" : "," + more) + "}";
}

std::string JsonText(const std::string& s) {
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> v(cJSON_CreateString(s.c_str()), cJSON_Delete);
  char* t = cJSON_PrintUnformatted(v.get());
  std::string out = t ? t : "\"\"";
  cJSON_free(t);
  return out;
}

// A file that cannot be opened reads as empty, so callers cannot tell it from an empty one.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

// Where a big file's blocks are kept. A block of the clients' cut that lies where the cut puts
// it is written straight into "<name>.whole" at its place and marked by an empty
// "<name>.<k>.in"; any other block streams to "<name>.<k>" of its own. `size` is the announced
// length (0 when unknown).
struct DevFileService::BigFileBlocks {
  // The finished file's path and the stem of its helpers: block 3 of "<root>/big/t" is kept as
  // "t.3", or marked by "t.3.in" when it lies in "t.whole".
  std::string name;
  bool known = false;  // the service gave the token
  uint64_t size = 0;
  // Zero switches storing in place off, since Place then refuses every block.
  uint64_t cut = 0;

  // The id is made plain because Complete passes on ids just as the request's body lists them.
  std::string Part(const std::string& id) const { return name + "." + SafeName(id); }
  std::string Whole() const { return name + ".whole"; }
  // The place of block k (from 1) and its length when the cut puts one there.
  bool Place(uint64_t k, uint64_t* at, uint64_t* length) const {
    // The zero tests guard the subtraction and the division, and comparing indexes avoids a
    // product that could overflow. With size 10 and cut 4 the last index is 2: block 3 starts at 8
    // and is 2 long, block 4 is refused.
    if (k == 0 || cut == 0 || size == 0 || k - 1 > (size - 1) / cut) return false;
    *at = (k - 1) * cut;
    *length = std::min(cut, size - *at);
    return true;
  }
  bool PlaceOf(const std::string& id, uint64_t* at, uint64_t* length) const {
    char* end = nullptr;
    const unsigned long long k = std::strtoull(id.c_str(), &end, 10);
    // The whole id must be a number: "3" passes, "3x" does not. The outputs are left untouched on
    // failure.
    return !id.empty() && *end == '\0' && Place(k, at, length);
  }

  // Joins the listed blocks into `name`, in order. A Complete repeated once the file is whole
  // and its blocks gone gets the same answer.
  std::string Join(const std::vector<std::string>& ids) const {
    struct Source {
      std::string part;  // empty: in the whole at `at`
      uint64_t at = 0, length = 0;
    };
    std::vector<Source> sources;
    // placedInOrder stays true while each listed block lies in the whole and starts where the one
    // before ended; next is that end. Together they tell whether the whole already is the finished
    // file.
    bool missing = false, placedInOrder = true;
    uint64_t next = 0;
    for (const std::string& id : ids) {
      Source src;
      struct stat st {};
      // A file of the block's own is preferred to a marker. Its bytes are not in the whole, so
      // finding one rules out the plain rename below.
      if (stat(Part(id).c_str(), &st) == 0) {
        src.part = Part(id);
        src.length = static_cast<uint64_t>(st.st_size);
        placedInOrder = false;
      } else if (access((Part(id) + ".in").c_str(), F_OK) == 0 && PlaceOf(id, &src.at, &src.length)) {
        // The start is compared before next moves on. With size 10 and cut 4, ids 1,2,3 start at
        // 0, 4 and 8 and leave next at 10; ids 2,1 fail at once, as 4 is not 0.
        placedInOrder = placedInOrder && src.at == next;
        next = src.at + src.length;
      } else {
        // The loop goes on instead of returning, because the test for a repeated Complete needs to
        // know whether any block was found at all.
        missing = true;
        continue;
      }
      sources.push_back(src);
    }
    struct stat held {};
    // Without an announced size there is nothing to compare the finished file with, so a repeat is
    // then answered as missing blocks.
    if (sources.empty() && !ids.empty() && size > 0 && stat(name.c_str(), &held) == 0 &&
        static_cast<uint64_t>(held.st_size) == size) {
      return "000000";
    }
    if (missing) return "560005";
    // All bytes lie in place, so a rename finishes the file without copying. The list must reach
    // the announced end: with size 10 and cut 4, ids 1,2 stop at 8 and do not qualify.
    if (placedInOrder && !sources.empty() && next == size) {
      return ::rename(Whole().c_str(), name.c_str()) == 0 ? "000000" : "560005";
    }
    // This may fail when no block was placed; that only matters if a source points into the whole,
    // where `from` is then negative.
    platform::UniqueFd whole(::open(Whole().c_str(), O_RDONLY | O_CLOEXEC));
    platform::UniqueFd out(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out) return "560005";
    for (const Source& src : sources) {
      platform::UniqueFd part(src.part.empty() ? -1 : ::open(src.part.c_str(), O_RDONLY | O_CLOEXEC));
      const int from = src.part.empty() ? whole.get() : part.get();
      if (from < 0) return "560005";
      loff_t at = static_cast<loff_t>(src.at);
      for (uint64_t left = src.length; left > 0;) {
        // The kernel may move less than asked, hence the loop. It advances `at` itself and writes
        // at out's own position, so the sources follow each other in list order; a result of 0
        // means a source ended early.
        const ssize_t moved = copy_file_range(from, &at, out.get(), nullptr, left, 0);
        if (moved <= 0) return "560005";
        left -= static_cast<uint64_t>(moved);
      }
    }
    return "000000";
  }

  // Once the file is whole, as a server keeps only the whole.
  void Drop(const std::vector<std::string>& ids) const {
    // Either form of a block may exist, so both names are tried and an absent one is ignored.
    // After a rename the whole is gone already.
    for (const std::string& id : ids) {
      ::unlink(Part(id).c_str());
      ::unlink((Part(id) + ".in").c_str());
    }
    ::unlink(Whole().c_str());
  }
};

// What one request needs while it is served.
struct DevFileService::Session {
  HttpConn& conn;
  // Belongs to Serve and outlives the session, so bytes of a following request that came early are
  // still there for the next round.
  std::string& in;  // received bytes not yet used
  FileServiceRequest req;
  THttpRequest parsed;
  int64_t length = 0;
  bool keepAlive = false;
  std::string base;  // scheme, host and port of this listener

  // Takes up to `max` body bytes that have arrived (waiting for some when none have).
  bool Take(std::string* out, size_t max) {
    // Buffered bytes go first; the connection is asked only when there are none, so a call may
    // return fewer than `max`.
    if (in.empty() && !conn.Fill(&in)) return false;
    const size_t n = std::min(max, in.size());
    out->assign(in, 0, n);
    in.erase(0, n);
    return true;
  }
  // Writes up to `limit` body bytes into fd from `offset` on; the count written. A plain body
  // is spliced from the socket into the file, a TLS one read into one buffer and written from
  // it: the uploads' benchmarks measure the clients, so the server should not pace them.
  int64_t StreamTo(int fd, int64_t offset, int64_t limit) {
    // Bytes that arrived along with the head come before those still in the socket. With 500 of
    // 4000 buffered, 500 go to `offset` and the splice starts at `offset` + 500.
    int64_t got = std::min<int64_t>(limit, static_cast<int64_t>(in.size()));
    if (got > 0) {
      if (::pwrite(fd, in.data(), static_cast<size_t>(got), offset) != got) return 0;
      in.erase(0, static_cast<size_t>(got));
    }
    if (got < limit) {
      // A negative result leaves the work to the buffered loop below. Any other is final, and a
      // short one shows in the returned count.
      const int64_t spliced = conn.SpliceTo(fd, offset + got, limit - got);
      if (spliced >= 0) return got + spliced;
    }
    std::vector<char> buffer(static_cast<size_t>(std::min<int64_t>(limit - got, kStreamBuffer)));
    while (got < limit) {
      const size_t n = conn.Read(buffer.data(), static_cast<size_t>(std::min<int64_t>(limit - got, buffer.size())));
      // Reading nothing or a short write ends the loop without an error; callers notice by
      // comparing the count with the length they asked for.
      if (n == 0 || ::pwrite(fd, buffer.data(), n, offset + got) != static_cast<ssize_t>(n)) break;
      got += static_cast<int64_t>(n);
    }
    return got;
  }
  bool ReadBody(std::string* body) {
    body->clear();
    std::string piece;
    while (body->size() < static_cast<uint64_t>(length)) {
      // Asks only for what is still missing, so the start of a following request is not swallowed.
      if (!Take(&piece, static_cast<size_t>(length) - body->size())) return false;
      body->append(piece);
    }
    return true;
  }
  bool Reply(int status, const std::string& body, const std::string& extra = "") {
    THttpResponse r;
    r.setStatus(status);
    r.setConnection(keepAlive ? "keep-alive" : "close");
    // The type is read off the first byte: a body that starts with a brace is JSON, anything else,
    // the empty body included, is plain bytes.
    r.setContentType(body.empty() || body[0] != '{' ? "application/octet-stream" : "application/json");
    if (!extra.empty()) r.setXuwRandom(extra.c_str());
    r.setBody(body.data(), static_cast<int64_t>(body.size()));
    std::string text;
    r.buildStatusLine(&text);
    return conn.Send(text);
  }
};

DevFileService::DevFileService(Options options) : options_(std::move(options)) {
  // GetServerBalance answers with this until SetServerList replaces it. The ports are fixed text
  // and do not follow the ones the listeners get.
  server_list_ = Json("000000", "\"LVS\":[{\"host\":\"127.0.0.1\",\"port\":8999}],\"FileServer\":[{\"host\":"
                                "\"127.0.0.1\",\"port\":8090}],\"Connector\":[{\"host\":\"127.0.0.1\",\"port\":8085}]");
}

// Joins the threads that use this object before its members go; after an earlier Stop there is
// nothing left to join.
DevFileService::~DevFileService() { Stop(); }

bool DevFileService::Start() {
  stop_.store(false);
  // A signal left by an earlier Stop would otherwise end the new run's waits at once.
  wake_.Drain();
  // The results are ignored because the directories may exist already; files of an earlier run are
  // kept.
  mkdir(options_.root.c_str(), 0755);
  for (const char* sub : {"/attach", "/big", "/log", "/ipspeed", "/vtm", "/files"}) {
    mkdir((options_.root + sub).c_str(), 0755);
  }
  port_ = options_.port;
  echo_port_ = 0;
  tls_port_ = 0;
  listen_ = ListenLoopback(&port_);
  echo_listen_ = ListenLoopback(&echo_port_);
  if (!listen_ || !echo_listen_ || !wake_.ok()) return false;
  // TLS is optional: without a certificate file there is no context and no third listener.
  if (!options_.certFile.empty()) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, options_.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, options_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
      // OpenSSL's error queue belongs to the thread, so entries left in it could be taken for the
      // failure of a later call.
      ERR_clear_error();
      return false;
    }
    tls_listen_ = ListenLoopback(&tls_port_);
    if (!tls_listen_) return false;
  }
  // Started last, so the failed returns above leave no thread behind.
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void DevFileService::Stop() {
  // The flag is set before the wake-ups, so a thread that wakes finds it and quits instead of
  // waiting again.
  stop_.store(true);
  wake_.Signal();
  {
    // Held blocks wait on released_, which wake_ does not reach. Taking mu_ ensures that no worker
    // is between testing stop_ and going to sleep, where it would miss the notice.
    std::lock_guard<std::mutex> lock(mu_);
    released_.notify_all();
  }
  // The acceptor goes first since it is what adds workers; after that Reap sees them all.
  if (acceptor_.joinable()) acceptor_.join();
  Reap(true);
  // Comes after the joins, as a TLS worker may use the context until it ends.
  if (ctx_) SSL_CTX_free(ctx_);
  ctx_ = nullptr;
}

bool DevFileService::WaitFor(int fd, short events, int timeout_ms) {
  return !stop_.load() && WaitFdOrWake(wake_, fd, events, timeout_ms);
}

bool DevFileService::SleepMs(int ms) {
  pollfd p{wake_.fd(), POLLIN, 0};
  // Waiting on the wake descriptor lets Stop cut the sleep short; poll gives 0 only when the full
  // time has passed.
  return poll(&p, 1, ms) == 0 && !stop_.load();
}

void DevFileService::Reap(bool all) {
  // Workers are moved out under the lock and joined after it is released: one that still runs may
  // need mu_, in Record for instance, and joining it with the lock held would deadlock.
  std::list<std::unique_ptr<Worker>> gone;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (all || (*it)->done.load()) {
        gone.push_back(std::move(*it));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& w : gone) w->thread.join();
}

void DevFileService::AcceptLoop() {
  platform::BlockSigpipeInThisThread();
  while (!stop_.load()) {
    // poll skips a negative descriptor, so a missing TLS listener only takes up its slot. The
    // positions matter: Serve is told echo by index 1 and TLS by index 2.
    pollfd fds[4] = {{listen_.get(), POLLIN, 0}, {echo_listen_.get(), POLLIN, 0},
                     {tls_listen_ ? tls_listen_.get() : -1, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    if (poll(fds, 4, 1000) <= 0 || stop_.load()) continue;
    Reap(false);
    for (int i = 0; i < 3; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // The accepted socket does not block, as waiting is left to WaitFor, which Stop can
      // interrupt. One connection per listener is taken each round; poll reports the rest again.
      platform::UniqueFd fd(accept4(fds[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) continue;
      const int number = ++connections_;
      auto worker = std::make_unique<Worker>();
      // The list owns the Worker on the heap, so this pointer holds while the list changes, and
      // Reap joins the thread before the Worker is destroyed.
      Worker* w = worker.get();
      std::lock_guard<std::mutex> lock(mu_);
      w->thread = std::thread([this, w, raw = fd.release(), i, number] {
        platform::BlockSigpipeInThisThread();
        Serve(platform::UniqueFd(raw), i == 2, i == 1, number);
        w->done.store(true);
      });
      workers_.push_back(std::move(worker));
    }
  }
}

void DevFileService::Echo(HttpConn& conn) {
  std::string in;
  while (conn.Fill(&in)) {
    // Each 32 bytes received are answered with their first 31: 70 bytes bring two replies, and 6
    // stay until more arrive.
    while (in.size() >= 32) {
      if (!conn.Send(in.data(), 31)) return;
      in.erase(0, 32);
    }
  }
}

// Serve calls this before it answers, so a client that has its reply finds the request already
// counted.
void DevFileService::Record(FileServiceRequest request) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(std::move(request));
}

void DevFileService::Serve(platform::UniqueFd fd, bool tls, bool echo, int number) {
  HttpConn conn(std::move(fd), [this](int f, short e, int t) { return WaitFor(f, e, t); });
  if (echo) return Echo(conn);
  if (tls && !conn.StartTls(ctx_)) return;
  std::string in;
  const std::string base = std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(tls ? tls_port_ : port_);
  // Routes that check `sig` compare it with this, except GetServerBalance, whose digest also
  // covers the Authorization header.
  const std::string sig = Md5HexDigest(options_.companyId + options_.companyPwd, true);
  for (;;) {
    size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos) {
      if (in.size() > kMaxHead || !conn.Fill(&in)) return;
    }
    Session s{conn, in, {}, {}, 0, false, base};
    s.req.connection = number;
    // The head keeps its closing blank line; what stays in `in` is the start of the body.
    s.req.head = in.substr(0, end + 4);
    in.erase(0, end + 4);
    bool chunked = false;
    // Bodies are taken by length alone. Without a known length there is no telling where the next
    // request starts, so the connection closes without an answer.
    if (!HttpHeadFraming(s.req.head, &s.length, &chunked) || chunked) {
      return;
    }
    // Later comparisons cast the length to unsigned, where a negative one would become huge.
    if (s.length < 0) s.length = 0;
    if (s.parsed.parseRequest(s.req.head.data(), s.req.head.size()) != 0) return;
    s.req.method = MethodName(s.parsed.getMethod());
    std::string uri = s.parsed.getUri();
    if (strncasecmp(uri.c_str(), "http://", 7) == 0 || strncasecmp(uri.c_str(), "https://", 8) == 0) {
      const size_t slash = uri.find('/', uri.find("//") + 2);
      uri = slash == std::string::npos ? "/" : uri.substr(slash);
    }
    const size_t q = uri.find('?');
    s.req.path = uri.substr(0, q);
    if (q != std::string::npos) {
      std::map<std::string, std::string> raw;
      // Splitting comes before decoding, so an encoded ampersand inside a value is not taken for a
      // separator.
      ParseQueryString(uri.substr(q + 1), &raw);
      for (auto& [k, v] : raw) s.req.query[k] = PercentDecode(v);
    }
    s.req.bodySize = static_cast<uint64_t>(s.length);
    const char* connection = s.parsed.getConnection();
    // Reuse must be asked for: without the header the connection closes after one answer.
    s.keepAlive = connection && strcasecmp(connection, "keep-alive") == 0;

    const std::string corp = "/2015-03-26/Corp/" + options_.companyId + "/";
    const std::string& path = s.req.path;
    auto route = [&](const char* suffix) { return path == corp + suffix; };
    auto query = [&](const char* k) {
      auto it = s.req.query.find(k);
      return it == s.req.query.end() ? std::string() : it->second;
    };
    bool ok = true;
    std::string body;

    if (s.req.method == "GET" && path.compare(0, 7, "/files/") == 0) {
      Record(s.req);
      // Dropping six characters keeps the slash: "/files/vtm/a" is read from "<root>/vtm/a", where
      // Upload/VTM stored it.
      const std::string file = options_.root + path.substr(6);
      struct stat st {};
      if (!SafeUrlPath(path) || stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ok = s.Reply(404, "");
      } else {
        std::string data = ReadAll(file);
        const int64_t size = static_cast<int64_t>(data.size());
        int64_t first = 0, last = size - 1;
        const char* range = s.parsed.getRange();
        if (range && ParseByteRange(range, size, &first, &last)) {
          THttpResponse r;
          r.setStatus(206);
          r.setConnection(s.keepAlive ? "keep-alive" : "close");
          r.setContentRange(("bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size)).c_str());
          // Both ends are inclusive, hence the + 1: bytes 2 to 5 are 4 bytes.
          std::string part = data.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
          r.setBody(part.data(), static_cast<int64_t>(part.size()));
          std::string text;
          r.buildStatusLine(&text);
          ok = conn.Send(text);
        } else if (range) {
          // A range that ParseByteRange does not accept is refused, not answered with the whole
          // file.
          ok = s.Reply(416, "");
        } else {
          ok = s.Reply(200, data);
        }
      }
    } else if (route("Upload/Attach")) {
      const std::string token = query("token");
      if (query("sig") != sig || token.empty()) {
        // The body is read although the request is refused; left in place it would be parsed as
        // the head of the next one.
        if (!s.ReadBody(&body)) return;
        Record(s.req);
        ok = s.Reply(401, Json("560001"));
      } else {
        int64_t offset = 0;
        if (const char* range = s.parsed.getRange()) offset = std::atoll(std::string(range).substr(6).c_str());
        const std::string file = options_.root + "/attach/" + SafeName(token);
        // A range may start only where the stored copy of this token reaches: beyond it the
        // file would get a hole. The body is taken and dropped, and the answer says how far
        // the copy reaches, so the client can go on from there.
        struct stat held {};
        const int64_t have = stat(file.c_str(), &held) == 0 ? static_cast<int64_t>(held.st_size) : 0;
        if (offset < 0 || offset > have) {
          platform::UniqueFd sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
          if (s.StreamTo(sink.get(), 0, s.length) < s.length) return;
          Record(s.req);
          ok = s.Reply(200, Json("560010", "\"offset\":\"" + std::to_string(have) + "\""));
          // Repeats the test at the loop's end, which `continue` jumps over.
          if (!ok || !s.keepAlive) return;
          continue;
        }
        // Offset 0 starts the copy anew; a resumed upload must keep the bytes before its offset.
        // With 1000 bytes stored, 500 more sent from 1000 are answered with offset 1500.
        platform::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (offset == 0 ? O_TRUNC : 0), 0644));
        // The exchange uses the setting up, so one upload is cut and the client's next try goes
        // through. Zero cuts before the first byte; -1 means no cut.
        const int64_t cut = cut_after_.exchange(-1);
        const int64_t got = s.StreamTo(out.get(), offset, cut >= 0 ? std::min(s.length, cut) : s.length);
        Record(s.req);
        if (got < s.length) {
          conn.Abort();  // cut half-way, as a broken network would
          return;
        }
        const std::string url = base + "/files/attach/" + SafeName(token);
        ok = s.Reply(200, Json("000000", "\"offset\":\"" + std::to_string(offset + got) + "\",\"fileUrl\":" +
                                             JsonText(url)));
        // Copied under the lock but called outside it, so a hook may call methods of this service
        // that take mu_.
        AttachmentHook hook;
        {
          std::lock_guard<std::mutex> lock(mu_);
          hook = attachment_hook_;
        }
        // Runs on the connection's thread after the answer is sent, so the client may have its
        // reply before the hook is done.
        if (ok && hook) hook(UploadParams(s.parsed.getXuwParams()), url, static_cast<uint64_t>(offset + got));
      }
    } else if (route("Upload/Block")) {
      // Blocks stream to disk as they come, as a server with little memory would take them: one
      // of the clients' cut straight to its place in the file, any other to a file of its own.
      const std::string token = query("token");
      const uint32_t block = static_cast<uint32_t>(std::strtoul(query("blockId").c_str(), nullptr, 10));
      const BigFileBlocks blocks = BlocksOf(token);
      // The id goes through a number and back, so "007" is stored under the name that id 7 finds
      // in Join.
      const std::string part = blocks.Part(std::to_string(block));
      uint64_t at = 0, length = 0;
      // A body of another length could run into the next block or leave a gap, so it goes to its
      // own file. With size 10 and cut 4, block 3 must be exactly 2 bytes.
      const bool inPlace = query("sig") == sig && blocks.Place(block, &at, &length) &&
                           static_cast<uint64_t>(s.length) == length;
      // The whole is not truncated, because other connections may have written their blocks into
      // it already.
      platform::UniqueFd out(::open(inPlace ? blocks.Whole().c_str() : part.c_str(),
                                    O_WRONLY | O_CREAT | (inPlace ? 0 : O_TRUNC) | O_CLOEXEC, 0644));
      if (s.StreamTo(out.get(), inPlace ? static_cast<int64_t>(at) : 0, s.length) < s.length) return;
      Record(s.req);
      {
        std::unique_lock<std::mutex> lock(mu_);
        // Counts every post that arrived in full, also one refused below, so repeats show up in
        // BlockPosts.
        ++block_posts_[block];
        // Below zero blocks pass freely, at zero they wait here, above zero they count down. After
        // HoldBlocksAfter(2) two blocks pass and the third waits for ReleaseBlocks or Stop.
        if (hold_after_ == 0) {
          released_.wait(lock, [this] { return hold_after_ != 0 || stop_.load(); });
        } else if (hold_after_ > 0) {
          --hold_after_;
        }
      }
      if (stop_.load()) return;
      if (block_delay_ms_.load() > 0 && !SleepMs(block_delay_ms_.load())) return;
      // Takes one busy answer off the counter if any is left. A failed exchange reloads `busy`, so
      // workers racing for the last one cannot push it below zero, and a value above zero
      // afterwards means this request got one.
      int busy = busy_blocks_.load();
      while (busy > 0 && !busy_blocks_.compare_exchange_weak(busy, busy - 1)) {
      }
      const bool invalid = query("sig") != sig || !blocks.known || block == 0;
      const bool refused = busy > 0 || invalid;
      // Only a block in its own file can be taken back. A refused one in the whole stays there but
      // gets no marker, and the marker is what Join looks for.
      if (refused && !inPlace) ::unlink(part.c_str());
      if (!refused && inPlace) {
        ::unlink(part.c_str());  // an earlier post of the block kept apart
        // Written after the block's bytes, so it stands for a complete block. Only its existence
        // counts, and the temporary closes it at once.
        platform::UniqueFd(::open((part + ".in").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      } else if (!refused) {
        ::unlink((part + ".in").c_str());
      }
      // Busy goes before invalid, so a post with a wrong signature also uses up a busy answer.
      std::string reply = Json(busy > 0 ? "560051" : invalid ? "560003" : "000000");
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Changes only the answer; whether the block was kept is already settled.
        if (!block_reply_.empty()) reply = block_reply_;
      }
      ok = s.Reply(200, reply);
    } else {
      // Every other body is held whole.
      if (s.length > static_cast<int64_t>(kMaxBody) || !s.ReadBody(&body)) return;
      s.req.body = body.substr(0, kKeptBody);
      Record(s.req);
      if (route("Upload/Init")) {
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> j(cJSON_Parse(body.c_str()), cJSON_Delete);
        const cJSON* size = j ? cJSON_GetObjectItem(j.get(), "fileSize") : nullptr;
        // The size must come as a JSON string, a number is refused; the parameter header need only
        // be present.
        if (query("sig") != sig || !cJSON_IsString(size) || !s.parsed.getXuwParams()) {
          ok = s.Reply(200, Json("560002"));
        } else {
          std::string token;
          {
            std::lock_guard<std::mutex> lock(mu_);
            // Unique across restarts of the service over the same root.
            do {
              token = "bigtoken" + std::to_string(++token_seq_);
            } while (access((options_.root + "/big/" + token + ".size").c_str(), F_OK) == 0);
            // The size is kept in memory and on disk: BlocksOf falls back to the file after a
            // restart, and the file also marks the token as taken.
            tokens_[token] = std::strtoull(size->valuestring, nullptr, 10);
            std::ofstream(options_.root + "/big/" + SafeName(token) + ".size") << size->valuestring;
          }
          ok = s.Reply(200, Json("000000", "\"token\":\"" + token + "\""));
        }
      } else if (route("Upload/Complete")) {
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> j(cJSON_Parse(body.c_str()), cJSON_Delete);
        const cJSON* token = j ? cJSON_GetObjectItem(j.get(), "token") : nullptr;
        const cJSON* blocks = j ? cJSON_GetObjectItem(j.get(), "blocks") : nullptr;
        // Stands for a wrong signature or a missing member; otherwise Join's result replaces it.
        std::string status = "560004";
        std::vector<std::string> ids;
        BigFileBlocks held;
        if (query("sig") == sig && cJSON_IsString(token) && cJSON_IsString(blocks)) {
          held = BlocksOf(token->valuestring);
          std::istringstream list(blocks->valuestring);
          // "2,1" gives the ids 2 and 1 in that order, which Join takes as the order of the file;
          // an empty text gives none.
          for (std::string n; std::getline(list, n, ',');) ids.push_back(n);
          status = held.Join(ids);
        }
        ok = s.Reply(200, Json(status));
        // The blocks go after the answer: the client does not wait for that.
        if (status == "000000") held.Drop(ids);
      } else if (route("Upload/Log") || route("Upload/IpSpeed") || route("Upload/VTM")) {
        const bool vtm = route("Upload/VTM");
        const std::string dir = route("Upload/Log") ? "/log/" : vtm ? "/vtm/" : "/ipspeed/";
        // Without a name, uploads on connection 7 are stored as "result7", a later one over an
        // earlier one.
        std::string name = SafeName(query("fileName").empty() ? "result" + std::to_string(number) : query("fileName"));
        std::ofstream(options_.root + dir + name, std::ios::binary).write(body.data(), static_cast<std::streamsize>(body.size()));
        if (vtm && query("sig") != sig) {
          ok = s.Reply(200, Json("560006"));
        } else {
          ok = s.Reply(200, vtm ? Json("000000", "\"downloadurl\":" + JsonText(base + "/files/vtm/" + name))
                                : Json("000000"));
        }
      } else if (route("IM/UserDeviceDetail")) {
        ok = s.Reply(200, Json(query("sig") == sig ? "000000" : "560007"));
      } else if (route("IM/GetErrorDescribe")) {
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> j(cJSON_Parse(body.c_str()), cJSON_Delete);
        const cJSON* codes = j ? cJSON_GetObjectItem(j.get(), "errorCode") : nullptr;
        std::string result;
        // A missing list gives an empty result array, and a code without a stored text is left
        // out.
        for (const cJSON* c = codes ? codes->child : nullptr; c; c = c->next) {
          std::lock_guard<std::mutex> lock(mu_);
          auto it = describe_.find(c->valueint);
          if (it == describe_.end()) continue;
          result += std::string(result.empty() ? "" : ",") + "{\"code\":\"" + std::to_string(it->first) +
                    "\",\"describe\":" + JsonText(it->second) + "}";
        }
        ok = s.Reply(200, Json("000000", "\"result\":[" + result + "]"));
      } else if (route("Download/Attach")) {
        std::string config;
        {
          std::lock_guard<std::mutex> lock(mu_);
          config = config_;
        }
        ok = query("sig") == sig ? s.Reply(200, config) : s.Reply(401, Json("560008"));
      } else if (path == "/2016-08-15/Corp/" + options_.companyId + "/GetServerBalance") {
        const char* stamp = s.parsed.getAuthorization();
        const char* random = s.parsed.getXuwRandom();
        std::string plain = body;
        // The header's presence says that the body is encrypted, and its value picks the key. The
        // answer is encrypted with the same key and names it again.
        int index = random ? std::atoi(random) : -1;
        if (random) {
          std::vector<char> out(body.size() + 16, '\0');
          // The range test runs first and so guards the key lookup. A failure empties the text,
          // which then fails the JSON test and is answered like a bad signature.
          if (index < 0 || index > 9 ||
              CipherDecryptBase64(out.data(), static_cast<int>(out.size()), body.c_str(),
                                  options_.keys[static_cast<size_t>(index)].c_str()) != 0) {
            plain.clear();
          } else {
            plain = out.data();
          }
        }
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> j(cJSON_Parse(plain.c_str()), cJSON_Delete);
        // The stamp is tested first, because a null pointer must not be appended to a string.
        const bool signedOk = stamp && query("sig") == Md5HexDigest(options_.companyId + options_.companyPwd + stamp, true);
        if (!signedOk || !j || !cJSON_IsString(cJSON_GetObjectItem(j.get(), "appId"))) {
          ok = s.Reply(200, Json("560009"));
        } else {
          std::string list;
          {
            std::lock_guard<std::mutex> lock(mu_);
            list = server_list_;
          }
          if (random) {
            // Base64 makes 4 characters out of 3 bytes, so twice the length and 64 more is ample:
            // 300 bytes become about 400 characters in a buffer of 664.
            std::vector<char> out(list.size() * 2 + 64, '\0');
            CipherEncryptBase64(out.data(), static_cast<int>(out.size()), list.c_str(),
                                options_.keys[static_cast<size_t>(index)].c_str());
            ok = s.Reply(200, out.data(), std::to_string(index));
          } else {
            ok = s.Reply(200, list);
          }
        }
      } else {
        ok = s.Reply(404, "");
      }
    }
    if (!ok || !s.keepAlive) return;
  }
}

void DevFileService::HoldBlocksAfter(int count) {
  std::lock_guard<std::mutex> lock(mu_);
  // Does not wake blocks that are already held; ReleaseBlocks does.
  hold_after_ = count;
}

void DevFileService::ReleaseBlocks() {
  std::lock_guard<std::mutex> lock(mu_);
  hold_after_ = -1;
  released_.notify_all();
}

void DevFileService::SetBlockReplyBody(const std::string& body) {
  std::lock_guard<std::mutex> lock(mu_);
  // An empty body brings the computed answer back.
  block_reply_ = body;
}

void DevFileService::SetServerList(const std::string& json) {
  std::lock_guard<std::mutex> lock(mu_);
  server_list_ = json;
}

void DevFileService::SetConfigFile(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  config_ = bytes;
}

void DevFileService::SetAttachmentHook(AttachmentHook hook) {
  std::lock_guard<std::mutex> lock(mu_);
  // An empty hook ends the calls, though a connection that has already copied the old one may
  // still run it.
  attachment_hook_ = std::move(hook);
}

void DevFileService::SetErrorDescribe(int code, const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  describe_[code] = text;
}

std::vector<FileServiceRequest> DevFileService::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

int DevFileService::CountRequests(const std::string& suffix) const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const auto& r : requests_) {
    // Matching the path's end lets "Upload/Block" count without its company prefix. The size test
    // keeps the subtraction from wrapping.
    n += r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  return n;
}

std::string DevFileService::StoredAttachment(const std::string& token) const {
  return ReadAll(options_.root + "/attach/" + SafeName(token));
}

int64_t DevFileService::StoredAttachmentSize(const std::string& token) const {
  struct stat st {};
  // -1 tells a missing copy from an empty one, which StoredAttachment cannot.
  return stat((options_.root + "/attach/" + SafeName(token)).c_str(), &st) == 0 ? st.st_size : -1;
}

DevFileService::BigFileBlocks DevFileService::BlocksOf(const std::string& token) const {
  // Filled as a copy, so callers use it without the lock. An unknown token still gets a name, but
  // with size 0 Place refuses all its blocks.
  BigFileBlocks b;
  b.name = options_.root + "/big/" + SafeName(token);
  b.cut = options_.bigFileBlockSize;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = tokens_.find(token);
    b.known = it != tokens_.end();
    if (b.known) b.size = it->second;
  }
  // A token of an earlier run of the service over the same root.
  if (!b.known && access((b.name + ".size").c_str(), F_OK) == 0) {
    b.known = true;
    // Parsed just as Upload/Init parses it, so a restart yields the same size.
    b.size = std::strtoull(ReadAll(b.name + ".size").c_str(), nullptr, 10);
  }
  return b;
}

std::string DevFileService::StoredBigFilePath(const std::string& token) const {
  // Only builds the path; whether the file is there is not checked.
  return options_.root + "/big/" + SafeName(token);
}

std::map<uint32_t, int> DevFileService::BlockPosts() const {
  std::lock_guard<std::mutex> lock(mu_);
  return block_posts_;
}

}  // namespace qx::devserver
