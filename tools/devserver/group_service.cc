/*
 * Answers the group requests of logged-in sessions and tells the other accounts concerned what
 * changed. Handle picks the method for the request type; each method decodes the body, checks the
 * group and the caller's rights against the store, changes the store where needed and replies with
 * a code. The requester's reply goes out before any notice. Notices are built by Notify and
 * delivered through the message service to a list of accounts, usually from Others. Since Others
 * reads the store when called, its place before or after a membership change decides who hears of
 * it. Route serves ordinary messages instead, turning a group id into its receivers.
 */
#include "group_service.h"

#include "dev_coding.h"

#include <cjson/cJSON.h>

#include <chrono>
#include <memory>

#include "group/ConfirmInviteJoinGroup.pb.h"
#include "group/ConfirmJoinGroup.pb.h"
#include "group/CreateGroup.pb.h"
#include "group/CreateGroupResp.pb.h"
#include "group/DeleteGroupMember.pb.h"
#include "group/DismissGroup.pb.h"
#include "group/ForbidMemberSpeak.pb.h"
#include "group/GetGroupDetail.pb.h"
#include "group/GetGroupDetailResp.pb.h"
#include "group/GetGroupMembers.pb.h"
#include "group/GetGroupMembersResp.pb.h"
#include "group/GetOwnerGroups.pb.h"
#include "group/GetOwnerGroupsResp.pb.h"
#include "group/InviteJoinGroup.pb.h"
#include "group/JoinGroup.pb.h"
#include "group/ModifyGroup.pb.h"
#include "group/ModifyMemberCard.pb.h"
#include "group/QueryGroupMemberCard.pb.h"
#include "group/QueryGroupMemberCardResp.pb.h"
#include "group/QuitGroup.pb.h"
#include "group/SearchGroups.pb.h"
#include "group/SearchGroupsResp.pb.h"
#include "group/SetGroupMemberRole.pb.h"
#include "group/SetGroupMessagRule.pb.h"
#include "login/MsgLite.pb.h"
#include "schema/coder.h"
#include "schema/group_messages.h"
#include "schema/message_types.h"

