// The signalling socket layer. One transport thread owns every socket, TLS session and buffer:
// it connects, negotiates the proxy, runs the TLS handshake, writes frames and heartbeats,
// reads and splits frames and reports failures; no socket or TLS object is ever touched by
// another thread. Other threads hand it work through one queue: a frame for the established
// connection is copied into the queue and the sender goes on (the thread writes it in order,
// and a write that fails closes the connection with a report); everything else (opening a
// connection, a heartbeat pass, closing) is a command the sender waits for.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket_io.h"
#include "platform/socket_resolve.h"
#include "platform/socket_wake.h"
#include "platform/tls_client.h"
#include "transport/socks5_client.h"

namespace qx::transport {

struct TransportHooks {
  void (*on_error)(int code, const char* host, int port, int auth_type) = nullptr;
  void (*on_message)(const char* frame, int length, const char* host, int port) = nullptr;
  void (*on_connected)(const char* host, int port, const char* local_ip,
                       const char* ipv6_prefix) = nullptr;
};

struct SendArgs {
  const uint8_t* data = nullptr;
  size_t len = 0;
  std::string host;
  int port = 0;
  int is_init = 0;
  int flags = 0;
  std::string proxy_host;
  int proxy_port = 0;
  int auth_type = 0;
  std::string user;
  std::string password;
};

// Send results besides 0 (written).
constexpr int kSendNotReady = 1;
constexpr int kSendNoConnection = -1;
constexpr int kSendWaitFailed = -30;
constexpr int kSendWriteFailed = -31;
constexpr int kSendTlsWriteFailed = -32;
constexpr int kSendTlsWroteNothing = -33;

// Fixed waits of the connection set-up.
constexpr int kProxyTimeoutMs = 60000;
constexpr int kTlsStepTimeoutMs = 3000;
constexpr int kDefaultWaitTimeoutMs = 3000;
constexpr int kKeepAliveMaxUnanswered = 3;
constexpr int kSlotCount = 3;
// Frames accepted for the established connection but not yet written; past this a sender
// waits (at most the wait time-out) for room.
constexpr size_t kMaxBacklogBytes = 8u << 20;
// An accepted frame that makes no progress for this many wait time-outs fails the connection.
constexpr int kBacklogStallFactor = 3;

// Leaves the bytes of a resized buffer as they are: a receive buffer's pages become resident
// only once a read reaches them, so a connection of small frames keeps few of them.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class TcpTransport {
 public:
  TcpTransport() = default;
  ~TcpTransport();
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  // Starts the transport thread; false when the wake-up channel or the thread cannot be made.
  bool Start(const TransportHooks& hooks);
  // Wakes and joins the thread, then closes every slot and fails every waiting command.
  void Stop();
  bool running() const;
  // True while a connection stands that frames can be handed to.
  bool connected() const;

  int Send(const SendArgs& args);
  // Hands the frame to the connection that stands to args' host and port, never waiting:
  // kSendNoConnection when none stands or its backlog has no room (Send would wait or connect).
  int SendIfReady(const SendArgs& args);
  // One heartbeat pass; returns the number of failures. `interval_ms` <= 0 sends nothing.
  int Keepalive(int interval_ms);
  // Closes every connection. Does not wait (a caller may hold a lock that a hook running on the
  // transport thread needs); whatever is handed over afterwards is done after the close.
  void CloseAll();
  // Makes the transport thread run one more pass (it rebuilds its wait set).
  bool Wake();

  void set_wait_timeout(int ms);
  int wait_timeout() const;

