// Text into the fixed character fields of records: a text that does not fit whole is refused,
// never cut, so a record never carries a different text than the one it was given. The caller
// answers a refusal with its own code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qx {

// Whether `text` and its terminator fit a field of `size` bytes; a null text fits (as empty).
bool FitsField(const char* text, size_t size);
// Copies `text` and its terminator into `field`, zeroing the bytes behind it. A null text is
// stored as empty. A text longer than size - 1 bytes, or holding a NUL of its own (which would
// end it early in the field), leaves the field all zeros and returns false.
bool CopyIfFits(char* field, size_t size, std::string_view text);
bool CopyIfFits(char* field, size_t size, const char* text);

template <size_t N>
bool CopyIfFits(char (&field)[N], const char* text) {
  return CopyIfFits(field, N, text);
}
template <size_t N>
bool CopyIfFits(char (&field)[N], const std::string& text) {
  return CopyIfFits(field, N, std::string_view(text));
}

}  // namespace qx
