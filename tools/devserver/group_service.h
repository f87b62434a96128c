// The devserver's answers to the group requests of logged-in sessions, on its group store, and
// the group notices (messages of type 9 whose domain is the notice's JSON) it stores and pushes
// to the members a change concerns, each under the member's next message version. A group's
// messages reach every member but the sender the same way.
//
// Rules of this server: permission 2 makes joining wait for an owner's or administrator's
// answer, 3 refuses applications, anything else admits at once; discussion groups are joined by
// invitation only and admit invitees at once. An invitation with confirm 0 admits at once,
// any other waits for the invitee's answer. Answers: confirm 1 is yes, anything else no. Roles:
// 1 member, 2 administrator, 3 owner (only the owner sets roles, and never 3).
//
// Audit types of the notices: 1 a join application (to owners and administrators), 2 an
// invitation (to the invitee, sent by the inviter), 3 an application refused (to the
// applicant), 4 the group dismissed, 5 a member joined, 6 a member quit, 7 a member removed
// (admin: who removed it; also to the removed member), 8 an invitation answered (to the
// inviter, with the answer in confirm), 10 the group modified (ext: its new properties),
// 12 a role set (ext "role": the role), 13 a speaking right set (ext "role": 1 may speak, 0
// banned). A notice goes to the members it concerns other than the one who caused it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "group_store.h"
#include "message_service.h"

class MsgLiteInner;

namespace qxdev {

class GroupService {
 public:
  GroupService(GroupStore* store, MessageService* messages);

  // Answers one group request of a logged-in session; false for other types and for sessions
  // that are not logged in.
  bool Handle(MessageService::SessionId session, const MsgLiteInner& request);
  // Where a send to `receiver` goes: 0 when it is no group id, else the code and the members.
  uint32_t Route(const std::string& sender, const std::string& receiver, std::vector<std::string>* to);

 private:
  struct Notice {
    explicit Notice(uint32_t type = 0) : audit(type) {}
    uint32_t audit;
    std::string member;
    std::string admin;
    std::string declared;
    std::string ext;
    uint32_t confirm = 0;
  };
  // Stores and pushes the notice to each of `to`.
  void Notify(const std::string& sender, const Group& g, const Notice& n, const std::vector<std::string>& to);
  // The members of g but `except`.
  std::vector<std::string> Others(const Group& g, const std::string& except);
  bool Manages(const std::string& group, const std::string& account);

  void OnCreate(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnDismiss(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnQuit(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnJoin(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnReplyJoin(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnInvite(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnReplyInvite(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnOwnGroups(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnDetail(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnModify(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnSearch(MessageService::SessionId s, const MsgLiteInner& req);
  void OnMembers(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnDeleteMember(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnQueryCard(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnModifyCard(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnForbidSpeak(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnMessageRule(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);
  void OnMemberRole(MessageService::SessionId s, const std::string& account, const MsgLiteInner& req);

  GroupStore* store_;
  MessageService* messages_;
};

}  // namespace qxdev
