/*
 * Keeps messages, profiles, presence and pinned contacts in SQLite tables over one connection,
 * db_, which the constructor opens and sets up. The public methods take mu_ first and then run
 * statements through Stmt; the helpers whose names end in Locked expect mu_ to be held already,
 * since a std::mutex cannot be locked twice by one thread. Appending and withdrawing both end in
 * InsertLocked, which draws the next version from the account's counter row and stores the message
 * inside the caller's transaction. Fetching, confirming and receipt queries later find that row by
 * account and version or by msg_id.
 */
#include "message_store.h"

#include "sqlite_stmt.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qxdev {

namespace {

// ReadMessage reads these columns by position, so a change of order here needs the same change
// there: version is 0, content 5, file_size 15.
constexpr const char* kMessageColumns =
    "version, msg_type, msg_id, sender, receiver, content, uncompress_len, domain, ext_opts, sender_nick, "
    "date_created, read, read_time, file_name, file_url, file_size";

// Needs a statement that selects kMessageColumns and whose last Step() found a row. Columns that
// may be NULL go through the Opt readers, which keeps an absent field apart from an empty one.
StoredMessage ReadMessage(Stmt& s) {
  StoredMessage m;
  m.version = s.Version(0);
  m.msg_type = s.OptU32(1);
  m.msg_id = s.Text(2);
  m.sender = s.Text(3);
  m.receiver = s.Text(4);
  m.content = s.OptText(5);
  m.uncompress_len = static_cast<uint32_t>(s.Int(6));
  m.domain = s.OptText(7);
  m.ext_opts = s.OptText(8);
  m.sender_nick = s.OptText(9);
  m.date_created = s.Text(10);
  m.read = s.Int(11) != 0;
  m.read_time = s.Text(12);
  m.file_name = s.OptText(13);
  m.file_url = s.OptText(14);
  m.file_size = s.OptText(15);
  return m;
}

}  // namespace

MessageStore::MessageStore(const std::string& path) {
  // NOMUTEX turns off SQLite's own locking of the connection, so mu_ is what keeps two threads
  // from using db_ at once.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which must be closed here because the
    // destructor does not run after a constructor throws. The error text belongs to that handle,
    // so it is copied before the close.
    std::string err = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("sqlite open " + path + ": " + err);
  }
  // The store lives as long as one test run: durability against power loss buys nothing. A
  // transaction is still all or nothing when a write fails (a full disk): an in-memory journal
  // kept the half of a failed commit that reached the file, the log keeps none of it.
  Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
  // IF NOT EXISTS lets an existing database file be opened again with its rows kept. The accounts
  // row holds the version counter apart from the messages. The key (account, version) lets two
  // accounts both own a version 1, and seq records the order in which contacts were pinned.
  Exec(
      "CREATE TABLE IF NOT EXISTS accounts(account BLOB PRIMARY KEY, last_version INTEGER NOT NULL,"
      " confirmed INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE IF NOT EXISTS messages(account BLOB NOT NULL, version INTEGER NOT NULL,"
      " msg_type INTEGER, msg_id BLOB NOT NULL, sender BLOB NOT NULL, receiver BLOB NOT NULL, content BLOB,"
      " uncompress_len INTEGER NOT NULL, domain BLOB, ext_opts BLOB, sender_nick BLOB,"
      " date_created BLOB NOT NULL, read INTEGER NOT NULL DEFAULT 0, read_time BLOB NOT NULL DEFAULT '',"
      " file_name BLOB, file_url BLOB, file_size BLOB, PRIMARY KEY(account, version));"
      "CREATE INDEX IF NOT EXISTS messages_by_id ON messages(msg_id);"
      "CREATE TABLE IF NOT EXISTS profiles(account BLOB PRIMARY KEY, version INTEGER NOT NULL,"
      " nickname BLOB, sex INTEGER, birth BLOB, sign BLOB);"
      "CREATE TABLE IF NOT EXISTS presence(account BLOB PRIMARY KEY, type INTEGER NOT NULL,"
      " subtype INTEGER NOT NULL, network INTEGER NOT NULL, userdata BLOB, timestamp BLOB NOT NULL);"
      "CREATE TABLE IF NOT EXISTS top_contacts(account BLOB NOT NULL, contact BLOB NOT NULL,"
      " seq INTEGER PRIMARY KEY AUTOINCREMENT, UNIQUE(account, contact));");
}

