/*
 * Runs one transport thread that owns the signalling connection, and lets other threads send on
 * it. Send first tries Accept, which queues a copy for a ready connection; otherwise it submits a
 * Command, waits for the answer and resolves the host itself if a connect is needed. Run takes the
 * queue, polls the sockets and moves a slot from connecting through proxy and TLS to ready, where
 * frames reach the hooks. mu_ guards the queue, the backlog count and ready_; slots belong to the
 * thread. A slot's generation exposes references that outlived its connection.
 */
#include "transport/tcp_transport.h"

#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>
#include <utility>

#include "transport/name_resolution.h"
#include "transport/tcp_frame.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "foundation/error_codes.h"
#include "transport/transport_trace.h"

namespace qx::transport {
namespace {

// Set by Run to its own transport. Being thread-local it needs no lock, and the threads of two
// transports are not mistaken for each other.
thread_local const void* t_loop_owner = nullptr;

// The most writes gathered into one sendmsg. FlushWrites loops for the rest: 100 queued frames go
// as 64 and then 36 if the socket takes them all.
constexpr int kMaxIov = 64;

// Internal outcomes of the first, lookup-only step of a send.
constexpr int kNeedConnect = INT_MIN;
// Set by CheckDeadlines when a TCP connect runs out of time; Send turns it into kSendNotReady
// before its caller sees it.
constexpr int kConnectTimedOut = INT_MIN + 1;

// The proxy's replies are a few bytes each.
constexpr size_t kProxyRxBuffer = 4196;
// Frames are read with room for several large ones per call, and the held rest of a frame moves
// to the front only when less than one large frame's room is left behind it: a small buffer
// meant a short read and a copy of the held rest for every large frame.
constexpr size_t kRxBuffer = 256 * 1024;
constexpr size_t kMinRxFree = 64 * 1024;
// A buffer that grew for a frame larger than that is given back once it is empty again.
constexpr size_t kKeptRxBuffer = 2 * kRxBuffer;

platform::TcpOptions SignallingOptions() {
  platform::TcpOptions o;
  o.keepalive = true;
  o.keepalive_idle_s = 30;
  o.keepalive_interval_s = 3;
  // Each send call already writes whole frames in one batch; with Nagle on, a request that
  // follows an unanswered one (a confirmation) waits for the server's delayed ACK.
  o.no_delay = true;
  o.reset_on_close = true;  // a closed connection is reset, never left lingering
  return o;
}

const char* TlsErrorClass(platform::TlsStatus status) {
  switch (status) {
    case platform::TlsStatus::kOk: return "SSL ERROR NONE - OK";
    case platform::TlsStatus::kWantRead: return "SSL want read";
    case platform::TlsStatus::kWantWrite: return "SSL want write";
    case platform::TlsStatus::kClosed: return "SSL ERROR ZERO RETURN - SHUTDOWN";
    case platform::TlsStatus::kError: return "SSL ERROR";
  }
  return "SSL problem";
}

}  // namespace

// One request from a thread that waits in Submit. It lives on that thread's stack, as do the
// arguments it points to, so neither may be touched once Complete has set `done`.
struct TcpTransport::Command {
  enum Kind { kSend, kConnect, kKeepalive } kind = kSend;
  const SendArgs* args = nullptr;
  std::vector<platform::Endpoint> endpoints;
  std::string ipv6_prefix;
  int interval_ms = 0;
  int result = 0;
  std::atomic<bool> done{false};
};

TcpTransport::~TcpTransport() { Stop(); }

// Calling it while running returns true and keeps the hooks already set. mu_ is held to the end,
// so the new thread, which takes it early in Run, gets no further until running_ is set.
bool TcpTransport::Start(const TransportHooks& hooks) {
  std::lock_guard<std::mutex> lock(mu_);
  if (running_) return true;
  auto wake = std::make_shared<platform::WakeEvent>();
  if (!wake->ok()) return false;
  wake_ = wake;
  hooks_ = hooks;
  // A slot's position is what ready_ and the queue items use to find it again in slots_.
  for (int i = 0; i < kSlotCount; ++i) slots_[i].pos = i;
  stop_ = false;
  try {
    thread_ = std::thread([this] {
      qx::SetCurrentThreadName("qx-transport");
      Run();
    });
  } catch (const std::system_error&) {
    // running_ is still false here, so a later Start can try again from the beginning.
    wake_.reset();
    return false;
  }
  running_ = true;
  return true;
}

// Clearing running_ first turns away new work, then the loop is woken and joined, and only then
// are the slots touched from this thread. A second call returns at once.
void TcpTransport::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) return;
    running_ = false;
    stop_ = true;
  }
  Wake();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  // The thread is gone: what it owned is ours now.
  CloseAllSlots();
  for (Slot& s : slots_) {
    s.rx.clear();
    s.rx.shrink_to_fit();
  }
  std::deque<QueueItem> left;
  {
    std::lock_guard<std::mutex> lock(mu_);
    left.swap(queue_);
    backlog_bytes_ = 0;
    ready_ = ReadyLink{};
    loop_sleeping_ = false;
    wake_.reset();
  }
  // Answers commands that are still queued, so that no thread stays blocked in Submit.
  for (QueueItem& item : left) Complete(item.command, kSendNoConnection);
  done_cv_.notify_all();
  hooks_ = TransportHooks{};
}

bool TcpTransport::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_;
}

bool TcpTransport::connected() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_ && ready_.up;
}

bool TcpTransport::Wake() {
  const std::shared_ptr<platform::WakeEvent> wake = WakeChannel();
  return wake && wake->Signal();
}

// Hands out a shared reference, so the event outlives a Stop that resets wake_ while another
// thread is about to signal it.
std::shared_ptr<platform::WakeEvent> TcpTransport::WakeChannel() const {
  std::lock_guard<std::mutex> lock(mu_);
  return wake_;
}

// Zero and negative values become 1 ms. The setting bounds a connect attempt, a sender's wait for
// room and the time a write may stall.
void TcpTransport::set_wait_timeout(int ms) { wait_timeout_ms_ = ms > 0 ? ms : 1; }
int TcpTransport::wait_timeout() const { return wait_timeout_ms_; }

bool TcpTransport::OnLoopThread() const { return t_loop_owner == this; }

// Takes over the caller's lock and returns with it released. Clearing loop_sleeping_ in the same
// step means that only the first push of a burst pays for a wake-up.
void TcpTransport::Push(QueueItem item, std::unique_lock<std::mutex>* lock) {
  queue_.push_back(std::move(item));
  const bool sleeping = std::exchange(loop_sleeping_, false);
  const std::shared_ptr<platform::WakeEvent> wake = sleeping ? wake_ : nullptr;
  lock->unlock();
  // Only a loop that is (about to be) asleep in poll needs the wake-up.
  if (wake) wake->Signal();
}

