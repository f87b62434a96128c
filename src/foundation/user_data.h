// A call's user data: "name=value" pairs separated by ";" (the last may go without one), as the
// peers and the service write it. A piece without "=" is no pair.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx {

struct UserDataPair {
  std::string_view name;   // up to the piece's first "="
  std::string_view value;  // the rest of the piece, any further "=" included
};

// Every pair in the order the text holds them; views into `text`.
std::vector<UserDataPair> ReadUserData(std::string_view text);
// The value of the first pair called `name` (given without its "="); false when none is.
bool UserDataValue(std::string_view text, std::string_view name, std::string* value);

}  // namespace qx