MessageStore::~MessageStore() { sqlite3_close(db_); }

void MessageStore::Exec(const char* sql) { ExecSql(db_, sql); }

// Sets the counter, not a message: after a seed of 41 the next message gets version 42. An
// existing row keeps its confirmed value.
void MessageStore::SeedVersion(const std::string& account, uint64_t last) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt(db_,
       "INSERT INTO accounts(account, last_version) VALUES(?1, ?2)"
       " ON CONFLICT(account) DO UPDATE SET last_version = ?2")
      .Bind(1, account)
      .BindVersion(2, last)
      .Run();
}

// The caller holds mu_ and an open transaction, so that reading and raising the counter is one
// step and a failed message insert takes the raised counter back with it. The row is created with
// 0 if absent, which makes the first version 1 and guarantees that the SELECT below finds a row.
uint64_t MessageStore::NextVersionLocked(const std::string& account) {
  // Counted here, not in SQL: SQLite turns a signed overflow into a floating-point value.
  Stmt(db_, "INSERT OR IGNORE INTO accounts(account, last_version) VALUES(?1, 0)").Bind(1, account).Run();
  Stmt q(db_, "SELECT last_version FROM accounts WHERE account = ?1");
  q.Bind(1, account).Step();
  uint64_t next = q.Version(0) + 1;
  Stmt(db_, "UPDATE accounts SET last_version = ?2 WHERE account = ?1").Bind(1, account).BindVersion(2, next).Run();
  return next;
}

StoredMessage MessageStore::InsertLocked(const std::string& account, StoredMessage m) {
  // Whatever version and msg_id the caller put in m are overwritten; date_created must already be
  // set, as the id is built from it.
  m.version = NextVersionLocked(account);
  // The account is part of the id because versions repeat between accounts: two accounts that both
  // store their version 7 with the same date still get different ids.
  m.msg_id = m.date_created + "|" + std::to_string(m.version) + "|" + account;
  // The columns read and read_time are left out, so a new row takes their defaults: unread, with
  // an empty time.
  Stmt(db_,
       "INSERT INTO messages(account, version, msg_type, msg_id, sender, receiver, content, uncompress_len,"
       " domain, ext_opts, sender_nick, date_created, file_name, file_url, file_size)"
       " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)")
      .Bind(1, account)
      .BindVersion(2, m.version)
      .Bind(3, m.msg_type)
      .Bind(4, m.msg_id)
      .Bind(5, m.sender)
      .Bind(6, m.receiver)
      .Bind(7, m.content)
      .Bind(8, static_cast<int64_t>(m.uncompress_len))
      .Bind(9, m.domain)
      .Bind(10, m.ext_opts)
      .Bind(11, m.sender_nick)
      .Bind(12, m.date_created)
      .Bind(13, m.file_name)
      .Bind(14, m.file_url)
      .Bind(15, m.file_size)
      .Run();
  return m;
}

// The lock comes before the transaction because the connection is shared: without it, another
// thread's statements could land inside this transaction.
StoredMessage MessageStore::Append(StoredMessage m) {
  std::lock_guard<std::mutex> lock(mu_);
  return InTransaction(db_, [&] { return InsertLocked(std::move(m)); });
}

// Here the row's account and m.receiver may differ. Each call uses up one version of `account`, so
// a group message kept for three members takes three calls and three separate counters.
StoredMessage MessageStore::AppendFor(const std::string& account, StoredMessage m) {
  std::lock_guard<std::mutex> lock(mu_);
  return InTransaction(db_, [&] { return InsertLocked(account, std::move(m)); });
}

