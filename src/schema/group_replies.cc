// Readers of the group replies that carry a body: the new group's id, the own groups, a
// group's details, the groups of a search, the members of a group and a member card. Keys are
// written in the order the host side reads them; absent fields give no key.
#include "group/CreateGroupResp.pb.h"
#include "group/GetGroupDetailResp.pb.h"
#include "group/GetGroupMembersResp.pb.h"
#include "group/GetOwnerGroupsResp.pb.h"
#include "group/QueryGroupMemberCardResp.pb.h"
#include "group/SearchGroupsResp.pb.h"
#include "schema/coder.h"
#include "schema/group_messages.h"
#include "schema/json_out.h"

namespace qx {
namespace schema {

namespace {

// Decodes a readable body into msg; the reason is the error code, 171132 when it does not decode.
bool Read(uint32_t errorCode, const std::string& body, google::protobuf::MessageLite* msg, UpwardReply* r) {
  // The server's code is stored first, so the early returns below hand it upward unchanged. Only a
  // failed decode replaces it.
  r->result = static_cast<int>(errorCode);
  // False together with a success code means a success without a body. ReadCreateGroupReply turns
  // that into 171132, while the other readers return it as a success with no text. Callers that
  // need to tell the cases apart must look at r->result, not at the return value alone.
  if (errorCode != kServerOk || body.empty()) return false;
  if (TProtobufCoder::DecodeMessage(msg, body) != 0) {
    r->result = err::kCodingFailed;
    return false;
  }
  return true;
}

// Shared exit of the readers that print an object. It takes the object as it stands, so an array
// has to be moved in before this call or its key would be missing from the text.
void Finish(const JsonObject& json, UpwardReply* r) {
  r->json = json.Print();
  r->has_json = true;
}

}  // namespace

// The id is handed up bare, without quotes or an enclosing object, which is why this reader does
// not go through Finish.
UpwardReply ReadCreateGroupReply(uint32_t errorCode, const std::string& body) {
  UpwardReply r;
  CreateGroupRespInner m;
  const bool read = Read(errorCode, body, &m, &r);
  // This has to come before the id check: an error reply without a body also has no id, and the
  // check would overwrite the server's code with 171132.
  if (r.result != kServerOk) return r;
  // A success must name the new group: without a usable id the host could do nothing with it.
  if (!read || !m.has_groupid() || m.groupid().empty() || m.groupid().find('\0') != std::string::npos) {
    r.result = err::kCodingFailed;
    return r;
  }
  r.json = m.groupid();
  r.has_json = true;
  return r;
}

UpwardReply ReadOwnGroupsReply(uint32_t errorCode, const std::string& body) {
  UpwardReply r;
  GetOwnerGroupsRespInner m;
  // An empty list leaves before Finish, so the result stays a success and no text is set.
  if (!Read(errorCode, body, &m, &r) || m.groups_size() == 0) return r;
  JsonArray groups;
  for (const GroupSimpleInfo& g : m.groups()) {
    JsonObject o;
    if (g.has_groupid()) o.AddString("groupId", g.groupid());
    if (g.has_name()) o.AddString("name", g.name());
    if (g.has_owner()) o.AddString("owner", g.owner());
    if (g.has_permission()) o.AddUnsigned("permission", g.permission());
    if (g.has_isnotice()) o.AddUnsigned("isNotice", g.isnotice());
    if (g.has_scope()) o.AddUnsigned("scope", g.scope());
    if (g.has_numbers()) o.AddUnsigned("numbers", g.numbers());
    if (g.has_createdate()) o.AddString("createdate", g.createdate());
    // Written for each group, also when the field is absent. Only the value 1 gives true: absent,
    // 0 or 2 all give false.
    o.AddBool("isDiscuss", g.has_isdiscuss() && g.isdiscuss() == 1);
    groups.Append(std::move(o));
  }
  JsonObject json;
  // The array becomes part of the object here and is not used afterwards.
  groups.MoveInto(&json, "groups");
  Finish(json, &r);
  return r;
}

UpwardReply ReadGroupDetailReply(uint32_t errorCode, const std::string& body) {
  UpwardReply r;
  GetGroupDetailRespInner m;
  // Zero bytes never reach the decoder, so a success with an empty body gives no text here, not an
  // empty object.
  if (!Read(errorCode, body, &m, &r)) return r;
  JsonObject o;
  if (m.has_createdate()) o.AddString("createdate", m.createdate());
  if (m.has_declared()) o.AddString("declared", m.declared());
  if (m.has_name()) o.AddString("name", m.name());
  if (m.has_owner()) o.AddString("owner", m.owner());
  if (m.has_type()) o.AddUnsigned("type", m.type());
  if (m.has_province()) o.AddString("province", m.province());
  if (m.has_city()) o.AddString("city", m.city());
  // This remark is written as Base64, whereas the member card's remark goes out as plain text. The
  // host has to decode the one and not the other.
  if (m.has_remark()) o.AddBase64("remark", m.remark());
  if (m.has_scope()) o.AddUnsigned("scope", m.scope());
  if (m.has_numbers()) o.AddUnsigned("numbers", m.numbers());
  if (m.has_isnotice()) o.AddUnsigned("isNotice", m.isnotice());
  if (m.has_apple()) o.AddUnsigned("apple", m.apple());
  if (m.has_permission()) o.AddUnsigned("permission", m.permission());
  // The same rule as in the list of own groups: the key is present in either case and only 1
  // counts as true.
  o.AddBool("isDiscuss", m.has_isdiscuss() && m.isdiscuss() == 1);
  if (m.has_anonymity()) o.AddUnsigned("anonymity", m.anonymity());
  Finish(o, &r);
  return r;
}

UpwardReply ReadSearchGroupsReply(uint32_t errorCode, const std::string& body) {
  UpwardReply r;
  SearchGroupsRespInner m;
  // Three outcomes share this return: a server error, a failed decode and a success with nothing
  // found. Only r.result separates them, as none of them has a text.
  if (!Read(errorCode, body, &m, &r) || m.groups_size() == 0) return r;
  JsonArray groups;
  // A search entry has its own message type with fewer fields than an own group: "declared" is
  // added, while "isNotice", "createdate" and "isDiscuss" are not written.
  for (const GroupSearchInfo& g : m.groups()) {
    JsonObject o;
    if (g.has_groupid()) o.AddString("groupId", g.groupid());
    if (g.has_name()) o.AddString("name", g.name());
    if (g.has_owner()) o.AddString("owner", g.owner());
    if (g.has_permission()) o.AddUnsigned("permission", g.permission());
    if (g.has_declared()) o.AddString("declared", g.declared());
    if (g.has_scope()) o.AddUnsigned("scope", g.scope());
    if (g.has_numbers()) o.AddUnsigned("numbers", g.numbers());
    groups.Append(std::move(o));
  }
  JsonObject json;
  groups.MoveInto(&json, "groups");
  Finish(json, &r);
  return r;
}

UpwardReply ReadGroupMembersReply(uint32_t errorCode, const std::string& body) {
  UpwardReply r;
  GetGroupMembersRespInner m;
  // With no members the reader stops before the group id is written, so an id in such a reply is
  // not passed on.
  if (!Read(errorCode, body, &m, &r) || m.members_size() == 0) return r;
  JsonObject json;
  // Added before the array so that it stands first in the text. The key is spelled "groupid" here
  // and in the member card, but "groupId" in the two group lists; a host that matches keys exactly
  // depends on the difference.
  if (m.has_groupid()) json.AddString("groupid", m.groupid());
  JsonArray members;
  for (const GroupMemberInner& g : m.members()) {
    JsonObject o;
    if (g.has_nickname()) o.AddString("nickName", g.nickname());
    if (g.has_member()) o.AddString("member", g.member());
    if (g.has_speakstate()) o.AddUnsigned("speakState", g.speakstate());
    if (g.has_role()) o.AddUnsigned("role", g.role());
    if (g.has_sex()) o.AddUnsigned("sex", g.sex());
    members.Append(std::move(o));
  }
  members.MoveInto(&json, "members");
  Finish(json, &r);
  return r;
}

UpwardReply ReadMemberCardReply(uint32_t errorCode, const std::string& body) {
  UpwardReply r;
  QueryGroupMemberCardRespInner m;
  // After this line the body has decoded, so a text is always produced, even when none of the
  // fields below is present.
  if (!Read(errorCode, body, &m, &r)) return r;
  JsonObject o;
  if (m.has_display()) o.AddString("display", m.display());
  if (m.has_groupid()) o.AddString("groupid", m.groupid());
  if (m.has_mail()) o.AddString("mail", m.mail());
  if (m.has_member()) o.AddString("member", m.member());
  if (m.has_phone()) o.AddString("phone", m.phone());
  if (m.has_remark()) o.AddString("remark", m.remark());
  // As with the other numbers, a present 0 is written and an absent field gives no key, so the
  // host can tell the two apart.
  if (m.has_speakstate()) o.AddUnsigned("speakState", m.speakstate());
  if (m.has_role()) o.AddUnsigned("role", m.role());
  if (m.has_sex()) o.AddUnsigned("sex", m.sex());
  Finish(o, &r);
  return r;
}

}  // namespace schema
}  // namespace qx
