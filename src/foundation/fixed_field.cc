/*
 * Copies text into fixed-size character fields whole or not at all; the C-string overload measures
 * its input first and then hands it to the string_view one.
 */
#include "foundation/fixed_field.h"

#include <cstring>

namespace qx {

bool FitsField(const char* text, size_t size) { return text == nullptr || ::strnlen(text, size) < size; }

bool CopyIfFits(char* field, size_t size, std::string_view text) {
  if (field == nullptr || size == 0) return false;
  std::memset(field, 0, size);
  // With size 8, 7 characters pass and 8 are refused, since the last zeroed byte has to stay as
  // terminator.
  if (text.size() >= size || text.find('\0') != std::string_view::npos) return false;
  if (!text.empty()) std::memcpy(field, text.data(), text.size());
  return true;
}

bool CopyIfFits(char* field, size_t size, const char* text) {
  if (text == nullptr) return CopyIfFits(field, size, std::string_view());
  if (!FitsField(text, size)) {
    if (field != nullptr && size > 0) std::memset(field, 0, size);
    return false;
  }
  return CopyIfFits(field, size, std::string_view(text));
}

}  // namespace qx