std::vector<StoredMessage> MessageStore::Fetch(const std::string& account, const std::vector<uint64_t>& versions) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<StoredMessage> out;
  // The cut to kMaxSyncVersions comes before duplicates are removed, so repeats count towards the
  // limit. A request for {9, 3, 9} becomes {3, 9}.
  std::vector<uint64_t> wanted(versions.begin(), versions.begin() + std::min(versions.size(), kMaxSyncVersions));
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  // One lookup by equality per version, in the sorted unsigned order, gives the result its order;
  // an ORDER BY in SQL would compare the versions as signed numbers.
  const std::string sql = std::string("SELECT ") + kMessageColumns + " FROM messages WHERE account = ?1 AND version = ?2";
  for (uint64_t v : wanted) {
    Stmt one(db_, sql.c_str());
    one.Bind(1, account).BindVersion(2, v);
    if (one.Step()) out.push_back(ReadMessage(one));
  }
  return out;
}

uint64_t MessageStore::LastVersion(const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  // Reads the counter rather than the highest stored message, so deleting the newest message does
  // not lower the result. An unknown account gives 0.
  Stmt q(db_, "SELECT last_version FROM accounts WHERE account = ?1");
  q.Bind(1, account);
  return q.Step() ? q.Version(0) : 0;
}

void MessageStore::Confirm(const std::string& account, uint64_t version, const std::string& time) {
  std::lock_guard<std::mutex> lock(mu_);
  // An account without a row gets one with last_version 0, so its first message still becomes
  // version 1. An existing counter is left alone.
  Stmt(db_,
       "INSERT INTO accounts(account, last_version, confirmed) VALUES(?1, 0, ?2)"
       " ON CONFLICT(account) DO UPDATE SET confirmed = ?2")
      .Bind(1, account)
      .BindVersion(2, version)
      .Run();
  // Versions compare as unsigned: walk the account's unread messages instead of a signed range.
  Stmt q(db_, "SELECT version FROM messages WHERE account = ?1 AND read = 0");
  // Only unread rows are selected, so a message confirmed earlier keeps its first read_time. With
  // versions 3, 5 and 8 unread, confirming 5 marks 3 and 5 and leaves 8.
  q.Bind(1, account);
  std::vector<uint64_t> now_read;
  while (q.Step()) {
    if (q.Version(0) <= version) now_read.push_back(q.Version(0));
  }
  // The updates wait until the SELECT has run to its end, because they change the very column it
  // filters on, and SQLite does not define what a running query then sees.
  for (uint64_t v : now_read) {
    Stmt(db_, "UPDATE messages SET read = 1, read_time = ?3 WHERE account = ?1 AND version = ?2")
        .Bind(1, account)
        .BindVersion(2, v)
        .Bind(3, time)
        .Run();
  }
}

uint64_t MessageStore::Confirmed(const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  // Gives 0 both for an unknown account and for one that has confirmed nothing yet.
  Stmt q(db_, "SELECT confirmed FROM accounts WHERE account = ?1");
  q.Bind(1, account);
  return q.Step() ? q.Version(0) : 0;
}