// The wait has no time limit, so each path on the transport thread has to end in Complete, sooner
// or later, for a command it has taken.
int TcpTransport::Submit(Command* command) {
  if (OnLoopThread()) {
    // A hook calling back into the transport: run it in place.
    Execute(command);
    return command->result;
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (!running_) return kSendNoConnection;
  QueueItem item;
  item.command = command;
  Push(std::move(item), &lock);
  // Push gave up the lock, so the command may be finished already. Complete sets `done` under mu_
  // and the wait checks it first, so the notification cannot be missed.
  lock.lock();
  done_cv_.wait(lock, [command] { return command->done.load(std::memory_order_relaxed); });
  return command->result;
}

// A return of 0 means queued, not written; a later failure of the connection is told through
// on_error. The host is compared without regard to case.
int TcpTransport::Accept(const SendArgs& args, bool may_wait) {
  // Copied before the lock is taken: the transport thread never waits for a sender's copy.
  QueueItem item;
  item.frame.assign(args.data, args.data + args.len);
  std::unique_lock<std::mutex> lock(mu_);
  const auto matches = [&] {
    return running_ && ready_.up && ready_.port == args.port &&
           strcasecmp(ready_.host.c_str(), args.host.c_str()) == 0;
  };
  if (!matches()) return kSendNoConnection;
  // With an empty backlog a frame is taken whatever its size. Otherwise one larger than the limit
  // could not be accepted even on an idle connection.
  if (backlog_bytes_ > 0 && backlog_bytes_ + args.len > kMaxBacklogBytes) {
    if (!may_wait) return kSendNoConnection;
    // The connection is not taking bytes as fast as they come: hold the sender, bounded.
    const bool room = done_cv_.wait_for(lock, std::chrono::milliseconds(wait_timeout_ms_.load()), [&] {
      return !matches() || backlog_bytes_ == 0 || backlog_bytes_ + args.len <= kMaxBacklogBytes;
    });
    // The connection is checked before the room: if it went away during the wait, Send can still
    // try the command road, while a full backlog ends in "not ready".
    if (!matches()) return kSendNoConnection;
    if (!room) return kSendNotReady;
  }
  // Ties the frame to this very connection. If the slot is closed before the frame is taken from
  // the queue, it is dropped there and does not go out on the next one.
  item.slot = ready_.slot;
  item.generation = ready_.generation;
  // Counted from here until the frame is written, dropped or discarded with its slot.
  backlog_bytes_ += args.len;
  Push(std::move(item), &lock);
  return 0;
}

void TcpTransport::ReleaseBacklog(size_t bytes) {
  if (bytes == 0) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Stops at zero, since the count is unsigned: giving back 500 with 300 counted leaves 0 and
    // not a huge number that would block senders.
    backlog_bytes_ = bytes > backlog_bytes_ ? 0 : backlog_bytes_ - bytes;
  }
  done_cv_.notify_all();
}

// Keeps ready_ as a copy of what senders need, so that Accept does not read slots_. Closing a slot
// clears it only if it describes that slot.
void TcpTransport::Publish(Slot& s, bool up) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (up) {
      ready_ = ReadyLink{true, s.host, s.port, s.pos, s.generation};
    } else if (ready_.up && ready_.slot == s.pos) {
      ready_ = ReadyLink{};
    }
  }
  if (!up) done_cv_.notify_all();  // senders waiting for room must look again
}

// Owned frames and heartbeats have no command, so null is accepted. After the lock is released the
// command may be gone with its sender's stack, and the notification therefore uses only a member
// of the transport.
void TcpTransport::Complete(Command* command, int result) {
  if (!command) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    command->result = result;
    command->done.store(true, std::memory_order_release);
  }
  done_cv_.notify_all();
}

// Returns 0 once the frame is queued on a ready connection, or, on the command road, once it has
// been written in full.
int TcpTransport::Send(const SendArgs& args) {
  if (OnLoopThread()) {
    // Waiting here would wait for ourselves.
    QX_TRACE(kTraceError, "send_message_hvk: called on the transport thread, dropped\n");
    return kSendNoConnection;
  }
  // The common road: the connection stands, the frame is queued and the sender goes on.
  int r = Accept(args, /*may_wait=*/true);
  // Only "no connection" leads on to the command road. A full backlog is final, so it does not
  // make the sender open a second connection.
  if (r != kSendNoConnection) return r;
  Command lookup;
  lookup.kind = Command::kSend;
  lookup.args = &args;
  // HandleSend may finish the job itself on an existing slot. It answers kNeedConnect when no slot
  // matches and the sender is allowed to open one.
  r = Submit(&lookup);
  if (r != kNeedConnect) return r;

  // Resolve here, not on the transport thread, so a slow resolver never stalls the reading.
  const bool proxied = args.flags & kFlagSocks5;
  Command connect;
  connect.kind = Command::kConnect;
  connect.args = &args;
  if (ResolveSignallingHost(proxied ? args.proxy_host : args.host,
                            proxied ? args.proxy_port : args.port, IPPROTO_TCP, args.flags,
                            &connect.endpoints, &connect.ipv6_prefix) != 0) {
    QX_TRACE(kTraceError, "connect_socket, pos=%d,out_socket=%d\n", -1, -1);
    return kSendNoConnection;
  }
  // The frame travels with the connect: OnReady writes it as soon as the connection stands, so no
  // further command is needed.
  r = Submit(&connect);
  if (r == kConnectTimedOut) {
    QX_TRACE(kTraceWarning,
             "_tcp_tl_connect_socket(), select time out res=%d,socket node:%s,isInitSocket=%d,"
             "socketFlag=%d\n",
             -2, args.host.c_str(), args.is_init, args.flags);
    return kSendNotReady;
  }
  return r;
}

// Neither waits for room in the backlog nor opens a connection.
int TcpTransport::SendIfReady(const SendArgs& args) {
  if (OnLoopThread()) return kSendNoConnection;
  return Accept(args, /*may_wait=*/false);
}

// Waits until the transport thread has gone through its slots. The result is the number of
// failures, or kSendNoConnection if the transport is not running.
int TcpTransport::Keepalive(int interval_ms) {
  Command c;
  c.kind = Command::kKeepalive;
  c.interval_ms = interval_ms;
  return Submit(&c);
}

