// Small pieces the benchmarks share: a file's text, the CPU time of this process or of a child,
// and a loopback port to listen on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace qxbench {

// The whole file; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// User and system CPU seconds this process has used so far (every thread).
inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// User and system CPU seconds the process `pid` (a child not yet reaped) has used so far, every
// thread; -1 when it has no /proc entry.
inline double ChildCpuSeconds(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold spaces: the fields are counted after its ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) {
      stime = std::stoull(f);
      break;
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A port on 127.0.0.1 for this socket type (SOCK_DGRAM, SOCK_STREAM) that was free a moment
// ago; 0 when none could be had.
inline int FreeLoopbackPort(int type) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  close(fd);
  return bound ? ntohs(a.sin_port) : 0;
}

// A UDP port in 1025..64999, so that the next one exists too, free a moment ago (`even`: the
// even one below it, for RTP on it and RTCP on the next); 0 when none turned up.
inline int FreeUdpPortWithNext(bool even) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int port = FreeLoopbackPort(SOCK_DGRAM) & (even ? ~1 : ~0);
    if (port > 1024 && port < 65000) return port;
  }
  return 0;
}
inline int FreeEvenUdpPort() { return FreeUdpPortWithNext(true); }

}  // namespace qxbench