std::optional<StoredMessage> MessageStore::Withdraw(const std::string& sender, const std::string& msg_id,
                                                   const std::string& date) {
  std::lock_guard<std::mutex> lock(mu_);
  // The sender is part of the condition, so another account's attempt looks the same as an unknown
  // id: both return empty.
  Stmt q(db_, (std::string("SELECT ") + kMessageColumns + " FROM messages WHERE msg_id = ?1 AND sender = ?2").c_str());
  q.Bind(1, msg_id).Bind(2, sender);
  if (!q.Step()) return std::nullopt;
  StoredMessage original = ReadMessage(q);
  // The row keeps its msg_id after a withdrawal, so this type check is what stops a second call
  // from appending another notice.
  if (original.msg_type == kWithdrawNoticeType) return std::nullopt;  // already withdrawn

  // The notice tells the receiver which message it replaces, in the form its host layer reads.
  std::string domain;
  {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "msgId", original.msg_id.c_str());
    // Written as a string because cJSON holds numbers as doubles, which are exact only up to 2^53,
    // while versions use all 64 bits.
    cJSON_AddStringToObject(o, "version", std::to_string(original.version).c_str());
    cJSON_AddStringToObject(o, "dateCreated", original.date_created.c_str());
    char* text = cJSON_PrintUnformatted(o);
    domain = text ? text : "";
    cJSON_free(text);
    cJSON_Delete(o);
  }
  return InTransaction(db_, [&] {
    // The old row keeps its version and id but loses its content, so a later fetch of that version
    // returns the notice. The appended copy reaches a receiver who is already past it. If version
    // 5 is withdrawn while the counter stands at 9, row 5 turns into a notice and version 10 is
    // added with the same domain. One transaction keeps the two together.
    Stmt(db_,
         "UPDATE messages SET msg_type = ?3, content = NULL, uncompress_len = 0, domain = ?4, ext_opts = NULL"
         " WHERE account = ?1 AND version = ?2")
        .Bind(1, original.receiver)
        .BindVersion(2, original.version)
        .Bind(3, static_cast<int64_t>(kWithdrawNoticeType))
        .Bind(4, domain)
        .Run();
    StoredMessage notice;
    notice.msg_type = kWithdrawNoticeType;
    notice.sender = original.sender;
    notice.receiver = original.receiver;
    notice.domain = domain;
    notice.date_created = date;
    return std::optional<StoredMessage>(InsertLocked(std::move(notice)));
  });
}

bool MessageStore::Delete(const std::string& account, uint64_t version) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt(db_, "DELETE FROM messages WHERE account = ?1 AND version = ?2").Bind(1, account).BindVersion(2, version).Run();
  // sqlite3_changes reports on the connection's latest write, so it must be read while mu_ is
  // still held. The counter is not touched, so the deleted version is not given out again.
  return sqlite3_changes(db_) > 0;
}

std::optional<ReceiptState> MessageStore::ReceiptsLocked(const std::string& asker, const std::string& msg_id) {
  // The caller holds mu_. The rows found are sorted into read and unread receipts by their read
  // column; no row at all gives an empty result rather than two empty lists.
  Stmt q(db_, "SELECT receiver, read, read_time, sender, account FROM messages WHERE msg_id = ?1");
  q.Bind(1, msg_id);
  ReceiptState state;
  bool found = false;
  while (q.Step()) {
    // Only the sender and the receivers of a message may see who has read it.
    if (q.Text(3) != asker && q.Text(4) != asker) return std::nullopt;
    found = true;
    if (q.Int(1) != 0) {
      state.have_read.push_back({q.Text(0), q.Text(2)});
    } else {
      state.unread.push_back({q.Text(0), ""});
    }
  }
  if (!found) return std::nullopt;
  return state;
}

std::optional<ReceiptState> MessageStore::ReceiptsById(const std::string& asker, const std::string& msg_id) {
  std::lock_guard<std::mutex> lock(mu_);
  return ReceiptsLocked(asker, msg_id);
}

std::optional<ReceiptState> MessageStore::ReceiptsByVersion(const std::string& asker, uint64_t version) {
  std::lock_guard<std::mutex> lock(mu_);
  // The version counts in the asker's own sequence, so it is first turned into a msg_id.
  // ReceiptsLocked is called instead of ReceiptsById because the latter would lock mu_ again and
  // hang.
  Stmt q(db_, "SELECT msg_id FROM messages WHERE account = ?1 AND version = ?2");
  q.Bind(1, asker).BindVersion(2, version);
  if (!q.Step()) return std::nullopt;
  return ReceiptsLocked(asker, q.Text(0));
}

