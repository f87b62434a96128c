// Builders and readers of the meeting and interphone messages: creation, member state and
// speak/listen rights, data sharing, member and meeting lists, invitations, removal and
// dismissal; interphone creation, members and the microphone. Also the rules every meeting
// request shares: the id a request may carry, the scrambled password and the member list of an
// invitation.
//
// A builder checks the mandatory arguments (171130 when one is missing: nothing is built and
// `body` is left as it was), fills the message by the rules of its request and returns the
// coder's length-prefixed bytes (171132 when it does not encode). Host numbers travel as the
// same 32 bits read unsigned; null texts are absent arguments. Yes/no flags travel as codes:
// 2 yes and 1 no, but autoClose of a new meeting and isControl of the microphone 1 yes, 2 no.
//
// A reader takes the envelope's error code and body and gives the reason handed upward with
// its text (an id, or JSON in cJSON's formatted layout, one key per present field, numbers
// unsigned). Besides a body that does not decode, a reader refuses with 171132 what it could
// only hand on wrongly: a frame whose declared length runs past the body, a text holding a NUL,
// a list longer than kMaxMeetingListElements.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "schema/account_messages.h"

namespace qx {
namespace schema {

// Envelope types of the meeting and interphone requests; each reply comes back under its
// request's type.
namespace meeting_type {
enum : uint32_t {
  kCreate = 47,
  kDeleteMember = 48,
  kDismiss = 49,
  kList = 50,
  kMembers = 51,
  kInvite = 52,
  kCreateInterphone = 53,
  kControlMic = 54,
  kInterphoneMembers = 55,
  kPublishVideo = 57,
  kUnpublishVideo = 58,
  kMemberState = 130,
  kSpeakListen = 131,
  kShareData = 132,
  kCancelShareData = 133,
};
}  // namespace meeting_type

// The service's yes/no codes.
constexpr uint32_t YesNoCode(bool yes) { return yes ? 2 : 1; }
// autoClose and isControl: 1 yes, 2 no.
constexpr uint32_t InvertedYesNoCode(bool yes) { return yes ? 1 : 2; }

// Longest meeting id a request carries, and the one form that is longer: the service's ids of
// 32 characters beginning "conf" (any case), whose characters 14 to 29 are the room number.
// Their first 30 characters keep the whole room number and so name the same meeting; every
// other id loses something when cut ("nconf" ids end in their room number), so it is refused.
inline constexpr size_t kMeetingIdMax = 30;
inline constexpr size_t kServiceMeetingIdLength = 32;
bool IsServiceMeetingId(std::string_view id);
// The id a request carries: 0 and the id in *out (the service form cut to 30 characters, any
// other id of up to 30 as it is); 170002 a null id, 170097 an empty one, 170001 any other id
// over 30 characters. *out is untouched on a refusal.
int MeetingIdForRequest(const char* id, std::string* out);
// The conference id that names a meeting id of the service in records and tables: the service
// form cut to 30 characters, every other id unchanged.
std::string ConferenceIdOf(std::string_view id);

// Longest meeting password the host may give (the request record holds 128 characters).
inline constexpr size_t kMeetingPasswordMax = 128;
// The password as creation and joining send it (zero-padded to a multiple of 8, scrambled with
// the meeting key, base64). 0 with an empty *out for a null or empty password; 170001 for one
// over 128 characters (*out untouched).
int ScrambledMeetingPassword(const char* password, std::string* out);

// The member list of an invitation as the invite request reads it: {"members":[{"useracc":
// ..., "isvoip": 0 for a telephone number (`landing`), 1 for a VoIP account}, ...]} in the
// given order, without spaces. 170002 when a member is null or empty, or the array is null
// while count is above 0; a count of 0 or less gives an empty list.
int BuildInvitationMembers(const char* const* members, int count, bool landing, std::string* json);

struct CreateMeetingArgs {
  int voiceOrVideo = 0;
  const char* meetingName = nullptr;
  const char* password = nullptr;  // already scrambled (ScrambledMeetingPassword); sent as it is
  const char* keywords = nullptr;
  int voiceMode = 0;
  int square = 0;
  bool autoClose = false;
  bool autoDelete = false;
  const char* domain = nullptr;  // plain text; sent as its base64 text
  int callbackMode = 0;
  const char* asUserdata = nullptr;
};

struct MemberStateArgs {
  int meetingType = 0;
  const char* meetingId = nullptr;
  int authority = 0;  // 1 or 2
  const char* userAcc = nullptr;
  bool isVoip = false;
  const char* state = nullptr;
  const char* asUserdata = nullptr;
};

struct InviteArgs {
  const char* meetingId = nullptr;
  const char* membersJson = nullptr;  // the shape BuildInvitationMembers writes
  bool isSpeak = false;
  bool isListen = false;
  const char* disNumber = nullptr;
  const char* sdkUserData = nullptr;  // sent as its base64 text
  const char* serverUserData = nullptr;
  const char* serverJsonData = nullptr;
};

// Every builder that carries a meeting id refuses a null or empty one with 171130 and then
// applies MeetingIdForRequest (170001 for an id over 30 characters that is not the service form).

// Creation (47): 171130 without a name.
int BuildCreateMeeting(const CreateMeetingArgs& a, std::string* body);
// Member state (130): 171130 without an id or account, then 171145 for an authority other
// than 1 or 2.
int BuildSetMemberState(const MemberStateArgs& a, std::string* body);
// Speak/listen rights (131): the option passes unchanged.
int BuildSetSpeakListen(int meetingType, const char* meetingId, const char* userAcc, bool isVoip, int option,
                        std::string* body);
// Starting (132) and stopping (133) data sharing carry the same message; the caller picks the
// type. `userAcc` is the logged-in user.
int BuildShareData(int meetingType, const char* meetingId, const char* userAcc, std::string* body);
// Member list (51) of a meeting that is not an interphone.
int BuildQueryMeetingMembers(int meetingType, const char* meetingId, std::string* body);
// Member list of an interphone (55).
int BuildQueryInterphoneMembers(const char* meetingId, std::string* body);
// Dismissal (49).
int BuildDismissMeeting(int voiceOrVideo, const char* meetingId, std::string* body);
// Meeting list (50): never refused.
int BuildQueryMeetings(int voiceOrVideo, const char* keywords, std::string* body);
// Invitation (52): 171130 without an id, without a member text, or with one that is not a JSON
// object holding a "members" array. Each element with a non-empty text "useracc" becomes a
// member, VoIP (2) unless its "isvoip" is the number 0 or the text "0" (1); other elements are
// skipped. meetingType is always 1; field 7 is never set.
int BuildInviteJoinMeeting(const InviteArgs& a, std::string* body);
// Removal of a member (48).
int BuildDeleteMeetingMember(int voiceOrVideo, const char* meetingId, const char* member, bool isVoip,
                             std::string* body);
// Interphone creation (53): the first memberCount members in order; 171130 for a null array,
// a count below 1, or a null or empty member among them. The mode only when above 0.
int BuildCreateInterphone(const char* const* members, int memberCount, int createMode, std::string* body);
// Microphone (54): isControl true takes it (1), false releases it (2).
int BuildControlInterphoneMic(bool isControl, const char* meetingId, std::string* body);

// Publishing (57) and stopping (58) a video carry the same message; the caller picks the type.
int BuildPublishVideo(const char* meetingId, std::string* body);

// Lists longer than this are refused: no meeting holds that many members, and each element
// becomes a host record of about a kilobyte.
inline constexpr int kMaxMeetingListElements = 10000;

// Replies 47 and 53: the new meeting's (interphone's) id as `json`. A success without a usable
// id (absent, empty, holding a NUL, over 128 characters) is 171132.
UpwardReply ReadCreateMeetingReply(uint32_t errorCode, const std::string& body);
UpwardReply ReadCreateInterphoneReply(uint32_t errorCode, const std::string& body);
// Reply 54: the account that holds the microphone, no text when the reply names none.
UpwardReply ReadControlMicReply(uint32_t errorCode, const std::string& body);
// Reply 51: {"voipprefix", "members": [...]}, each member's keys in the order "member", "type",
// "videostate", "videosource", "videocryptotype", "videocryptokey", "datastate", "datasource",
// "state", "forbid"; no text for an empty list. The text carries video keys: never trace it.
UpwardReply ReadMeetingMembersReply(uint32_t errorCode, const std::string& body);
// Reply 55: {"voipprefix", "members": [...]}, keys "member", "mic", "online", "type"; no text
// for an empty list.
UpwardReply ReadInterphoneMembersReply(uint32_t errorCode, const std::string& body);
// Reply 50: {"meetings": [...]}, keys in field order; no text for an empty list.
UpwardReply ReadMeetingListReply(uint32_t errorCode, const std::string& body);

}  // namespace schema
}  // namespace qx
