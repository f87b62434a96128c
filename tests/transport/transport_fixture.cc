/*
 * Records what the transport reports through its plain function hooks and wraps its send and close
 * calls for the tests. The hooks store their data in one shared recorder under its mutex; those
 * for errors, frames and connections also wake waiting tests, while traces and relogins have to be
 * polled. SetUp() empties the recorder before the hooks are installed, and TearDown() ends the
 * transport before the server it talks to. Open() may create a connection, SendOnOpen() needs one
 * that exists, and Connect() starts from a clean state by closing the old ones first.
 */
#include "transport_fixture.h"

#include <cstdio>

namespace qxtest {

TransportEvents& TransportEvents::Get() {
  static TransportEvents events;
  return events;
}

const TransportCallbacks& TransportEvents::Callbacks() {
  // Static, so the pointer given to init_transport_hvk() stays valid however long the transport
  // keeps it. The entries are matched by position, so their order must follow the struct.
  static const TransportCallbacks callbacks = {&OnError, &OnMessage, &OnTrace, &OnRelogin, &OnConnected, nullptr};
  return callbacks;
}

void TransportEvents::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  frames_.clear();
  errors_.clear();
  traces_.clear();
  connected_ = 0;
  relogins_ = 0;
  local_ip_.clear();
  ipv6_prefix_.clear();
}

bool TransportEvents::WaitFrames(size_t n, int timeout_ms) {
  // The condition runs with `mu_` held and so reads the field directly; calling frames() in it
  // would lock the mutex twice. More than `n` frames also satisfy it, so tests that need an exact
  // number compare the size themselves.
  return WaitFor(timeout_ms, [&] { return frames_.size() >= n; });
}

bool TransportEvents::WaitError(int timeout_ms) {
  return WaitFor(timeout_ms, [&] { return !errors_.empty(); });
}

std::vector<std::string> TransportEvents::frames() {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy made under the lock, so a test can walk through it while hooks go on appending.
  return frames_;
}

std::vector<int> TransportEvents::errors() {
  std::lock_guard<std::mutex> lock(mu_);
  return errors_;
}

std::vector<std::string> TransportEvents::traces() {
  std::lock_guard<std::mutex> lock(mu_);
  return traces_;
}

int TransportEvents::connected() {
  std::lock_guard<std::mutex> lock(mu_);
  return connected_;
}

int TransportEvents::relogins() {
  std::lock_guard<std::mutex> lock(mu_);
  return relogins_;
}

std::string TransportEvents::ipv6_prefix() {
  std::lock_guard<std::mutex> lock(mu_);
  return ipv6_prefix_;
}

std::string TransportEvents::local_ip() {
  std::lock_guard<std::mutex> lock(mu_);
  return local_ip_;
}

void TransportEvents::OnError(int code, const char*, int, int) {
  TransportEvents& e = Get();
  // Taken before `mu_` and held to the end. While a test holds the gate no error gets recorded,
  // but the accessors still work because they need `mu_` alone.
  std::lock_guard<std::mutex> gate(e.hook_gate);
  {
    std::lock_guard<std::mutex> lock(e.mu_);
    e.errors_.push_back(code);
  }
  e.cv_.notify_all();
}

void TransportEvents::OnMessage(const char* frame, int len, const char*, int) {
  size_t body = 0, head = 0;
  qx::transport::ParseFrameHead(reinterpret_cast<const uint8_t*>(frame), static_cast<size_t>(len),
                                &body, &head);
  TransportEvents& e = Get();
  {
    std::lock_guard<std::mutex> lock(e.mu_);
    // Skips the `head` bytes and stores `body` bytes by length, so zero bytes inside a frame are
    // kept.
    e.frames_.emplace_back(frame + head, body);
  }
  e.cv_.notify_all();
}

void TransportEvents::OnTrace(const char*, int, int, const char* format, va_list args) {
  char line[2048];
  // Lines of 2048 characters or more are cut to 2047. No waiter is woken for a trace.
  std::vsnprintf(line, sizeof(line), format, args);
  TransportEvents& e = Get();
  std::lock_guard<std::mutex> lock(e.mu_);
  e.traces_.emplace_back(line);
}

void TransportEvents::OnRelogin() {
  TransportEvents& e = Get();
  std::lock_guard<std::mutex> lock(e.mu_);
  ++e.relogins_;
}

void TransportEvents::OnConnected(const char*, int, const char* local, const char* prefix) {
  TransportEvents& e = Get();
  {
    std::lock_guard<std::mutex> lock(e.mu_);
    ++e.connected_;
    // Both pointers must be non-null, since a std::string cannot be assigned from a null pointer.
    e.local_ip_ = local;
    e.ipv6_prefix_ = prefix;
  }
  e.cv_.notify_all();
}

void TransportTest::SetUp() {
  events_.Clear();
  // A failed ASSERT here keeps the test body from running; TearDown() is still called.
  ASSERT_EQ(0, init_transport_hvk(&TransportEvents::Callbacks()));
  transport_hvk_setSelectTimeout(1000);
  std::string error;
  ASSERT_TRUE(server_.Start(&error)) << error;
}

void TransportTest::TearDown() {
  // Stopping the server first would break connections under a running transport, whose hooks could
  // then still write to the shared recorder.
  quit_transport_hvk();
  server_.Stop();
}

std::string TransportTest::Frame(const std::string& body) {
  std::vector<uint8_t> f =
      qx::transport::MakeFrame(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  return std::string(f.begin(), f.end());
}

int TransportTest::Open(uint16_t port, const std::string& body, int flags, const char* host) {
  const std::string frame = Frame(body);
  return send_message_hvk(frame.data(), static_cast<int>(frame.size()), host, port, 1, flags, "", 0,
                          0, "", "");
}

// Differs from Open() in the 0 after the port. Without a usable connection it gives -1, and 1
// while another thread is still opening it.
int TransportTest::SendOnOpen(const std::string& body, uint16_t port, const char* host) {
  const std::string frame = Frame(body);
  return send_message_hvk(frame.data(), static_cast<int>(frame.size()), host, port, 0, 0, "", 0, 0,
                          "", "");
}

void TransportTest::CloseAllAndWait() {
  transport_hvk_closeAll();
  // Work handed over later is done after the close: a send that finds nothing is the barrier.
  const std::string frame = Frame("barrier");
  // Names under .invalid never resolve, and the 0 after the port forbids opening a connection, so
  // this has no effect beyond the waiting. Its result does not matter.
  send_message_hvk(frame.data(), static_cast<int>(frame.size()), "barrier.invalid", 1, 0, 0, "", 0, 0, "", "");
}

qx::devserver::ConnectionId TransportTest::Connect(const std::string& body) {
  transport_hvk_closeAll();  // an open connection to the same server would be reused
  EXPECT_EQ(0, Open(server_.port(), body));
  qx::devserver::ConnectionId id = server_.WaitForConnection(2000);
  EXPECT_NE(0u, id);
  // Waits until the server has the first frame, so tests count it as frame 0 and their own from 1.
  // If no connection came, the returned id is 0.
  EXPECT_TRUE(server_.WaitForFrames(id, 1, 2000));
  return id;
}

}  // namespace qxtest