// From another thread this only queues the close and returns; on the transport thread the slots
// are closed before it returns.
void TcpTransport::CloseAll() {
  if (OnLoopThread()) {
    CloseAllSlots();
    return;
  }
  std::unique_lock<std::mutex> lock(mu_);
  if (!running_) return;
  // From now on senders take the command road, which is ordered behind the close.
  ready_ = ReadyLink{};
  QueueItem item;
  item.close_all = true;
  Push(std::move(item), &lock);
  // Wakes senders held in Accept for room: ready_ no longer matches, so they give up at once and
  // not after their timeout.
  done_cv_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// The transport thread.

void TcpTransport::Run() {
  // Must precede any command or hook. Without it a hook that calls Keepalive would queue the
  // command and wait for its own thread.
  t_loop_owner = this;
  // Writing to a socket the peer has closed raises SIGPIPE, which by default ends the process.
  // FlushWrites suppresses it per call for plain sockets, but TLS writes do not go through that
  // call.
  platform::BlockSigpipeInThisThread();
  const std::shared_ptr<platform::WakeEvent> wake = WakeChannel();
  QX_TRACE(kTraceInfo, "%s,eXosip.j_stop_ua =%d \n", "_eXosip_thread", 0);
  std::vector<pollfd> fds;
  std::vector<std::pair<Slot*, uint64_t>> polled;  // the slot behind each fds entry
  while (!stop_) {
    // Taken before the poll set is built, so a socket opened by a command is watched in this very
    // pass.
    TakeCommands();
    if (stop_) break;
    fds.clear();
    polled.clear();
    // Entry 0 is the wake-up event. The empty pair beside it keeps fds[i] and polled[i] in step.
    fds.push_back(pollfd{wake->fd(), POLLIN, 0});
    polled.emplace_back(nullptr, 0);
    for (Slot& s : slots_) {
      if (!s.fd) continue;
      short events = 0;
      switch (s.stage) {
        case Stage::kConnecting:
          events = POLLOUT;
          break;
        case Stage::kProxy:
          events = POLLIN;
          break;
        case Stage::kTls:
          events = s.tls_wants_write ? POLLOUT : POLLIN;
          break;
        case Stage::kReady:
          events = POLLIN;
          // Asked for only while a write is blocked. A socket with free room counts as writable
          // all the time, and poll would return at once in a loop.
          if (s.write_wants_write) events |= POLLOUT;
          break;
        case Stage::kFree:
          break;
      }
      fds.push_back(pollfd{s.fd.get(), events, 0});
      polled.emplace_back(&s, s.generation);
    }
    const int r = ::poll(fds.data(), fds.size(), BeforeSleep(NextWaitMs()));
    // Saved at once, because taking the lock below may change errno.
    const int poll_error = errno;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // From here to the next BeforeSleep the loop is sure to look at the queue again, so pushes
      // need not signal.
      loop_sleeping_ = false;
    }
    if (r < 0) {
      if (poll_error == EINTR) {
        QX_TRACE(kTraceDetail, "%s,select error, continue to select \n", "eXosip_read_message");
        continue;
      }
      QX_TRACE(kTraceError, "%s,eXosip: read message error\n", "eXosip_execute");
      if (hooks_.on_error) hooks_.on_error(err::kSelect, "", 0, 0);
      // A poll that keeps failing would otherwise use a whole core and flood the hook.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Left undrained, the event would stay readable and end each following poll at once.
    if (fds[0].revents) wake->Drain();
    for (size_t i = 1; i < fds.size(); ++i) {
      Slot& s = *polled[i].first;
      // Skip a slot that an earlier step of this pass closed (its descriptor may be reused).
      if (!fds[i].revents || s.generation != polled[i].second) continue;
      const short ev = fds[i].revents;
      switch (s.stage) {
        case Stage::kConnecting: {
          // Writability only says that the connect has ended; this tells whether it succeeded.
          int err = platform::ConnectResult(s.fd.get());
          if (err == 0) {
            OnTcpConnected(s);
          } else {
            QX_TRACE(kTraceWarning, "socket node:%s , socket %d [pos=%d], family:%d, connecterr\n",
                     s.host.c_str(), s.fd.get(), s.pos, s.family);
            s.fd.reset();
            // The opener stays with the slot while the remaining addresses are tried, and is
            // answered once one works out or none is left.
            TryNextEndpoint(s);
          }
          break;
        }
        case Stage::kProxy:
          ReadProxy(s);
          break;
        case Stage::kTls:
          DriveHandshake(s);
          break;
        case Stage::kReady: {
          const uint64_t gen = s.generation;
          // A TLS write can be waiting for input, so a readable socket has to resume it as well.
          // The flush may close the slot, hence the generation check before reading.
          if ((ev & POLLOUT) || ((ev & POLLIN) && s.write_wants_read)) FlushWrites(s);
          if (gen == s.generation && (ev & (POLLIN | POLLERR | POLLHUP))) Receive(s);
          break;
        }
        case Stage::kFree:
          break;
      }
    }
    // Comes after the events, so a connect that completed in this pass is not timed out in it as
    // well.
    CheckDeadlines();
  }
  // Frames accepted before the stop still get one attempt to reach the socket, so that "send,
  // then stop" does not lose them; nothing here waits.
  std::deque<QueueItem> items;
  {
    std::lock_guard<std::mutex> lock(mu_);
    items.swap(queue_);
  }
  for (QueueItem& item : items) {
    // Commands are answered without being run: a connect would need more turns of the loop, and
    // there are none.
    if (item.command) {
      Complete(item.command, kSendNoConnection);
    } else if (item.close_all) {
      CloseAllSlots();
    } else if (slots_[item.slot].generation == item.generation && slots_[item.slot].stage == Stage::kReady) {
      EnqueueOwned(slots_[item.slot], std::move(item.frame));
    }
  }
  QX_TRACE(kTraceInfo, "eXosip: g_TcpIterateRuning=%d\n", 0);
}

// Swaps the whole queue out, so that writes and hooks run without mu_, and looks again until it
// finds the queue empty.
void TcpTransport::TakeCommands() {
  for (;;) {
    std::deque<QueueItem> items;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (queue_.empty()) return;
      items.swap(queue_);
    }
    size_t dropped = 0;
    bool wrote[kSlotCount] = {};
    const auto flush_batch = [&] {
      // One write call for the whole batch of accepted frames.
      for (int i = 0; i < kSlotCount; ++i) {
        Slot& s = slots_[i];
        // A blocked slot is left alone; poll reports when it can go on, and its new frames go out
        // with the older ones.
        if (wrote[i] && s.stage == Stage::kReady && !s.write_wants_read && !s.write_wants_write) FlushWrites(s);
        wrote[i] = false;
      }
    };
    for (QueueItem& item : items) {
      if (item.command) {
        flush_batch();  // keep the order of frames and commands
        Execute(item.command);
        continue;
      }
      if (item.close_all) {
        // Frames accepted before the close get their attempt first.
        flush_batch();
        QX_TRACE(kTraceInfo, "tcp_tl_free\n");
        CloseAllSlots();
        continue;
      }
      Slot& s = slots_[item.slot];
      if (s.generation == item.generation && s.stage == Stage::kReady) {
        // Only queued here. Three accepted frames on a plain socket thus leave in one system call
        // when the batch is flushed.
        EnqueueOwned(s, std::move(item.frame), false);
        wrote[item.slot] = true;
      } else {
        dropped += item.frame.size();  // its connection is gone, and that was reported
      }
    }
    flush_batch();
    ReleaseBacklog(dropped);
  }
}

// Closes the gap between emptying the queue and sleeping. Under one lock, either a new item is
// seen here and poll does not wait, or the flag is set and Push signals.
int TcpTransport::BeforeSleep(int wait_ms) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!queue_.empty() || stop_) return 0;
  loop_sleeping_ = wait_ms != 0;
  return wait_ms;
}

