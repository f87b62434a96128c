/*
 * Converts text between UTF-8, UTF-16 and one process-wide code page. UTF-8 is decoded and encoded
 * by hand; any other code page goes through iconv with UTF-16LE bytes as the other side. The
 * setting is a name behind a mutex plus an atomic flag: conversions test the flag first and copy
 * the name under the lock only when the flag says the page is not UTF-8. The exactness checks are
 * built on the same conversions, going there and back and comparing.
 */
#include "platform/charset.h"

#include <iconv.h>
#include <strings.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

namespace qx {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing it; invalid sequences give U+FFFD and advance by
// their maximal valid prefix (at least one byte).
char32_t DecodeUtf8(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int need;
  char32_t cp;
  // Range allowed for the next continuation byte. Only the first one is ever narrowed: E0 and F0
  // raise `lo` to shut out overlong forms, ED lowers `hi` to shut out surrogates, and F4 lowers it
  // to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // 80..C1 and F5..FF cannot start a sequence, so just this one byte is consumed.
    return kReplacement;
  }
  for (int k = 0; k < need; ++k) {
    if (i >= s.size()) return kReplacement;
    unsigned char b = static_cast<unsigned char>(s[i]);
    // `i` is left on the offending byte, which is then decoded afresh: E2 82 41 gives one U+FFFD
    // and then "A".
    if (b < lo || b > hi) return kReplacement;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::mutex& CodePageLock() {
  // Allocated and never deleted, so code running during static destruction can still take the
  // lock; the name below is kept the same way.
  static std::mutex* lock = new std::mutex;
  return *lock;
}
std::string& CodePageName() {
  static std::string* name = new std::string("UTF-8");
  return *name;
}

// Mirrors whether the name means UTF-8, so the UTF-8 path needs no lock.
std::atomic<bool> g_ansiIsUtf8{true};

bool IsUtf8Name(const std::string& name) {
  return strcasecmp(name.c_str(), "UTF-8") == 0 || strcasecmp(name.c_str(), "UTF8") == 0 ||
         name == "65001";
}

// Runs iconv over `in`; on an unconvertible unit writes `substitute` and skips `unit` bytes.
std::string IconvAll(const std::string& to, const std::string& from, std::string_view in,
                     std::string_view substitute, size_t unit) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == iconv_t(-1)) return {};
  std::string out;
  std::vector<char> buf(4096);
  // iconv's signature wants a non-const pointer, but it does not write to the input.
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  while (left > 0) {
    char* dst = buf.data();
    size_t room = buf.size();
    size_t r = iconv(cd, &src, &left, &dst, &room);
    // Kept before the result is examined, because iconv may have converted part of the input
    // before it stopped.
    out.append(buf.data(), size_t(dst - buf.data()));
    if (r == size_t(-1)) {
      // The buffer was merely full; `src` and `left` have already moved past what was converted,
      // so the next pass goes on from there.
      if (errno == E2BIG) continue;
      out.append(substitute);
      // The clamp matters for a cut-off last unit. Every failure consumes at least one byte, so
      // the loop ends.
      size_t skip = left < unit ? left : unit;
      src += skip;
      left -= skip;
      // Puts the converter back in its initial shift state before it resumes after the skipped
      // bytes.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough without regrowth: no UTF-8 byte yields more than one unit, and a four-byte sequence
  // yields two.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    char32_t cp = DecodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here; its high ten bits 0x3D give D83D and its low ten bits 0x200
      // give DE00.
      cp -= 0x10000;
      out += char16_t(0xD800 + (cp >> 10));
      out += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      out += char16_t(cp);
    }
  }
  return out;
}

size_t Utf16Length(std::string_view utf8) {
  size_t n = 0, i = 0;
  while (i < utf8.size()) n += DecodeUtf8(utf8, i) >= 0x10000 ? 2 : 1;
  return n;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // Reverses the split: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra `++i`
      // steps over the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

bool SetAnsiCodePage(const std::string& name) {
  if (!IsUtf8Name(name)) {
    // Opened only to learn whether iconv knows the name, before any state is touched.
    iconv_t cd = iconv_open("UTF-16LE", name.c_str());
    if (cd == iconv_t(-1)) return false;
    iconv_close(cd);
  }
  std::lock_guard<std::mutex> lock(CodePageLock());
  CodePageName() = IsUtf8Name(name) ? "UTF-8" : name;
  // Stored while the lock is held, so two concurrent setters cannot leave the name of one with the
  // flag of the other.
  g_ansiIsUtf8.store(IsUtf8Name(name));
  return true;
}

std::string AnsiCodePage() {
  std::lock_guard<std::mutex> lock(CodePageLock());
  return CodePageName();
}

bool AnsiIsUtf8() { return g_ansiIsUtf8.load(); }

std::u16string AnsiToUtf16(std::string_view ansi) {
  if (AnsiIsUtf8()) return Utf8ToUtf16(ansi);
  std::string cp = AnsiCodePage();
  // The substitute is U+FFFD as little-endian bytes, since it is appended to UTF-16LE output.
  std::string bytes = IconvAll("UTF-16LE", cp, ansi, std::string_view("\xFD\xFF", 2), 1);
  std::u16string out(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = char16_t(static_cast<unsigned char>(bytes[2 * i]) |
                      (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return out;
}

std::string Utf16ToAnsi(std::u16string_view utf16) {
  if (AnsiIsUtf8()) return Utf16ToUtf8(utf16);
  std::string cp = AnsiCodePage();
  std::string bytes;
  bytes.reserve(utf16.size() * 2);
  // Written low byte first whatever the host's byte order, to match the "UTF-16LE" given to iconv.
  for (char16_t u : utf16) {
    bytes += char(u & 0xFF);
    bytes += char(u >> 8);
  }
  return IconvAll(cp, "UTF-16LE", bytes, "?", 2);
}

bool IsValidUtf8(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    const size_t at = i;
    const char32_t cp = DecodeUtf8(utf8, i);
    // U+FFFD written out as its own three bytes is valid; a decoding failure is not.
    if (cp == kReplacement && utf8.substr(at, i - at) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

bool Utf8ToAnsiExact(std::string_view utf8, std::string* ansi) {
  if (!IsValidUtf8(utf8)) return false;
  if (AnsiIsUtf8()) {
    *ansi = std::string(utf8);
    return true;
  }
  // Loss is found by converting back rather than by looking for "?", which may be a genuine
  // character of the text.
  const std::u16string wide = Utf8ToUtf16(utf8);
  std::string out = Utf16ToAnsi(wide);
  if (AnsiToUtf16(out) != wide) return false;  // a character the code page lacks became "?"
  *ansi = std::move(out);
  return true;
}

bool AnsiIsExact(std::string_view ansi) {
  if (AnsiIsUtf8()) return IsValidUtf8(ansi);
  return Utf16ToAnsi(AnsiToUtf16(ansi)) == ansi;
}

}  // namespace qx
