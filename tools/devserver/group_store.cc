/*
 * Keeps groups, their members and the joins still waiting for an answer in three SQLite tables
 * behind one connection. The constructor opens the database and creates the tables; after that
 * each read or write takes mu_, runs its statements and returns plain copies, so no result depends
 * on a row still being open. Roles, permissions and who may do what are not checked here: callers
 * decide that first. Rows are tied together by the group id alone, and the seq columns give
 * creation and join order, which the paged lists rely on.
 */
#include "group_store.h"

#include "sqlite_stmt.h"

namespace qxdev {

namespace {

// The order here is a contract with ReadGroup, which reads by position. Queries must alias groups
// as g. The member count is computed at each read and not stored, so adding or removing a member
// needs no second write; its own alias m2 keeps it apart from the m that GroupsOf joins.
constexpr const char* kGroupColumns =
    "g.id, g.name, g.owner, g.type, g.province, g.city, g.scope, g.declared, g.permission, g.domain, g.discuss,"
    " g.created, (SELECT COUNT(*) FROM members m2 WHERE m2.group_id = g.id)";

// Expects a row selected with kGroupColumns, already stepped to. A column added there in the
// middle shifts each index after it.
Group ReadGroup(Stmt& s) {
  Group g;
  g.id = s.Text(0);
  g.name = s.Text(1);
  g.owner = s.Text(2);
  g.type = static_cast<uint32_t>(s.Int(3));
  g.province = s.Text(4);
  g.city = s.Text(5);
  g.scope = static_cast<uint32_t>(s.Int(6));
  g.declared = s.Text(7);
  g.permission = static_cast<uint32_t>(s.Int(8));
  g.domain = s.Text(9);
  g.discuss = s.Int(10) != 0;
  g.created = s.Text(11);
  g.numbers = static_cast<uint32_t>(s.Int(12));
  return g;
}

// Read by position in ReadMember. The names carry no alias, so they suit queries that have members
// as their only table in FROM.
constexpr const char* kMemberColumns = "group_id, account, role, speak, display, phone, mail, remark, notice, push";

GroupMember ReadMember(Stmt& s) {
  GroupMember m;
  m.group = s.Text(0);
  m.account = s.Text(1);
  m.role = static_cast<uint32_t>(s.Int(2));
  m.speak = static_cast<uint32_t>(s.Int(3));
  m.display = s.Text(4);
  m.phone = s.Text(5);
  m.mail = s.Text(6);
  m.remark = s.Text(7);
  m.notice = static_cast<uint32_t>(s.Int(8));
  m.push = static_cast<uint32_t>(s.Int(9));
  return m;
}

// SQLite takes a negative LIMIT as no limit, so page size 0 returns all remaining rows, while 20
// stays 20.
int64_t Limit(uint32_t pageSize) { return pageSize == 0 ? -1 : static_cast<int64_t>(pageSize); }

}  // namespace

GroupStore::GroupStore(const std::string& path) {
  // NOMUTEX turns off SQLite's own locking of the connection, so mu_ is what keeps threads from
  // using db_ at the same time.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the error text, so the text is
    // copied before the close. The handle is closed here because a constructor that throws never
    // gets its destructor run.
    std::string err = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("sqlite open " + path + ": " + err);
  }
  // Waits up to 5 seconds for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  // Existing tables are left as they are, so a changed column list here does not reach a database
  // already created. AUTOINCREMENT never hands out a deleted seq again, which keeps ids made from
  // it unique over time. The group id may be null because it is only known after the insert. The
  // key of pending includes the inviter, so several people can invite the same account side by
  // side.
  Exec(
      "CREATE TABLE IF NOT EXISTS groups(seq INTEGER PRIMARY KEY AUTOINCREMENT, id BLOB UNIQUE, name BLOB NOT NULL,"
      " owner BLOB NOT NULL, type INTEGER NOT NULL, province BLOB NOT NULL, city BLOB NOT NULL,"
      " scope INTEGER NOT NULL, declared BLOB NOT NULL, permission INTEGER NOT NULL, domain BLOB NOT NULL,"
      " discuss INTEGER NOT NULL, created BLOB NOT NULL);"
      "CREATE TABLE IF NOT EXISTS members(seq INTEGER PRIMARY KEY AUTOINCREMENT, group_id BLOB NOT NULL,"
      " account BLOB NOT NULL, role INTEGER NOT NULL, speak INTEGER NOT NULL DEFAULT 1,"
      " display BLOB NOT NULL DEFAULT '', phone BLOB NOT NULL DEFAULT '', mail BLOB NOT NULL DEFAULT '',"
      " remark BLOB NOT NULL DEFAULT '', notice INTEGER NOT NULL DEFAULT 1, push INTEGER NOT NULL DEFAULT 1,"
      " UNIQUE(group_id, account));"
      "CREATE TABLE IF NOT EXISTS pending(group_id BLOB NOT NULL, account BLOB NOT NULL, kind INTEGER NOT NULL,"
      " inviter BLOB NOT NULL, declared BLOB NOT NULL, PRIMARY KEY(group_id, account, kind, inviter));");
}

