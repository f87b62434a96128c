// Shared fixtures for the tests: temporary folders, child processes (nginx, microsocks,
// the devserver binary), loopback ports and a throw-away PKI.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qxtest {

// A fresh folder under $TMPDIR, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A child process; stdout and stderr go to `log_path` (or /dev/null). Terminated
// (SIGTERM, then SIGKILL after a second) and reaped on destruction.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& log_path = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  int pid() const { return pid_; }
  bool running();
  // Sends SIGTERM and waits; returns the exit status as waitpid reports it.
  int stop();
  // SIGKILL at once, then reaps: the process gets no chance to close or flush anything.
  int kill_now();

 private:
  int pid_ = -1;
  int status_ = 0;
};

// Full path of an executable found on PATH or in /usr/sbin, /sbin; empty when absent.
std::string FindProgram(const std::string& name);
// A TCP port on 127.0.0.1 that was free a moment ago.
uint16_t FreeTcpPort();
// The same, below the kernel's ephemeral range: a port left unbound for a while (a server
// killed and started again) is not handed to another test's bind to port 0 meanwhile.
uint16_t FreeTcpPortBelowEphemeral();
// Polls until something accepts on 127.0.0.1:port.
bool WaitForTcpPort(uint16_t port, std::chrono::milliseconds timeout);
// Asks `done` every `poll` until it holds (true) or `patience` has passed on the monotonic
// clock (false).
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::steady_clock::duration patience,
                      std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}
std::string ReadFile(const std::string& path);
// Whether a library whose path holds `name` is mapped in this process now.
bool LibraryMapped(const std::string& name);
// Every regular file under `dir` (logs, traces), one after the other; pipes are left alone.
std::string ReadFolder(const std::string& dir);
void WriteFile(const std::string& path, const std::string& data);
// The source and build folders, from the environment ctest sets.
// Bytes as upper-case hex pairs separated by blanks ("0A 1F").
std::string HexBytes(std::string_view bytes);
std::string SourceDir();
std::string BinaryDir();

}  // namespace qxtest
