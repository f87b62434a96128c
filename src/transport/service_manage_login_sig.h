// The login signature: upper-case MD5 of appId + userName + timestamp + token, with the local
// time as 14 digits.
#pragma once

#include <string>

std::string LoginLocalTimeStamp();
std::string LoginSignature(const std::string& appId, const std::string& userName, const std::string& timestamp,
                           const std::string& token);