GroupStore::~GroupStore() { sqlite3_close(db_); }

void GroupStore::Exec(const char* sql) { ExecSql(db_, sql); }

// The group row, its id and the owner's membership are written in one transaction, since a group
// lacking either of the last two could not be looked up or managed.
std::string GroupStore::Create(const Group& g) {
  std::lock_guard<std::mutex> lock(mu_);
  return InTransaction(db_, [&] { return CreateLocked(g); });
}

// Needs mu_ held and a transaction open. Any id or member count in g is ignored; the new id is
// returned.
std::string GroupStore::CreateLocked(const Group& g) {
  Stmt(db_,
       "INSERT INTO groups(name, owner, type, province, city, scope, declared, permission, domain, discuss, created)"
       " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
      .Bind(1, g.name)
      .Bind(2, g.owner)
      .Bind(3, static_cast<int64_t>(g.type))
      .Bind(4, g.province)
      .Bind(5, g.city)
      .Bind(6, static_cast<int64_t>(g.scope))
      .Bind(7, g.declared)
      .Bind(8, static_cast<int64_t>(g.permission))
      .Bind(9, g.domain)
      .Bind(10, static_cast<int64_t>(g.discuss ? 1 : 0))
      .Bind(11, g.created)
      .Run();
  // The id comes from the row's seq: the first group gets seq 1 and so "g100001". It must be
  // worked out before the member insert below, which changes the connection's last rowid; the
  // UPDATE does not.
  const std::string id = "g" + std::to_string(100000 + sqlite3_last_insert_rowid(db_));
  Stmt(db_, "UPDATE groups SET id = ?1 WHERE seq = ?2").Bind(1, id).Bind(2, sqlite3_last_insert_rowid(db_)).Run();
  // The owner is also an ordinary member row, so the owner is counted in the group's numbers and
  // found by GroupsOf.
  Stmt(db_, "INSERT INTO members(group_id, account, role) VALUES(?1, ?2, ?3)")
      .Bind(1, id)
      .Bind(2, g.owner)
      .Bind(3, static_cast<int64_t>(kRoleOwner))
      .Run();
  return id;
}

// For callers that already hold mu_; calling Get there would lock the mutex twice.
std::optional<Group> GroupStore::GetLocked(const std::string& id) {
  Stmt q(db_, (std::string("SELECT ") + kGroupColumns + " FROM groups g WHERE g.id = ?1").c_str());
  q.Bind(1, id);
  if (!q.Step()) return std::nullopt;
  return ReadGroup(q);
}

std::optional<Group> GroupStore::Get(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  return GetLocked(id);
}

// Owner, discuss flag and creation time are not written, so changes to them in g are dropped. The
// other fields are all overwritten, so pass a group obtained from Get with the edits applied. An
// unknown id changes nothing.
void GroupStore::Update(const Group& g) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt(db_,
       "UPDATE groups SET name = ?2, type = ?3, province = ?4, city = ?5, scope = ?6, declared = ?7,"
       " permission = ?8, domain = ?9 WHERE id = ?1")
      .Bind(1, g.id)
      .Bind(2, g.name)
      .Bind(3, static_cast<int64_t>(g.type))
      .Bind(4, g.province)
      .Bind(5, g.city)
      .Bind(6, static_cast<int64_t>(g.scope))
      .Bind(7, g.declared)
      .Bind(8, static_cast<int64_t>(g.permission))
      .Bind(9, g.domain)
      .Run();
}

// The tables declare no foreign keys, so member and pending rows have to be removed explicitly
// along with the group.
void GroupStore::Delete(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt(db_, "DELETE FROM members WHERE group_id = ?1").Bind(1, id).Run();
  Stmt(db_, "DELETE FROM pending WHERE group_id = ?1").Bind(1, id).Run();
  Stmt(db_, "DELETE FROM groups WHERE id = ?1").Bind(1, id).Run();
}

// Pages by position rather than offset: border is the id of the last group already received, and
// the page starts after its seq. A border that matches no group counts as 0 and starts from the
// beginning. Discussion groups are included, unlike in Search.
std::vector<Group> GroupStore::GroupsOf(const std::string& account, const std::string& border, uint32_t pageSize) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt q(db_, (std::string("SELECT ") + kGroupColumns +
               " FROM groups g JOIN members m ON m.group_id = g.id WHERE m.account = ?1"
               " AND g.seq > COALESCE((SELECT seq FROM groups WHERE id = ?2), 0) ORDER BY g.seq LIMIT ?3")
                  .c_str());
  q.Bind(1, account).Bind(2, border).Bind(3, Limit(pageSize));
  std::vector<Group> out;
  while (q.Step()) out.push_back(ReadGroup(q));
  return out;
}

