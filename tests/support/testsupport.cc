#include "support/testsupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qxtest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qxtest.XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a zero byte.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Process::Process(const std::vector<std::string>& argv, const std::string& log_path) {
  if (argv.empty()) throw std::runtime_error("Process: empty argv");
  // The pointers borrow the strings of argv, which live until the child's execv. execv does not
  // search PATH, so the first entry has to be a path, such as FindProgram returns.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::string log = log_path.empty() ? "/dev/null" : log_path;
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) dup2(null_in, 0);
    // In its own process group the child misses signals sent to the test's group, such as Ctrl-C
    // in a terminal.
    setpgid(0, 0);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test, which would otherwise run or be flushed twice.
    _exit(127);
  }
}

Process::~Process() { stop(); }

// Asking also reaps: once the child has ended, its status is saved and pid_ cleared, so that no
// later signal can hit a process that was given the same number.
bool Process::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = st;
    pid_ = -1;
    return false;
  }
  return r == 0;
}

int Process::stop() {
  if (pid_ <= 0) return status_;
  kill(pid_, SIGTERM);
  // 100 rounds of 10 ms give the child about a second to end by itself.
  for (int i = 0; i < 100; ++i) {
    if (!running()) return status_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  pid_ = -1;
  return status_;
}

int Process::kill_now() {
  if (pid_ <= 0) return status_;
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  pid_ = -1;
  return status_;
}

std::string FindProgram(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    // An empty PATH entry is skipped, where a shell would take it as the current folder.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

uint16_t FreeTcpPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname then tells which port it was.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("FreeTcpPort failed");
  }
  // From here on the port is up for grabs, so the caller should bind it soon and be ready for a
  // failure.
  close(fd);
  return ntohs(addr.sin_port);
}

uint16_t FreeTcpPortBelowEphemeral() {
  int first_ephemeral = 32768;
  {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int lo = 0;
    // An unreadable or very low value leaves the 32768 set above.
    if (range >> lo && lo > 1024) first_ephemeral = lo;
  }
  // 28000-28999 holds the SDK's default TLS and HTTPS ports, which some tests use as they are.
  const int lo = 20000, hi = std::min(first_ephemeral, 28000);
  // With ephemeral ports from 32768, the picks run from 20000 to 27999. If they began at 20050,
  // only 50 ports would remain, and the kernel chooses instead.
  if (hi - lo < 100) return FreeTcpPort();
  std::random_device seed;
  std::mt19937 pick(seed());
  for (int attempt = 0; attempt < 200; ++attempt) {
    const uint16_t port = static_cast<uint16_t>(lo + static_cast<int>(pick() % static_cast<unsigned>(hi - lo)));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    if (free) return port;
  }
  return FreeTcpPort();
}

bool WaitForTcpPort(uint16_t port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    // Each try uses a new socket, because one whose connect has failed cannot be relied on for
    // another.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool LibraryMapped(const std::string& name) { return ReadFile("/proc/self/maps").find(name) != std::string::npos; }

std::string ReadFolder(const std::string& dir) {
  std::string text;
  // A folder that does not exist throws here. The check for regular files matters because opening
  // a pipe would block until a writer came.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) text += ReadFile(entry.path().string());
  return text;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string SourceDir() {
  const char* s = std::getenv("QX_SOURCE_DIR");
  return s ? s : ".";
}

std::string BinaryDir() {
  const char* s = std::getenv("QX_BINARY_DIR");
  return s ? s : ".";
}

std::string HexBytes(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up do not give a negative index. 0x1F takes digits 1 and 15,
  // "1F".
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace qxtest