Profile MessageStore::SetProfile(const std::string& account, const Profile& changes) {
  std::lock_guard<std::mutex> lock(mu_);
  // coalesce keeps the stored value wherever the new one is NULL. A first call with a nickname
  // gives version 1; a second with only a sign gives version 2 holding both. The version rises
  // even if no field is given, and changes.version is ignored.
  Stmt(db_,
       "INSERT INTO profiles(account, version, nickname, sex, birth, sign) VALUES(?1, 1, ?2, ?3, ?4, ?5)"
       " ON CONFLICT(account) DO UPDATE SET version = version + 1,"
       " nickname = coalesce(?2, nickname), sex = coalesce(?3, sex), birth = coalesce(?4, birth),"
       " sign = coalesce(?5, sign)")
      .Bind(1, account)
      .Bind(2, changes.nickname)
      .Bind(3, changes.sex)
      .Bind(4, changes.birth)
      .Bind(5, changes.sign)
      .Run();
  // Read back under the same lock, so the returned version and fields are those of this very
  // change.
  Stmt q(db_, "SELECT version, nickname, sex, birth, sign FROM profiles WHERE account = ?1");
  q.Bind(1, account).Step();
  return Profile{q.Version(0), q.OptText(1), q.OptU32(2), q.OptText(3), q.OptText(4)};
}

std::optional<Profile> MessageStore::GetProfile(const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt q(db_, "SELECT version, nickname, sex, birth, sign FROM profiles WHERE account = ?1");
  q.Bind(1, account);
  if (!q.Step()) return std::nullopt;
  return Profile{q.Version(0), q.OptText(1), q.OptU32(2), q.OptText(3), q.OptText(4)};
}

void MessageStore::SetPresence(const Presence& p) {
  std::lock_guard<std::mutex> lock(mu_);
  // REPLACE swaps the whole row, unlike the merge in SetProfile: nothing of the former presence
  // survives, its userdata included.
  Stmt(db_,
       "INSERT OR REPLACE INTO presence(account, type, subtype, network, userdata, timestamp)"
       " VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
      .Bind(1, p.account)
      .Bind(2, static_cast<int64_t>(p.type))
      .Bind(3, static_cast<int64_t>(p.subtype))
      .Bind(4, static_cast<int64_t>(p.network))
      .Bind(5, p.userdata)
      .Bind(6, p.timestamp)
      .Run();
}

std::optional<Presence> MessageStore::GetPresence(const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt q(db_, "SELECT type, subtype, network, userdata, timestamp FROM presence WHERE account = ?1");
  q.Bind(1, account);
  if (!q.Step()) return std::nullopt;
  return Presence{account, static_cast<uint32_t>(q.Int(0)), static_cast<uint32_t>(q.Int(1)),
                  static_cast<uint32_t>(q.Int(2)), q.OptText(3), q.Text(4)};
}

void MessageStore::SetTopContact(const std::string& account, const std::string& contact, bool top) {
  std::lock_guard<std::mutex> lock(mu_);
  if (top) {
    // Pinning a contact again is ignored and keeps its place. Removing and then adding it draws a
    // higher seq, which moves it to the end of TopContacts.
    Stmt(db_, "INSERT OR IGNORE INTO top_contacts(account, contact) VALUES(?1, ?2)").Bind(1, account).Bind(2, contact).Run();
  } else {
    Stmt(db_, "DELETE FROM top_contacts WHERE account = ?1 AND contact = ?2").Bind(1, account).Bind(2, contact).Run();
  }
}

std::vector<std::string> MessageStore::TopContacts(const std::string& account) {
  std::lock_guard<std::mutex> lock(mu_);
  Stmt q(db_, "SELECT contact FROM top_contacts WHERE account = ?1 ORDER BY seq");
  q.Bind(1, account);
  std::vector<std::string> out;
  while (q.Step()) out.push_back(q.Text(0));
  return out;
}

}  // namespace qxdev
