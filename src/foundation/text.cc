#include "foundation/text.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/charset.h"

namespace {

std::string UpToNul(const std::string& s) { return std::string(s.c_str()); }

std::u16string UpToNul(const std::u16string& s) {
  size_t nul = s.find(u'\0');
  return nul == std::u16string::npos ? s : s.substr(0, nul);
}

// The last step of both buffer conversions: the text and a NUL, or `too_small`.
int CopyOut(const std::string& out_text, char* out, int size, int too_small) {
  if (!out || size <= 0 || out_text.size() + 1 > size_t(size)) return too_small;
  memcpy(out, out_text.data(), out_text.size());
  out[out_text.size()] = '\0';
  return int(out_text.size());
}

}  // namespace

std::u16string Utf8ToWide(const std::string& utf8) { return qx::Utf8ToUtf16(utf8); }
std::string WideToUtf8(const std::u16string& wide) { return qx::Utf16ToUtf8(wide); }
std::u16string AnsiToWide(const std::string& ansi) { return qx::AnsiToUtf16(UpToNul(ansi)); }
std::string WideToAnsi(const std::u16string& wide) { return qx::Utf16ToAnsi(UpToNul(wide)); }
std::string ANSIToUTF8(const std::string& ansi) { return WideToUtf8(AnsiToWide(ansi)); }
std::string UTF8ToANSI(const std::string& utf8) { return WideToAnsi(Utf8ToWide(utf8)); }

int AnsiToUtf8Buffer(const char* ansi, char* out, int size) {
  if (!ansi) return -1;
  std::u16string wide = qx::AnsiToUtf16(ansi);
  if (wide.size() + 1 > kCharsetBufferUnits) return -1;
  std::string utf8 = qx::Utf16ToUtf8(wide);
  return CopyOut(utf8, out, size, ~int(utf8.size()));
}

int Utf8ToAnsiBuffer(const char* utf8, char* out, int size) {
  if (!utf8) return -1;
  std::u16string wide = qx::Utf8ToUtf16(utf8);
  if (wide.size() + 1 > kCharsetBufferUnits) return -1;
  return CopyOut(qx::Utf16ToAnsi(wide), out, size, -1);
}

std::string IntToString(int32_t value) { return std::to_string(value); }
std::string UIntToString(uint32_t value) { return std::to_string(value); }
std::string UInt64ToString(uint64_t value) { return std::to_string(value); }

int32_t StringToInt(const std::string& text) {
  errno = 0;
  long v = strtol(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

uint64_t StringToUInt64(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '-') return 0;  // strtoull would wrap a negative number round
  errno = 0;
  unsigned long long v = strtoull(p, nullptr, 10);
  return uint64_t(v);  // ERANGE already gives ULLONG_MAX
}

int64_t StringToInt64(const char* text) {
  if (!text) return 0;
  return int64_t(strtoll(text, nullptr, 10));  // clamps to the limits on overflow
}

uint16_t NetToHost16(uint16_t value) { return ntohs(value); }
uint32_t NetToHost32(uint32_t value) { return ntohl(value); }

int Equal4(const unsigned char* a, const unsigned char* b) {
  for (int i = 3; i >= 0; --i)
    if (a[i] != b[i]) return 0;
  return 1;
}

std::string FormatStringV(const char* format, va_list args) {
  if (!format) return {};
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(size_t(n) + 1);
    vsnprintf(&out[0], out.size(), format, args);
    out.resize(size_t(n));
  }
  return out;
}

std::string FormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatStringV(format, args);
  va_end(args);
  return out;
}

bool CopyStringToBuffer(char* buffer, const std::string& text, size_t size) {
  if (!buffer) return false;
  memset(buffer, 0, size);
  if (text.empty() || size <= 1) return false;
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(buffer, text.data(), n);
  return true;
}

std::string& StringReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

int SplitString(const std::string& text, const std::string& separator,
                std::vector<std::string>* pieces) {
  if (text.empty()) return 0;
  if (separator.empty()) {
    if (pieces) pieces->push_back(text);
    return 0;
  }
  int count = 0;
  size_t start = 0;
  for (size_t pos = text.find(separator); pos != std::string::npos;
       pos = text.find(separator, start)) {
    if (pos > start && pieces) pieces->push_back(text.substr(start, pos - start));
    ++count;
    start = pos + separator.size();
  }
  if (start < text.size() && pieces) pieces->push_back(text.substr(start));
  return count;
}

bool IsGroupId(const std::string& id) { return !id.empty() && (id[0] == 'G' || id[0] == 'g'); }

std::string ShortenId(const std::string& id) {
  if (id.size() > 29) return id.substr(14, 16);
  if (id.size() >= 22) return id.substr(14, 8);
  return id;
}

std::string TruncateString30(const std::string& text) { return text.substr(0, 30); }

int MapTypeCode(int meeting_type) {
  switch (meeting_type) {
    case 2: return 1;
    case 4: return 3;
    case 5: return 4;
    case 6: return 5;
    default: return 0;
  }
}

std::string StringAfterBar(const std::string& text) {
  size_t bar = text.find('|');
  return bar == std::string::npos ? text : text.substr(bar + 1);
}

void TrimSpaces(char* text) {
  if (!text || !*text) return;
  auto blank = [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
  };
  size_t len = strlen(text);
  size_t end = len;
  while (end > 0 && blank(text[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && blank(text[begin])) ++begin;
  memmove(text, text + begin, end - begin);
  text[end - begin] = '\0';
}

const char* FindString(const char* text, const char* search) {
  if (!text || !search) return nullptr;
  return strstr(text, search);
}

const char* FindLastChar(const char* text, char c) {
  if (!text) return nullptr;
  return strrchr(text, c);
}
