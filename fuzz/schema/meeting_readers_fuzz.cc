// The meeting and interphone readers on reply bodies of any bytes, the invitation builder on
// member texts of any shape, the meeting-id rule, and the invitation list round trip. The
// first byte picks; the rest is the body, the text or the member accounts (split at "\n").
// A reader either hands on the success with a text that is whole (ids usable, JSON that parses,
// lists within their bound) or 171132 without one; the member list comes back as it was given.
#include <cjson/cJSON.h>

#include <cstdint>
#include <string>
#include <vector>

#include "meeting/InviteJoinChatRoom.pb.h"
#include "schema/coder.h"
#include "schema/meeting_messages.h"

namespace {

using namespace qx::schema;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckId(const UpwardReply& r, bool required) {
  Check(r.result == 200 || r.result == 171132);
  Check(!r.has_json || r.result == 200);
  if (required) Check(r.has_json == (r.result == 200));
  if (!r.has_json) return;
  Check(r.json.find('\0') == std::string::npos);
  if (required) Check(!r.json.empty() && r.json.size() <= 128);
}

void CheckList(const UpwardReply& r, const char* key) {
  Check(r.result == 200 || r.result == 171132);
  Check(!r.has_json || r.result == 200);
  if (!r.has_json) return;
  cJSON* root = cJSON_Parse(r.json.c_str());
  Check(cJSON_IsObject(root));
  const cJSON* list = cJSON_GetObjectItemCaseSensitive(root, key);
  Check(cJSON_IsArray(list));
  const int n = cJSON_GetArraySize(list);
  Check(n >= 1 && n <= kMaxMeetingListElements);
  cJSON_Delete(root);
}

void InvitationRoundTrip(const std::string& text, bool landing) {
  std::vector<std::string> accounts;
  size_t at = 0;
  while (at <= text.size() && accounts.size() < 64) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // The builder sees each account as a C text: up to its first NUL.
    const std::string piece = text.substr(at, end - at);
    accounts.push_back(piece.substr(0, piece.find('\0')));
    at = end + 1;
  }
  std::vector<const char*> members;
  bool usable = true;
  for (const std::string& a : accounts) {
    members.push_back(a.c_str());
    usable = usable && !a.empty();
  }
  std::string json;
  const int rc = BuildInvitationMembers(members.data(), static_cast<int>(members.size()), landing, &json);
  Check(rc == (usable ? 0 : 170002));
  if (rc != 0) return;
  InviteArgs args;
  args.meetingId = "m";
  args.membersJson = json.c_str();
  std::string body;
  Check(BuildInviteJoinMeeting(args, &body) == 0);
  InviteJoinChatRoomInner m;
  Check(TProtobufCoder::DecodeMessage(&m, body) == 0);
  Check(m.members_size() == static_cast<int>(accounts.size()));
  for (int i = 0; i < m.members_size(); ++i) {
    Check(m.members(i).useracc() == accounts[static_cast<size_t>(i)]);
    Check(m.members(i).isvoip() == (landing ? 1u : 2u));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 10) {
    case 0:
      CheckList(ReadMeetingMembersReply(200, rest), "members");
      break;
    case 1:
      CheckList(ReadInterphoneMembersReply(200, rest), "members");
      break;
    case 2:
      CheckList(ReadMeetingListReply(200, rest), "meetings");
      break;
    case 3:
      CheckId(ReadCreateMeetingReply(200, rest), true);
      break;
    case 4:
      CheckId(ReadCreateInterphoneReply(200, rest), true);
      break;
    case 5:
      CheckId(ReadControlMicReply(200, rest), false);
      break;
    case 6: {
      InviteArgs args;
      args.meetingId = "m";
      args.membersJson = rest.c_str();
      std::string body;
      if (BuildInviteJoinMeeting(args, &body) != 0) break;
      InviteJoinChatRoomInner m;
      Check(TProtobufCoder::DecodeMessage(&m, body) == 0);
      for (const auto& e : m.members()) Check(!e.useracc().empty() && (e.isvoip() == 1 || e.isvoip() == 2));
      break;
    }
    case 7: {
      std::string sent;
      const int rc = MeetingIdForRequest(rest.c_str(), &sent);
      Check(rc == 0 || rc == 170001 || rc == 170097);
      if (rc == 0) Check(!sent.empty() && sent.size() <= kMeetingIdMax && rest.compare(0, sent.size(), sent) == 0);
      break;
    }
    default:
      InvitationRoundTrip(rest, data[0] % 10 == 9);
      break;
  }
  return 0;
}
