// A running transport with its hooks recorded, and a devserver to talk to.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devserver/dev_server.h"
#include "transport/tcp_frame.h"
#include "transport/transport_hvk.h"

namespace qxtest {

// What the transport told its hooks. One per process: the hooks are plain functions.
class TransportEvents {
 public:
  static TransportEvents& Get();

  void Clear();
  // Waits until `n` frames arrived; false at the time-out.
  bool WaitFrames(size_t n, int timeout_ms);
  bool WaitError(int timeout_ms);
  std::vector<std::string> frames();  // envelope bytes, head removed
  std::vector<int> errors();
  std::vector<std::string> traces();
  int connected();
  std::string local_ip();
  std::string ipv6_prefix();

  static const TransportCallbacks& Callbacks();

 private:
  static void OnError(int code, const char* host, int port, int auth);
  static void OnMessage(const char* frame, int len, const char* host, int port);
  static void OnTrace(const char* file, int line, int level, const char* format, va_list args);
  static void OnRelogin();
  static void OnConnected(const char* host, int port, const char* local, const char* prefix);

  template <typename Pred>
  bool WaitFor(int timeout_ms, Pred pred) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> frames_;
  std::vector<int> errors_;
  std::vector<std::string> traces_;
  int connected_ = 0;
  int relogins_ = 0;
  std::string local_ip_;
  std::string ipv6_prefix_;

 public:
  int relogins();
  // Taken by the error hook before anything else: a test holds it to stand for a lock that a
  // hook needs while another thread, holding it, calls into the transport.
  std::mutex hook_gate;
};

// Polls `done` for up to five seconds of real time.
template <typename Pred>
bool Eventually(Pred done) {
  for (int i = 0; i < 2500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// How many trace lines hold `text`.
inline int TracesWith(TransportEvents& events, const char* text) {
  int n = 0;
  for (const std::string& line : events.traces()) n += line.find(text) != std::string::npos;
  return n;
}

class TransportTest : public ::testing::Test {
 public:
  // `body` as one frame, head included.
  static std::string Frame(const std::string& body);

 protected:
  void SetUp() override;
  void TearDown() override;

  // Sends `body` as one frame to the devserver, allowed to open the connection.
  int Open(uint16_t port, const std::string& body = "hello", int flags = 0,
           const char* host = "127.0.0.1");
  // Opens a plain connection and returns the server's id for it.
  qx::devserver::ConnectionId Connect(const std::string& body = "hello");
  int SendOnOpen(const std::string& body, uint16_t port, const char* host = "127.0.0.1");
  // Closes every connection and returns once the transport thread has done it.
  static void CloseAllAndWait();

  qx::devserver::DevServer server_;
  TransportEvents& events_ = TransportEvents::Get();
};

}  // namespace qxtest