namespace qxdev {

namespace gt = qx::schema::group_type;

namespace {

constexpr uint32_t kYes = 1;

bool Decode(const MsgLiteInner& req, google::protobuf::MessageLite* m) { return qxdev::Decode(req.data(), m); }
std::string Now() { return NowMillisText(); }

// Looks at the first letter only, so an account name such as "greta" passes too; Route settles
// that by asking the store.
bool IsGroupId(const std::string& id) { return !id.empty() && (id[0] == 'g' || id[0] == 'G'); }

// RoleExt(1) gives {"role":1}. The same shape carries the speak state in OnForbidSpeak, so the key
// alone does not tell a reader of the notice which of the two it holds.
std::string RoleExt(uint32_t value) { return "{\"role\":" + std::to_string(value) + "}"; }

// The group's settings as JSON text, for the ext field of the notice in OnModify. That text is
// placed as a string inside the notice's own JSON, so a receiver has to parse twice.
std::string GroupExt(const Group& g) {
  std::unique_ptr<cJSON, void (*)(cJSON*)> j(cJSON_CreateObject(), cJSON_Delete);
  cJSON_AddStringToObject(j.get(), "name", g.name.c_str());
  cJSON_AddStringToObject(j.get(), "declared", g.declared.c_str());
  cJSON_AddNumberToObject(j.get(), "permission", g.permission);
  // The printed text is a separate allocation that the tree's deleter does not release, hence the
  // cJSON_free below. It is null when printing fails, and the result is then an empty string.
  char* text = cJSON_PrintUnformatted(j.get());
  std::string out = text ? text : "";
  cJSON_free(text);
  return out;
}

}  // namespace

GroupService::GroupService(GroupStore* store, MessageService* messages) : store_(store), messages_(messages) {}

// Returns false when the request is not for this service, either by its type or because the
// session has no account, and in that case nothing has been answered. True means that one of the
// methods below took it, even if it replied with an error.
bool GroupService::Handle(MessageService::SessionId s, const MsgLiteInner& req) {
  switch (req.type()) {
    case gt::kCreate: case gt::kDismiss: case gt::kQuit: case gt::kJoin: case gt::kReplyJoin: case gt::kInvite:
    case gt::kDetail: case gt::kOwnGroups: case gt::kForbidSpeak: case gt::kModify: case gt::kReplyInvite:
    case gt::kSearch: case gt::kMembers: case gt::kDeleteMember: case gt::kQueryCard: case gt::kModifyCard:
    case gt::kMessageRule: case gt::kMemberRole:
      break;
    default:
      return false;
  }
  const std::string account = messages_->AccountOf(s);
  if (account.empty()) return false;  // not logged in: the server's own rules apply
  // Has to name the same types as the switch above. A type listed only there would fall through
  // here and return true without any reply.
  switch (req.type()) {
    case gt::kCreate: OnCreate(s, account, req); break;
    case gt::kDismiss: OnDismiss(s, account, req); break;
    case gt::kQuit: OnQuit(s, account, req); break;
    case gt::kJoin: OnJoin(s, account, req); break;
    case gt::kReplyJoin: OnReplyJoin(s, account, req); break;
    case gt::kInvite: OnInvite(s, account, req); break;
    case gt::kReplyInvite: OnReplyInvite(s, account, req); break;
    case gt::kOwnGroups: OnOwnGroups(s, account, req); break;
    case gt::kDetail: OnDetail(s, account, req); break;
    case gt::kModify: OnModify(s, account, req); break;
    // The one method that is not given the account, as search results do not depend on who asks.
    case gt::kSearch: OnSearch(s, req); break;
    case gt::kMembers: OnMembers(s, account, req); break;
    case gt::kDeleteMember: OnDeleteMember(s, account, req); break;
    case gt::kQueryCard: OnQueryCard(s, account, req); break;
    case gt::kModifyCard: OnModifyCard(s, account, req); break;
    case gt::kForbidSpeak: OnForbidSpeak(s, account, req); break;
    case gt::kMessageRule: OnMessageRule(s, account, req); break;
    case gt::kMemberRole: OnMemberRole(s, account, req); break;
  }
  return true;
}

// Three outcomes: 0 when the receiver is not a group, forbidden when the sender is no member or
// has been silenced, and OK with `to` filled. `to` is written only in the last case. A group whose
// sole member is the sender gives OK with an empty list.
uint32_t GroupService::Route(const std::string& sender, const std::string& receiver, std::vector<std::string>* to) {
  if (!IsGroupId(receiver)) return 0;
  auto g = store_->Get(receiver);
  if (!g) return 0;  // an account whose name merely begins with "g"
  auto me = store_->Member(receiver, sender);
  if (!me || me->speak == 0) return kServerForbidden;
  *to = Others(*g, sender);
  return kServerOk;
}

// The group's members as the store has them at this moment, without `except`. Call it before
// removing a member who should still be told, and after adding one who should be told as well.
std::vector<std::string> GroupService::Others(const Group& g, const std::string& except) {
  std::vector<std::string> out;
  for (const GroupMember& m : store_->Members(g.id)) {
    if (m.account != except) out.push_back(m.account);
  }
  return out;
}

// Relies on the roles being ordered, with the owner's at or above the administrator's, so one
// comparison covers both. An account that is not a member manages nothing.
bool GroupService::Manages(const std::string& group, const std::string& account) {
  auto m = store_->Member(group, account);
  return m && m->role >= kRoleAdmin;
}

// Builds the notice once and hands the same message to every account in `to`. The message is
// addressed to the group's id, not to the account it is delivered to. Empty text fields are left
// out of the JSON, while confirm and auditType are written even when zero, so a receiver can count
// on finding those two.
void GroupService::Notify(const std::string& sender, const Group& g, const Notice& n,
                          const std::vector<std::string>& to) {
  std::unique_ptr<cJSON, void (*)(cJSON*)> j(cJSON_CreateObject(), cJSON_Delete);
  cJSON_AddStringToObject(j.get(), "groupId", g.id.c_str());
  cJSON_AddStringToObject(j.get(), "groupName", g.name.c_str());
  if (!n.member.empty()) {
    cJSON_AddStringToObject(j.get(), "member", n.member.c_str());
    // The nickname is the account name again; the display name on the member's card is not looked
    // up here.
    cJSON_AddStringToObject(j.get(), "nickname", n.member.c_str());
  }
  if (!n.admin.empty()) cJSON_AddStringToObject(j.get(), "admin", n.admin.c_str());
  if (!n.declared.empty()) cJSON_AddStringToObject(j.get(), "declared", n.declared.c_str());
  if (!n.ext.empty()) cJSON_AddStringToObject(j.get(), "ext", n.ext.c_str());
  // Taken once, so that the date inside the JSON and the date of the message agree.
  const std::string date = Now();
  cJSON_AddStringToObject(j.get(), "dateCreated", date.c_str());
  cJSON_AddNumberToObject(j.get(), "confirm", n.confirm);
  cJSON_AddNumberToObject(j.get(), "auditType", n.audit);
  char* text = cJSON_PrintUnformatted(j.get());
  // Printing failed: the notice is dropped without an error, and the change it reports stays in
  // force.
  if (text == nullptr) return;
  StoredMessage m;
  m.msg_type = qx::msgtype::kGroupNotice;
  m.sender = sender;
  m.receiver = g.id;
  // Copied into the message before the buffer is freed two lines below.
  m.domain = std::string(text);
  m.date_created = date;
  cJSON_free(text);
  for (const std::string& account : to) messages_->DeliverTo(account, m);
}

// A group needs a name; the other fields are taken as sent, with protobuf defaults for those left
// out. The owner is the session's account, never something the request says. The new id comes from
// the store and is returned in the reply; nobody else is notified.
void GroupService::OnCreate(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  CreateGroupInner in;
  if (!Decode(req, &in) || in.groupname().empty()) return messages_->ReplyTo(s, req, kServerBadRequest);
  Group g;
  g.name = in.groupname();
  g.owner = account;
  g.type = in.type();
  g.province = in.province();
  g.city = in.city();
  g.scope = in.scope();
  g.declared = in.declared();
  g.permission = in.permission();
  g.domain = in.groupdomain();
  // Only the value 1 makes a discussion group; 0, an absent field or any other number makes an
  // ordinary one.
  g.discuss = in.isdiscuss() == 1;
  g.created = Now();
  CreateGroupRespInner out;
  out.set_groupid(store_->Create(g));
  messages_->ReplyTo(s, req, kServerOk, Encode(out));
}

void GroupService::OnDismiss(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  DismissGroupInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  auto g = store_->Get(in.groupid());
  if (!g) return messages_->ReplyTo(s, req, kServerNotFound);
  if (g->owner != account) return messages_->ReplyTo(s, req, kServerForbidden);
  // The receivers have to be collected while the group still exists, because Others reads the
  // member list from the store that the next line deletes from.
  const std::vector<std::string> members = Others(*g, account);
  store_->Delete(g->id);
  messages_->ReplyTo(s, req, kServerOk);
  Notify(account, *g, Notice{4}, members);
}

// The notice goes to those who remain. The account is gone from the store by then, and Others
// leaves it out in any case.
void GroupService::OnQuit(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  QuitGroupInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  auto g = store_->Get(in.groupid());
  if (!g) return messages_->ReplyTo(s, req, kServerNotFound);
  auto me = store_->Member(g->id, account);
  // The owner leaves by dismissing the group.
  if (!me || me->role == kRoleOwner) return messages_->ReplyTo(s, req, kServerForbidden);
  store_->RemoveMember(g->id, account);
  messages_->ReplyTo(s, req, kServerOk);
  Notice n{6};
  n.member = account;
  Notify(account, *g, n, Others(*g, account));
}

void GroupService::OnJoin(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  JoinGroupInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  auto g = store_->Get(in.groupid());
  if (!g) return messages_->ReplyTo(s, req, kServerNotFound);
  // Nobody applies to a discussion group, which grows by invitation only. Permission 3 closes an
  // ordinary group to applications in the same way, and an existing member cannot join twice.
  if (g->discuss || g->permission == 3 || store_->Member(g->id, account))
    return messages_->ReplyTo(s, req, kServerForbidden);
  Notice n;
  n.member = account;
  n.declared = in.declared();
  // With permission 2 the request only becomes a pending application: the account is not a member
  // yet, and just the owner and administrators are told, so that one of them can answer through
  // OnReplyJoin. Any other value that got past the check above admits the account at once.
  if (g->permission == 2) {
    // The first field is the inviter, which an application does not have; OnInvite fills it with
    // the inviting account.
    store_->AddPending(g->id, account, PendingKind::kApplication, PendingJoin{"", in.declared()});
    messages_->ReplyTo(s, req, kServerOk);
    n.audit = 1;
    std::vector<std::string> managers;
    for (const GroupMember& m : store_->Members(g->id)) {
      if (m.role >= kRoleAdmin) managers.push_back(m.account);
    }
    Notify(account, *g, n, managers);
    return;
  }
  store_->AddMember(g->id, account, kRoleMember);
  messages_->ReplyTo(s, req, kServerOk);
  n.audit = 5;
  Notify(account, *g, n, Others(*g, account));
}

void GroupService::OnReplyJoin(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  ConfirmJoinGroupInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  auto g = store_->Get(in.groupid());
  if (!g) return messages_->ReplyTo(s, req, kServerNotFound);
  if (!Manages(g->id, account)) return messages_->ReplyTo(s, req, kServerForbidden);
  // The manager's answer counts only against an application on record, so an account that never
  // applied cannot be brought in this way.
  auto pending = store_->TakePending(g->id, in.member(), PendingKind::kApplication);
  if (!pending) return messages_->ReplyTo(s, req, kServerNotFound);
  messages_->ReplyTo(s, req, kServerOk);
  Notice n;
  n.member = in.member();
  n.declared = pending->declared;
  n.confirm = in.confirm();
  // Only the value 1 admits; any other number is a refusal. The member is added before Others
  // runs, so the newcomer gets the notice along with the rest, without the manager who answered. A
  // refusal is told to the applicant alone.
  if (in.confirm() == kYes) {
    store_->AddMember(g->id, in.member(), kRoleMember);
    n.audit = 5;
    Notify(account, *g, n, Others(*g, account));
  } else {
    n.audit = 3;
    Notify(account, *g, n, {in.member()});
  }
}

// Any member may invite, not just those who manage the group. The reply is sent before the list is
// worked through, so OK means that the request was accepted, not that each account was added or
// asked.
void GroupService::OnInvite(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  InviteJoinGroupInner in;
  if (!Decode(req, &in) || in.members_size() == 0) return messages_->ReplyTo(s, req, kServerBadRequest);
  auto g = store_->Get(in.groupid());
  if (!g) return messages_->ReplyTo(s, req, kServerNotFound);
  if (!store_->Member(g->id, account)) return messages_->ReplyTo(s, req, kServerForbidden);
  messages_->ReplyTo(s, req, kServerOk);
  for (const std::string& invitee : in.members()) {
    // Empty names and existing members are passed over without an error. This also covers an
    // account listed twice when it joins directly, as the second pass finds it already a member.
    if (invitee.empty() || store_->Member(g->id, invitee)) continue;
    Notice n;
    n.member = invitee;
    n.declared = in.declared();
    n.confirm = in.confirm();
    // In a discussion group, or when confirm is 0, the invitee becomes a member without being
    // asked, and the others including the invitee are told. Otherwise the invitation is stored
    // with the inviter's account and only the invitee hears of it, to answer through
    // OnReplyInvite.
    if (g->discuss || in.confirm() == 0) {
      store_->AddMember(g->id, invitee, kRoleMember);
      n.audit = 5;
      Notify(account, *g, n, Others(*g, account));
    } else {
      store_->AddPending(g->id, invitee, PendingKind::kInvitation, PendingJoin{account, in.declared()});
      n.audit = 2;
      Notify(account, *g, n, {invitee});
    }
  }
}

void GroupService::OnReplyInvite(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  ConfirmInviteJoinGroupInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  auto g = store_->Get(in.groupid());
  if (!g) return messages_->ReplyTo(s, req, kServerNotFound);
  // The inviter named in the reply is part of the lookup, so an invitation is matched by group,
  // invitee and inviter together.
  if (!store_->TakePending(g->id, account, PendingKind::kInvitation, in.invitor()))
    return messages_->ReplyTo(s, req, kServerNotFound);
  messages_->ReplyTo(s, req, kServerOk);
  // Two different notices can follow. If A invited D into a group of A, B and C and D accepts, B
  // and C get `joined` while A gets `answer`, which also carries D's decision. If D refuses, only
  // A is told.
  Notice answer{8};
  answer.member = account;
  answer.admin = in.invitor();
  answer.confirm = in.confirm();
  if (in.confirm() == kYes) {
    store_->AddMember(g->id, account, kRoleMember);
    Notice joined{5};
    joined.member = account;
    std::vector<std::string> to;
    for (const std::string& m : Others(*g, account)) {
      if (m != in.invitor()) to.push_back(m);
    }
    Notify(account, *g, joined, to);
  }
  // The inviter may have left the group since the invitation, and then no answer is sent.
  if (store_->Member(g->id, in.invitor())) Notify(account, *g, answer, {in.invitor()});
}

void GroupService::OnOwnGroups(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  GetOwnerGroupsInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  GetOwnerGroupsRespInner out;
  // The border id and page size go to the store as the client sent them; no limit is applied here.
  for (const Group& g : store_->GroupsOf(account, in.bordergroupid(), in.pagesize())) {
    GroupSimpleInfo* e = out.add_groups();
    e->set_groupid(g.id);
    e->set_name(g.name);
    e->set_owner(g.owner);
    e->set_permission(g.permission);
    // The notice setting belongs to the caller's membership, not to the group, so it is read from
    // the member record and left unset when there is none.
    if (auto me = store_->Member(g.id, account)) e->set_isnotice(me->notice);
    e->set_numbers(g.numbers);
    e->set_scope(g.scope);
    e->set_createdate(g.created);
    // Set only for discussion groups, so for the others the field is absent rather than 0.
    if (g.discuss) e->set_isdiscuss(1);
  }
  messages_->ReplyTo(s, req, kServerOk, Encode(out));
}

// An ordinary group shows its details to any logged-in account, which lets someone look before
// joining. Only the notice setting depends on membership, and an outsider's reply comes without
// it.
void GroupService::OnDetail(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  GetGroupDetailInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  auto g = store_->Get(in.groupid());
  if (!g) return messages_->ReplyTo(s, req, kServerNotFound);
  // A discussion group shows itself to its members only.
  if (g->discuss && !store_->Member(g->id, account)) return messages_->ReplyTo(s, req, kServerForbidden);
  GetGroupDetailRespInner out;
  out.set_owner(g->owner);
  out.set_name(g->name);
  out.set_type(g->type);
  out.set_province(g->province);
  out.set_city(g->city);
  out.set_scope(g->scope);
  out.set_declared(g->declared);
  out.set_createdate(g->created);
  out.set_numbers(g->numbers);
  if (auto me = store_->Member(g->id, account)) out.set_isnotice(me->notice);
  out.set_permission(g->permission);
  if (g->discuss) out.set_isdiscuss(1);
  messages_->ReplyTo(s, req, kServerOk, Encode(out));
}

void GroupService::OnModify(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  ModifyGroupInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  auto g = store_->Get(in.groupid());
  if (!g) return messages_->ReplyTo(s, req, kServerNotFound);
  if (!Manages(g->id, account)) return messages_->ReplyTo(s, req, kServerForbidden);
  // Fields missing from the request keep their stored values. A field sent empty overwrites the
  // old one, except the name: an empty name is ignored without an error, since OnCreate does not
  // allow a nameless group either.
  if (in.has_groupname() && !in.groupname().empty()) g->name = in.groupname();
  if (in.has_type()) g->type = in.type();
  if (in.has_province()) g->province = in.province();
  if (in.has_city()) g->city = in.city();
  if (in.has_scope()) g->scope = in.scope();
  if (in.has_declared()) g->declared = in.declared();
  if (in.has_permission()) g->permission = in.permission();
  if (in.has_groupdomain()) g->domain = in.groupdomain();
  store_->Update(*g);
  messages_->ReplyTo(s, req, kServerOk);
  Notice n{10};
  n.member = account;
  // Built after the changes, so the receivers see the new name, declaration and permission,
  // including those that this request left alone.
  n.ext = GroupExt(*g);
  Notify(account, *g, n, Others(*g, account));
}

// No membership is checked, and no group is filtered out here: whatever the store returns for the
// keyword and page is listed.
void GroupService::OnSearch(MessageService::SessionId s, const MsgLiteInner& req) {
  SearchGroupsInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  SearchGroupsRespInner out;
  for (const Group& g : store_->Search(in.keyword(), in.pageno(), in.pagesize())) {
    GroupSearchInfo* e = out.add_groups();
    e->set_groupid(g.id);
    e->set_name(g.name);
    e->set_owner(g.owner);
    e->set_permission(g.permission);
    e->set_declared(g.declared);
    e->set_numbers(g.numbers);
    e->set_scope(g.scope);
  }
  messages_->ReplyTo(s, req, kServerOk, Encode(out));
}

// Lists members to members only, unlike OnDetail, which shows an ordinary group to outsiders too.
void GroupService::OnMembers(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  GetGroupMembersInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  auto g = store_->Get(in.groupid());
  if (!g) return messages_->ReplyTo(s, req, kServerNotFound);
  if (!store_->Member(g->id, account)) return messages_->ReplyTo(s, req, kServerForbidden);
  GetGroupMembersRespInner out;
  out.set_groupid(g->id);
  for (const GroupMember& m : store_->Members(g->id, in.bordermember(), in.pagesize())) {
    GroupMemberInner* e = out.add_members();
    e->set_member(m.account);
    // A member without a display name on its card is shown by its account, so the nickname is not
    // left blank.
    e->set_nickname(m.display.empty() ? m.account : m.display);
    e->set_speakstate(m.speak);
    e->set_role(m.role);
  }
  messages_->ReplyTo(s, req, kServerOk, Encode(out));
}

void GroupService::OnDeleteMember(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  DeleteGroupMemberInner in;
  if (!Decode(req, &in) || in.members_size() == 0) return messages_->ReplyTo(s, req, kServerBadRequest);
  auto g = store_->Get(in.groupid());
  if (!g) return messages_->ReplyTo(s, req, kServerNotFound);
  if (!Manages(g->id, account)) return messages_->ReplyTo(s, req, kServerForbidden);
  // The whole list is checked before anyone is removed. One unknown account or the owner among the
  // targets refuses the request, and the group stays as it was. The code tells the two apart: not
  // found for a stranger, forbidden for the owner.
  for (const std::string& target : in.members()) {
    auto m = store_->Member(g->id, target);
    if (!m || m->role == kRoleOwner) return messages_->ReplyTo(s, req, m ? kServerForbidden : kServerNotFound);
  }
  messages_->ReplyTo(s, req, kServerOk);
  for (const std::string& target : in.members()) {
    // Collected before the removal, so that the removed member is told as well, and again for each
    // target, so that those already removed are not told of later ones. When A removes B and C
    // from a group of A, B, C and D, the first notice goes to B, C and D, the second to C and D.
    std::vector<std::string> to = Others(*g, account);
    store_->RemoveMember(g->id, target);
    Notice n{7};
    n.member = target;
    n.admin = account;
    Notify(account, *g, n, to);
  }
}

void GroupService::OnQueryCard(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  QueryGroupMemberCardInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  // The caller's own membership is checked first, so an outsider gets forbidden whether or not the
  // member asked about exists.
  if (!store_->Member(in.belong(), account)) return messages_->ReplyTo(s, req, kServerForbidden);
  auto m = store_->Member(in.belong(), in.member());
  if (!m) return messages_->ReplyTo(s, req, kServerNotFound);
  QueryGroupMemberCardRespInner out;
  out.set_member(m->account);
  out.set_groupid(m->group);
  out.set_display(m->display);
  out.set_phone(m->phone);
  out.set_mail(m->mail);
  out.set_remark(m->remark);
  out.set_speakstate(m->speak);
  out.set_role(m->role);
  messages_->ReplyTo(s, req, kServerOk, Encode(out));
}

// The target is looked up before the caller's rights, so an unknown member is answered not found
// to anyone. No notice is sent; others see the new card when they next query it.
void GroupService::OnModifyCard(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  ModifyMemberCardInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  auto m = store_->Member(in.belong(), in.member());
  if (!m) return messages_->ReplyTo(s, req, kServerNotFound);
  // A member changes its own card; owners and administrators anyone's.
  if (in.member() != account && !Manages(in.belong(), account)) return messages_->ReplyTo(s, req, kServerForbidden);
  // Only the fields present in the request change. A display name sent empty clears the stored
  // one, after which OnMembers falls back to the account.
  if (in.has_display()) m->display = in.display();
  if (in.has_phone()) m->phone = in.phone();
  if (in.has_mail()) m->mail = in.mail();
  if (in.has_remark()) m->remark = in.remark();
  store_->UpdateMember(*m);
  messages_->ReplyTo(s, req, kServerOk);
}

void GroupService::OnForbidSpeak(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  ForbidMemberSpeakInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  auto g = store_->Get(in.groupid());
  if (!g) return messages_->ReplyTo(s, req, kServerNotFound);
  auto m = store_->Member(g->id, in.member());
  if (!m) return messages_->ReplyTo(s, req, kServerNotFound);
  // The owner cannot be silenced by anyone, but one administrator may silence another.
  if (!Manages(g->id, account) || m->role == kRoleOwner) return messages_->ReplyTo(s, req, kServerForbidden);
  // The stored flag is the reverse of the request's: isban 1 stores speak 0, and Route then
  // refuses the member's messages to the group; isban 0 stores 1 and lets them through again.
  m->speak = in.isban() != 0 ? 0 : 1;
  store_->UpdateMember(*m);
  messages_->ReplyTo(s, req, kServerOk);
  Notice n{13};
  n.member = m->account;
  // The speak state travels under the "role" key, so silencing a member sends {"role":0}.
  n.ext = RoleExt(m->speak);
  Notify(account, *g, n, Others(*g, account));
}

// Changes the caller's own settings only, so no rank is needed and nobody is notified. Both values
// are overwritten each time: one left out of the request is stored as its protobuf default, unlike
// the card fields in OnModifyCard, which keep their old value.
void GroupService::OnMessageRule(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  SetGroupMessageRuleInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  auto m = store_->Member(in.groupid(), account);
  if (!m) return messages_->ReplyTo(s, req, kServerForbidden);
  m->notice = in.notice();
  m->push = in.push();
  store_->UpdateMember(*m);
  messages_->ReplyTo(s, req, kServerOk);
}

void GroupService::OnMemberRole(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req) {
  SetGroupMemberRoleInner in;
  if (!Decode(req, &in)) return messages_->ReplyTo(s, req, kServerBadRequest);
  auto g = store_->Get(in.groupid());
  if (!g) return messages_->ReplyTo(s, req, kServerNotFound);
  auto m = store_->Member(g->id, in.member());
  if (!m) return messages_->ReplyTo(s, req, kServerNotFound);
  // Only the owner assigns roles; administrators cannot. The owner's own role is fixed, and the
  // owner's rank or anything above it cannot be given away, so this request never creates a second
  // owner.
  if (g->owner != account || m->role == kRoleOwner || in.role() >= kRoleOwner)
    return messages_->ReplyTo(s, req, kServerForbidden);
  m->role = in.role();
  store_->UpdateMember(*m);
  messages_->ReplyTo(s, req, kServerOk);
  Notice n{12};
  n.member = m->account;
  // Here the "role" key holds the role just stored, and the member concerned is among the
  // receivers.
  n.ext = RoleExt(m->role);
  Notify(account, *g, n, Others(*g, account));
}

}  // namespace qxdev
