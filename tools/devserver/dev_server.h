// A loopback stand-in for the signalling server: plain and TLS listeners on ephemeral loopback
// ports, one server thread with a poll loop, and per-connection state. It speaks the framed
// protocol (varint length head, envelope, heartbeats of zero bytes) and can be told to
// misbehave: answer nothing, stop reading, close with FIN or RST, send any bytes split at any
// offsets, or stall before the TLS handshake.
//
// Behaviour is added by handlers that run on the server thread: a frame handler sees every
// frame, and EnvelopeRouter (dev_envelope.h) dispatches decoded envelopes by type. Tests drive
// connections from their own thread through the thread-safe calls below, each of which
// returns once the server thread has done it.
#pragma once

#include <any>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_io.h"
#include "platform/socket_wake.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace qx::devserver {

using ConnectionId = uint64_t;

struct DevServerOptions {
  // Listening ports on 127.0.0.1; 0 takes an ephemeral one.
  uint16_t port = 0;
  uint16_t tls_port = 0;
  // TLS listener: PEM certificate (chain) and key. Empty: plain listener only.
  std::string cert_file;
  std::string key_file;
  // Answer each heartbeat with this many zero bytes (0: never answer).
  int heartbeat_reply_bytes = 1;
  // Keep every received frame for WaitForFrames (tests); benchmarks turn it off.
  bool record_frames = true;
};

class DevServer;

// The server thread's view of one client. Valid only inside handlers (on the server thread).
class Connection {
 public:
  ConnectionId id() const { return id_; }
  bool tls() const { return tls_; }
  // Queues bytes for the client exactly as given.
  void SendRaw(const void* data, size_t len);
  void SendRaw(const std::string& bytes) { SendRaw(bytes.data(), bytes.size()); }
  // Queues one frame: head and body.
  void SendFrame(const void* body, size_t len);
  // Shuts the connection down with FIN once what is queued has been written.
  void Close();
  // Resets the connection at once (RST).
  void Reset();
  // Per-connection state for the handlers (a login session, say).
  std::any& user_data() { return user_data_; }

 private:
  friend class DevServer;
  Connection(DevServer* server, ConnectionId id, platform::UniqueFd fd, bool tls);
  // Appends to the batch's pieces, joining it to the last one where they are contiguous.
  void AddPiece(bool received, size_t at, size_t len);

  DevServer* server_;
  ConnectionId id_;
  platform::UniqueFd fd_;
  bool tls_;
  SSL* ssl_ = nullptr;
  bool handshake_done_ = false;
  uint64_t handshake_at_ms_ = 0;
  bool reading_ = true;
  bool closing_ = false;  // FIN after the queue drains
  bool in_batch_ = false;  // handling received frames: writes wait for the batch's end
  bool dead_ = false;
  std::vector<uint8_t> in_;  // the first in_len_ bytes are held
  size_t in_len_ = 0;
  std::string out_;
  size_t out_done_ = 0;
  // A batch's answers that echo received bytes are sent from in_ itself, which stays put until
  // the batch is written: the pieces, in order, follow out_'s first pieces_from_ bytes.
  struct Piece {
    bool received;  // from in_, else from out_
    size_t at;
    size_t len;
  };
  std::vector<Piece> pieces_;
  size_t pieces_from_ = 0;
  std::any user_data_;
  // Recorded for tests.
  std::vector<std::string> frames_;
  int heartbeats_ = 0;
};

class DevServer {
 public:
  // Gets each complete frame (`frame` points at the head, `size` counts head and body). Return
  // true when the frame was fully handled; false lets later handlers see it.
  using FrameHandler = std::function<bool(Connection&, const uint8_t* frame, size_t size)>;
  using ConnectionHandler = std::function<void(Connection&)>;

  explicit DevServer(DevServerOptions options = {});
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Listens on 127.0.0.1 (ephemeral ports) and starts the server thread.
  bool Start(std::string* error = nullptr);
  void Stop();
  uint16_t port() const { return port_; }
  uint16_t tls_port() const { return tls_port_; }

  // Handlers, added before Start or from the server thread. Frame handlers run in the order
  // added; connection handlers when a client connects (after the TLS handshake for TLS).
  void AddFrameHandler(FrameHandler handler);
  void OnConnect(ConnectionHandler handler);
  // Runs when a connection is gone (closed by either side or reset); it can no longer send.
  void OnDisconnect(ConnectionHandler handler);

