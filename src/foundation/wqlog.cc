/*
 * Writes log lines to numbered files, each entry under one lock. WriteWQLog formats into a shared
 * buffer, converts it to UTF-8, masks secrets and passes the result to the current logger, which
 * it creates when there is none. Write then adds the time and tag and moves to the next file once
 * the size limit is passed.
 */
#include "foundation/wqlog.h"

#include <strings.h>

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "foundation/redact.h"
#include "foundation/text.h"
#include "foundation/timeutil.h"

namespace {

constexpr size_t kTextBufferSize = 20480;
constexpr size_t kLineBufferSize = kTextBufferSize + 256;

// One lock around each entry and around the stop, so writers on several threads neither
// share a half-built line nor meet a deleted logger.
std::mutex& EntryLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Owned here; null before the first entry and after a stop.
qxsdk::CWQLog* g_logger = nullptr;
char g_text[kTextBufferSize];
char g_utf8[kTextBufferSize];
char g_line[kLineBufferSize];

}  // namespace

void WriteWQLog(const char* tag, const char* format, ...) {
  std::lock_guard<std::mutex> lock(EntryLock());
  memset(g_text, 0, sizeof g_text);
  if (format) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_text, sizeof g_text, format, args);
    va_end(args);
  }
  if (!g_logger) {
    g_logger = new qxsdk::CWQLog("");
  } else if (tag && strcasecmp(tag, "stopWQLog") == 0) {
    delete g_logger;
    g_logger = nullptr;
    return;
  }
  std::string masked;
  const char* text = g_text;
  // A failed conversion, such as text over 5,119 UTF-16 units, leaves the unconverted bytes in
  // use.
  if (AnsiToUtf8Buffer(g_text, g_utf8, int(sizeof g_utf8)) > 0) text = g_utf8;
  if (qx::RedactSecretsTo(text, &masked)) text = masked.c_str();
  g_logger->Write(tag, text);
}

namespace qxsdk {

CWQLog::CWQLog(const char* name) {
  snprintf(name_, sizeof name_, "%s", name ? name : "");
}

CWQLog::~CWQLog() {
  if (file_) fclose(file_);
}

int CWQLog::Write(const char* tag, const char* text) {
  // Checked before writing, so a file may pass the limit by one line; a failed open is tried again
  // under the next number.
  if (!file_ || bytes_written_ > kMaxFileBytes) {
    if (file_) fclose(file_);
    ++file_number_;
    char name[64];
    snprintf(name, sizeof name, "./VOQAppClient_%d.log", file_number_);
    file_ = fopen(name, "wb");
    bytes_written_ = 0;
    if (!file_) {
      printf("open file error \n");
      return 0;
    }
  }
  char when[64];
  FormatLocalTime("%Y-%m-%d %H:%M:%S", when, sizeof when);
  const char* shown = (!tag || !*tag || strlen(tag) > 256) ? "INFO" : tag;
  size_t text_length = text ? strnlen(text, kTextBufferSize) : 0;
  // The joined line always fits: the text gives way to a long tag.
  int n = snprintf(g_line, sizeof g_line, "%s [%s] %.*s\r\n", when, shown,
                   int(text_length), text ? text : "");
  size_t length = n < 0 ? 0 : size_t(n);
  if (length >= sizeof g_line) {
    length = sizeof g_line - 1;
    // snprintf has cut the end off, so the last two characters kept become the line ending.
    g_line[length - 2] = '\r';
    g_line[length - 1] = '\n';
  }
  fwrite(g_line, 1, length, file_);
  fflush(file_);
  bytes_written_ += int64_t(length);
  return 1;
}

}  // namespace qxsdk
