/*
 * Runs a framed-protocol server on one poll thread that owns the connections, while other threads
 * reach them by queueing tasks and waiting. Bytes go from OnReadable into a connection's in_,
 * HandleFrameBatch cuts them into frames for the handlers, and the answers gather until FlushBatch
 * writes them, with Flush sending what is left over. Drop only marks a connection dead and leaves
 * its entry in connections_ until Stop, so references and pointers to it stay valid through a loop
 * round. mu_ guards the task queue, the accepted ids, stop_ and changes_; connection state has no
 * lock and relies on staying on the server thread.
 */
#include "devserver/dev_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "transport/tcp_frame.h"

namespace qx::devserver {
namespace {

// Steady rather than wall-clock time, so that a clock adjustment can't stretch or cut a handshake
// delay.
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// `port` goes in as the wanted port and comes back as the bound one: with 0 the kernel picks a
// port and getsockname reads it back. The socket is non-blocking because Accept calls accept4
// until it fails. On failure the result is empty and `port` is unchanged.
platform::UniqueFd Listen(uint16_t* port, std::string* error) {
  const int one = 1;
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(*port);
  socklen_t len = sizeof(a);
  if (fd) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::listen(fd.get(), 64) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (error) *error = "listen: " + platform::ErrorText(errno);
    return platform::UniqueFd();
  }
  *port = ntohs(a.sin_port);
  return fd;
}

SSL_CTX* MakeServerContext(const DevServerOptions& o, std::string* error) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
      SSL_CTX_use_certificate_chain_file(ctx, o.cert_file.c_str()) == 1 &&
      SSL_CTX_use_PrivateKey_file(ctx, o.key_file.c_str(), SSL_FILETYPE_PEM) == 1 &&
      SSL_CTX_check_private_key(ctx) == 1) {
    // Flush may retry a write after out_ has grown and moved in memory, which OpenSSL refuses
    // unless moving buffers are allowed. Partial writes let out_done_ advance as parts of a long
    // queue go out.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return ctx;
  }
  if (error) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof(text));
    *error = std::string("TLS server context: ") + text;
  }
  ERR_clear_error();
  SSL_CTX_free(ctx);
  return nullptr;
}

}  // namespace

// -----------------------------------------------------------------------------------------------
// Connection

Connection::Connection(DevServer* server, ConnectionId id, platform::UniqueFd fd, bool tls)
    : server_(server), id_(id), fd_(std::move(fd)), tls_(tls) {}

// Bytes that lie inside in_ during a plain-text batch are noted as a piece, not copied. Once one
// piece exists, later output is noted as well, to keep the order. With 10 bytes in out_, echoing
// in_ bytes 0 to 40 sets pieces_from_ to 10 and adds {true, 0, 40}; 5 bytes of the handler's own
// then add {false, 10, 5} and are appended to out_. Offsets are stored because out_ may
// reallocate.
void Connection::SendRaw(const void* data, size_t len) {
  if (dead_) return;
  const auto at = reinterpret_cast<uintptr_t>(data);
  // The addresses are compared as integers, since ordering pointers into unrelated buffers is
  // unspecified in C++.
  const auto held = reinterpret_cast<uintptr_t>(in_.data());
  const bool received = in_batch_ && !tls_ && len > 0 && at >= held && at + len <= held + in_len_;
  if (received || !pieces_.empty()) {
    if (pieces_.empty()) pieces_from_ = out_.size();
    AddPiece(received, received ? at - held : out_.size(), len);
    if (received) return;
  }
  out_.append(static_cast<const char*>(data), len);
  // Answers to a batch of frames go out together once the batch is handled.
  if (!in_batch_) server_->Flush(*this);
}

// Echoing neighbouring frames, say bytes 0 to 100 and then 100 to 250, leaves one piece of 250
// bytes and so takes a single iovec entry.
void Connection::AddPiece(bool received, size_t at, size_t len) {
  if (!pieces_.empty()) {
    Piece& last = pieces_.back();
    if (last.received == received && last.at + last.len == at) {
      last.len += len;
      return;
    }
  }
  pieces_.push_back(Piece{received, at, len});
}