// Matches part of a name or a whole id, and leaves out discussion groups.
std::vector<Group> GroupStore::Search(const std::string& keyword, uint32_t pageNo, uint32_t pageSize) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt q(db_, (std::string("SELECT ") + kGroupColumns +
               " FROM groups g WHERE g.discuss = 0 AND (instr(g.name, ?1) > 0 OR g.id = ?1)"
               " ORDER BY g.seq LIMIT ?2 OFFSET ?3")
                  .c_str());
  // Zero means the defaults, 10 rows and page 1. Pages count from 1, so page 3 of size 20 skips 40
  // rows.
  const int64_t size = pageSize == 0 ? 10 : pageSize;
  const int64_t page = pageNo == 0 ? 1 : pageNo;
  q.Bind(1, keyword).Bind(2, size).Bind(3, (page - 1) * size);
  std::vector<Group> out;
  while (q.Step()) out.push_back(ReadGroup(q));
  return out;
}

std::optional<GroupMember> GroupStore::Member(const std::string& group, const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt q(db_, (std::string("SELECT ") + kMemberColumns + " FROM members WHERE group_id = ?1 AND account = ?2").c_str());
  q.Bind(1, group).Bind(2, account);
  if (!q.Step()) return std::nullopt;
  return ReadMember(q);
}

// Lists in join order, with border being the account of the last member received. Its seq is
// looked up within this group, because the same account has a different seq in each group it
// joined.
std::vector<GroupMember> GroupStore::Members(const std::string& group, const std::string& border, uint32_t pageSize) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt q(db_, (std::string("SELECT ") + kMemberColumns +
               " FROM members WHERE group_id = ?1 AND seq > COALESCE((SELECT seq FROM members WHERE group_id = ?1"
               " AND account = ?2), 0) ORDER BY seq LIMIT ?3")
                  .c_str());
  q.Bind(1, group).Bind(2, border).Bind(3, Limit(pageSize));
  std::vector<GroupMember> out;
  while (q.Step()) out.push_back(ReadMember(q));
  return out;
}

// Returns false when the account is already a member, whose role and settings then stay untouched.
// A new member starts with the table's defaults: speak, notice and push at 1, the texts empty.
bool GroupStore::AddMember(const std::string& group, const std::string& account, uint32_t role) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt(db_, "INSERT OR IGNORE INTO members(group_id, account, role) VALUES(?1, ?2, ?3)")
      .Bind(1, group)
      .Bind(2, account)
      .Bind(3, static_cast<int64_t>(role))
      .Run();
  // The count belongs to the connection's latest change, so it must be read before mu_ is
  // released.
  return sqlite3_changes(db_) > 0;
}

void GroupStore::RemoveMember(const std::string& group, const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt(db_, "DELETE FROM members WHERE group_id = ?1 AND account = ?2").Bind(1, group).Bind(2, account).Run();
}

// Writes every field except the key, so start from the result of Member; a partly filled struct
// would reset the role and the rest.
void GroupStore::UpdateMember(const GroupMember& m) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt(db_,
       "UPDATE members SET role = ?3, speak = ?4, display = ?5, phone = ?6, mail = ?7, remark = ?8, notice = ?9,"
       " push = ?10 WHERE group_id = ?1 AND account = ?2")
      .Bind(1, m.group)
      .Bind(2, m.account)
      .Bind(3, static_cast<int64_t>(m.role))
      .Bind(4, static_cast<int64_t>(m.speak))
      .Bind(5, m.display)
      .Bind(6, m.phone)
      .Bind(7, m.mail)
      .Bind(8, m.remark)
      .Bind(9, static_cast<int64_t>(m.notice))
      .Bind(10, static_cast<int64_t>(m.push))
      .Run();
}

// Asking again with the same group, account, kind and inviter replaces the earlier text instead of
// adding a row.
void GroupStore::AddPending(const std::string& group, const std::string& account, PendingKind kind,
                            const PendingJoin& p) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt(db_, "INSERT OR REPLACE INTO pending(group_id, account, kind, inviter, declared) VALUES(?1, ?2, ?3, ?4, ?5)")
      .Bind(1, group)
      .Bind(2, account)
      .Bind(3, static_cast<int64_t>(kind))
      .Bind(4, p.inviter)
      .Bind(5, p.declared)
      .Run();
}

// Reads and removes the entry under one lock, so of two answers to the same request only the first
// gets it and the second gets nullopt. The inviter must match the stored one exactly.
std::optional<PendingJoin> GroupStore::TakePending(const std::string& group, const std::string& account,
                                                   PendingKind kind, const std::string& inviter) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt q(db_, "SELECT inviter, declared FROM pending WHERE group_id = ?1 AND account = ?2 AND kind = ?3 AND inviter = ?4");
  q.Bind(1, group).Bind(2, account).Bind(3, static_cast<int64_t>(kind)).Bind(4, inviter);
  if (!q.Step()) return std::nullopt;
  PendingJoin p{q.Text(0), q.Text(1)};
  Stmt(db_, "DELETE FROM pending WHERE group_id = ?1 AND account = ?2 AND kind = ?3 AND inviter = ?4")
      .Bind(1, group)
      .Bind(2, account)
      .Bind(3, static_cast<int64_t>(kind))
      .Bind(4, inviter)
      .Run();
  return p;
}

}  // namespace qxdev
