/*
 * Splits user data text into name and value views and finds a value by name, copying only that
 * value.
 */
#include "foundation/user_data.h"

namespace qx {

std::vector<UserDataPair> ReadUserData(std::string_view text) {
  std::vector<UserDataPair> pairs;
  while (!text.empty()) {
    const size_t end = text.find(';');
    const std::string_view piece = text.substr(0, end);
    const size_t eq = piece.find('=');
    // With "a=1;b;c=2=3" the pairs are a with 1 and c with 2=3; b is skipped.
    if (eq != std::string_view::npos) pairs.push_back({piece.substr(0, eq), piece.substr(eq + 1)});
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return pairs;
}

bool UserDataValue(std::string_view text, std::string_view name, std::string* value) {
  for (const UserDataPair& p : ReadUserData(text))
    if (p.name == name) {
      value->assign(p.value);
      return true;
    }
  return false;
}

}  // namespace qx
