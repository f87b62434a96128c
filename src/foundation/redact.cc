/*
 * Replaces secret values in text with "***" in two passes. RedactSecretsTo() first looks for key
 * and value pairs whose key IsSecretKey() accepts, then MaskSecretTexts() replaces the registered
 * texts wherever they still occur. AddSecretText() fills that register, which a mutex guards; its
 * atomic `any` lets the second pass be skipped without a lock while the register is empty.
 * UrlWithoutCredentials() stands apart and uses neither pass.
 */
#include "foundation/redact.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

namespace qx {
namespace {

// The cast is needed because std::isalnum is undefined for negative values, which bytes of UTF-8
// text can be where char is signed.
bool IsKeyChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool EndsWith(const std::string& s, const char* tail) {
  std::string_view t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

bool EndsPlainValue(char c) {
  switch (c) {
    case ' ': case '\t': case '\r': case '\n': case ',': case ';': case '&': case '}':
    case ']': case ')': case '"': case '\'': case '<': case '>':
      return true;
    default:
      return false;
  }
}

constexpr size_t kKeptSecretTexts = 8;

struct SecretTexts {
  std::mutex lock;
  std::vector<std::string> texts;      // newest last
  std::vector<std::string> by_length;  // the same, longest first: a secret holding another is masked whole
  std::atomic<bool> any{false};
};

SecretTexts& Secrets() {
  static SecretTexts* s = new SecretTexts;
  return *s;
}

// Replaces every occurrence of the known secret texts; true when one was found.
bool MaskSecretTexts(std::string& text) {
  SecretTexts& s = Secrets();
  if (!s.any.load(std::memory_order_acquire)) return false;
  std::lock_guard<std::mutex> g(s.lock);
  bool masked = false;
  for (const std::string& secret : s.by_length) {
    // A text shorter than kMinSecretText counts only when no key character touches it: if "abc" is
    // that short, it is masked in "x=abc;" but not in "abcd".
    const bool whole_only = secret.size() < kMinSecretText;
    for (size_t at = text.find(secret); at != std::string::npos;) {
      const size_t end = at + secret.size();
      if (whole_only && ((at > 0 && IsKeyChar(text[at - 1])) || (end < text.size() && IsKeyChar(text[end])))) {
        at = text.find(secret, at + 1);
        continue;
      }
      text.replace(at, secret.size(), "***");
      masked = true;
      // Goes on behind the three asterisks; searching them again would never end for a secret that
      // is itself "*".
      at = text.find(secret, at + 3);
    }
  }
  return masked;
}

}  // namespace

void AddSecretText(std::string_view secret) {
  if (secret.empty()) return;
  SecretTexts& s = Secrets();
  std::lock_guard<std::mutex> g(s.lock);
  auto known = std::find(s.texts.begin(), s.texts.end(), secret);
  if (known != s.texts.end()) s.texts.erase(known);
  s.texts.emplace_back(secret);
  // A text added again was moved to the end above, so the one dropped here is the one whose last
  // adding lies furthest back.
  if (s.texts.size() > kKeptSecretTexts) s.texts.erase(s.texts.begin());
  s.by_length = s.texts;
  std::stable_sort(s.by_length.begin(), s.by_length.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  s.any.store(true, std::memory_order_release);
}

void ClearSecretTextsForTest() {
  SecretTexts& s = Secrets();
  std::lock_guard<std::mutex> g(s.lock);
  s.texts.clear();
  s.by_length.clear();
  s.any.store(false, std::memory_order_release);
}

bool IsSecretKey(std::string_view key) {
  std::string k;
  k.reserve(key.size());
  for (char c : key) k += char(std::tolower(static_cast<unsigned char>(c)));
  if (k == "sig" || k == "linkid" || k == "authorization" || k == "cookie") return true;
  // Endings count, so "access_token" and "apiKey" match, and so does a plain word such as
  // "monkey".
  for (const char* tail : {"token", "password", "passwd", "pwd", "secret", "key", "signature"})
    if (EndsWith(k, tail)) return true;
  return false;
}

bool RedactSecretsTo(std::string_view text, std::string* out) {
  std::string result;
  size_t copied = 0;  // text[0, copied) is already in `result`
  bool masked = false;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    // A run of key characters is examined from its first character only, so the whole key is
    // judged and not a tail of it.
    if (!IsKeyChar(text[i]) || (i > 0 && IsKeyChar(text[i - 1]))) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < n && IsKeyChar(text[end])) ++end;
    size_t k = end;
    // A closing quote is stepped over only if it matches the one before the key; in {"token":"x"}
    // this brings k to the colon.
    if (i > 0 && (text[i - 1] == '"' || text[i - 1] == '\'') && k < n && text[k] == text[i - 1]) ++k;
    else if (k + 1 < n && text[k] == '\\' && text[k + 1] == '"') k += 2;  // JSON inside a JSON string
    while (k < n && (text[k] == ' ' || text[k] == '\t')) ++k;
    // Resumes right behind the key, not behind its value: in mode=token=abc, "mode" is passed over
    // and "token" is found next.
    if (k >= n || (text[k] != '=' && text[k] != ':') || !IsSecretKey(text.substr(i, end - i))) {
      i = end;
      continue;
    }
    ++k;
    while (k < n && (text[k] == ' ' || text[k] == '\t')) ++k;
    size_t value_begin = k, value_end = k;
    if (k + 1 < n && text[k] == '\\' && text[k + 1] == '"') {
      value_begin = k + 2;
      // Without a closing quote the value runs to the end of the text, so a truncated line is
      // masked as well.
      size_t close = text.find("\\\"", value_begin);
      value_end = close == std::string_view::npos ? n : close;
    } else if (k < n && (text[k] == '"' || text[k] == '\'')) {
      char quote = text[k];
      // A backslash takes the next character with it, so an escaped quote does not end the value.
      // A backslash in last place carries value_end to n + 1, hence the limit below.
      value_begin = value_end = k + 1;
      while (value_end < n && text[value_end] != quote) value_end += text[value_end] == '\\' ? 2 : 1;
      if (value_end > n) value_end = n;
    } else {
      while (value_end < n && !EndsPlainValue(text[value_end])) ++value_end;
    }
    // An empty value is left alone. Quotes lie outside the range and survive: "token":"abc"
    // becomes "token":"***".
    if (value_end > value_begin) {
      result.append(text.substr(copied, value_begin - copied));
      result.append("***");
      copied = value_end;
      masked = true;
    }
    i = value_end > end ? value_end : end;
  }
  if (masked) result.append(text.substr(copied));
  if (Secrets().any.load(std::memory_order_acquire)) {
    // `result` is still empty if the first pass found nothing, and the second pass needs the full
    // text.
    if (!masked) result.assign(text);
    masked |= MaskSecretTexts(result);
  }
  // Leaves *out untouched, which is why RedactSecrets() copies the text itself on false.
  if (!masked) return false;
  *out = std::move(result);
  return true;
}

std::string RedactSecrets(std::string_view text) {
  std::string out;
  if (!RedactSecretsTo(text, &out)) out.assign(text);
  return out;
}

bool RedactSecretsInPlace(std::string& text) {
  std::string out;
  if (!RedactSecretsTo(text, &out)) return false;
  text.swap(out);
  return true;
}

std::string UrlWithoutCredentials(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t host = scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", host), url.size());
  const size_t at = url.substr(host, end - host).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, host)) + "***" + std::string(url.substr(host + at));
}

}  // namespace qx
