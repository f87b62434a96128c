// The server's media command for a conference call's shared screen, read and checked.
#pragma once

#include <cstdint>
#include <string>

namespace qx::call {

struct MediaCommand {
  std::string roomId, dataSource, who;
  std::string address;  // the data source's IP literal
  int port = 0;         // 1 .. 65534
  uint32_t shareSsrc = 0;
};

// The longest registration text that is sent (it had a 512-byte buffer).
constexpr size_t kMaxShareRegistration = 511;

// False for unparsable JSON, a missing room or data source, or a data source that is not an IP
// literal with a port of 1 to 65534.
bool ParseMediaCommand(const char* json, MediaCommand* out);
// The conference id inside a conference number, and the password inside the invite user data.
std::string ShareConferenceId(const std::string& confNumber);
std::string ConferencePassword(const std::string& userData);
// The registration text sent to the media address; false when it would pass the bound.
bool BuildShareRegistration(const std::string& who, const std::string& confNumber, const std::string& userData,
                            std::string* out);
// The same with the password left out, for logs.
std::string BuildShareRegistrationForLog(const std::string& who, const std::string& confNumber);
// The command as a log may show it: the "cryptokey" member's value replaced.
std::string RedactCommandForLog(const char* json);

}  // namespace qx::call