 private:
  enum class Stage { kFree, kConnecting, kProxy, kTls, kReady };
  struct Command;
  struct PendingWrite {
    const uint8_t* data = nullptr;
    size_t len = 0;
    size_t done = 0;
    Command* command = nullptr;  // the waiting sender; null for heartbeats and accepted frames
    std::vector<uint8_t> owned;  // an accepted frame's copy
    bool heartbeat = false;
    uint64_t stalled_since = 0;
  };
  struct Slot {
    int pos = 0;
    platform::UniqueFd fd;
    Stage stage = Stage::kFree;
    std::string host;
    int port = 0;
    bool tls_wanted = false;
    // Connection set-up.
    std::vector<platform::Endpoint> endpoints;
    size_t next_endpoint = 0;
    int family = 0;
    uint64_t deadline = 0;  // of the stage that has one (connect, proxy, TLS step)
    Socks5Client socks;
    std::string ipv6_prefix;
    Command* opener = nullptr;  // waits for the slot to become ready, then writes its frame
    platform::TlsConnection tls;
    bool tls_wants_write = false;
    // Receive buffer: `rx_len` bytes held from `rx_start` on (0 before the frames start). The
    // held rest of a frame moves to the front only when the tail has too little room left.
    std::vector<uint8_t, UninitializedAllocator<uint8_t>> rx;
    size_t rx_start = 0;
    size_t rx_len = 0;
    int keepalive_count = 0;
    std::deque<PendingWrite> writes;
    bool write_wants_read = false;
    bool write_wants_write = false;
    uint64_t generation = 0;  // bumped by every close, so a callback that closed is noticed
  };

  // One entry of the queue: a command, or a frame accepted for a slot's current connection.
  struct QueueItem {
    Command* command = nullptr;
    bool close_all = false;  // closing, which nobody waits for
    std::vector<uint8_t> frame;
    int slot = 0;
    uint64_t generation = 0;
  };
  // The connection senders may hand frames to without waiting; guarded by mu_.
  struct ReadyLink {
    bool up = false;
    std::string host;
    int port = 0;
    int slot = 0;
    uint64_t generation = 0;
  };

  // Appends to the queue (mu_ held by `lock`), releases the lock and wakes the loop if needed.
  void Push(QueueItem item, std::unique_lock<std::mutex>* lock);
  // Runs a command on the transport thread and returns its result.
  int Submit(Command* command);
  // Queues a copy of the frame for the established connection; kSendNoConnection when there
  // is none to host:port (the caller then takes the command road), kSendNotReady when the
  // backlog stayed full for the wait time-out.
  int Accept(const SendArgs& args, bool may_wait);
  void ReleaseBacklog(size_t bytes);
  void Publish(Slot& s, bool up);
  void Complete(Command* command, int result);
  bool OnLoopThread() const;
  std::shared_ptr<platform::WakeEvent> WakeChannel() const;

  void Run();
  void TakeCommands();
  // The poll time-out to use: 0 when work arrived meanwhile; else marks the loop as sleeping.
  int BeforeSleep(int wait_ms);
  void Execute(Command* command);
  void HandleSend(Command* command);
  void HandleConnect(Command* command);
  int HandleKeepalive(int interval_ms);
  void CloseAllSlots();

  // Set-up steps.
  void TryNextEndpoint(Slot& s);
  void OnTcpConnected(Slot& s);
  void BeginTls(Slot& s);
  void DriveHandshake(Slot& s);
  void OnReady(Slot& s);
  void ReadProxy(Slot& s);
  void FinishOpen(Slot& s, int result);

  // Data path.
  void EnqueueWrite(Slot& s, const uint8_t* data, size_t len, Command* command);
  void EnqueueHeartbeat(Slot& s);
  // `flush` false leaves the write to the caller's FlushWrites (a batch is written at once).
  void EnqueueOwned(Slot& s, std::vector<uint8_t> frame, bool flush = true);
  void QueueWrite(Slot& s, PendingWrite w, bool flush = true);
  // false when the slot was closed.
  bool FlushWrites(Slot& s);
  void Receive(Slot& s);
  void DeliverFrames(Slot& s);
  void CheckDeadlines();
  int NextWaitMs() const;

  // Closes the slot (reporting `code` when not 0) and fails whatever waits on it.
  void CloseSlot(Slot& s, int code, int waiting_result = kSendNoConnection);

  TransportHooks hooks_;
  Slot slots_[kSlotCount];

  mutable std::mutex mu_;
  std::condition_variable done_cv_;
  std::deque<QueueItem> queue_;
  ReadyLink ready_;
  size_t backlog_bytes_ = 0;
  bool running_ = false;
  bool loop_sleeping_ = false;  // the loop is (about to be) in poll: new work must wake it
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // The loop's wake-up channel, made by Start and let go by Stop (guarded by mu_): a stopped
  // transport holds no descriptor. Signallers take a reference, so one closing meanwhile is safe.
  std::shared_ptr<platform::WakeEvent> wake_;
  std::atomic<int> wait_timeout_ms_{kDefaultWaitTimeoutMs};
};

}  // namespace qx::transport
