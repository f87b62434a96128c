// Server JSON to fixed records. Every key is found with a depth-first, case-insensitive
// lookup; values that are not strings are turned into text with an unescaped printer.
// Fixed text fields receive at most their size less one byte, never more.
#pragma once

#include <cJSON.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "events/records.h"
#include "events/register/request_records.h"
#include "qxsdk/qxsdk.h"
#include "schema/instant_message.h"

extern "C" {
// The first member named `name` (ASCII case ignored) anywhere below node, pre-order.
cJSON* cJSON_GetObjectItemDeep(const cJSON* node, const char* name);
// The library's formatted layout with strings written raw; free with cJSON_free.
char* cJSON_PrintUnescaped(const cJSON* node);
}

namespace qxsdk {

// Who reads a message: its session is the peer of this user, and an operation notice from this
// device keeps the message id it carries.
struct LocalUser {
  std::string userName;
  std::string deviceMac;  // the address last reported to the server
};

class CJsonParse {
 public:
  static std::string GetNodeString(const cJSON* node);

  static bool JsonToPersonInfo(const cJSON* node, PersonInfoRecord* out);
  static bool JsonToUserState(const cJSON* node, UserStateRecord* out);
  static bool JsonToUserStateList(const char* text, std::vector<UserStateRecord>* list);
  static bool JsonToFriendPresence(const cJSON* node, UserStateRecord* out);
  static bool JsonToFriendPresenceList(const char* text, std::vector<UserStateRecord>* list);
  static bool JsonToDeviceState(const cJSON* node, DeviceStateRecord* out);
  static bool JsonToDeviceStateList(const char* text, std::vector<DeviceStateRecord>* list);

  static bool JsonToMessage(const cJSON* node, const LocalUser& self, MessageRecord* out,
                            int32_t* dzrEvent = nullptr);
  static bool JsonTextToMessage(const char* text, const LocalUser& self, MessageRecord* out,
                                int32_t* dzrEvent = nullptr);
  static bool JsonToReceivedMessage(const cJSON* node, const LocalUser& self,
                                    ReceivedMessageRecord* out);
  static bool JsonToReceivedMessageList(const char* text, const LocalUser& self,
                                        std::vector<ReceivedMessageRecord>* list);
  static void ReceivedToMessage(const ReceivedMessageRecord& in, MessageRecord* out);
  static void MessageToReceived(const MessageRecord& in, uint64_t version,
                                ReceivedMessageRecord* out);
  static uint64_t GetOriginFileLen(const char* text);
  static bool JsonToDzrCmdMessage(const char* text, DzrCmdRecord* out);
  static bool JsonToConnectInfo(const cJSON* node, ConnectInfoRecord* out);

  // Groups.
  static bool JsonToGroup(const cJSON* node, GroupRecord* out);
  static bool JsonToGroupList(const char* text, std::vector<GroupRecord>* list);
  static bool JsonToPublicGroup(const cJSON* node, PublicGroupRecord* out);
  static bool JsonToPublicGroupList(const char* text, std::vector<PublicGroupRecord>* list);
  static bool JsonToGroupMember(const cJSON* node, GroupMemberRecord* out);
  static bool JsonToGroupMemberList(const char* text, std::vector<GroupMemberRecord>* list);
  static bool JsonToGroupDetail(const cJSON* node, GroupDetailRecord* out);
  static bool JsonTextToGroupDetail(const char* text, GroupDetailRecord* out);
  static bool JsonToMemberCard(const cJSON* node, MemberCardRecord* out);
  static bool JsonTextToMemberCard(const char* text, MemberCardRecord* out);
  static bool JsonToGroupNotice(const cJSON* node, GroupNoticeInfo* out);
  static bool JsonTextToGroupNotice(const char* text, GroupNoticeInfo* out);

  // Meetings. These read each element's own members (a nested value never stands in for one).
  // An account's VoIP form: the part after the first "$" replaces the text; true for such an
  // account, or for one of 16 characters, or of 14 beginning "8".
  static bool StripVoipPrefix(char* account);
  // id given: receives the meeting's id as the server wrote it (the record holds its
  // conference form).
  static bool JsonToMeeting(const cJSON* node, MeetingResultRecord* out, std::string* id = nullptr);
  // ids given: the meetings' ids as the server wrote them, in list order.
  static bool JsonToMeetingList(const char* text, std::vector<MeetingResultRecord>* list, int32_t meetingType,
                                std::vector<std::string>* ids = nullptr);
  static bool JsonToMeetingMember(const cJSON* node, MeetingMemberRecord* out, MemberVideoRecord* video);
  // sources given: receives each VoIP member's video and data sources. prefix given: receives
  // "voipprefix" when present.
  static bool JsonToMeetingMemberList(const char* text, std::vector<MeetingMemberRecord>* list,
                                      std::map<std::string, MemberVideoRecord>* sources, std::string* prefix);
  static bool JsonToInterphoneMeetingMsg(const cJSON* node, InterphoneMeetingMsgRecord* out);
  static bool JsonToVoiceMeetingMsg(const cJSON* node, VoiceMeetingMsgRecord* out);
  // prefix receives "receiverprefix"; sources (given) the member's video and data sources that
  // notices 601 and 607 name; meetingId (given) "chatroomid".
  static bool JsonToVideoMeetingMsg(int32_t type, const cJSON* node, VideoMeetingMsgRecord* out,
                                    std::string* prefix, MemberVideoRecord* sources = nullptr,
                                    std::string* meetingId = nullptr);
};

// The record of a pushed message straight from its decoded fields, into a zeroed record: the
// record its JSON text gives (JsonTextToMessage), without the text. The message id takes the
// version's own digits.
void PushedToMessage(const qx::MessagePushOutcome& push, const LocalUser& self, MessageRecord* out,
                     int32_t* dzrEvent);
// A record PushedToMessage filled, zeroed again for the next one: each text only up to its
// end, where a whole record's memset would write kilobytes per message.
void ClearFilledMessage(MessageRecord* m);

}  // namespace qxsdk
