// The devserver's groups, kept in an embedded SQLite database: each group with its members
// (role, speaking state, member card, message rule) and its pending join applications and
// invitations. Group ids begin with "g". One lock guards the whole store.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qxdev {

struct Group {
  std::string id;
  std::string name;
  std::string owner;
  uint32_t type = 0;
  std::string province;
  std::string city;
  uint32_t scope = 0;
  std::string declared;
  uint32_t permission = 0;
  std::string domain;
  bool discuss = false;
  std::string created;
  uint32_t numbers = 0;  // read only: the member count
};

// Roles: 1 member, 2 administrator, 3 owner.
constexpr uint32_t kRoleMember = 1;
constexpr uint32_t kRoleAdmin = 2;
constexpr uint32_t kRoleOwner = 3;

struct GroupMember {
  std::string group;
  std::string account;
  uint32_t role = kRoleMember;
  uint32_t speak = 1;  // 1 may speak, 0 banned
  std::string display;
  std::string phone;
  std::string mail;
  std::string remark;
  uint32_t notice = 1;  // the member's message rule
  uint32_t push = 1;
};

enum class PendingKind : int { kApplication = 1, kInvitation = 2 };

struct PendingJoin {
  std::string inviter;  // invitations only
  std::string declared;
};

class GroupStore {
 public:
  // path: a database file, or ":memory:". Throws std::runtime_error when it cannot be opened.
  explicit GroupStore(const std::string& path);
  ~GroupStore();
  GroupStore(const GroupStore&) = delete;
  GroupStore& operator=(const GroupStore&) = delete;

  // Stores the group with its owner as first member; returns the new id.
  std::string Create(const Group& g);
  std::optional<Group> Get(const std::string& id);
  void Update(const Group& g);
  // Removes the group, its members and what is pending for it.
  void Delete(const std::string& id);
  // The account's groups in creation order, after `border` (a group id) when it is given;
  // pageSize 0: all of them.
  std::vector<Group> GroupsOf(const std::string& account, const std::string& border, uint32_t pageSize);
  // Groups that are not discussion groups whose name holds keyword, or whose id is keyword;
  // page pageNo (from 1) of pageSize.
  std::vector<Group> Search(const std::string& keyword, uint32_t pageNo, uint32_t pageSize);

  std::optional<GroupMember> Member(const std::string& group, const std::string& account);
  // Members in joining order after `border` (an account) when given; pageSize 0: all.
  std::vector<GroupMember> Members(const std::string& group, const std::string& border = {}, uint32_t pageSize = 0);
  // False when the account is a member already.
  bool AddMember(const std::string& group, const std::string& account, uint32_t role);
  void RemoveMember(const std::string& group, const std::string& account);
  void UpdateMember(const GroupMember& m);

  void AddPending(const std::string& group, const std::string& account, PendingKind kind, const PendingJoin& p);
  // Takes the pending entry out; empty when there is none (for an invitation: from that inviter).
  std::optional<PendingJoin> TakePending(const std::string& group, const std::string& account, PendingKind kind,
                                         const std::string& inviter = {});

 private:
  void Exec(const char* sql);
  std::string CreateLocked(const Group& g);  // inside the caller's transaction
  std::optional<Group> GetLocked(const std::string& id);

  std::mutex mu_;
  sqlite3* db_ = nullptr;
};

}  // namespace qxdev
