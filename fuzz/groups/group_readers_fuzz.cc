// Reply bodies of any bytes through the group readers, their JSON through the host-record
// converters, and notice texts of any shape through the notice path: nothing reads or writes
// out of bounds, every record text stays terminated, and no notice reaches the host unterminated.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "events/client_voq.h"
#include "events/json_parse.h"
#include "schema/group_messages.h"

namespace {

template <size_t N>
void CheckText(const char (&field)[N]) {
  if (memchr(field, '\0', N) == nullptr) __builtin_trap();
}

void CheckNotice(GroupNoticeMessage* n) {
  if (n == nullptr || n->notice == nullptr || n->kind < 0 || n->kind > 10) __builtin_trap();
  // Every record starts with the common head (the invitation after its confirm).
  const auto* head = static_cast<const GroupNoticeRecord4*>(n->kind == 1
      ? static_cast<const void*>(&static_cast<const GroupNoticeRecord2*>(n->notice)->sender)
      : n->notice);
  CheckText(head->sender);
  CheckText(head->groupId);
  CheckText(head->groupName);
  CheckText(head->dateCreated);
}

void ToRecords(const qx::schema::UpwardReply& r) {
  if (!r.has_json) return;
  using qxsdk::CJsonParse;
  std::vector<GroupRecord> own;
  CJsonParse::JsonToGroupList(r.json.c_str(), &own);
  for (const auto& g : own) CheckText(g.owner);
  std::vector<PublicGroupRecord> found;
  CJsonParse::JsonToPublicGroupList(r.json.c_str(), &found);
  for (const auto& g : found) CheckText(g.declared);
  std::vector<GroupMemberRecord> members;
  CJsonParse::JsonToGroupMemberList(r.json.c_str(), &members);
  for (const auto& m : members) CheckText(m.nickname);
  GroupDetailRecord detail;
  if (CJsonParse::JsonTextToGroupDetail(r.json.c_str(), &detail)) CheckText(detail.groupDomain);
  MemberCardRecord card;
  if (CJsonParse::JsonTextToMemberCard(r.json.c_str(), &card)) CheckText(card.tel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    MessageCallBackInterface table{};
    table.pfonReceiveGroupNoticeMessage = CheckNotice;
    qxsdk::CClientVOQ::GetInstance().SetMessageTable(table);
    return true;
  }();
  (void)ready;
  const std::string body(reinterpret_cast<const char*>(data), size);
  using namespace qx::schema;
  ToRecords(ReadCreateGroupReply(200, body));
  ToRecords(ReadOwnGroupsReply(200, body));
  ToRecords(ReadGroupDetailReply(200, body));
  ToRecords(ReadSearchGroupsReply(200, body));
  ToRecords(ReadGroupMembersReply(200, body));
  ToRecords(ReadMemberCardReply(200, body));

  MessageRecord msg{};
  msg.msgType = 9;
  memcpy(msg.sender, data, size < sizeof msg.sender - 1 ? size : sizeof msg.sender - 1);
  memcpy(msg.userData, data, size < sizeof msg.userData - 1 ? size : sizeof msg.userData - 1);
  qxsdk::CClientVOQ::GetInstance().HandleGroupNtyMsg(&msg);
  qxsdk::CClientVOQ::GetInstance().Dispatcher().Drain();
  return 0;
}