// Send and connect commands may still be open on return, held by a slot as its opener or by a
// pending write. Only the keepalive is sure to be answered here.
void TcpTransport::Execute(Command* c) {
  switch (c->kind) {
    case Command::kSend:
      HandleSend(c);
      break;
    case Command::kConnect:
      HandleConnect(c);
      break;
    case Command::kKeepalive:
      Complete(c, HandleKeepalive(c->interval_ms));
      break;
  }
}

// Looks for a slot with a socket to the same host and port, in whatever stage. A stage that cannot
// take the frame answers "not ready" and leaves the connection to proceed.
void TcpTransport::HandleSend(Command* c) {
  const SendArgs& a = *c->args;
  QX_TRACE(kTraceInfo,
           "tcp_tl_send_message_hvk: dest=%s:%i,isInitSocket=%d,socketFlag=%d,proxy=%s:%i,"
           "authType=%d,userName=%s\n",
           a.host.c_str(), a.port, a.is_init, a.flags, a.proxy_host.c_str(), a.proxy_port,
           a.auth_type, a.user.c_str());
  Slot* found = nullptr;
  for (Slot& s : slots_) {
    if (s.fd && s.port == a.port && strcasecmp(s.host.c_str(), a.host.c_str()) == 0) {
      found = &s;
      break;
    }
  }
  if (!found) {
    // Only a sender with is_init above 0 may cause a connect; the others learn that there is none.
    if (a.is_init > 0) {
      Complete(c, kNeedConnect);
      return;
    }
    QX_TRACE(kTraceWarning, "connect_socket, pos=%d,out_socket=%d\n", -1, -1);
    Complete(c, kSendNoConnection);
    return;
  }
  Slot& s = *found;
  QX_TRACE(kTraceDetail, "reusing connection (to dest=%s:%i)\n", a.host.c_str(), a.port);
  switch (s.stage) {
    case Stage::kReady:
      // The frame is not copied: its sender stays blocked until the command is completed.
      EnqueueWrite(s, a.data, a.len, c);
      return;
    case Stage::kTls:
      // A slot holds one waiting opener. A second sender is turned away, not put in its place.
      if (s.opener) break;
      // A handshake left running by an earlier send: give it another step's time.
      QX_TRACE(kTraceInfo, "socket node:%s, socket %d [pos=%d], connected (ssl in progress)\n",
               s.host.c_str(), s.fd.get(), s.pos);
      s.opener = c;
      s.deadline = qx::MonotonicMs() + kTlsStepTimeoutMs;
      return;
    default:
      break;
  }
  Complete(c, kSendNotReady);
}

void TcpTransport::HandleConnect(Command* c) {
  // At most one connection: a new one closes every slot first.
  CloseAllSlots();
  Slot& s = slots_[0];
  // Held here until the connection is ready or has failed, since the flags, proxy credentials and
  // first frame are read from its arguments.
  s.opener = c;
  s.endpoints = std::move(c->endpoints);
  s.next_endpoint = 0;
  s.ipv6_prefix = c->ipv6_prefix;
  s.host = c->args->host;
  s.port = c->args->port;
  s.tls_wanted = c->args->flags & kFlagTls;
  TryNextEndpoint(s);
}

// Goes on from next_endpoint. With three addresses and the second in progress the index is 2, and
// a refusal reported later brings Run back here for the third. An attempt that times out ends the
// whole open in CheckDeadlines instead.
void TcpTransport::TryNextEndpoint(Slot& s) {
  const int wait = wait_timeout_ms_;
  while (s.next_endpoint < s.endpoints.size()) {
    const platform::Endpoint& e = s.endpoints[s.next_endpoint++];
    // A protocol or socket type of 0 means unspecified and is accepted.
    if (e.protocol != 0 && e.protocol != IPPROTO_TCP) {
      QX_TRACE(kTraceDetail, "Skipping protocol %d\n", e.protocol);
      continue;
    }
    if (e.socktype != 0 && e.socktype != SOCK_STREAM) {
      QX_TRACE(kTraceDetail, "Skipping ai_socktype %d\n", e.socktype);
      continue;
    }
    platform::UniqueFd fd = platform::OpenTcpSocket(e.family);
    if (!fd) {
      QX_TRACE(kTraceError, "Cannot create socket  err=[%d,%s]!\n", errno,
               platform::ErrorText(errno).c_str());
      continue;
    }
    if (!platform::ApplyTcpOptions(fd.get(), SignallingOptions())) {
      QX_TRACE(kTraceError, "Cannot get socket flag!\n");
      continue;
    }
    int err = 0;
    platform::ConnectStatus st = platform::StartConnect(fd.get(), e.sa(), e.len, &err);
    s.family = e.family;
    if (st == platform::ConnectStatus::kConnected) {
      s.fd = std::move(fd);
      OnTcpConnected(s);
      return;
    }
    if (st == platform::ConnectStatus::kInProgress) {
      s.fd = std::move(fd);
      s.stage = Stage::kConnecting;
      s.deadline = qx::MonotonicMs() + static_cast<uint64_t>(wait);
      return;
    }
    QX_TRACE(kTraceWarning, "Cannot connect socket node:%s family:%d,err: [%d,%s]\n",
             e.host().c_str(), e.family, err, platform::ErrorText(err).c_str());
  }
  // Also reached at once when the list is empty.
  FinishOpen(s, kSendNoConnection);
}

// The opener is detached first, since CloseSlot would answer it with its own general result.
// Closing with code 0 makes no error report, and the sender wakes only after the slot is free.
void TcpTransport::FinishOpen(Slot& s, int result) {
  Command* opener = s.opener;
  s.opener = nullptr;
  if (result != 0) CloseSlot(s, 0);
  Complete(opener, result);
}

void TcpTransport::OnTcpConnected(Slot& s) {
  // From here on a failure ends the open; the other addresses are not tried any more.
  s.endpoints.clear();
  QX_TRACE(kTraceInfo, "add socket info , socket %d [pos=%d], ip:%s port=%d\n", s.fd.get(), s.pos,
           s.host.c_str(), s.port);
  const SendArgs* a = s.opener ? s.opener->args : nullptr;
  if (a && (a->flags & kFlagSocks5)) {
    std::vector<uint8_t> greeting;
    // The proxy gets the destination by name. Only the proxy's own host was resolved on this side.
    if (!s.socks.Begin(a->host, a->port, a->auth_type, a->user, a->password, &greeting)) {
      QX_TRACE(kTraceError, "socks5: destination or credentials longer than 255 bytes\n");
      FinishOpen(s, kSendNoConnection);
      return;
    }
    ssize_t n = platform::SendSome(s.fd.get(), greeting.data(), greeting.size());
    // The greeting is 3 or 4 bytes, so a short write counts as failure and is not queued for
    // later.
    if (n != static_cast<ssize_t>(greeting.size())) {
      QX_TRACE(kTraceError, "return -5, send res=%d  ip[%s],socket %d [pos=%d]\n",
               static_cast<int>(n), s.host.c_str(), s.fd.get(), s.pos);
      FinishOpen(s, kSendNoConnection);
      return;
    }
    s.stage = Stage::kProxy;
    // Set once for the whole exchange. ReadProxy does not renew it, so a proxy that answers slowly
    // gains no time with each message.
    s.deadline = qx::MonotonicMs() + kProxyTimeoutMs;
    return;
  }
  if (s.tls_wanted) {
    BeginTls(s);
    return;
  }
  OnReady(s);
}