void Connection::SendFrame(const void* body, size_t len) {
  std::vector<uint8_t> frame = transport::MakeFrame(static_cast<const uint8_t*>(body), len);
  SendRaw(frame.data(), frame.size());
}

// Only sets the mark; Flush does the shutdown once out_ is empty, at once if nothing is queued.
// Within a batch that is left to the flush at its end, and before a TLS handshake is done to the
// flush that follows it.
void Connection::Close() {
  if (dead_) return;
  closing_ = true;
  if (!in_batch_) server_->Flush(*this);
}

// Acts even in the middle of a batch: queued answers are discarded, and HandleFrameBatch finds
// dead_ set and gives up the rest.
void Connection::Reset() { server_->Drop(*this, true); }

// -----------------------------------------------------------------------------------------------
// DevServer

DevServer::DevServer(DevServerOptions options)
    : options_(std::move(options)), heartbeat_reply_bytes_(options_.heartbeat_reply_bytes) {}

DevServer::~DevServer() {
  Stop();
  SSL_CTX_free(tls_ctx_);
}

// Returns true without doing anything when already running. The thread starts last, after the
// listeners are bound, so clients can connect as soon as this returns. Ports are taken afresh from
// the options, so an ephemeral port may differ after a restart.
bool DevServer::Start(std::string* error) {
  if (thread_.joinable()) return true;
  if (!wake_.ok()) {
    if (error) *error = "no wake-up channel";
    return false;
  }
  port_ = options_.port;
  tls_port_ = options_.tls_port;
  listen_fd_ = Listen(&port_, error);
  if (!listen_fd_) return false;
  if (!options_.cert_file.empty()) {
    tls_ctx_ = MakeServerContext(options_, error);
    if (!tls_ctx_) return false;
    tls_listen_fd_ = Listen(&tls_port_, error);
    if (!tls_listen_fd_) return false;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = false;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Must not be called on the server thread, which would have to join itself. After the join this
// thread has connections_ to itself. Connections still open are destroyed without Drop, so their
// disconnect handlers don't run.
void DevServer::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.Signal();
  thread_.join();
  for (auto& entry : connections_) {
    Connection& c = *entry.second;
    if (c.ssl_) SSL_free(c.ssl_);
    c.ssl_ = nullptr;
  }
  connections_.clear();
  // Release anyone still waiting on a task.
  std::lock_guard<std::mutex> lock(mu_);
  // These tasks are released without having run, so their callers see the result they started
  // with, such as false from WithConnection.
  for (Task* t : tasks_) t->done = true;
  tasks_.clear();
  cv_.notify_all();
}

void DevServer::AddFrameHandler(FrameHandler handler) { frame_handlers_.push_back(std::move(handler)); }
void DevServer::OnConnect(ConnectionHandler handler) { connect_handlers_.push_back(std::move(handler)); }
void DevServer::OnDisconnect(ConnectionHandler handler) { disconnect_handlers_.push_back(std::move(handler)); }

bool DevServer::OnServerThread() const { return std::this_thread::get_id() == server_thread_id_.load(); }

// On the server thread `fn` runs directly, since waiting there would block the thread that has to
// do the work. Otherwise the task lives on the caller's stack, which is why the caller can't leave
// before done is set. If the server isn't running, `fn` is not called at all.
void DevServer::RunOnServerThread(const std::function<void()>& fn) {
  if (OnServerThread()) {
    fn();
    return;
  }
  Task task{fn};
  std::unique_lock<std::mutex> lock(mu_);
  // Checked under the same lock that Stop takes to set stop_ and to release the queue, so a task
  // is either refused here or sure to be run or released.
  if (stop_ || !thread_.joinable()) return;
  tasks_.push_back(&task);
  lock.unlock();
  wake_.Signal();
  lock.lock();
  cv_.wait(lock, [&] { return task.done; });
}

bool DevServer::WithConnection(ConnectionId id, const std::function<void(Connection&)>& fn) {
  bool found = false;
  RunOnServerThread([&] {
    auto it = connections_.find(id);
    if (it == connections_.end() || it->second->dead_) return;
    found = true;
    fn(*it->second);
  });
  return found;
}

// The counter changes under the lock and the wake-up follows, so a waiter in WaitUntil can't miss
// a change between its test and its sleep.
void DevServer::NotifyChange() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++changes_;
  }
  cv_.notify_all();
}

