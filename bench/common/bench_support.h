// Small pieces the benchmarks share: the process's CPU time and a loopback port to listen on.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qxbench {

// User and system CPU seconds this process has used so far (every thread).
inline double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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

// An even UDP port (RTP on it, RTCP on the next) in 1025..64999, free a moment ago; 0 when
// none turned up.
inline int FreeEvenUdpPort() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int port = FreeLoopbackPort(SOCK_DGRAM) & ~1;
    if (port > 1024 && port < 65000) return port;
  }
  return 0;
}

}  // namespace qxbench
