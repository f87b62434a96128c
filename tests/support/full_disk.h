// The process may grow no file past its size now: a write beyond fails as on a full disk
// (EFBIG, the signal ignored), until the object goes.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

namespace qxtest {

class FullDisk {
 public:
  explicit FullDisk(const std::string& file) {
    struct stat st {};
    ::stat(file.c_str(), &st);
    old_signal_ = ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit tiny = old_;
    tiny.rlim_cur = static_cast<rlim_t>(st.st_size);
    ::setrlimit(RLIMIT_FSIZE, &tiny);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_signal_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_signal_;
};

}  // namespace qxtest