void TcpTransport::ReadProxy(Slot& s) {
  if (s.rx.size() < kProxyRxBuffer) s.rx.resize(kProxyRxBuffer);
  for (;;) {
    // Read no byte past the proxy's message: whatever follows it is the server's stream and
    // stays in the socket for the TLS session or the frame reader.
    const size_t want = s.socks.MessageSize(s.rx.data(), s.rx_len);
    if (s.rx_len < want) {
      ssize_t n = platform::RecvSome(s.fd.get(), s.rx.data() + s.rx_len, want - s.rx_len);
      // The part already read stays in rx with its length in rx_len, and the next readable event
      // continues behind it.
      if (n < 0 && platform::WouldBlock(errno)) return;
      if (n <= 0) {
        const int err = n == 0 ? 0 : errno;
        QX_TRACE(kTraceError, "%s,socket %s:%i: error %d,%s\n", "_tcp_tl_recv", s.host.c_str(),
                 s.port, err, n == 0 ? "closed by the proxy" : platform::ErrorText(err).c_str());
        // Unlike FinishOpen, this path reports a code through on_error. Taking the opener first
        // keeps CloseSlot from answering it.
        Command* opener = std::exchange(s.opener, nullptr);
        CloseSlot(s, n == 0 ? err::kPeerClosed : err::kRead);
        Complete(opener, kSendNoConnection);
        return;
      }
      s.rx_len += static_cast<size_t>(n);
      continue;
    }
    Socks5Client::Step step = s.socks.OnBytes(s.rx.data(), s.rx_len);
    if (step.need_more) return;
    if (step.error) {
      if (step.error == err::kProxyMethod) {
        QX_TRACE(kTraceError, "%s,err=%d revBuf[1]=%d\r\n", "handle_socks5_msg", step.error,
                 s.socks.failed_byte1());
      } else {
        QX_TRACE(kTraceError, "%s,err=%d revBuf[0]=%d,revBuf[1]=%d\r\n", "handle_socks5_msg",
                 step.error, s.socks.failed_byte0(), s.socks.failed_byte1());
      }
      Command* opener = std::exchange(s.opener, nullptr);
      CloseSlot(s, step.error);
      Complete(opener, kSendNoConnection);
      return;
    }
    // The next message must begin at the front of the buffer, where the SOCKS5 client reads it.
    std::memmove(s.rx.data(), s.rx.data() + step.consumed, s.rx_len - step.consumed);
    s.rx_len -= step.consumed;
    if (!step.send.empty()) {
      ssize_t w = platform::SendSome(s.fd.get(), step.send.data(), step.send.size());
      if (w != static_cast<ssize_t>(step.send.size())) {
        QX_TRACE(kTraceError, "%s,err=%d ret=%d\r\n", "handle_socks5_msg", err::kWrite,
                 static_cast<int>(w));
        Command* opener = std::exchange(s.opener, nullptr);
        CloseSlot(s, err::kWrite);
        Complete(opener, kSendNoConnection);
        return;
      }
    }
    if (s.socks.state() == Socks5Client::kOpen) {
      QX_TRACE(kTraceInfo, "socks5: tunnel to %s:%d open\n", s.host.c_str(), s.port);
      if (s.tls_wanted) {
        BeginTls(s);
      } else {
        OnReady(s);
      }
      return;
    }
  }
}

void TcpTransport::BeginTls(Slot& s) {
  s.stage = Stage::kTls;
  s.tls_wants_write = false;
  if (!s.tls.Attach(s.fd.get(), s.host)) {
    QX_TRACE(kTraceError, "SSL_new error\n");
    QX_TRACE(kTraceError, "return -3, ssl_connect_socke res=%d  ip[%s],socket %d [pos=%d]\n", -1,
             s.host.c_str(), s.fd.get(), s.pos);
    FinishOpen(s, kSendNoConnection);
    return;
  }
  // Matters only while a sender waits; without an opener CheckDeadlines leaves a handshake
  // running.
  s.deadline = qx::MonotonicMs() + kTlsStepTimeoutMs;
  // In TLS the client speaks first, so there is no readable event to wait for.
  DriveHandshake(s);
}

// One step of the handshake, called at the start and on each event of the socket. It either
// finishes, records which event it needs next, or closes the slot.
void TcpTransport::DriveHandshake(Slot& s) {
  platform::TlsStatus st = s.tls.Handshake();
  switch (st) {
    case platform::TlsStatus::kOk: {
      // A borrowed reference that belongs to the session, so it is not freed here.
      X509* cert = SSL_get0_peer_certificate(s.tls.native());
      if (cert) {
        char subject[256], issuer[256];
        X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
        X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof(issuer));
        QX_TRACE(kTraceInfo, "%s subject:%s\n", "tls_connect: remote certificate: ", subject);
        QX_TRACE(kTraceInfo, "%s issuer: %s\n", "tls_connect: remote certificate: ", issuer);
      }
      OnReady(s);
      return;
    }
    case platform::TlsStatus::kWantRead:
    case platform::TlsStatus::kWantWrite:
      s.tls_wants_write = st == platform::TlsStatus::kWantWrite;
      return;
    default:
      break;
  }
  QX_TRACE(kTraceError, "err=%d,%s\n", static_cast<int>(st), TlsErrorClass(st));
  QX_TRACE(kTraceError, "SSL_connect error\n");
  // Has to be read before FinishOpen, which resets the session. It only picks the trace lines; the
  // open fails either way.
  const long verify = s.tls.verify_result();
  if (verify != X509_V_OK) {
    QX_TRACE(kTraceError, "verify remote certificate != X509_V_OK\n");
    QX_TRACE(kTraceError, "verification failure: %s\n",
             ("result=" + std::to_string(verify) + "," + X509_verify_cert_error_string(verify)).c_str());
    QX_TRACE(kTraceError, "Failed to verify remote certificate,return -1\n");
  } else {
    QX_TRACE(kTraceError, "tls_connect: %s\n", s.tls.error().c_str());
  }
  // A failed handshake closes the slot without a report; the sender learns it from the result.
  FinishOpen(s, kSendNoConnection);
}

void TcpTransport::OnReady(Slot& s) {
  s.stage = Stage::kReady;
  s.deadline = 0;
  // Published before the hook runs, so other threads can queue frames meanwhile. Those wait for
  // the next TakeCommands and so follow the opener's own frame.
  Publish(s, true);
  const std::string local = platform::LocalAddressText(s.fd.get());
  QX_TRACE(kTraceInfo, "get local ip[%s],socket %d [pos=%d]\n", local.c_str(), s.fd.get(), s.pos);
  const uint64_t gen = s.generation;
  if (hooks_.on_connected) {
    hooks_.on_connected(s.host.c_str(), s.port, local.c_str(), s.ipv6_prefix.c_str());
  }
  Command* opener = std::exchange(s.opener, nullptr);
  if (gen != s.generation) {
    Complete(opener, kSendNoConnection);  // the hook closed the connection
    return;
  }
  // There is no opener when the handshake outlasted the sender that started it; the connection is
  // then kept for later sends.
  if (opener) EnqueueWrite(s, opener->args->data, opener->args->len, opener);
  // Records that came with the handshake's last flight may already sit inside the library,
  // where poll cannot see them.
  if (gen == s.generation && s.tls.handshake_done()) Receive(s);
}

