// The signalling socket layer. One transport thread owns every socket, TLS session and buffer:
// it connects, negotiates the proxy, runs the TLS handshake, writes frames and heartbeats,
// reads and splits frames and reports failures. Other threads hand it commands and block until
// it has finished them, so no socket or TLS object is ever touched by two threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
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

  int Send(const SendArgs& args);
  // One heartbeat pass; returns the number of failures. `interval_ms` <= 0 sends nothing.
  int Keepalive(int interval_ms);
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
    Command* command = nullptr;  // null for a heartbeat
    uint8_t heartbeat[2] = {0, 0};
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
    // Receive buffer: `rx_len` bytes held at the front of `rx`.
    std::vector<uint8_t> rx;
    size_t rx_len = 0;
    int keepalive_count = 0;
    std::deque<PendingWrite> writes;
    bool write_wants_read = false;
    bool write_wants_write = false;
    uint64_t generation = 0;  // bumped by every close, so a callback that closed is noticed
  };

  // Runs a command on the transport thread and returns its result.
  int Submit(Command* command);
  void Complete(Command* command, int result);
  bool OnLoopThread() const;

  void Run();
  void TakeCommands();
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
  std::deque<Command*> queue_;
  bool running_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  platform::WakeEvent wake_;
  std::atomic<int> wait_timeout_ms_{kDefaultWaitTimeoutMs};
};

}  // namespace qx::transport
