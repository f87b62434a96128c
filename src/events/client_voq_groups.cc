// Group results and notices. A result takes its pending request out of the register, so the
// host hears of the group and member it asked about even when the server's reply names
// neither; a request is taken (and freed) also when the host has no function for its result.
#include <cstring>
#include <vector>

#include "events/register/sn_mgr.h"
#include "events/client_voq.h"
#include "events/client_voq_internal.h"
#include "events/json_parse.h"
#include "foundation/error_codes.h"
#include "foundation/qxlog.h"

namespace qxsdk {

namespace {

// The true argument removes the request from the register, so a second Take with the same serial
// finds nothing. The caller holds the request through the returned pointer and must keep it while
// it reads records inside it.
SnRequestPtr Take(unsigned int serial) { return CSnMgr::GetInstance().FindRequest(static_cast<int>(serial), true); }

void LogResult(const char* name, unsigned int serial, int reason) {
  QX_SDKLOG("      %s clientno:%d,reason:%d", name, static_cast<int>(serial), reason);
}

// The reply text may be null, so it goes through OrNull before it is printed.
void LogJson(const char* name, unsigned int serial, int reason, const char* json) {
  QX_SDKLOG("      %s clientNo:%d, reason:%d, jsonString:%s", name, static_cast<int>(serial), reason, OrNull(json));
}

// The group request record of a taken request, or null.
const GroupRequestRecord* GroupOf(const SnRequestPtr& r) { return r ? r->group.get() : nullptr; }

// ---- notices --------------------------------------------------------------------------------

template <size_t N>
void Cut(char (&dst)[N], const std::string& src) {
  CopyCut(dst, src);
}

// Fills the four fields that every notice record has in common. The sender comes from the message
// itself, the other three from the parsed notice. Any record type with fields of these names will
// do, which is why it is a template.
template <class R>
void FillHead(R* r, const MessageRecord& msg, const GroupNoticeInfo& n) {
  // The sender array may be full and without a closing zero, so its length is bounded before a
  // string is made of it.
  Cut(r->sender, std::string(msg.sender, strnlen(msg.sender, sizeof msg.sender)));
  Cut(r->groupId, n.groupId);
  Cut(r->groupName, n.groupName);
  Cut(r->dateCreated, n.dateCreated);
}

// Copies the record as raw memory so that notices of different types can travel in one kind of
// buffer. That suits only plain records with their text inside them: a std::string or a pointer to
// a local would not survive such a copy.
template <class R>
std::vector<char> Bytes(const R& r) {
  const char* p = reinterpret_cast<const char*>(&r);
  return std::vector<char>(p, p + sizeof r);
}

// The kind and the record bytes of a notice; false for audit types the host is not told of.
bool NoticeRecord(const MessageRecord& msg, const GroupNoticeInfo& n, int* kind, std::vector<char>* bytes) {
  // Kinds are numbered without the gaps in the audit types: 1 to 8 become 0 to 7, 10 becomes 8,
  // and 12 and 13 become 9 and 10. The host needs the kind to know which record layout the bytes
  // have, so the kind and the record type in a case must change together. The empty braces zero
  // each record, so fields a notice does not fill stay zero.
  switch (n.auditType) {
    case 1: {
      GroupNoticeRecord1 r{};
      FillHead(&r, msg, n);
      Cut(r.declared, n.declared);
      Cut(r.nickname, n.nickname);
      Cut(r.member, n.member);
      r.confirm = n.confirm;
      *kind = 0;
      *bytes = Bytes(r);
      return true;
    }
    case 2: {
      GroupNoticeRecord2 r{};
      r.confirm = n.confirm;
      FillHead(&r, msg, n);
      Cut(r.declared, n.declared);
      Cut(r.member, n.member);
      Cut(r.nickname, n.nickname);
      *kind = 1;
      *bytes = Bytes(r);
      return true;
    }
    case 3: {
      GroupNoticeRecord3 r{};
      FillHead(&r, msg, n);
      Cut(r.member, n.member);
      Cut(r.declared, n.declared);
      Cut(r.nickname, n.nickname);
      *kind = 2;
      *bytes = Bytes(r);
      return true;
    }
    case 4: {
      GroupNoticeRecord4 r{};
      FillHead(&r, msg, n);
      *kind = 3;
      *bytes = Bytes(r);
      return true;
    }
    // Both types use the same layout and are told apart by the kind alone: 5 gives 4 and 6 gives
    // 5.
    case 5:
    case 6: {
      GroupNoticeRecord5 r{};
      FillHead(&r, msg, n);
      Cut(r.member, n.member);
      Cut(r.nickname, n.nickname);
      *kind = n.auditType - 1;
      *bytes = Bytes(r);
      return true;
    }
    // Again one layout for two types, here with an admin and a confirm value: 7 gives kind 6 and 8
    // gives kind 7.
    case 7:
    case 8: {
      GroupNoticeRecord7 r{};
      FillHead(&r, msg, n);
      Cut(r.member, n.member);
      Cut(r.admin, n.admin);
      Cut(r.nickname, n.nickname);
      r.confirm = n.confirm;
      *kind = n.auditType - 1;
      *bytes = Bytes(r);
      return true;
    }
    // Type 9 has no case, so from here on the distance between type and kind is 2 instead of 1.
    case 10: {
      GroupNoticeRecord10 r{};
      FillHead(&r, msg, n);
      Cut(r.member, n.member);
      Cut(r.ext, n.ext);
      *kind = 8;
      *bytes = Bytes(r);
      return true;
    }
    // Type 11 has no case either, which makes the distance 3: 12 - 3 = 9 and 13 - 3 = 10. These
    // records carry a role in place of a confirm value.
    case 12:
    case 13: {
      GroupNoticeRecord12 r{};
      FillHead(&r, msg, n);
      Cut(r.member, n.member);
      Cut(r.nickname, n.nickname);
      r.role = n.role;
      *kind = n.auditType - 3;
      *bytes = Bytes(r);
      return true;
    }
    // Types 9, 11 and all others outside the list end here, with kind and bytes untouched.
    // HandleGroupNtyMsg then drops the notice.
    default:
      return false;
  }
}

}  // namespace

// ---- results ------------------------------------------------------------------------------

int CClientVOQ::onCreateGroup(unsigned int serial, int reason, const char* groupId) {
  static const char kName[] = "qxsdk::CClientVOQ::onCreateGroup";
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  QX_SDKLOG("      %s clientNo:%d, reason:%d, groupid:%s", kName, static_cast<int>(serial), reason, OrNull(groupId));
  // Taken before the host function is checked, so the early return below still frees the request.
  SnRequestPtr request = Take(serial);
  if (!Message()->pfonCreateGroup) {
    QX_SDKLOG("      %s clientNo:%d,pfonCreateGroup =null ", kName, static_cast<int>(serial));
    return 0;
  }
  // Without the details kept at request time there is no record to send. The host is still told,
  // with kNoPendingRequest in place of the server's reason, and DispatchGroup then has no record
  // to take a group id from.
  if (!request || !request->groupDetail) {
    InsertCallBackQueue(ResultItem(kEvCreateGroup, serial, qx::err::kNoPendingRequest));
    return 0;
  }
  // Starts from the details kept with the request and adds the id from the reply. The item carries
  // this copy, as the request ends with this method.
  GroupDetailRecord record = *request->groupDetail;
  CopyIfFits(record.groupId, groupId);
  // A success whose id the record cannot hold names no group the host could use.
  if (qx::Succeeded(reason) && record.groupId[0] == '\0') {
    QX_SDKLOG("      %s clientNo:%d, no usable group id", kName, static_cast<int>(serial));
    reason = qx::err::kCodingFailed;
  }
  CallBackQueueItem item = ResultItem(kEvCreateGroup, serial, reason);
  item.SetRecord(record);
  InsertCallBackQueue(std::move(item));
  return 0;
}

// The request is left in the register when the host has a function, because GroupOpResult takes it
// at delivery and needs its text. Taking it here as well would leave GroupOpResult nothing to
// find, and the host would not be called.
int CClientVOQ::onDismissGroup(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogResult("qxsdk::CClientVOQ::onDismissGroup", serial, reason);
  if (!Message()->pfonDismissGroup) {
    // No item will be queued, so nothing later would take the request; it is freed here.
    Take(serial);
    return 0;
  }
  return InsertCallBackQueue(ResultItem(kEvDismissGroup, serial, reason));
}

// Follows onDismissGroup: the request is taken at delivery, or at once if the host has no
// function.
int CClientVOQ::onQuitGroup(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogResult("qxsdk::CClientVOQ::onQuitGroup", serial, reason);
  if (!Message()->pfonQuitGroup) {
    Take(serial);
    return 0;
  }
  return InsertCallBackQueue(ResultItem(kEvQuitGroup, serial, reason));
}

// The third result of this pattern. The item carries only serial and reason, and the group text is
// fetched from the request in GroupOpResult.
int CClientVOQ::onJoinGroup(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogResult("qxsdk::CClientVOQ::onJoinGroup", serial, reason);
  if (!Message()->pfonJoinGroup) {
    Take(serial);
    return 0;
  }
  return InsertCallBackQueue(ResultItem(kEvJoinGroup, serial, reason));
}

// Delivery half of the dismiss, quit and join results, called from DispatchGroup. It takes the
// request the result method left in the register and hands its text to the host as the third
// argument.
void CClientVOQ::GroupOpResult(void (*fn)(unsigned int, int, const char*), const char* step, unsigned int serial,
                               int reason) {
  QX_SDKLOG("      %s  clientNo:%d, reason:%d", step, static_cast<int>(serial), reason);
  SnRequestPtr request = Take(serial);
  // The function is tested only after the request was taken, so a null function still frees it. If
  // no request is found, the host is not called, since there is no text to give it.
  if (!request || fn == nullptr) return;
  fn(serial, reason, request->text.c_str());
}

// The reply brings only serial and reason; group, member and confirm come from the request.
int CClientVOQ::onReplyRequestJoinGroup(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogResult("qxsdk::CClientVOQ::onReplyRequestJoinGroup", serial, reason);
  SnRequestPtr request = Take(serial);
  const GroupRequestRecord* g = GroupOf(request);
  if (!g || !Message()->pfonReplyRequestJoinGroup) return 0;
  CallBackQueueItem item = ResultItem(kEvReplyRequestJoinGroup, serial, reason);
  // The values are copied into the extras because g points into the request, which is released
  // when this method returns, possibly before the item is delivered.
  item.Extra().groupId = g->groupId;
  item.Extra().member = g->member;
  item.Extra().confirm = g->confirm;
  return InsertCallBackQueue(std::move(item));
}

// The invited members come from the request as a list, so the host hears of everyone it named in
// the call, not of who accepted.
int CClientVOQ::onInviteJoinGroup(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogResult("qxsdk::CClientVOQ::onInviteJoinGroup", serial, reason);
  SnRequestPtr request = Take(serial);
  const GroupRequestRecord* g = GroupOf(request);
  if (!g || !Message()->pfonInviteJoinGroup) return 0;
  CallBackQueueItem item = ResultItem(kEvInviteJoinGroup, serial, reason);
  item.Extra().groupId = g->groupId;
  item.Extra().members = g->members;
  item.Extra().confirm = g->confirm;
  // The count is taken from the request's memberCount, while the pointers DispatchGroup builds
  // come from the members list. The two must agree, as the host walks the array by the count.
  item.count = g->memberCount;
  return InsertCallBackQueue(std::move(item));
}

// Same steps as onReplyRequestJoinGroup under another event code: the request supplies group,
// member and confirm.
int CClientVOQ::onReplyInviteJoinGroup(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogResult("qxsdk::CClientVOQ::onReplyInviteJoinGroup", serial, reason);
  SnRequestPtr request = Take(serial);
  const GroupRequestRecord* g = GroupOf(request);
  if (!g || !Message()->pfonReplyInviteJoinGroup) return 0;
  CallBackQueueItem item = ResultItem(kEvReplyInviteJoinGroup, serial, reason);
  item.Extra().groupId = g->groupId;
  item.Extra().member = g->member;
  item.Extra().confirm = g->confirm;
  return InsertCallBackQueue(std::move(item));
}

// The item carries the modify record kept with the request, so the host sees the values it asked
// for, not a state read back from the server. A request without such a record yields no event.
int CClientVOQ::onModifyGroup(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogResult("qxsdk::CClientVOQ::onModifyGroup", serial, reason);
  SnRequestPtr request = Take(serial);
  if (!request || !request->modify || !Message()->pfonModifyGroup) return 0;
  CallBackQueueItem item = ResultItem(kEvModifyGroup, serial, reason);
  item.SetRecord(*request->modify);
  return InsertCallBackQueue(std::move(item));
}

// Carries group and member only; there is no confirm value in this result.
int CClientVOQ::onDeleteGroupMember(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogResult("qxsdk::CClientVOQ::onDeleteGroupMember", serial, reason);
  SnRequestPtr request = Take(serial);
  const GroupRequestRecord* g = GroupOf(request);
  if (!g || !Message()->pfonDeleteGroupMember) return 0;
  CallBackQueueItem item = ResultItem(kEvDeleteGroupMember, serial, reason);
  item.Extra().groupId = g->groupId;
  item.Extra().member = g->member;
  return InsertCallBackQueue(std::move(item));
}

// Sends back the card the host submitted, as stored in the request's card field. The query for a
// card differs: it reads the card from the reply.
int CClientVOQ::onModifyGroupMemberCard(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogResult("qxsdk::CClientVOQ::onModifyGroupMemberCard", serial, reason);
  SnRequestPtr request = Take(serial);
  if (!request || !request->card || !Message()->pfonModifyGroupMemberCard) return 0;
  CallBackQueueItem item = ResultItem(kEvModifyGroupMemberCard, serial, reason);
  item.SetRecord(*request->card);
  return InsertCallBackQueue(std::move(item));
}

int CClientVOQ::onForbidMemberSpeakGroup(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogResult("qxsdk::CClientVOQ::onForbidMemberSpeakGroup", serial, reason);
  SnRequestPtr request = Take(serial);
  const GroupRequestRecord* g = GroupOf(request);
  if (!g || !Message()->pfonForbidMemberSpeakGroup) return 0;
  CallBackQueueItem item = ResultItem(kEvForbidMemberSpeak, serial, reason);
  item.Extra().groupId = g->groupId;
  item.Extra().member = g->member;
  // The request calls this isBan and the extras call it forbid; DispatchGroup passes it on as the
  // last argument.
  item.Extra().forbid = g->isBan;
  return InsertCallBackQueue(std::move(item));
}

int CClientVOQ::onSetGroupMessageRule(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogResult("qxsdk::CClientVOQ::onSetGroupMessageRule", serial, reason);
  SnRequestPtr request = Take(serial);
  const GroupRequestRecord* g = GroupOf(request);
  if (!g || !Message()->pfonSetGroupMessageRule) return 0;
  CallBackQueueItem item = ResultItem(kEvSetGroupMessageRule, serial, reason);
  item.Extra().groupId = g->groupId;
  // The rule travels from the request's notice field to ruleForbid in the extras, where
  // DispatchGroup looks for it.
  item.Extra().ruleForbid = g->notice;
  return InsertCallBackQueue(std::move(item));
}

// The host function takes just serial and reason, so the item is complete without anything from a
// request.
int CClientVOQ::onSetGroupMemberRole(unsigned int serial, int reason) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogResult("qxsdk::CClientVOQ::onSetGroupMemberRole", serial, reason);
  if (!Message()->pfonSetGroupMemberRole) return 0;
  return InsertCallBackQueue(ResultItem(kEvSetGroupMemberRole, serial, reason));
}