// Ids come out in the order of acceptance, each one once. A TLS connection is listed when
// accepted, before its handshake. 0 can't be a real id because next_id_ starts at 1.
ConnectionId DevServer::WaitForConnection(int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !accepted_.empty(); })) {
    return 0;
  }
  ConnectionId id = accepted_.front();
  accepted_.pop_front();
  return id;
}

// Runs the check at least once, even with a time-out of 0. The deadline is fixed up front, so
// repeated changes don't extend the wait.
bool DevServer::WaitUntil(int timeout_ms, const std::function<bool()>& check) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Read before the check runs. If this is 7 and a frame arrives just after the check failed,
      // changes_ is already 8 and the wait below ends at once; reading it after the check would
      // lose that frame.
      seen = changes_;
    }
    bool ok = false;
    RunOnServerThread([&] { ok = check(); });
    if (ok) return true;
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_until(lock, deadline, [&] { return changes_ != seen || stop_; })) return false;
    if (stop_) return false;
  }
}

// Counts from the start of the connection, not from the last call, and copies out all bodies
// recorded so far, which may be more than `count`. It needs record_frames, and works for a closed
// connection too because its entry remains.
bool DevServer::WaitForFrames(ConnectionId id, size_t count, int timeout_ms,
                              std::vector<std::string>* bodies) {
  return WaitUntil(timeout_ms, [&] {
    auto it = connections_.find(id);
    if (it == connections_.end() || it->second->frames_.size() < count) return false;
    if (bodies) *bodies = it->second->frames_;
    return true;
  });
}

// An unknown id counts as closed.
bool DevServer::WaitForClose(ConnectionId id, int timeout_ms) {
  return WaitUntil(timeout_ms, [&] {
    auto it = connections_.find(id);
    return it == connections_.end() || it->second->dead_;
  });
}

// Gives -1 for an unknown id; the count of a closed connection can still be read.
int DevServer::HeartbeatsReceived(ConnectionId id) {
  int n = -1;
  RunOnServerThread([&] {
    auto it = connections_.find(id);
    if (it != connections_.end()) n = it->second->heartbeats_;
  });
  return n;
}

bool DevServer::Send(ConnectionId id, const std::string& bytes) {
  return WithConnection(id, [&](Connection& c) { c.SendRaw(bytes); });
}

