// Readers of the meeting and interphone replies that carry a body: the new meeting's and the
// new interphone's id, the microphone's holder, and the member and meeting lists. Keys are
// written in the order the host side reads them; absent fields give no key.
#include <initializer_list>

#include "meeting/ControlInterphoneMicResp.pb.h"
#include "meeting/CreateInterphoneResp.pb.h"
#include "meeting/CreateMultimediaMeetingResp.pb.h"
#include "meeting/GetInterphoneMembersResp.pb.h"
#include "meeting/GetMeetingListResp.pb.h"
#include "meeting/GetMeetingMembersResp.pb.h"
#include "schema/coder.h"
#include "schema/json_out.h"
#include "schema/meeting_messages.h"

namespace qx {
namespace schema {

namespace {

// Longest id a created meeting may have: the host's meeting records hold 128 characters.
constexpr size_t kCreatedIdMax = 128;

// True when the length prefix is complete and the message it declares lies within the body.
// The coder would read a shorter message in silence, and a reply cut at a field boundary would
// pass for a whole one.
bool FrameFits(const std::string& body) {
  uint64_t declared = 0;
  for (size_t i = 0; i < body.size() && i < 5; ++i) {
    const auto b = static_cast<unsigned char>(body[i]);
    declared |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
    if ((b & 0x80) == 0) return declared <= body.size() - (i + 1);
  }
  return false;
}

// Decodes a readable body into msg; the reason is the error code, 171132 when it does not decode.
bool Read(uint32_t errorCode, const std::string& body, google::protobuf::MessageLite* msg, UpwardReply* r) {
  r->result = static_cast<int>(errorCode);
  if (errorCode != kServerOk || body.empty()) return false;
  if (!FrameFits(body) || TProtobufCoder::DecodeMessage(msg, body) != 0) {
    r->result = err::kCodingFailed;
    return false;
  }
  return true;
}

// A NUL would cut the text the host gets: another account, another meeting.
bool HasNul(std::initializer_list<const std::string*> texts) {
  for (const std::string* t : texts) {
    if (t->find('\0') != std::string::npos) return true;
  }
  return false;
}

UpwardReply Refused() {
  UpwardReply r;
  r.result = err::kCodingFailed;
  return r;
}

void Finish(const JsonObject& json, UpwardReply* r) {
  r->json = json.Print();
  r->has_json = true;
}

// The id of a new meeting or interphone: a success must name it usably.
template <class M>
UpwardReply ReadCreatedId(uint32_t errorCode, const std::string& body, bool (M::*has)() const,
                          const std::string& (M::*get)() const) {
  UpwardReply r;
  M m;
  const bool read = Read(errorCode, body, &m, &r);
  if (r.result != kServerOk) return r;
  const std::string& id = (m.*get)();
  if (!read || !(m.*has)() || id.empty() || id.size() > kCreatedIdMax || HasNul({&id})) return Refused();
  r.json = id;
  r.has_json = true;
  return r;
}

// Replies 51 and 55: {"voipprefix", "members": [...]}, one object per element written by
// `add`, which refuses an element holding a NUL; no text for an empty list.
template <class Reply, class Add>
UpwardReply ReadMembers(uint32_t errorCode, const std::string& body, Add add) {
  UpwardReply r;
  Reply m;
  if (!Read(errorCode, body, &m, &r) || m.members_size() == 0) return r;
  if (m.members_size() > kMaxMeetingListElements || HasNul({&m.voipprefix()})) return Refused();
  JsonArray members;
  for (const auto& e : m.members()) {
    JsonObject o;
    if (!add(e, &o)) return Refused();
    members.Append(std::move(o));
  }
  JsonObject json;
  if (m.has_voipprefix()) json.AddString("voipprefix", m.voipprefix());
  members.MoveInto(&json, "members");
  Finish(json, &r);
  return r;
}

}  // namespace

UpwardReply ReadCreateMeetingReply(uint32_t errorCode, const std::string& body) {
  return ReadCreatedId(errorCode, body, &CreateMultimediaMeetingRespInner::has_meetingid,
                       &CreateMultimediaMeetingRespInner::meetingid);
}

UpwardReply ReadCreateInterphoneReply(uint32_t errorCode, const std::string& body) {
  return ReadCreatedId(errorCode, body, &CreateInterphoneRespInner::has_interphoneid,
                       &CreateInterphoneRespInner::interphoneid);
}

UpwardReply ReadControlMicReply(uint32_t errorCode, const std::string& body) {
  UpwardReply r;
  ControlInterphoneMicRespInner m;
  if (errorCode != kServerOk) {
    // A refused take names who holds the floor when the refusal carries a body; one that does
    // not read leaves the refusal as it came, with no name.
    r.result = static_cast<int>(errorCode);
    if (body.empty() || !FrameFits(body) || TProtobufCoder::DecodeMessage(&m, body) != 0 || !m.has_controller() ||
        m.controller().empty() || HasNul({&m.controller()}))
      return r;
  } else if (!Read(errorCode, body, &m, &r) || !m.has_controller()) {
    return r;
  }
  if (HasNul({&m.controller()})) return Refused();
  r.json = m.controller();
  r.has_json = true;
  return r;
}

UpwardReply ReadMeetingMembersReply(uint32_t errorCode, const std::string& body) {
  return ReadMembers<GetMeetingMembersRespInner>(errorCode, body, [](const MeetingMemberInner& e, JsonObject* o) {
    if (HasNul({&e.member(), &e.videosource(), &e.videocryptotype(), &e.videocryptokey(), &e.datasource(),
                &e.state(), &e.forbid()}))
      return false;
    if (e.has_member()) o->AddString("member", e.member());
    if (e.has_type()) o->AddUnsigned("type", e.type());
    if (e.has_videostate()) o->AddUnsigned("videostate", e.videostate());
    if (e.has_videosource()) o->AddString("videosource", e.videosource());
    if (e.has_videocryptotype()) o->AddString("videocryptotype", e.videocryptotype());
    if (e.has_videocryptokey()) o->AddString("videocryptokey", e.videocryptokey());
    if (e.has_datastate()) o->AddUnsigned("datastate", e.datastate());
    if (e.has_datasource()) o->AddString("datasource", e.datasource());
    if (e.has_state()) o->AddString("state", e.state());
    if (e.has_forbid()) o->AddString("forbid", e.forbid());
    return true;
  });
}

UpwardReply ReadInterphoneMembersReply(uint32_t errorCode, const std::string& body) {
  return ReadMembers<GetInterphoneMembersRespInner>(
      errorCode, body, [](const InterphoneMemberInner& e, JsonObject* o) {
        if (HasNul({&e.member()})) return false;
        if (e.has_member()) o->AddString("member", e.member());
        if (e.has_mic()) o->AddUnsigned("mic", e.mic());
        if (e.has_online()) o->AddUnsigned("online", e.online());
        if (e.has_type()) o->AddUnsigned("type", e.type());
        return true;
      });
}

UpwardReply ReadMeetingListReply(uint32_t errorCode, const std::string& body) {
  UpwardReply r;
  GetMeetingListRespInner m;
  if (!Read(errorCode, body, &m, &r) || m.meetings_size() == 0) return r;
  if (m.meetings_size() > kMaxMeetingListElements) return Refused();
  JsonArray meetings;
  for (const MeetingRoomInner& e : m.meetings()) {
    if (HasNul({&e.meetingid(), &e.name(), &e.creator(), &e.keywords()})) return Refused();
    JsonObject o;
    if (e.has_meetingid()) o.AddString("meetingid", e.meetingid());
    if (e.has_name()) o.AddString("name", e.name());
    if (e.has_creator()) o.AddString("creator", e.creator());
    if (e.has_square()) o.AddUnsigned("square", e.square());
    if (e.has_validate()) o.AddUnsigned("validate", e.validate());
    if (e.has_keywords()) o.AddString("keywords", e.keywords());
    if (e.has_joined()) o.AddUnsigned("joined", e.joined());
    meetings.Append(std::move(o));
  }
  JsonObject json;
  meetings.MoveInto(&json, "meetings");
  Finish(json, &r);
  return r;
}

}  // namespace schema
}  // namespace qx
