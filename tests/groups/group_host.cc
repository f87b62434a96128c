/*
 * Turns the callbacks of a host into text: the table from Table() holds one function per group or
 * message event, each function builds a single line from its arguments, and Add() appends that
 * line to a list shared by the whole process. Tests read the list through Lines() or poll it with
 * WaitFor(), and call ClearLines() to start from an empty one. One mutex guards the list, so
 * callbacks and the test may run on different threads. Arguments are printed in a fixed order and
 * the tests match the lines as text, so a changed separator or field order breaks them.
 */
#include "groups/group_host.h"

#include <mutex>
#include <thread>

namespace grouptest {

namespace {

std::mutex g_mu;
std::vector<std::string> g_lines;

void Add(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_lines.push_back(line);
}

// Keeps a null apart from an empty text in the line, and avoids building a std::string from a null
// pointer, which is undefined.
std::string Str(const char* s) { return s ? std::string(s) : "null"; }
std::string N(long long v) { return std::to_string(v); }

}  // namespace

// The notice record as the host reads it: kind, the common head and the members of its kind.
std::string NoticeLine(const GroupNoticeMessage* n) {
  // The record arrives untyped, and kind alone says which struct lies behind it. A cast that does
  // not fit the kind would read members at the wrong offsets.
  const void* p = n->notice;
  std::string head = "notice(" + N(n->kind) + ",";
  switch (n->kind) {
    case 0: {
      auto r = static_cast<const GroupNoticeRecord1*>(p);
      return head + r->sender + "," + r->groupId + "," + r->groupName + "," + r->declared + "," + r->nickname + "," +
             r->member + "," + N(r->confirm) + ")";
    }
    case 1: {
      auto r = static_cast<const GroupNoticeRecord2*>(p);
      // The confirm flag leads here, whereas kinds 0, 6 and 7 print it last.
      return head + N(r->confirm) + "," + r->sender + "," + r->groupId + "," + r->member + "," + r->nickname + ")";
    }
    case 2: {
      auto r = static_cast<const GroupNoticeRecord3*>(p);
      return head + r->sender + "," + r->groupId + "," + r->member + "," + r->declared + ")";
    }
    case 3: {
      auto r = static_cast<const GroupNoticeRecord4*>(p);
      return head + r->sender + "," + r->groupId + "," + r->groupName + "," + r->dateCreated + ")";
    }
    case 4:
    case 5: {
      auto r = static_cast<const GroupNoticeRecord5*>(p);
      return head + r->sender + "," + r->groupId + "," + r->member + "," + r->nickname + ")";
    }
    case 6:
    case 7: {
      auto r = static_cast<const GroupNoticeRecord7*>(p);
      return head + r->groupId + "," + r->member + "," + r->admin + "," + N(r->confirm) + ")";
    }
    case 8: {
      auto r = static_cast<const GroupNoticeRecord10*>(p);
      return head + r->groupId + "," + r->member + "," + r->ext + ")";
    }
    // Any kind without a case of its own, 9 as much as 12, is read as this record, so a new kind
    // with another layout needs a case first.
    default: {
      auto r = static_cast<const GroupNoticeRecord12*>(p);
      return head + r->groupId + "," + r->member + "," + r->nickname + "," + N(r->role) + ")";
    }
  }
}

MessageCallBackInterface Table() {
  // Value initialization leaves each slot that is not set below null. The lambdas capture nothing,
  // since only such lambdas convert to plain function pointers; what they record therefore goes to
  // the file-level list.
  MessageCallBackInterface m{};
  m.pfonCreateGroup = [](unsigned c, int r, const char* g) {
    // The text handed over is the kept group record, whose first member is the id.
    auto d = reinterpret_cast<const GroupDetailRecord*>(g);
    Add("create(" + N(c) + "," + N(r) + "," + (d ? std::string(d->groupId) + "," + d->name + "," + d->declared +
                                                       "," + N(d->isDiscuss)
                                                 : std::string("null")) +
        ")");
  };
  m.pfonDismissGroup = [](unsigned c, int r, const char* g) { Add("dismiss(" + N(c) + "," + N(r) + "," + Str(g) + ")"); };
  m.pfonQuitGroup = [](unsigned c, int r, const char* g) { Add("quit(" + N(c) + "," + N(r) + "," + Str(g) + ")"); };
  m.pfonJoinGroup = [](unsigned c, int r, const char* g) { Add("join(" + N(c) + "," + N(r) + "," + Str(g) + ")"); };
  m.pfonReplyRequestJoinGroup = [](unsigned c, int r, const char* g, const char* who, int ok) {
    Add("replyJoin(" + N(c) + "," + N(r) + "," + Str(g) + "," + Str(who) + "," + N(ok) + ")");
  };
  m.pfonInviteJoinGroup = [](unsigned c, int r, const char* g, int ok, int n, const char** list) {
    std::string names;
    // A null list prints no names while n still shows the count. Two names come out as
    // "bob;carol".
    for (int i = 0; list && i < n; ++i) names += (i ? ";" : "") + Str(list[i]);
    Add("invite(" + N(c) + "," + N(r) + "," + Str(g) + "," + N(ok) + "," + N(n) + "," + names + ")");
  };
  m.pfonReplyInviteJoinGroup = [](unsigned c, int r, const char* g, const char* who, int ok) {
    Add("replyInvite(" + N(c) + "," + N(r) + "," + Str(g) + "," + Str(who) + "," + N(ok) + ")");
  };
  m.pfonQueryOwnGroup = [](unsigned c, int r, int n, GroupRecord* list) {
    std::string s;
    for (int i = 0; list && i < n; ++i) s += std::string(i ? ";" : "") + list[i].groupId + "/" + N(list[i].isDiscuss) + "/" + N(list[i].isNotice);
    Add("own(" + N(c) + "," + N(r) + "," + N(n) + "," + s + ")");
  };
  m.pfonQueryGroupDetail = [](unsigned c, int r, GroupDetailRecord* d) {
    Add("detail(" + N(c) + "," + N(r) + "," + d->groupId + "," + d->name + "," + N(d->numbers) + "," +
        N(d->isDiscuss) + ")");
  };
  m.pfonModifyGroup = [](unsigned c, int r, ModifyGroupInfo* i) {
    Add("modify(" + N(c) + "," + N(r) + "," + i->groupId + "," + i->groupName + "," + N(i->reserved) + ")");
  };
  m.pfonSearchPublicGroup = [](unsigned c, int r, int t, const char* k, int n, PublicGroupRecord* list) {
    // Only the first hit is printed, next to the count: two hits for team end in "team,2," and the
    // id of the first.
    Add("search(" + N(c) + "," + N(r) + "," + N(t) + "," + Str(k) + "," + N(n) + "," + (list ? list[0].groupId : "null") +
        ")");
  };
  m.pfonSearchPublicGroupPaging = [](unsigned c, int r, int t, const char* k, int n, PublicGroupRecord*, int page) {
    // The count comes before the page, so one hit on page 2 ends in "1,2)".
    Add("searchPaging(" + N(c) + "," + N(r) + "," + N(t) + "," + Str(k) + "," + N(n) + "," + N(page) + ")");
  };
  m.pfonQueryGroupMember = [](unsigned c, int r, const char* g, int n, GroupMemberRecord* list) {
    std::string s;
    for (int i = 0; list && i < n; ++i) s += std::string(i ? ";" : "") + list[i].member + "/" + list[i].nickname;
    Add("members(" + N(c) + "," + N(r) + "," + Str(g) + "," + N(n) + "," + s + ")");
  };
  m.pfonDeleteGroupMember = [](unsigned c, int r, const char* g, const char* who) {
    Add("remove(" + N(c) + "," + N(r) + "," + Str(g) + "," + Str(who) + ")");
  };
  m.pfonQueryGroupMemberCard = [](unsigned c, int r, MemberCardRecord* k) {
    Add("card(" + N(c) + "," + N(r) + "," + k->member + "," + k->groupId + "," + k->display + "," + k->tel + "," +
        k->remark + "," + N(k->speakState) + ")");
  };
  m.pfonModifyGroupMemberCard = [](unsigned c, int r, MemberCardRecord* k) {
    Add("cardChange(" + N(c) + "," + N(r) + "," + k->member + "," + k->display + "," + N(k->role) + ")");
  };
  m.pfonForbidMemberSpeakGroup = [](unsigned c, int r, const char* g, const char* who, int ban) {
    Add("ban(" + N(c) + "," + N(r) + "," + Str(g) + "," + Str(who) + "," + N(ban) + ")");
  };
  m.pfonSetGroupMessageRule = [](unsigned c, int r, const char* g, int rule) {
    Add("rule(" + N(c) + "," + N(r) + "," + Str(g) + "," + N(rule) + ")");
  };
  // This result names neither group nor member, so the serial is what ties the line to its
  // request.
  m.pfonSetGroupMemberRole = [](unsigned c, int r) { Add("role(" + N(c) + "," + N(r) + ")"); };
  m.pfonReceiveGroupNoticeMessage = [](GroupNoticeMessage* n) { Add(NoticeLine(n)); };
  m.pfonSendTextMessage = [](unsigned c, int r, MessageRecord*) { Add("sent(" + N(c) + "," + N(r) + ")"); };
  m.pfonReceiveMessage = [](MessageRecord* msg) {
    Add(std::string("msg(") + msg->sender + "," + msg->receiver + "," + msg->content + "," + N(msg->isGroup) + ")");
  };
  return m;
}

void ClearLines() {
  std::lock_guard<std::mutex> lock(g_mu);
  g_lines.clear();
}

std::vector<std::string> Lines() {
  // Hands out a copy, so a caller can search it without holding the lock while new lines arrive.
  std::lock_guard<std::mutex> lock(g_mu);
  return g_lines;
}

bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The predicate runs before the deadline is looked at, so it is tried at least once even with
    // a timeout of 0, and once more after the last sleep. It gets a copy of the lines and runs
    // unlocked, so it may itself call Lines().
    if (pred(Lines())) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace grouptest