// ---------------------------------------------------------------------------------------------
// Writing.

void TcpTransport::EnqueueWrite(Slot& s, const uint8_t* data, size_t len, Command* command) {
  // Only the pointer is kept. The memory belongs to the sender that waits for `command`, so it
  // must not be read after the command is completed.
  PendingWrite w;
  w.command = command;
  w.data = data;
  w.len = len;
  QueueWrite(s, std::move(w));
}

void TcpTransport::EnqueueHeartbeat(Slot& s) {
  // Two zero bytes are two empty frame heads. They are static because the pending write refers to
  // them after this call returns.
  static const uint8_t kHeartbeat[2] = {0, 0};
  PendingWrite w;
  w.data = kHeartbeat;
  w.len = sizeof(kHeartbeat);
  w.heartbeat = true;
  QueueWrite(s, std::move(w));
}

void TcpTransport::EnqueueOwned(Slot& s, std::vector<uint8_t> frame, bool flush) {
  PendingWrite w;
  w.owned = std::move(frame);
  // Taken after the move, so it points into the vector held by this write. Moving the write into
  // the queue later moves the vector without relocating its bytes.
  w.data = w.owned.data();
  w.len = w.owned.size();
  QueueWrite(s, std::move(w), flush);
}

// A flush that fails closes the slot, so a caller that goes on using it has to compare the
// generation afterwards.
void TcpTransport::QueueWrite(Slot& s, PendingWrite w, bool flush) {
  QX_TRACE(kTraceDetail, "_tcp_tl_send_sockinfo: socket %d, %d bytes\n", s.fd.get(),
           static_cast<int>(w.len));
  w.stalled_since = qx::MonotonicMs();
  s.writes.push_back(std::move(w));
  // Behind a write that waits for the socket, the new one waits too.
  if (flush && !s.write_wants_read && !s.write_wants_write) FlushWrites(s);
}

// Writes until the queue is empty or the socket blocks. Returns false if a failure closed the
// slot, whose state has then been reset.
bool TcpTransport::FlushWrites(Slot& s) {
  s.write_wants_read = s.write_wants_write = false;
  size_t released = 0;
  bool ok = true;
  while (!s.writes.empty()) {
    size_t n = 0;
    bool blocked = false;
    int failure = 0;
    if (s.tls.handshake_done()) {
      PendingWrite& w = s.writes.front();
      platform::TlsStatus st = s.tls.Write(w.data + w.done, w.len - w.done, &n);
      if (st == platform::TlsStatus::kWantWrite) {
        s.write_wants_write = blocked = true;
      } else if (st == platform::TlsStatus::kWantRead) {
        s.write_wants_read = blocked = true;
      } else if (st != platform::TlsStatus::kOk) {
        QX_TRACE(kTraceError, "err=%d,%s\n", static_cast<int>(st), TlsErrorClass(st));
        // Tells a sender whether part of its frame may have reached the peer or none of it was
        // written.
        failure = w.done == 0 ? kSendTlsWroteNothing : kSendTlsWriteFailed;
      }
    } else {
      // Everything queued in one call: small frames cost one system call together.
      iovec iov[kMaxIov];
      int count = 0;
      for (const PendingWrite& w : s.writes) {
        if (count == kMaxIov) break;
        // Starts behind what an earlier call already sent; only the head of the queue can be
        // partly written.
        iov[count].iov_base = const_cast<uint8_t*>(w.data + w.done);
        iov[count].iov_len = w.len - w.done;
        ++count;
      }
      msghdr msg{};
      msg.msg_iov = iov;
      msg.msg_iovlen = static_cast<size_t>(count);
      ssize_t r;
      do {
        r = ::sendmsg(s.fd.get(), &msg, MSG_NOSIGNAL);
      } while (r < 0 && errno == EINTR);
      if (r > 0) {
        n = static_cast<size_t>(r);
      } else if (r < 0 && platform::WouldBlock(errno)) {
        s.write_wants_write = blocked = true;
      } else {
        // A send that moved no byte of a non-empty buffer is as dead as one that failed.
        QX_TRACE(kTraceError, "%s,TCP error: %s\n", "_tcp_tl_send_sockinfo",
                 r == 0 ? "nothing written" : platform::ErrorText(errno).c_str());
        failure = kSendWriteFailed;
      }
    }
    if (failure) {
      // The stream cannot be trusted after a failed write: close and report it.
      PendingWrite& w = s.writes.front();
      Command* cmd = w.command;
      const int code = w.heartbeat ? err::kKeepAliveSend : err::kWrite;
      // A waiting command is taken out so that it hears this failure and not CloseSlot's general
      // result. An owned frame stays queued, and CloseSlot gives back its bytes.
      if (cmd) s.writes.pop_front();
      ReleaseBacklog(released);
      CloseSlot(s, code);
      Complete(cmd, failure);
      return false;
    }
    // Hand the bytes written to the writes in order.
    const uint64_t now = n > 0 ? qx::MonotonicMs() : 0;
    // With writes of 100, 50 and 80 bytes and 120 written, the first is complete, the second
    // stands at 20 of 50 and stays at the head, and the third is untouched.
    while (n > 0 && !s.writes.empty()) {
      PendingWrite& w = s.writes.front();
      const size_t take = std::min(n, w.len - w.done);
      w.done += take;
      n -= take;
      // Any progress restarts the stall clock, so a slow but moving connection is not closed.
      w.stalled_since = now;
      if (w.done < w.len) {
        QX_TRACE(kTraceDetail, "%s,TCP partial write: wrote %i instead of %i\n",
                 "_tcp_tl_send_sockinfo", static_cast<int>(w.done), static_cast<int>(w.len));
        break;
      }
      QX_TRACE(kTraceDetail, "TCP partial write: wrote %i byte of %i\n", static_cast<int>(w.len),
               static_cast<int>(w.len));
      Command* cmd = w.command;
      released += w.owned.size();
      // Removed before the command is completed, because the sender may free the bytes as soon as
      // it wakes.
      s.writes.pop_front();
      Complete(cmd, 0);
    }
    if (blocked) break;
  }
  ReleaseBacklog(released);
  return ok;
}

// ---------------------------------------------------------------------------------------------
// Reading.

