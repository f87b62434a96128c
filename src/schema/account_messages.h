// Builders and readers of the account-level messages: profile, user state, presence,
// multi-device notices, top contacts, the red-packet token and message receipts.
//
// A builder turns the host's arguments into the envelope body (the coder's length-prefixed
// bytes) or refuses them. A reader takes the envelope's error code and body and gives the
// result handed upward with its JSON text, built with cJSON in its formatted layout, one key
// per present field; 64-bit numbers are written as exact integer text.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/error_codes.h"

namespace qx {
namespace schema {

// Result of a reader: the reason handed upward and the JSON text, when one was made.
struct UpwardReply {
  int result = 0;
  bool has_json = false;
  std::string json;
  uint64_t version = 0;  // the profile version of a profile-change reply

  const char* JsonOrNull() const { return has_json ? json.c_str() : nullptr; }
};

// Profile change (type 23): each non-null text is sent (also an empty one), sex only when it is
// 0 or more; nothing given at all is refused.
int BuildSetPersonInfo(const char* nickName, int sex, const char* birth, const char* sign, std::string* body);
// Profile query (type 24).
int BuildGetPersonInfo(const char* userName, std::string* body);
// User-state query (type 71): every member in order, duplicates kept. A null array, a count
// below 1 or a null member refuses the request. The 3-second guard belongs to the caller.
int BuildGetUserState(const char* const* members, int memberCount, std::string* body);
// Presence (types 12 and 70): type, subtype and network always; userdata when not empty.
int BuildPublishPresence(uint32_t type, uint32_t subtype, uint32_t network, const char* userdata,
                         std::string* body);
// Top-contact change (type 77): isTop travels as 1 (top) or 2 (not top).
int BuildSetTopContact(const char* contact, bool isTop, std::string* body);
// Receipt query (type 79): the message id when given, else the version text.
int BuildQueryMsgReceipt(const char* messageId, const char* version, std::string* body);

// Reply 23: only the profile version is read (0 when absent or on failure).
UpwardReply ReadSetPersonInfoReply(uint32_t errorCode, const std::string& body);
// Reply 24: "nickname", "birth", "sign", "sex", "version".
UpwardReply ReadGetPersonInfoReply(uint32_t errorCode, const std::string& body);
// Reply 71: {"users": [...]}; a body that holds a single account instead of the list is read
// as a one-element list with result 200.
UpwardReply ReadGetUserStateReply(uint32_t errorCode, const std::string& body);
// Reply and push 11: {"devices": [...]} with "deviceType" before "state"; none for an empty list.
UpwardReply ReadMultiDeviceNotify(uint32_t errorCode, const std::string& body);
// Pushes 17 and 70: {"friends": [...]}; none for an empty list.
UpwardReply ReadPresencePush(uint32_t errorCode, const std::string& body);
// Reply 78: {"contacts": [...]}; none for an empty list.
UpwardReply ReadGetTopContactReply(uint32_t errorCode, const std::string& body);
// Reply 120: {"redPacketToken", "timestamp"}; none without a token.
UpwardReply ReadRedpacketTokenReply(uint32_t errorCode, const std::string& body);
// Reply 79: {"unread": [...], "haveread": [...]}, each list only when it has elements.
UpwardReply ReadMsgReceiptReply(uint32_t errorCode, const std::string& body);

}  // namespace schema
}  // namespace qx
