// The recorder log: numbered files VOQAppClient_<n>.log in the working folder, one line
// per WriteWQLog call. The tag "stopWQLog" closes the log; the next call starts again at 1.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

void WriteWQLog(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace qxsdk {

class CWQLog {
 public:
  static constexpr int64_t kMaxFileBytes = 52428800;

  explicit CWQLog(const char* name);
  virtual ~CWQLog();
  CWQLog(const CWQLog&) = delete;
  CWQLog& operator=(const CWQLog&) = delete;

  // Writes "<date time> [<tag>] <text>\r\n"; 1 when written, 0 when no file could be opened.
  // Not thread-safe by itself: WriteWQLog serialises its callers.
  int Write(const char* tag, const char* text);
  int file_number() const { return file_number_; }

 private:
  char name_[256];
  FILE* file_ = nullptr;
  int file_number_ = 0;
  int64_t bytes_written_ = 0;
};

}  // namespace qxsdk