int CClientVOQ::onQueryOwnGroup(unsigned int serial, int reason, const char* json) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  QX_SDKLOG("      %s clientno:%d,reason:%d,jsonString:%s", "qxsdk::CClientVOQ::onQueryOwnGroup",
            static_cast<int>(serial), reason, OrNull(json));
  if (!Message()->pfonQueryOwnGroup) return 0;
  // The list is built from the reply alone, with no request consulted. Nothing tests it for being
  // empty: a reply without groups is queued all the same, so the host still learns the reason.
  std::vector<GroupRecord> groups;
  CJsonParse::JsonToGroupList(json, &groups);
  CallBackQueueItem item = ResultItem(kEvQueryOwnGroup, serial, reason);
  item.SetRecords(groups);
  return InsertCallBackQueue(std::move(item));
}

int CClientVOQ::onQueryGroupDetail(unsigned int serial, int reason, const char* json) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogJson("qxsdk::CClientVOQ::onQueryGroupDetail", serial, reason, json);
  SnRequestPtr request = Take(serial);
  if (!request || !Message()->pfonQueryGroupDetail) return 0;
  GroupDetailRecord detail{};
  // Once the reply has been parsed, its group id is overwritten by the text of the request, so the
  // host gets back the id it asked with, whatever the reply named.
  if (CJsonParse::JsonTextToGroupDetail(json, &detail)) CopyCut(detail.groupId, request->text);
  CallBackQueueItem item = ResultItem(kEvQueryGroupDetail, serial, reason);
  item.SetRecord(detail);
  return InsertCallBackQueue(std::move(item));
}