// Cuts must ascend: one that isn't beyond the last, or that reaches the end, is skipped. For 10
// bytes and cuts 3, 3, 7, 10 the pieces are 0 to 3, 3 to 7 and 7 to 10. The pause is on the
// calling thread, so the server keeps running meanwhile.
bool DevServer::SendSplit(ConnectionId id, const std::string& bytes, const std::vector<size_t>& cuts,
                          int gap_ms) {
  size_t at = 0;
  for (size_t cut : cuts) {
    if (cut <= at || cut >= bytes.size()) continue;
    if (!Send(id, bytes.substr(at, cut - at))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
    at = cut;
  }
  return Send(id, bytes.substr(at));
}

bool DevServer::Close(ConnectionId id) {
  return WithConnection(id, [](Connection& c) { c.Close(); });
}

bool DevServer::Reset(ConnectionId id) {
  return WithConnection(id, [](Connection& c) { c.Reset(); });
}

bool DevServer::SetReading(ConnectionId id, bool on) {
  return WithConnection(id, [&](Connection& c) {
    c.reading_ = on;
    if (on) OnReadable(c);
  });
}

// `fn` may close or reset the connection it gets, since that doesn't erase the map entry being
// visited.
void DevServer::ForEachConnection(const std::function<void(Connection&)>& fn) {
  RunOnServerThread([&] {
    for (auto& entry : connections_) {
      if (!entry.second->dead_) fn(*entry.second);
    }
  });
}

size_t DevServer::ConnectionCount() {
  size_t n = 0;
  RunOnServerThread([&] {
    for (auto& entry : connections_) n += entry.second->dead_ ? 0 : 1;
  });
  return n;
}

// -----------------------------------------------------------------------------------------------
// The server thread.

void DevServer::RunTasks() {
  for (;;) {
    Task* t;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (tasks_.empty()) return;
      t = tasks_.front();
      tasks_.pop_front();
    }
    // Called without mu_, because `fn` may reach NotifyChange, which locks the same non-recursive
    // mutex.
    t->fn();
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The task may not be touched after this lock is released: its owner can wake, return and
      // take the task's stack frame with it.
      t->done = true;
    }
    cv_.notify_all();
  }
}

// Each round runs the queued tasks, rebuilds the poll set from the connections' state, and then
// serves what became ready. Tasks come before the stop_ test, so those already queued still run on
// the way out.
void DevServer::Run() {
  server_thread_id_ = std::this_thread::get_id();
  // TLS writes happen inside OpenSSL, where MSG_NOSIGNAL can't be passed per call, so a client
  // that has gone must not raise SIGPIPE here.
  platform::BlockSigpipeInThisThread();
  std::vector<pollfd> fds;
  std::vector<Connection*> polled;
  for (;;) {
    RunTasks();
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stop_) break;
    }
    fds.clear();
    polled.clear();
    fds.push_back({wake_.fd(), POLLIN, 0});
    fds.push_back({listen_fd_.get(), POLLIN, 0});
    if (tls_listen_fd_) fds.push_back({tls_listen_fd_.get(), POLLIN, 0});
    // Connections start at index 2, or 3 with a TLS listener, and polled[i - first] is the
    // connection of fds[i].
    const size_t first = fds.size();
    int timeout = -1;
    const uint64_t now = NowMs();
    for (auto& entry : connections_) {
      Connection& c = *entry.second;
      if (c.dead_) continue;
      short events = 0;
      if (c.tls_ && !c.handshake_done_) {
        // A stalled handshake is left out of the poll set and just bounds the sleep: due at 1250
        // with now at 1000, poll waits at most 250 ms.
        if (now < c.handshake_at_ms_) {
          const int left = static_cast<int>(c.handshake_at_ms_ - now);
          timeout = timeout < 0 ? left : std::min(timeout, left);
          continue;
        }
        events = POLLIN;
        if (c.ssl_ && SSL_want_write(c.ssl_)) events |= POLLOUT;
        // The delay is over but no handshake has begun, so poll must not sleep; the loop after it
        // makes the first step.
        if (!c.ssl_) timeout = 0;
      } else {
        if (c.reading_) events |= POLLIN;
        if (c.out_done_ < c.out_.size()) events |= POLLOUT;
      }
      fds.push_back({c.fd_.get(), events, 0});
      polled.push_back(&c);
    }
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno != EINTR) break;
    if (fds[0].revents) wake_.Drain();
    if (fds[1].revents) Accept(listen_fd_.get(), false);
    if (tls_listen_fd_ && fds[2].revents) Accept(tls_listen_fd_.get(), true);
    // Handshakes whose delay has passed start even without socket events.
    const uint64_t after = NowMs();
    for (auto& entry : connections_) {
      Connection& c = *entry.second;
      if (!c.dead_ && c.tls_ && !c.handshake_done_ && !c.ssl_ && after >= c.handshake_at_ms_) {
        StepHandshake(c);
      }
    }
    for (size_t i = first; i < fds.size(); ++i) {
      Connection& c = *polled[i - first];
      // A handler run earlier in this round may have dropped this connection.
      if (c.dead_ || !fds[i].revents) continue;
      if (c.tls_ && !c.handshake_done_) {
        StepHandshake(c);
        continue;
      }
      if (fds[i].revents & POLLOUT) OnWritable(c);
      // A hang-up or error is also sent to the read path, where the failing read leads to Drop.
      if (!c.dead_ && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) OnReadable(c);
    }
  }
  server_thread_id_ = std::thread::id();
}

