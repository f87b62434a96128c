// The meeting and interphone requests, and the id, password and member-list rules they share.
// "When non-empty" fields are set only for a non-null text with at least one character,
// "always" fields unconditionally, also with 0.
#include <cjson/cJSON.h>
#include <strings.h>

#include <cstring>

#include "foundation/base64.h"
#include "foundation/scrambler.h"
#include "meeting/ControlInterphoneMic.pb.h"
#include "meeting/CreateInterphone.pb.h"
#include "meeting/CreateMultimediaMeeting.pb.h"
#include "meeting/DeleteMultimediaMeetingMember.pb.h"
#include "meeting/DismissMultimediaMeeting.pb.h"
#include "meeting/GetInterphoneMembers.pb.h"
#include "meeting/GetMeetingList.pb.h"
#include "meeting/GetMeetingMembers.pb.h"
#include "meeting/InviteJoinChatRoom.pb.h"
#include "meeting/PublishVideo.pb.h"
#include "meeting/SetConfUserState.pb.h"
#include "meeting/SetSpeakListen.pb.h"
#include "meeting/SharedData.pb.h"
#include "schema/body.h"
#include "schema/meeting_messages.h"

namespace qx {
namespace schema {

namespace {

bool NonEmpty(const char* s) { return s != nullptr && *s != '\0'; }
// Converts modulo 2^32 and checks no range: -1 goes out as 4294967295.
uint32_t Wire(int v) { return static_cast<uint32_t>(v); }

// The id a builder sends: 171130 for a missing one, then the request rule.
int RequestId(const char* id, std::string* out) {
  // Null and empty both end here, so a builder does not pass on the separate null and empty codes
  // of MeetingIdForRequest. What that rule can still refuse is an id that is too long.
  if (!NonEmpty(id)) return err::kMissingArgument;
  return MeetingIdForRequest(id, out);
}

// Owns the parsed tree for one scope, so an early return frees it too. Copying is deleted because
// two owners would free the same root. The root is null when the text does not parse.
struct JsonTree {
  // The whole text must be one JSON value: nothing may follow it.
  explicit JsonTree(const char* text) : root(cJSON_ParseWithOpts(text, nullptr, 1)) {}
  // cJSON_Delete accepts null, so a failed parse needs no test here.
  ~JsonTree() { cJSON_Delete(root); }
  JsonTree(const JsonTree&) = delete;
  JsonTree& operator=(const JsonTree&) = delete;
  cJSON* root;
};

// "isvoip" says "not VoIP" only as the number 0 or the text "0".
bool SaysNotVoip(const cJSON* isvoip) {
  // Its integer part: every value strictly between -1 and 1.
  if (cJSON_IsNumber(isvoip)) return isvoip->valuedouble > -1.0 && isvoip->valuedouble < 1.0;
  // The text must match exactly: "00" and "false" still count as VoIP, and so does a missing
  // field, because both type checks are false for null.
  return cJSON_IsString(isvoip) && std::strcmp(isvoip->valuestring, "0") == 0;
}

}  // namespace

bool IsServiceMeetingId(std::string_view id) {
  // A string_view need not end in a zero byte, so the length is tested first and the prefix
  // comparison is bounded to 4 characters. Case does not matter: "CONF" and "conf" both match.
  return id.size() == kServiceMeetingIdLength && strncasecmp(id.data(), "conf", 4) == 0;
}

// Writes the id to send into out, and leaves out untouched on each error return. An over-long id
// is handled in two ways: a service id is cut to kMeetingIdMax, another id is refused.
int MeetingIdForRequest(const char* id, std::string* out) {
  if (id == nullptr) return err::kNullArgument;
  const std::string_view text(id);
  if (text.empty()) return err::kEmptyMeetingId;
  // Must come before the length check, or a service id longer than kMeetingIdMax would be refused
  // instead of shortened.
  if (IsServiceMeetingId(text)) {
    out->assign(text.substr(0, kMeetingIdMax));
    return 0;
  }
  if (text.size() > kMeetingIdMax) return err::kTooLong;
  out->assign(text);
  return 0;
}

// Applies the same cut as MeetingIdForRequest but cannot report an error: an id that is not a
// service id comes back whole, whatever its length. For an id that the request rule accepts, both
// give the same text.
std::string ConferenceIdOf(std::string_view id) {
  return std::string(IsServiceMeetingId(id) ? id.substr(0, kMeetingIdMax) : id);
}

// No password is a valid case: it returns 0 with out cleared. A password that is too long leaves
// out as it was.
int ScrambledMeetingPassword(const char* password, std::string* out) {
  if (!NonEmpty(password)) {
    out->clear();
    return 0;
  }
  const std::string text(password);
  // The limit counts bytes of the plain text, before scrambling.
  if (text.size() > kMeetingPasswordMax) return err::kTooLong;
  *out = ScrambleMeetingPassword(text);
  return 0;
}

// Produces the text that BuildInviteJoinMeeting parses. One member "a" with landing set gives
// {"members":[{"useracc":"a","isvoip":0}]}, and the 0 is then read back as not VoIP.
int BuildInvitationMembers(const char* const* members, int count, bool landing, std::string* json) {
  // A null list is accepted when count is 0 or less; the loops then do nothing and the result is
  // {"members":[]}.
  if (members == nullptr && count > 0) return err::kNullArgument;
  // The whole list is checked before any cJSON object exists, so this return has nothing to free.
  for (int i = 0; i < count; ++i) {
    if (!NonEmpty(members[i])) return err::kNullArgument;
  }
  cJSON* root = cJSON_CreateObject();
  cJSON* list = cJSON_AddArrayToObject(root, "members");
  for (int i = 0; i < count; ++i) {
    cJSON* member = cJSON_CreateObject();
    cJSON_AddStringToObject(member, "useracc", members[i]);
    cJSON_AddNumberToObject(member, "isvoip", landing ? 0 : 1);
    cJSON_AddItemToArray(list, member);
  }
  char* printed = cJSON_PrintUnformatted(root);
  // The printed text is a separate buffer, so the tree can go now, before the null test, and is
  // freed on both paths.
  cJSON_Delete(root);
  if (printed == nullptr) return err::kCodingFailed;
  json->assign(printed);
  // cJSON allocated this buffer, so it must go back through cJSON_free, which follows the
  // allocator hooks set for the library.
  cJSON_free(printed);
  return 0;
}

// The name is the one required field. Numbers and flags are set even when 0, while an empty text
// leaves its field absent.
int BuildCreateMeeting(const CreateMeetingArgs& a, std::string* body) {
  if (!NonEmpty(a.meetingName)) return err::kMissingArgument;
  CreateMultimediaMeetingInner m;
  m.set_voiceorvideo(Wire(a.voiceOrVideo));
  m.set_meetingname(a.meetingName);
  if (NonEmpty(a.password)) m.set_password(a.password);
  if (NonEmpty(a.keywords)) m.set_keywords(a.keywords);
  m.set_voicemode(Wire(a.voiceMode));
  m.set_square(Wire(a.square));
  // The two flags go through different helpers, inverted for closing and plain for deleting. Keep
  // them apart when editing, or one flag changes its meaning on the wire.
  m.set_autoclose(InvertedYesNoCode(a.autoClose));
  m.set_autodelete(YesNoCode(a.autoDelete));
  // Encoded here, so the caller passes the domain as plain text.
  if (NonEmpty(a.domain)) m.set_domain(Base64EncodeString(a.domain));
  m.set_callbackmode(Wire(a.callbackMode));
  if (NonEmpty(a.asUserdata)) m.set_asuserdata(a.asUserdata);
  return FrameMessage(m, body);
}

int BuildSetMemberState(const MemberStateArgs& a, std::string* body) {
  if (!NonEmpty(a.meetingId) || !NonEmpty(a.userAcc)) return err::kMissingArgument;
  // Checked before the id rule: an authority of 3 with an over-long id returns kOutOfRange, not
  // kTooLong.
  if (a.authority != 1 && a.authority != 2) return err::kOutOfRange;
  std::string id;
  if (int rc = RequestId(a.meetingId, &id)) return rc;
  SetConfUserStateInner m;
  m.set_meetingtype(Wire(a.meetingType));
  m.set_meetingid(id);
  m.set_authority(Wire(a.authority));
  m.set_useracc(a.userAcc);
  m.set_isvoip(YesNoCode(a.isVoip));
  if (NonEmpty(a.state)) m.set_state(a.state);
  if (NonEmpty(a.asUserdata)) m.set_asuserdata(a.asUserdata);
  return FrameMessage(m, body);
}

int BuildSetSpeakListen(int meetingType, const char* meetingId, const char* userAcc, bool isVoip, int option,
                        std::string* body) {
  // RequestId covers a missing meeting id, so only the account needs its own test.
  if (!NonEmpty(userAcc)) return err::kMissingArgument;
  std::string id;
  if (int rc = RequestId(meetingId, &id)) return rc;
  SetSpeakListenInner m;
  m.set_meetingtype(Wire(meetingType));
  m.set_meetingid(id);
  m.set_useracc(userAcc);
  m.set_option(Wire(option));
  m.set_isvoip(YesNoCode(isVoip));
  return FrameMessage(m, body);
}

int BuildShareData(int meetingType, const char* meetingId, const char* userAcc, std::string* body) {
  if (!NonEmpty(userAcc)) return err::kMissingArgument;
  std::string id;
  if (int rc = RequestId(meetingId, &id)) return rc;
  SharedDataInner m;
  m.set_meetingtype(Wire(meetingType));
  m.set_meetingid(id);
  m.set_useracc(userAcc);
  return FrameMessage(m, body);
}

int BuildQueryMeetingMembers(int meetingType, const char* meetingId, std::string* body) {
  std::string id;
  if (int rc = RequestId(meetingId, &id)) return rc;
  GetMeetingMembersInner m;
  m.set_meetingtype(Wire(meetingType));
  m.set_meetingid(id);
  return FrameMessage(m, body);
}

int BuildQueryInterphoneMembers(const char* meetingId, std::string* body) {
  std::string id;
  if (int rc = RequestId(meetingId, &id)) return rc;
  GetInterphoneMembersInner m;
  m.set_meetingid(id);
  return FrameMessage(m, body);
}

int BuildDismissMeeting(int voiceOrVideo, const char* meetingId, std::string* body) {
  std::string id;
  if (int rc = RequestId(meetingId, &id)) return rc;
  DismissMultimediaMeetingInner m;
  m.set_voiceorvideo(Wire(voiceOrVideo));
  m.set_meetingid(id);
  return FrameMessage(m, body);
}

int BuildQueryMeetings(int voiceOrVideo, const char* keywords, std::string* body) {
  GetMeetingListInner m;
  m.set_voiceorvideo(Wire(voiceOrVideo));
  // An absent keywords field, not an empty one, stands for a query without keywords. This request
  // carries no meeting id, so it has no argument error of its own.
  if (NonEmpty(keywords)) m.set_keywords(keywords);
  return FrameMessage(m, body);
}

// Checks the meeting id first, then the member JSON. Entries without a usable account are dropped
// silently, so the request can be framed with fewer members than listed, even with none.
int BuildInviteJoinMeeting(const InviteArgs& a, std::string* body) {
  std::string id;
  if (int rc = RequestId(a.meetingId, &id)) return rc;
  if (a.membersJson == nullptr) return err::kMissingArgument;
  JsonTree tree(a.membersJson);
  // The lookup accepts a null root and returns null, so text that does not parse falls through to
  // the type checks and ends as kMissingArgument.
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(tree.root, "members");
  if (!cJSON_IsObject(tree.root) || !cJSON_IsArray(list)) return err::kMissingArgument;
  InviteJoinChatRoomInner m;
  // Fixed here, while the other builders with a meeting type take it from their caller.
  m.set_meetingtype(1);
  m.set_meetingid(id);
  m.set_isspeak(YesNoCode(a.isSpeak));
  m.set_islisten(YesNoCode(a.isListen));
  if (NonEmpty(a.disNumber)) m.set_disnumber(a.disNumber);
  if (NonEmpty(a.serverUserData)) m.set_serveruserdata(a.serverUserData);
  if (NonEmpty(a.serverJsonData)) m.set_serverjsondata(a.serverJsonData);
  if (NonEmpty(a.sdkUserData)) m.set_sdkuserdata(Base64EncodeString(a.sdkUserData));
  const cJSON* element = nullptr;
  cJSON_ArrayForEach(element, list) {
    const cJSON* account = cJSON_GetObjectItemCaseSensitive(element, "useracc");
    // An entry that is not an object, such as a bare number, has no account either and is skipped
    // the same way.
    if (!cJSON_IsString(account) || account->valuestring[0] == '\0') continue;
    InviteMemberInner* member = m.add_members();
    member->set_useracc(account->valuestring);
    // VoIP is the default: {"useracc":"a"} counts as VoIP, {"useracc":"a","isvoip":0} does not.
    member->set_isvoip(YesNoCode(!SaysNotVoip(cJSON_GetObjectItemCaseSensitive(element, "isvoip"))));
  }
  return FrameMessage(m, body);
}

int BuildDeleteMeetingMember(int voiceOrVideo, const char* meetingId, const char* member, bool isVoip,
                             std::string* body) {
  if (!NonEmpty(member)) return err::kMissingArgument;
  std::string id;
  if (int rc = RequestId(meetingId, &id)) return rc;
  DeleteMultimediaMeetingMemberInner m;
  m.set_voiceorvideo(Wire(voiceOrVideo));
  m.set_meetingid(id);
  m.set_member(member);
  m.set_isvoip(YesNoCode(isVoip));
  return FrameMessage(m, body);
}

int BuildCreateInterphone(const char* const* members, int memberCount, int createMode, std::string* body) {
  if (members == nullptr || memberCount <= 0) return err::kMissingArgument;
  // One empty member refuses the whole request, unlike the invitation, which skips such entries.
  for (int i = 0; i < memberCount; ++i) {
    if (!NonEmpty(members[i])) return err::kMissingArgument;
  }
  CreateInterphoneInner m;
  for (int i = 0; i < memberCount; ++i) m.add_members(members[i]);
  // Zero and negative modes leave the field absent, so Wire never sees a negative number here.
  if (createMode > 0) m.set_createmode(Wire(createMode));
  return FrameMessage(m, body);
}

int BuildControlInterphoneMic(bool isControl, const char* meetingId, std::string* body) {
  std::string id;
  if (int rc = RequestId(meetingId, &id)) return rc;
  ControlInterphoneMicInner m;
  m.set_meetingid(id);
  // Inverted like autoclose in BuildCreateMeeting; the plain helper would send the opposite
  // choice.
  m.set_iscontrol(InvertedYesNoCode(isControl));
  return FrameMessage(m, body);
}

int BuildPublishVideo(const char* meetingId, std::string* body) {
  std::string id;
  if (int rc = RequestId(meetingId, &id)) return rc;
  PublishVideoInner m;
  m.set_meetingid(id);
  return FrameMessage(m, body);
}

}  // namespace schema
}  // namespace qx