int CClientVOQ::onQueryGroupMemberCard(unsigned int serial, int reason, const char* json) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogJson("qxsdk::CClientVOQ::onQueryGroupMemberCard", serial, reason, json);
  SnRequestPtr request = Take(serial);
  const GroupRequestRecord* g = GroupOf(request);
  if (!g || !Message()->pfonQueryGroupMemberCard) return 0;
  MemberCardRecord card{};
  // A failed parse may have filled part of the card, so the card is reset before the ids are put
  // in. The host then gets a card that is empty but for the group and member it asked about,
  // together with the reason.
  if (!CJsonParse::JsonTextToMemberCard(json, &card)) {
    card = MemberCardRecord();
    CopyIfFits(card.groupId, g->groupId);
    CopyIfFits(card.member, g->member);
  }
  CallBackQueueItem item = ResultItem(kEvQueryGroupMemberCard, serial, reason);
  item.SetRecord(card);
  return InsertCallBackQueue(std::move(item));
}

// The search and the member list carry their lists to the delivery thread like every other
// result: a host that takes its time over them holds up no reply.
int CClientVOQ::onSearchPublicGroup(unsigned int serial, int reason, const char* json) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogJson("qxsdk::CClientVOQ::onSearchPublicGroup", serial, reason, json);
  SnRequestPtr request = Take(serial);
  const GroupRequestRecord* g = GroupOf(request);
  if (!g) return 0;
  const MessageCallBackInterface* m = Message();
  // Paging 0 needs the plain host function and 1 the paging one; any other value returns. With
  // paging 2, for example, the second branch is chosen and 2 != 1 ends the method. The request is
  // already taken by then.
  if (g->paging == 0 ? !m->pfonSearchPublicGroup : g->paging != 1 || !m->pfonSearchPublicGroupPaging) return 0;
  std::vector<PublicGroupRecord> groups;
  CJsonParse::JsonToPublicGroupList(json, &groups);
  CallBackQueueItem item = ResultItem(kEvSearchPublicGroup, serial, reason);
  item.SetRecords(groups);
  // The search has no extras fields of its own and borrows general ones: type holds the search
  // type, confirm the paging flag, width the page number and targetId the keyword. DispatchGroup
  // reads them back under the same names, so both places must change together.
  CallBackQueueExtras& x = item.Extra();
  x.type = g->searchType;
  x.confirm = g->paging;
  x.width = g->pageNo;
  // An empty keyword reaches the host as none.
  if (!g->keyword.empty()) x.targetId = g->keyword;
  return InsertCallBackQueue(std::move(item));
}