// Takes all waiting clients until accept4 fails. The connection enters the map before its id is
// published and before the connect handlers run, so both can look it up. For TLS the connect
// handlers wait for StepHandshake.
void DevServer::Accept(int listen_fd, bool tls) {
  for (;;) {
    platform::UniqueFd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) return;
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    const ConnectionId id = next_id_++;
    auto c = std::unique_ptr<Connection>(new Connection(this, id, std::move(fd), tls));
    c->reading_ = read_new_;
    c->handshake_at_ms_ = NowMs() + static_cast<uint64_t>(tls_delay_ms_.load());
    Connection& ref = *c;
    connections_.emplace(id, std::move(c));
    {
      std::lock_guard<std::mutex> lock(mu_);
      accepted_.push_back(id);
      ++changes_;
    }
    cv_.notify_all();
    if (!tls) {
      for (auto& h : connect_handlers_) h(ref);
    }
  }
}

// Called again at each readiness until the handshake ends. WANT_READ and WANT_WRITE mean it goes
// on later; other errors drop the connection.
void DevServer::StepHandshake(Connection& c) {
  if (!c.ssl_) {
    c.ssl_ = SSL_new(tls_ctx_);
    if (!c.ssl_ || SSL_set_fd(c.ssl_, c.fd_.get()) != 1) {
      Drop(c, false);
      return;
    }
    SSL_set_accept_state(c.ssl_);
  }
  // SSL_get_error also looks at this thread's error queue, so an entry left by another connection
  // could make a mere wait look like a failure.
  ERR_clear_error();
  int r = SSL_do_handshake(c.ssl_);
  if (r == 1) {
    c.handshake_done_ = true;
    for (auto& h : connect_handlers_) h(c);
    // Output queued by connect handlers or other threads was held back until now. Should a handler
    // have dropped the connection, both calls below return at once.
    Flush(c);
    // Records that came with the handshake's last flight may already sit in the library.
    OnReadable(c);
    return;
  }
  int err = SSL_get_error(c.ssl_, r);
  ERR_clear_error();
  if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) Drop(c, false);
}

// Reads until the source runs dry and only then handles the frames as one batch. Frames that
// arrived ahead of a close are still handled before Drop.
void DevServer::OnReadable(Connection& c) {
  if (!c.reading_ || c.dead_) return;
  constexpr size_t kChunk = 256 * 1024;  // room for a few large frames per read
  bool got = false;
  for (;;) {
    // Read straight into the connection's buffer.
    if (c.in_.size() - c.in_len_ < kChunk) c.in_.resize(c.in_len_ + kChunk);
    uint8_t* buf = c.in_.data() + c.in_len_;
    ssize_t n;
    if (c.ssl_) {
      ERR_clear_error();
      n = SSL_read(c.ssl_, buf, static_cast<int>(kChunk));
      if (n <= 0) {
        int err = SSL_get_error(c.ssl_, static_cast<int>(n));
        ERR_clear_error();
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) break;
        if (got) HandleFrames(c);
        Drop(c, false);
        return;
      }
    } else {
      n = platform::RecvSome(c.fd_.get(), buf, kChunk);
      if (n < 0 && platform::WouldBlock(errno)) break;
      if (n <= 0) {
        if (got) HandleFrames(c);
        Drop(c, false);
        return;
      }
    }
    c.in_len_ += static_cast<size_t>(n);
    got = true;
    // A short read means the socket is most likely empty, and poll reports anything that follows.
    // TLS has to go on to WANT_READ instead, since poll can't see data already held in the
    // library.
    if (!c.ssl_ && static_cast<size_t>(n) < kChunk) break;
  }
  if (got) HandleFrames(c);
}

