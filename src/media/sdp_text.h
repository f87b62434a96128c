// Small text helpers the SDP model uses to cut lines into fields, plus the clock reading
// that dates new descriptions. All are stateless and safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

// True for tab, line feed, vertical tab, form feed, carriage return and blank.
bool isSpaceChar(char c);

// Cuts `text` at the first character that is one of `delimiters`: returns what precedes it
// and leaves what follows it in `text` (the delimiter is dropped). Without a delimiter the
// result is empty, `text` stays as it was and `*notFound` (when given) becomes true.
std::string nextToken(std::string& text, std::string_view delimiters, bool* notFound);

// Appends every piece of `text` between delimiters to `out`, the rest as the last piece:
// "a::b" gives a, "", b; an empty text gives one empty piece. `out` is not emptied first.
void splitTokens(std::vector<std::string>& out, std::string_view text, std::string_view delimiters);

// Every occurrence of `pattern` (not empty) replaced; the replacement is never searched again.
std::string replaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);

std::string trimWhitespace(std::string_view text);
// The words of `text` joined by single blanks.
std::string collapseSpaces(std::string_view text);
// Occurrences of `c` (not NUL) before the first NUL of `text`; ASCII case folded unless
// `caseSensitive`.
int countOccurrences(std::string_view text, char c, bool caseSensitive);
std::string toLowerCopy(std::string_view text);
std::string toUpperCopy(std::string_view text);
// ASCII-only case-insensitive equality.
bool equalsNoCase(std::string_view a, std::string_view b);

struct TimeOfDay {
  uint32_t seconds;       // since 1970, kept to 32 bits
  uint32_t milliseconds;  // within the second, 0..999
};
// Wall-clock time, read through the process clock so that tests can pin it.
TimeOfDay currentTimeOfDay();

// Reads a decimal integer prefix the way the SDP readers do: leading white space and one sign
// are accepted, reading stops at the first non-digit, no digits give 0 and values beyond the
// 32-bit range are clamped to its ends. `consumed` (when given) receives the number of
// characters taken, 0 when no digit was found.
int32_t readInt(std::string_view text, size_t* consumed = nullptr);
// The same for unsigned 32-bit values: a minus sign reads as 0, values above 4294967295
// are clamped to it.
uint32_t readUInt32(std::string_view text);

// Splits `text` at every delimiter character, without copying: the pieces view `text`.
// Behaves like splitTokens (consecutive delimiters give empty pieces, an empty text one
// empty piece). `out` is emptied first.
void splitViews(std::vector<std::string_view>& out, std::string_view text, char delimiter);

// The same without allocating: the first `max` pieces go to `out`; returns how many pieces
// the text has in all.
size_t splitFields(std::string_view text, char delimiter, std::string_view* out, size_t max);

}  // namespace qx