int CClientVOQ::onQueryGroupMember(unsigned int serial, int reason, const char* json) {
  if (!CheckCallBackInterface(HostTable::kMessage)) return 0;
  LogJson("qxsdk::CClientVOQ::onQueryGroupMember", serial, reason, json);
  SnRequestPtr request = Take(serial);
  if (!request || !Message()->pfonQueryGroupMember) return 0;
  std::vector<GroupMemberRecord> members;
  CJsonParse::JsonToGroupMemberList(json, &members);
  CallBackQueueItem item = ResultItem(kEvQueryGroupMember, serial, reason);
  item.SetRecords(members);
  // The group id comes from the request's text, since the parser fills only the member list.
  item.Extra().groupId = request->text;
  return InsertCallBackQueue(std::move(item));
}

// ---- notices ------------------------------------------------------------------------------

void CClientVOQ::HandleGroupNtyMsg(MessageRecord* msg) {
  static const char kName[] = "qxsdk::CClientVOQ::HandleGroupNtyMsg";
  if (msg == nullptr || !CheckCallBackInterface(HostTable::kMessage)) return;
  QX_SDKLOG("      %s msgType:%d, sessionType:%d, msgContent:%s, userData:%s, fileName:%s, fileUrl:%s", kName,
            msg->msgType, msg->isGroup, msg->content, msg->userData, msg->fileName, msg->fileUrl);
  // A copy of its own, bounded by the array, so the quotes can be replaced below without changing
  // the message. An empty text holds no notice and ends the method.
  std::string text(msg->userData, strnlen(msg->userData, sizeof msg->userData));
  if (text.empty()) return;
  GroupNoticeInfo info;
  // Single quotes stand for double ones only in a text that is not JSON as it is: an
  // apostrophe inside a valid notice is part of a name.
  if (!CJsonParse::JsonTextToGroupNotice(text.c_str(), &info)) {
    // Replaces every single quote, so {'a':'b'} becomes {"a":"b"}.
    for (char& c : text) {
      if (c == '\'') c = '"';
    }
    // The failed first attempt may have set some fields, so the second one starts from an empty
    // notice. If that fails too, the message is dropped.
    info = GroupNoticeInfo();
    if (!CJsonParse::JsonTextToGroupNotice(text.c_str(), &info)) return;
  }
  QX_SDKLOG("      %s info.nAuditType:%d, info.nConfirm:%d", kName, info.auditType, info.confirm);
  int kind = 0;
  std::vector<char> record;
  if (!NoticeRecord(*msg, info, &kind, &record)) return;
  if (!Message()->pfonReceiveGroupNoticeMessage) return;
  // A notice answers no request, so serial and reason are both 0.
  CallBackQueueItem item = ResultItem(kEvGroupNotice, 0, 0);
  GroupNoticeMessage notice{};
  // Only the kind is set here. The notice pointer stays null until delivery, because the record
  // bytes travel separately in payload2 and DispatchGroup joins the two.
  notice.kind = kind;
  item.SetRecord(notice);
  item.Extra().payload2 = std::move(record);
  InsertCallBackQueue(std::move(item));
}