void DevServer::HandleFrames(Connection& c) {
  c.in_batch_ = true;
  const size_t consumed = HandleFrameBatch(c);
  c.in_batch_ = false;
  if (consumed == SIZE_MAX) return;
  // The answers must go out, or be copied, before the memmove: the pieces point into in_. After
  // that an unfinished frame moves to the front; with 300 bytes held and 260 consumed, 40 remain.
  FlushBatch(c);
  if (c.dead_) return;
  std::memmove(c.in_.data(), c.in_.data() + consumed, c.in_len_ - consumed);
  c.in_len_ -= consumed;
  NotifyChange();
}

// Gathers the old queue and the pieces into sendmsg calls of at most 64 entries. With pieces_from_
// 10 and out_done_ 4, head is 6. If pieces of 40 and 5 follow and 30 bytes are taken, 6 come off
// head and 24 off the first piece, so next stays 0 and next_done is 24. Should the socket then be
// full, the 21 bytes left are copied.
void DevServer::FlushBatch(Connection& c) {
  if (c.pieces_.empty()) {
    Flush(c);
    return;
  }
  const auto piece_data = [&](const Connection::Piece& p) -> const char* {
    return p.received ? reinterpret_cast<const char*>(c.in_.data()) + p.at : c.out_.data() + p.at;
  };
  // What was queued before the first echoed piece goes first; a batch that could not go out
  // whole is kept as one copy in out_, in order.
  size_t head = c.pieces_from_ > c.out_done_ ? c.pieces_from_ - c.out_done_ : 0;
  size_t next = 0;     // the first piece not fully written
  size_t next_done = 0;  // of it, the bytes written
  while (next < c.pieces_.size()) {
    constexpr size_t kMaxIov = 64;
    iovec iov[kMaxIov];
    size_t count = 0;
    if (head > 0) iov[count++] = iovec{const_cast<char*>(c.out_.data() + c.out_done_), head};
    for (size_t i = next; i < c.pieces_.size() && count < kMaxIov; ++i) {
      const size_t skip = i == next ? next_done : 0;
      iov[count++] = iovec{const_cast<char*>(piece_data(c.pieces_[i]) + skip), c.pieces_[i].len - skip};
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    ssize_t n;
    do {
      n = ::sendmsg(c.fd_.get(), &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && platform::WouldBlock(errno)) break;
    if (n <= 0) {
      Drop(c, false);
      return;
    }
    size_t wrote = static_cast<size_t>(n);
    const size_t from_head = std::min(wrote, head);
    c.out_done_ += from_head;
    head -= from_head;
    wrote -= from_head;
    while (wrote > 0) {
      const size_t take = std::min(wrote, c.pieces_[next].len - next_done);
      next_done += take;
      wrote -= take;
      if (next_done == c.pieces_[next].len) {
        ++next;
        next_done = 0;
      }
    }
  }
  // Built while in_ and the old out_ are intact, then swapped in. The final Flush tries the
  // remainder again and carries out a pending close.
  std::string rest(c.out_.data() + c.out_done_, head);
  for (size_t i = next; i < c.pieces_.size(); ++i) {
    const size_t skip = i == next ? next_done : 0;
    rest.append(piece_data(c.pieces_[i]) + skip, c.pieces_[i].len - skip);
  }
  c.pieces_.clear();
  c.out_.swap(rest);
  c.out_done_ = 0;
  Flush(c);
}

size_t DevServer::HandleFrameBatch(Connection& c) {
  bool invalid = false;
  // Read once, so that switching replies off from another thread takes effect between batches and
  // not within one.
  const bool replying = replying_;
  const size_t consumed = transport::SplitFrames(
      c.in_.data(), c.in_len_, &invalid, [&](const transport::FrameSpan& f) {
        const uint8_t* frame = c.in_.data() + f.offset;
        if (f.kind == transport::FrameSpan::kHeartbeat) {
          ++c.heartbeats_;
          const int reply = heartbeat_reply_bytes_;
          if (replying && reply > 0) {
            static const uint8_t zeros[2] = {0, 0};
            // Two zero bytes at most, whatever larger number is set.
            c.SendRaw(zeros, reply > 2 ? 2 : static_cast<size_t>(reply));
          }
          return !c.dead_;
        }
        size_t body = 0, head = 0;
        transport::ParseFrameHead(frame, f.size, &body, &head);
        // Recorded before the handlers run, so a frame is kept even when replies are off or a
        // handler drops the connection.
        if (options_.record_frames) c.frames_.emplace_back(reinterpret_cast<const char*>(frame + head), body);
        if (replying) {
          for (auto& h : frame_handlers_) {
            // The first handler to return true keeps the frame from later ones.
            if (h(c, frame, f.size) || c.dead_) break;
          }
        }
        return !c.dead_;
      });
  if (c.dead_) return SIZE_MAX;
  // A malformed stream ends in a reset, which also discards the answers queued for the valid
  // frames before it.
  if (invalid) {
    Drop(c, true);
    return SIZE_MAX;
  }
  return consumed;
}

// Writes what it can and returns when the socket is full; out_done_ then stays below the size of
// out_, which makes Run poll for POLLOUT. Written bytes are skipped by offset and freed once the
// queue is empty.
void DevServer::Flush(Connection& c) {
  if (c.dead_ || (c.tls_ && !c.handshake_done_)) return;
  while (c.out_done_ < c.out_.size()) {
    const char* p = c.out_.data() + c.out_done_;
    const size_t left = c.out_.size() - c.out_done_;
    ssize_t n;
    if (c.ssl_) {
      ERR_clear_error();
      n = SSL_write(c.ssl_, p, static_cast<int>(left));
      if (n <= 0) {
        int err = SSL_get_error(c.ssl_, static_cast<int>(n));
        ERR_clear_error();
        if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) return;
        Drop(c, false);
        return;
      }
    } else {
      n = platform::SendSome(c.fd_.get(), p, left);
      if (n < 0 && platform::WouldBlock(errno)) return;
      if (n <= 0) {
        Drop(c, false);
        return;
      }
    }
    c.out_done_ += static_cast<size_t>(n);
  }
  c.out_.clear();
  c.out_done_ = 0;
  if (c.closing_) {
    // close_notify has to precede the FIN. The connection isn't dead yet: it can still read until
    // the client closes its side.
    if (c.ssl_) SSL_shutdown(c.ssl_);
    ::shutdown(c.fd_.get(), SHUT_WR);
    c.closing_ = false;
  }
}

void DevServer::OnWritable(Connection& c) { Flush(c); }

// Repeated calls do nothing, so callers needn't test first. dead_ is set before the disconnect
// handlers run, which makes a send or a reset from one of them harmless.
void DevServer::Drop(Connection& c, bool reset) {
  if (c.dead_) return;
  if (reset) {
    // Lingering for zero seconds makes closing the descriptor send RST and throw away unsent data,
    // so it has to be set before fd_ is released.
    linger lg{1, 0};
    ::setsockopt(c.fd_.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  }
  if (c.ssl_) SSL_free(c.ssl_);
  c.ssl_ = nullptr;
  c.fd_.reset();
  c.dead_ = true;
  c.out_.clear();
  c.out_done_ = 0;
  c.pieces_.clear();
  for (auto& h : disconnect_handlers_) h(c);
  NotifyChange();
}

}  // namespace qx::devserver