void TcpTransport::Receive(Slot& s) {
  // The unread bytes are the rx_len bytes from rx_start on; free room begins behind them. The
  // buffer is kept across connections, as CloseSlot resets only these two numbers.
  if (s.rx.size() < kRxBuffer) s.rx.resize(kRxBuffer);
  bool any = false;
  for (;;) {
    // With 262144 bytes, a start of 200000 and 10000 held, 52144 are free, below 65536. Moving the
    // held bytes to the front makes that 252144.
    if (s.rx.size() - s.rx_start - s.rx_len < kMinRxFree && s.rx_start > 0) {
      std::memmove(s.rx.data(), s.rx.data() + s.rx_start, s.rx_len);
      s.rx_start = 0;
    }
    // Still short after the move means one large frame fills the buffer. With 230000 bytes held at
    // the front, 262144 grows to 524288.
    if (s.rx.size() - s.rx_start - s.rx_len < kMinRxFree)
      s.rx.resize(std::max(s.rx.size() * 2, s.rx_start + s.rx_len + kMinRxFree));
    uint8_t* free_at = s.rx.data() + s.rx_start + s.rx_len;
    const size_t free_len = s.rx.size() - s.rx_start - s.rx_len;
    size_t got = 0;
    if (s.tls.handshake_done()) {
      platform::TlsStatus st = s.tls.Read(free_at, free_len, &got);
      if (st == platform::TlsStatus::kWantRead || st == platform::TlsStatus::kWantWrite) break;
      if (st != platform::TlsStatus::kOk) {
        QX_TRACE(kTraceError, "err=%d,%s\n", static_cast<int>(st), TlsErrorClass(st));
        QX_TRACE(kTraceError, "TLS closed\n");
        CloseSlot(s, err::kRead);
        return;
      }
    } else {
      ssize_t n = platform::RecvSome(s.fd.get(), free_at, free_len);
      if (n == 0) {
        QX_TRACE(kTraceWarning, "socket %s:%i: eof closed by remote,need to registered\n",
                 s.host.c_str(), s.port);
        CloseSlot(s, err::kPeerClosed);
        return;
      }
      if (n < 0) {
        if (platform::WouldBlock(errno)) break;
        QX_TRACE(kTraceError, "%s,socket %s:%i: error %d,%s\n", "_tcp_tl_recv", s.host.c_str(),
                 s.port, errno, platform::ErrorText(errno).c_str());
        CloseSlot(s, err::kRead);
        return;
      }
      got = static_cast<size_t>(n);
    }
    any = true;
    s.rx_len += got;
    // Plain sockets: one read per readiness; TLS: keep going while the library holds bytes,
    // which poll cannot see.
    if (!s.tls.handshake_done() || (got < free_len && s.tls.Pending() == 0)) break;
  }
  if (!any) return;
  QX_TRACE(kTraceDetail, "socket %d: %d bytes held\n", s.fd.get(), static_cast<int>(s.rx_len));
  // Any bytes from the peer show that it is alive, not only its heartbeats.
  s.keepalive_count = 0;
  DeliverFrames(s);
}

void TcpTransport::DeliverFrames(Slot& s) {
  const uint64_t gen = s.generation;
  bool invalid = false;
  // The hook receives pointers into this buffer, so they are valid only during its call. Closing
  // the slot leaves the buffer in place, so the walk can still return.
  const uint8_t* held = s.rx.data() + s.rx_start;
  const size_t consumed = SplitFrames(held, s.rx_len, &invalid, [&](const FrameSpan& f) {
    if (f.kind == FrameSpan::kHeartbeat) {
      QX_TRACE(kTraceDetail, "socket %s:%i: standard keep alive received heart(0)\n",
               s.host.c_str(), s.port);
      s.keepalive_count = 0;
      return true;
    }
    if (hooks_.on_message) {
      // The frame is passed on with its length head, since the offset marks the start of the head
      // and the size covers both.
      hooks_.on_message(reinterpret_cast<const char*>(held + f.offset),
                        static_cast<int>(f.size), s.host.c_str(), s.port);
    }
    return gen == s.generation;  // a hook that closed the connection ends the walk
  });
  // The slot was closed and its counters reset, so subtracting the consumed bytes now would
  // corrupt them.
  if (gen != s.generation) return;
  if (invalid) {
    size_t body = 0, head = 0;
    ParseFrameHead(held + consumed, s.rx_len - consumed, &body, &head);
    QX_TRACE(kTraceError, "%s,ERR_TCP_READESSAGE_PROTOBUF_HEAD=171309 datalen=%d\r\n",
             "handle_messages", static_cast<int>(body));
    // Without a valid length there is no way to find where the next frame starts, so the stream is
    // given up.
    CloseSlot(s, err::kFrameHead);
    return;
  }
  // An incomplete frame stays held. Of 1000 bytes with frames of 400 and 500 at the front, 900 are
  // consumed and 100 wait for the rest.
  s.rx_start += consumed;
  s.rx_len -= consumed;
  // Going back to the front while nothing is held costs no copy.
  if (s.rx_len == 0) s.rx_start = 0;
  if (s.rx_len == 0 && s.rx.size() > kKeptRxBuffer) {
    s.rx.resize(kRxBuffer);
    s.rx.shrink_to_fit();
  }
}

// ---------------------------------------------------------------------------------------------
// Heartbeat, deadlines, closing.

int TcpTransport::HandleKeepalive(int interval_ms) {
  // Counts slots that were closed, plus one if no connection was ready to check.
  int failures = 0;
  bool usable = false;
  for (Slot& s : slots_) {
    if (!s.fd || s.stage != Stage::kReady) continue;
    usable = true;
    // A look without waiting. A socket that is merely full is no error; its heartbeat queues
    // behind the other writes.
    const int ev = platform::WaitFd(s.fd.get(), POLLOUT, 0);
    if (ev < 0 || (ev & (POLLERR | POLLNVAL))) {
      QX_TRACE(kTraceError, "%s,tcp_tl_keepalive socket node:%s:%i, socket %d [pos=%d], socket error\n",
               "tcp_tl_keepalive", s.host.c_str(), s.port, s.fd.get(), s.pos);
      CloseSlot(s, err::kKeepAliveSocket);
      ++failures;
      continue;
    }
    // Without an interval only the socket check above is made. The value starts no timer here: a
    // heartbeat goes out per call.
    if (interval_ms <= 0) continue;
    // Counted before sending and reset by Receive. Were the limit 3, three unanswered rounds would
    // send a heartbeat and the fourth would close the connection.
    if (++s.keepalive_count > kKeepAliveMaxUnanswered) {
      QX_TRACE(kTraceError, "%s,%s,Keep Alive no response more than %d times,disconnect\n",
               "tcp_tl_keepalive", (ev & POLLOUT) ? "connected" : "progress", kKeepAliveMaxUnanswered);
      CloseSlot(s, err::kKeepAliveNoResponse);
      ++failures;
      continue;
    }
    const uint64_t gen = s.generation;
    EnqueueHeartbeat(s);
    QX_TRACE(kTraceDetail, "tcp_tl_keepalive send ret =%d,socket= %d,send_keepalive_count=%d\n",
             gen == s.generation ? 2 : -1, s.fd.get(), s.keepalive_count);
    // The write is tried at once if nothing blocks it, and a failure closes the slot; the changed
    // generation is the sign of that.
    if (gen != s.generation) ++failures;
  }
  if (!usable) {
    QX_TRACE(kTraceWarning, "tcp_tl_keepalive tcp_socket_tab.socket null \n");
    if (hooks_.on_error) hooks_.on_error(err::kKeepAliveNoSocket, "", 0, 0);
    ++failures;
  }
  return failures;
}