// ---- delivery -----------------------------------------------------------------------------

bool CClientVOQ::DispatchGroup(CallBackQueueItem& item) {
  const unsigned int serial = static_cast<unsigned int>(item.serial);
  const int reason = item.reason;
  const MessageCallBackInterface* m = Message();
  // False here means no table at all, whatever the code. Further down, true means that the code
  // belongs to this method, not that a host function was called.
  if (m == nullptr) return false;
  auto log = [&](const char* step) { QX_SDKLOG("      %s  clientNo:%d, reason:%d", step, item.serial, reason); };
  // Empty extras for items that have none, so the cases can read x without a null test. It must be
  // declared before x, which may refer to it for the rest of the method.
  CallBackQueueExtras none;
  const CallBackQueueExtras& x = item.extras ? *item.extras : none;
  switch (item.code) {
    case kEvSearchPublicGroup: {
      // Restores what onSearchPublicGroup left out: an empty targetId means that there was no
      // keyword, and the host gets null.
      const char* keyword = x.targetId.empty() ? nullptr : x.targetId.c_str();
      PublicGroupRecord* list = item.Records<PublicGroupRecord>();
      // confirm holds the paging flag here. The page number in width is passed only to the paging
      // function; the plain one has no argument for it.
      if (x.confirm == 0 && m->pfonSearchPublicGroup) {
        m->pfonSearchPublicGroup(serial, reason, x.type, keyword, item.count, list);
      } else if (x.confirm == 1 && m->pfonSearchPublicGroupPaging) {
        m->pfonSearchPublicGroupPaging(serial, reason, x.type, keyword, item.count, list, x.width);
      }
      return true;
    }
    case kEvQueryGroupMember:
      if (m->pfonQueryGroupMember)
        m->pfonQueryGroupMember(serial, reason, x.groupId.c_str(), item.count, item.Records<GroupMemberRecord>());
      return true;
    case kEvCreateGroup:
      log("qxsdk::CClientVOQ::onCreateGroupProc");
      if (m->pfonCreateGroup) {
        // The record is absent if the result found no pending request, and the host then gets a
        // null id along with the error.
        GroupDetailRecord* r = item.Payload<GroupDetailRecord>();
        m->pfonCreateGroup(serial, reason, r ? r->groupId : nullptr);
      }
      return true;
    // Dismiss, quit and join pass the host function on untested, since GroupOpResult must run even
    // with a null one to free the request.
    case kEvDismissGroup:
      GroupOpResult(m->pfonDismissGroup, "qxsdk::CClientVOQ::onDismissGroupProc", serial, reason);
      return true;
    case kEvQuitGroup:
      GroupOpResult(m->pfonQuitGroup, "qxsdk::CClientVOQ::onQuitGroupProc", serial, reason);
      return true;
    case kEvJoinGroup:
      GroupOpResult(m->pfonJoinGroup, "qxsdk::CClientVOQ::onJoinGroupProc", serial, reason);
      return true;
    case kEvReplyRequestJoinGroup:
      log("qxsdk::CClientVOQ::onReplyRequestJoinGroupProc");
      if (m->pfonReplyRequestJoinGroup)
        m->pfonReplyRequestJoinGroup(serial, reason, x.groupId.c_str(), x.member.c_str(), x.confirm);
      return true;
    case kEvInviteJoinGroup: {
      log("qxsdk::CClientVOQ::onInviteJoinGroupProc");
      // The host expects an array of C strings, so pointers to the strings in the extras are
      // collected. An empty name becomes a null entry instead of being skipped, which keeps
      // positions and count in step: "a", "", "b" gives a, null, b. The array lasts only for the
      // call.
      std::vector<const char*> members;
      for (const std::string& s : x.members) members.push_back(s.empty() ? nullptr : s.c_str());
      if (m->pfonInviteJoinGroup)
        m->pfonInviteJoinGroup(serial, reason, x.groupId.c_str(), x.confirm, item.count,
                               members.empty() ? nullptr : members.data());
      return true;
    }
    case kEvReplyInviteJoinGroup:
      log("qxsdk::CClientVOQ::onReplyInviteJoinGroupProc");
      if (m->pfonReplyInviteJoinGroup)
        m->pfonReplyInviteJoinGroup(serial, reason, x.groupId.c_str(), x.member.c_str(), x.confirm);
      return true;
    case kEvQueryOwnGroup:
      log("qxsdk::CClientVOQ::onQueryOwnGroupProc");
      if (m->pfonQueryOwnGroup) m->pfonQueryOwnGroup(serial, reason, item.count, item.Records<GroupRecord>());
      return true;
    case kEvQueryGroupDetail:
      log("qxsdk::CClientVOQ::onQueryGroupDetailProc");
      if (m->pfonQueryGroupDetail) m->pfonQueryGroupDetail(serial, reason, item.Payload<GroupDetailRecord>());
      return true;
    // The record is the one onModifyGroup copied from the request, so the type named here must
    // match the type stored there. The same holds for the other payload cases.
    case kEvModifyGroup:
      log("qxsdk::CClientVOQ::onModifyGroupProc");
      if (m->pfonModifyGroup) m->pfonModifyGroup(serial, reason, item.Payload<ModifyGroupInfo>());
      return true;
    case kEvDeleteGroupMember:
      log("qxsdk::CClientVOQ::onDeleteGroupMemberProc");
      if (m->pfonDeleteGroupMember) m->pfonDeleteGroupMember(serial, reason, x.groupId.c_str(), x.member.c_str());
      return true;
    case kEvQueryGroupMemberCard:
      log("qxsdk::CClientVOQ::onQueryGroupMemberCardProc");
      if (m->pfonQueryGroupMemberCard) m->pfonQueryGroupMemberCard(serial, reason, item.Payload<MemberCardRecord>());
      return true;
    // Uses the same record type as the card query, but the contents come from the host's own
    // request.
    case kEvModifyGroupMemberCard:
      log("qxsdk::CClientVOQ::onModifyGroupMemberCardProc");
      if (m->pfonModifyGroupMemberCard)
        m->pfonModifyGroupMemberCard(serial, reason, item.Payload<MemberCardRecord>());
      return true;
    case kEvForbidMemberSpeak:
      log("qxsdk::CClientVOQ::onForbidMemberSpeakGroupProc");
      if (m->pfonForbidMemberSpeakGroup)
        m->pfonForbidMemberSpeakGroup(serial, reason, x.groupId.c_str(), x.member.c_str(), x.forbid);
      return true;
    case kEvSetGroupMessageRule:
      log("qxsdk::CClientVOQ::onSetGroupMessageRuleProc");
      if (m->pfonSetGroupMessageRule) m->pfonSetGroupMessageRule(serial, reason, x.groupId.c_str(), x.ruleForbid);
      return true;
    case kEvSetGroupMemberRole:
      log("qxsdk::CClientVOQ::onSetGroupMemberRoleProc");
      if (m->pfonSetGroupMemberRole) m->pfonSetGroupMemberRole(serial, reason);
      return true;
    case kEvGroupNotice: {
      GroupNoticeMessage* n = item.Payload<GroupNoticeMessage>();
      // An item without its kind or its record bytes cannot be shown to the host. It still counts
      // as handled, so Dispatch does not offer it to DispatchMeeting.
      if (n == nullptr || !item.extras || item.extras->payload2.empty() || !m->pfonReceiveGroupNoticeMessage) return true;
      GroupNoticeMessage handed{};
      handed.kind = n->kind;
      // Joins the two halves that HandleGroupNtyMsg queued. The pointer is set only now because it
      // leads into this item's own buffer. The host must copy what it wants to keep, as handed
      // ends with this call and the bytes with the item.
      handed.notice = item.extras->payload2.data();
      m->pfonReceiveGroupNoticeMessage(&handed);
      return true;
    }
    // Not a group code; returning false lets Dispatch go on to DispatchMeeting.
    default:
      return false;
  }
}

}  // namespace qxsdk
