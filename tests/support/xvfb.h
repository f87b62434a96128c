// A private X server for tests that capture the desktop: Xvfb on a display number it picks
// itself (-displayfd), killed with the test process and stopped at the end.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/testsupport.h"

namespace qxtest {

class Xvfb {
 public:
  // `screen` as Xvfb takes it: WIDTHxHEIGHTxDEPTH.
  explicit Xvfb(const char* screen = "800x600x24") {
    const std::string program = FindProgram("Xvfb");
    if (program.empty()) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      // A test that dies must not leave its server holding ctest's output pipe open.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      execl(program.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = 0, got;
    while (n < 31 && (got = read(fds[0], buf + n, 31 - n)) > 0) {
      n += got;
      if (memchr(buf, '\n', n)) break;
    }
    close(fds[0]);
    if (n > 0) display_ = ":" + std::string(buf, strcspn(buf, "\n"));
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // Empty when Xvfb is not installed or did not start.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace qxtest