namespace {

// How long the write at the head of the queue may go without progress.
uint64_t StallLimitMs(bool waited_for, bool heartbeat, size_t done, int wait_ms) {
  const uint64_t wait = static_cast<uint64_t>(wait_ms);
  // A blocked sender must hear within the plain wait, and an untouched heartbeat can be dropped
  // cheaply. Other writes get longer, since giving up on them costs the connection.
  if (waited_for || (heartbeat && done == 0)) return wait;
  return wait * kBacklogStallFactor;
}

}  // namespace

// Finds the earliest moment CheckDeadlines has something to do, and must consider the same cases
// as it does, or a deadline would pass unnoticed in poll. Without one, -1 lets poll sleep until an
// event.
int TcpTransport::NextWaitMs() const {
  uint64_t next = UINT64_MAX;
  const uint64_t wait = static_cast<uint64_t>(wait_timeout_ms_.load());
  for (const Slot& s : slots_) {
    if (!s.fd) continue;
    if (s.stage == Stage::kConnecting || s.stage == Stage::kProxy ||
        (s.stage == Stage::kTls && s.opener)) {
      next = std::min(next, s.deadline);
    }
    if (!s.writes.empty()) {
      const PendingWrite& w = s.writes.front();
      next = std::min(next, w.stalled_since + StallLimitMs(w.command, w.heartbeat, w.done, static_cast<int>(wait)));
    }
  }
  if (next == UINT64_MAX) return -1;
  const uint64_t now = qx::MonotonicMs();
  if (next <= now) return 0;
  // The cap keeps the value within an int. A deadline 90000 ms away is waited for as 60000 and
  // then 30000.
  return static_cast<int>(std::min<uint64_t>(next - now, 60000));
}

void TcpTransport::CheckDeadlines() {
  const uint64_t now = qx::MonotonicMs();
  const int wait = wait_timeout_ms_;
  for (Slot& s : slots_) {
    if (!s.fd) continue;
    switch (s.stage) {
      case Stage::kConnecting:
        if (now >= s.deadline) {
          QX_TRACE(kTraceWarning, "socket node:%s, socket %d [pos=%d], family:%d, in progress\n",
                   s.host.c_str(), s.fd.get(), s.pos, s.family);
          FinishOpen(s, kConnectTimedOut);
        }
        continue;
      case Stage::kProxy:
        if (now >= s.deadline) {
          QX_TRACE(kTraceError, "return -4, socks5_state=%d  ip[%s],socket %d [pos=%d]\n",
                   static_cast<int>(s.socks.state()), s.host.c_str(), s.fd.get(), s.pos);
          FinishOpen(s, kSendNoConnection);
        }
        continue;
      case Stage::kTls:
        if (s.opener && now >= s.deadline) {
          // The handshake goes on; the sender hears "not ready" and may try again.
          QX_TRACE(kTraceWarning, "select end,SSL_connect (timeout not data to read) (%d ms)\n",
                   kTlsStepTimeoutMs);
          Complete(std::exchange(s.opener, nullptr), kSendNotReady);
        }
        continue;
      case Stage::kReady:
        break;
      case Stage::kFree:
        continue;
    }
    if (s.writes.empty()) continue;
    PendingWrite& w = s.writes.front();
    // A write stamped after `now` was read counts as stalled for 0 ms; the plain difference would
    // wrap around.
    const uint64_t stalled = now - std::min(now, w.stalled_since);
    if (stalled < StallLimitMs(w.command, w.heartbeat, w.done, wait)) continue;
    if (w.done == 0 && (w.command || w.heartbeat)) {
      // Nothing of it written: a waiting sender hears "not ready" and may try again whole; a
      // heartbeat is simply dropped.
      QX_TRACE(kTraceWarning, "%s,select end,TCP timeout: %d ms\n", "_tcp_tl_send_sockinfo", wait);
      Command* cmd = w.command;
      s.writes.pop_front();
      // The next write was held up by the one just removed, so its time starts now.
      if (!s.writes.empty()) s.writes.front().stalled_since = now;
      Complete(cmd, kSendNotReady);
      continue;
    }
    QX_TRACE(kTraceError, "%s,select end, error: [%i,%s]\n", "_tcp_tl_send_sockinfo", ETIMEDOUT,
             platform::ErrorText(ETIMEDOUT).c_str());
    Command* cmd = w.command;
    if (cmd) s.writes.pop_front();
    // A partly written frame cannot be withdrawn, as the peer would take the next frame's bytes
    // for its rest. An unsent owned frame ends here too, because Accept already told its sender 0.
    CloseSlot(s, err::kWrite);
    Complete(cmd, kSendWaitFailed);
  }
}

// Takes the slot out of use before anyone hears of it: senders are cut off first, then the state
// is cleared, then waiting commands are answered, and the hook comes last. Code 0 closes without a
// report.
void TcpTransport::CloseSlot(Slot& s, int code, int waiting_result) {
  Publish(s, false);
  // Copied because the hook needs them after the slot's own fields are cleared.
  const std::string host = s.host;
  const int port = s.port;
  const bool had_socket = s.fd.valid();
  if (had_socket) {
    QX_TRACE(kTraceDetail, "_tcp_tl_close_sockinfo: socket %d [pos=%d]\n", s.fd.get(), s.pos);
    // TLS says goodbye over the socket, so this has to happen before the socket is shut down.
    s.tls.Shutdown();
    ::shutdown(s.fd.get(), SHUT_RDWR);
  }
  s.tls.Reset();
  s.fd.reset();
  s.stage = Stage::kFree;
  s.host.clear();
  s.port = 0;
  s.rx_start = 0;
  s.rx_len = 0;
  s.keepalive_count = 0;
  s.deadline = 0;
  s.endpoints.clear();
  s.socks = Socks5Client();
  s.tls_wants_write = s.write_wants_read = s.write_wants_write = false;
  // Raised before any answer or hook, so that queued frames, poll entries and loops further up the
  // stack see that their connection is gone.
  ++s.generation;
  std::deque<PendingWrite> writes;
  // Moved out first, so the slot's queue is already empty while the commands are answered.
  writes.swap(s.writes);
  Command* opener = std::exchange(s.opener, nullptr);
  size_t released = 0;
  for (const PendingWrite& w : writes) {
    released += w.owned.size();
    Complete(w.command, waiting_result);
  }
  ReleaseBacklog(released);
  Complete(opener, waiting_result);
  if (code && hooks_.on_error) hooks_.on_error(code, host.c_str(), port, 0);
}

void TcpTransport::CloseAllSlots() {
  for (Slot& s : slots_) {
    // An opener without a socket still has to be answered. Slots with nothing in them are skipped,
    // so their generation stays as it is.
    if (s.fd || s.opener || !s.writes.empty()) CloseSlot(s, 0);
  }
}

}  // namespace qx::transport
