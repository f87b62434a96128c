/*
 * Cuts session description text into pieces and turns pieces into trimmed, case-folded or numeric
 * values. The splitters move a start offset from delimiter to delimiter and then emit the
 * remainder, so a text with n delimiters gives n + 1 pieces. Both integer readers rely on one
 * scanner for white space, sign and digits, and then clamp its result to their own range.
 * Character tests compare ASCII codes directly, so the process locale has no influence.
 */
#include "media/sdp_text.h"

#include <limits>

#include "platform/clock.h"

namespace qx {

bool isSpaceChar(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string nextToken(std::string& text, std::string_view delimiters, bool* notFound) {
  size_t cut = text.find_first_of(delimiters.data(), 0, delimiters.size());
  if (cut == std::string::npos) {
    // The last piece has no delimiter after it, so a caller that loops until this flag is set
    // still finds that piece in `text`.
    if (notFound) *notFound = true;
    return std::string();
  }
  // The flag is what tells an empty piece from a missing delimiter: "=b" cut at "=" also returns
  // an empty string, but leaves "b" behind.
  if (notFound) *notFound = false;
  std::string piece = text.substr(0, cut);
  text.erase(0, cut + 1);
  return piece;
}

void splitTokens(std::vector<std::string>& out, std::string_view text, std::string_view delimiters) {
  // One pass with the same pieces as repeated nextToken calls, without re-copying the rest.
  size_t start = 0;
  for (;;) {
    size_t cut = text.find_first_of(delimiters, start);
    if (cut == std::string_view::npos) break;
    out.emplace_back(text.substr(start, cut - start));
    start = cut + 1;
  }
  // When the text ends in a delimiter, `start` equals the size and this adds an empty piece: "a,"
  // gives "a" and "".
  out.emplace_back(text.substr(start));
}

void splitViews(std::vector<std::string_view>& out, std::string_view text, char delimiter) {
  out.clear();
  size_t start = 0;
  for (;;) {
    size_t cut = text.find(delimiter, start);
    if (cut == std::string_view::npos) break;
    out.push_back(text.substr(start, cut - start));
    start = cut + 1;
  }
  out.push_back(text.substr(start));
}

size_t splitFields(std::string_view text, char delimiter, std::string_view* out, size_t max) {
  size_t count = 0;
  size_t start = 0;
  for (;;) {
    size_t cut = text.find(delimiter, start);
    // Counting goes on after `out` is full, so a result above `max` tells the caller that pieces
    // were left out: "a:b:c" with `max` 2 stores a and b and returns 3. Entries past the count are
    // not touched.
    if (count < max) out[count] = text.substr(start, cut == std::string_view::npos ? cut : cut - start);
    ++count;
    if (cut == std::string_view::npos) return count;
    start = cut + 1;
  }
}

std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement) {
  std::string result;
  // An empty pattern would match at `start` without moving it, and the loop below would not end.
  if (pattern.empty()) return std::string(text);
  result.reserve(text.size());
  size_t start = 0;
  for (;;) {
    size_t hit = text.find(pattern, start);
    if (hit == std::string_view::npos) break;
    result.append(text.substr(start, hit - start));
    result.append(replacement);
    // The search resumes behind the whole match, so matches do not overlap: "aaa" with "aa"
    // replaced by "b" gives "ba".
    start = hit + pattern.size();
  }
  result.append(text.substr(start));
  return result;
}

std::string trimWhitespace(std::string_view text) {
  size_t first = 0;
  while (first < text.size() && isSpaceChar(text[first])) ++first;
  size_t last = text.size();
  while (last > first && isSpaceChar(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

std::string collapseSpaces(std::string_view text) {
  std::string result;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpaceChar(text[i])) ++i;
    size_t word = i;
    while (i < text.size() && !isSpaceChar(text[i])) ++i;
    if (i > word) {
      // The blank goes in front of every word but the first, so trailing white space in the input
      // leaves none in the result.
      if (!result.empty()) result.push_back(' ');
      result.append(text.substr(word, i - word));
    }
  }
  return result;
}

namespace {
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

int countOccurrences(std::string_view text, char c, bool caseSensitive) {
  if (!caseSensitive) c = lowerAscii(c);
  int count = 0;
  for (char t : text) {
    if (t == '\0') break;
    if ((caseSensitive ? t : lowerAscii(t)) == c) ++count;
  }
  return count;
}

std::string toLowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

std::string toUpperCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upperAscii(c);
  return out;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

TimeOfDay currentTimeOfDay() {
  WallTime now = WallNow();
  // Both fields come from one clock reading and so belong to the same instant. The division rounds
  // down: 999999 microseconds give 999.
  return TimeOfDay{static_cast<uint32_t>(now.seconds), static_cast<uint32_t>(now.micros / 1000)};
}

namespace {

// Magnitude of the digits after optional white space and sign, saturated at `limit`.
struct DecimalPrefix {
  bool negative = false;
  bool digits = false;
  uint64_t magnitude = 0;
  // Stays 0 without digits, so a text such as " -" counts as nothing consumed.
  size_t end = 0;
};

DecimalPrefix scanDecimal(std::string_view text, uint64_t limit) {
  DecimalPrefix p;
  size_t i = 0;
  while (i < text.size() && isSpaceChar(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    p.negative = text[i] == '-';
    ++i;
  }
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    p.digits = true;
    // Growth stops once the magnitude has passed `limit`, so it ends at no more than limit * 10 +
    // 9, which fits 64 bits for both callers. Later digits are still stepped over, so `end` covers
    // the whole number.
    if (p.magnitude <= limit) p.magnitude = p.magnitude * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (p.digits) p.end = i;
  return p;
}

}  // namespace

int32_t readInt(std::string_view text, size_t* consumed) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  DecimalPrefix p = scanDecimal(text, kMax + 1);
  if (consumed) *consumed = p.end;
  if (p.negative) {
    // A magnitude of 2147483648 has to be caught before the cast below, as it does not fit a
    // positive int32_t; for "-2147483648" the result is exact, for anything lower it is clamped.
    if (p.magnitude > kMax) return std::numeric_limits<int32_t>::min();
    return -static_cast<int32_t>(p.magnitude);
  }
  if (p.magnitude > kMax) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(p.magnitude);
}

uint32_t readUInt32(std::string_view text) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  DecimalPrefix p = scanDecimal(text, kMax);
  if (p.negative) return 0;
  return p.magnitude > kMax ? static_cast<uint32_t>(kMax) : static_cast<uint32_t>(p.magnitude);
}

}  // namespace qx