  // Switches, from any thread.
  void set_heartbeat_reply_bytes(int bytes) { heartbeat_reply_bytes_ = bytes; }
  // false: frames are read and recorded but no handler runs (a server that never answers).
  void set_replying(bool on) { replying_ = on; }
  // New connections neither read nor answer until SetReading(id, true).
  void set_read_new_connections(bool on) { read_new_ = on; }
  // TLS connections wait this long before their handshake starts.
  void set_tls_handshake_delay_ms(int ms) { tls_delay_ms_ = ms; }

  // Test scripting, from any thread but the server's. Each returns false when the connection
  // is unknown or gone.
  // The next connection accepted since the last call (0 when none came within the time-out).
  ConnectionId WaitForConnection(int timeout_ms);
  // Waits until the connection has received `count` frames; copies them (bodies) out.
  bool WaitForFrames(ConnectionId id, size_t count, int timeout_ms,
                     std::vector<std::string>* bodies = nullptr);
  // Waits until the connection is closed (by the client or by the server).
  bool WaitForClose(ConnectionId id, int timeout_ms);
  int HeartbeatsReceived(ConnectionId id);
  bool Send(ConnectionId id, const std::string& bytes);
  // Sends `bytes` cut at the given offsets, waiting `gap_ms` after each piece so that the
  // client sees the pieces separately.
  bool SendSplit(ConnectionId id, const std::string& bytes, const std::vector<size_t>& cuts,
                 int gap_ms);
  bool Close(ConnectionId id);
  bool Reset(ConnectionId id);
  bool SetReading(ConnectionId id, bool on);
  size_t ConnectionCount();
  // Runs `fn` on the server thread with the connection and waits for it.
  bool WithConnection(ConnectionId id, const std::function<void(Connection&)>& fn);
  // Runs `fn` on the server thread for every open connection and waits for it.
  void ForEachConnection(const std::function<void(Connection&)>& fn);
  // Runs `fn` on the server thread and waits for it.
  void RunOnServerThread(const std::function<void()>& fn);

 private:
  friend class Connection;
  struct Task {
    std::function<void()> fn;
    bool done = false;
  };

  void Run();
  void RunTasks();
  void Accept(int listen_fd, bool tls);
  void OnReadable(Connection& c);
  void OnWritable(Connection& c);
  void StepHandshake(Connection& c);
  void HandleFrames(Connection& c);
  // Runs the handlers over the complete frames held; returns the bytes they took, or
  // SIZE_MAX when the connection was dropped.
  size_t HandleFrameBatch(Connection& c);
  // Writes a batch's answers, the echoed pieces straight from in_, and keeps a copy of what
  // the socket did not take.
  void FlushBatch(Connection& c);
  void Flush(Connection& c);
  void Drop(Connection& c, bool reset);
  void NotifyChange();
  bool OnServerThread() const;

  DevServerOptions options_;
  SSL_CTX* tls_ctx_ = nullptr;
  platform::UniqueFd listen_fd_;
  platform::UniqueFd tls_listen_fd_;
  uint16_t port_ = 0;
  uint16_t tls_port_ = 0;
  std::vector<FrameHandler> frame_handlers_;
  std::vector<ConnectionHandler> connect_handlers_;
  std::vector<ConnectionHandler> disconnect_handlers_;

  std::atomic<int> heartbeat_reply_bytes_;
  std::atomic<bool> replying_{true};
  std::atomic<bool> read_new_{true};
  std::atomic<int> tls_delay_ms_{0};

  // Server thread only.
  std::map<ConnectionId, std::unique_ptr<Connection>> connections_;
  ConnectionId next_id_ = 1;

  // Shared with test threads.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task*> tasks_;
  std::deque<ConnectionId> accepted_;
  bool stop_ = false;
  uint64_t changes_ = 0;  // bumped by every frame, close and accept, for the waiting calls

  // Waits until `check` (run on the server thread) holds, re-checking after each change.
  bool WaitUntil(int timeout_ms, const std::function<bool()>& check);

  platform::WakeEvent wake_;
  std::thread thread_;
  std::atomic<std::thread::id> server_thread_id_{};
};

}  // namespace qx::devserver
