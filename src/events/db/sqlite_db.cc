/*
 * Stores two version counters and two device texts for each user in SQLite, behind one
 * process-wide manager. Work enters through the manager, which takes its lock, makes missing
 * tables and passes a table object to the caller's function; that object prepares SQL on the
 * shared connection, binds the values and runs it. A read copies its rows as text into the table
 * object, where the next query replaces them. Updates touch existing rows only, so a user's row
 * has to be inserted first. Statements must be finalised before their connection closes, which
 * fixes the order of teardown.
 */
#include "events/db/sqlite_db.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "foundation/qxlog.h"

namespace qxsdk {

// ReadColumn picks by position, newvno at 1 and fetchedno at 2, and InitUserId inserts by
// position, so the column order must stay. userid has no unique key: a second insert adds a second
// row, and IsExsitUserId tells whether one is needed.
const char SQLiteManager::kCreateVersion[] =
    "create table if not exists version(userid varchar(256),newvno unsigned long long,"
    "fetchedno unsigned long long);";
const char SQLiteManager::kCreateSystemInfo[] =
    "create table if not exists systeminfo(userid varchar(256),system varchar(64),mac varchar(64));";

// ---- statement --------------------------------------------------------------------------

std::unique_ptr<SQLiteStatement> SQLiteStatement::Prepare(sqlite3* db, const std::string& sql) {
  if (db == nullptr || sql.empty()) return nullptr;
  sqlite3_stmt* stmt = nullptr;
  // Blank or comment-only text prepares with SQLITE_OK but a null statement, so both are tested.
  // The tail pointer is not asked for: text after the first statement is ignored.
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
          SQLITE_OK ||
      stmt == nullptr) {
    QX_SDKLOG("      SQLiteStatement %s", stmt ? "prepare failed" : "m_pStmt is 0");
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return std::unique_ptr<SQLiteStatement>(new SQLiteStatement(stmt));
}

SQLiteStatement::SQLiteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {
  for (int i = 0, n = sqlite3_column_count(stmt_); i < n; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    names_.emplace_back(name ? name : "null");
  }
}

SQLiteStatement::~SQLiteStatement() { sqlite3_finalize(stmt_); }

// Indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes at once, so value may be
// destroyed before the statement runs.
bool SQLiteStatement::BindText(int index, const std::string& value) {
  return sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
}

// 18446744073709551615 is stored as -1 and read back as 18446744073709551615, but SQL that
// compared or sorted the column would see -1.
bool SQLiteStatement::BindUInt64(int index, uint64_t value) {
  // Stored as the same 64 bits; GetColumnText reads them back unsigned.
  return sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value)) == SQLITE_OK;
}

// False covers both the end of the rows and an error; only the normal end resets the statement
// here.
bool SQLiteStatement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) sqlite3_reset(stmt_);
  return false;
}

bool SQLiteStatement::Run() {
  int rc = sqlite3_step(stmt_);
  // The reset lets a kept statement be bound again for its next run, since SQLite refuses to bind
  // one that is still active. The result was saved before it.
  sqlite3_reset(stmt_);
  return rc == SQLITE_DONE || rc == SQLITE_ROW;
}

int SQLiteStatement::ColumnCount() const { return sqlite3_column_count(stmt_); }

std::string SQLiteStatement::GetColumnText(int i) const {
  if (i < 0) return std::string();
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_NULL:
      return std::string();
    case SQLITE_INTEGER: {
      char buf[32];
      snprintf(buf, sizeof buf, "%" PRIu64,
               static_cast<uint64_t>(sqlite3_column_int64(stmt_, i)));
      return buf;
    }
    default: {
      const unsigned char* text = sqlite3_column_text(stmt_, i);
      // Asked after sqlite3_column_text, which may convert the value, so that the length is that
      // of the converted text.
      int len = sqlite3_column_bytes(stmt_, i);
      return text ? std::string(reinterpret_cast<const char*>(text), len) : std::string();
    }
  }
}

// ---- database ---------------------------------------------------------------------------

bool SQLiteDatabase::Open(const std::string& path) {
  // Opening the same path again keeps the connection and only applies the settings once more.
  if (db_ != nullptr && path != path_) Close();
  if (db_ == nullptr) {
    if (path.empty()) return false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails, and it must be closed; closing
      // null does nothing.
      sqlite3_close(db);
      return false;
    }
    db_ = db;
    path_ = path;
  }
  // A rollback journal made and deleted per commit cost more than the write itself; the log
  // is appended to instead. Without fsync per commit (NORMAL) a crash of the process loses
  // nothing committed; only a power loss may take back the last commits.
  bool wal = Exec("PRAGMA journal_mode = WAL;");
  if (!wal) QX_SDKLOG("      %s no write-ahead log on %s", "qxsdk::SQLiteDatabase::Open", path_.c_str());
  return Exec("PRAGMA synchronous = NORMAL;");
}

// sqlite3_close refuses while a statement is unfinalised, yet the pointer is dropped here either
// way. Whoever owns statements on this connection must release them first.
void SQLiteDatabase::Close() {
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
  path_.clear();
}

bool SQLiteDatabase::Exec(const std::string& sql) {
  if (db_ == nullptr) return false;
  return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

std::unique_ptr<SQLiteStatement> SQLiteDatabase::Prepare(const std::string& sql) {
  return SQLiteStatement::Prepare(db_, sql);
}

bool SQLiteDatabase::Query(const std::string& sql, const std::vector<std::string>& params,
                           SQLiteTableBase* table) {
  if (sql.empty() || table == nullptr) return false;
  auto stmt = Prepare(sql);
  if (!stmt) return false;
  for (size_t i = 0; i < params.size(); ++i) {
    if (!stmt->BindText(static_cast<int>(i) + 1, params[i])) return false;
  }
  // The old rows go only once the SQL has prepared and bound. After a false return the table may
  // still hold an earlier result, so test the return before reading cells.
  table->ClearRows();
  int columns = stmt->ColumnCount();
  for (int row = 0; stmt->Step(); ++row) {
    for (int i = 0; i < columns; ++i) table->SetCell(row, i, stmt->GetColumnText(i));
  }
  table->SetColumnCount(columns);
  return true;
}

bool SQLiteDatabase::TableExists(const std::string& name) {
  if (name.empty() || db_ == nullptr) return false;
  auto stmt = Prepare("select name from sqlite_master where type='table' and name=?;");
  return stmt && stmt->BindText(1, name) && stmt->Step();
}

// ---- table base -------------------------------------------------------------------------

bool SQLiteTableBase::GetCell(int row, int column, std::string* value) const {
  value->clear();
  if (row < 0 || row >= RowCount() || column < 0 ||
      column >= static_cast<int>(rows_[row].size())) {
    return false;
  }
  *value = rows_[row][column];
  return true;
}

// Grows by one row or one cell at a time: row may be at most RowCount() and column at most that
// row's length. On an empty table (0,0), (0,1), (1,0) works, while starting at (0,1) would index
// past the end.
bool SQLiteTableBase::SetCell(int row, int column, const std::string& value) {
  if (row == RowCount()) rows_.emplace_back();
  auto& cells = rows_[row];
  if (column == static_cast<int>(cells.size())) cells.emplace_back();
  cells[column] = value;
  return true;
}

// SQLite does not nest transactions: if one is already open on this connection, Begin fails and
// the statement is not run.
bool SQLiteTableBase::ExecInTransaction(SQLiteStatement* stmt) {
  if (db_ == nullptr || stmt == nullptr || !db_->Begin()) return false;
  // A commit can fail too (a full disk): then nothing was written. A rollback SQLite already did
  // by itself leaves nothing for ours to do, and ours fails quietly.
  const bool ok = stmt->Run() && db_->Commit();
  if (!ok) db_->Rollback();
  return ok;
}

bool SQLiteTableBase::QueryInTransaction(const std::string& sql,
                                         const std::vector<std::string>& params) {
  if (db_ == nullptr || !db_->Begin()) return false;
  bool ok = db_->Query(sql, params, this);
  // Ends the transaction after a failed query too, because one left open would make the next Begin
  // fail. A read has nothing to roll back.
  db_->Commit();
  return ok;
}

// ---- version table ----------------------------------------------------------------------

bool SQLiteVersionTable::IsExsitUserId(const std::string& userId) {
  if (userId.empty() || db_ == nullptr) return false;
  return db_->Query("select * from version where userid=?;", {userId}, this) && RowCount() > 0;
}

bool SQLiteVersionTable::InitUserId(const std::string& userId) {
  if (userId.empty() || db_ == nullptr) return false;
  auto stmt = db_->Prepare("insert into version values(?,0,0);");
  return stmt && stmt->BindText(1, userId) && ExecInTransaction(stmt.get());
}

// The column is a position in the select, where 0 is the userid. A result of 0 may mean a stored
// zero, an unknown user or a failed query.
uint64_t SQLiteVersionTable::ReadColumn(const std::string& userId, int column, const char* who) {
  if (userId.empty() || db_ == nullptr) return 0;
  uint64_t version = 0;
  std::string value;
  if (QueryInTransaction("select * from version where userid=?;", {userId}) &&
      GetCell(0, column, &value)) {
    QX_SDKLOG("      %s strValue=%s", who, value.c_str());
    version = strtoull(value.c_str(), nullptr, 10);
  }
  QX_SDKLOG("      %s strUserId:%s nVersion:%" PRIu64, who, userId.c_str(), version);
  return version;
}

// An update that matches no row still finishes with SQLITE_DONE, so true does not prove that the
// user has a row.
bool SQLiteVersionTable::WriteColumn(const std::string& userId, const char* column,
                                     uint64_t version) {
  if (userId.empty() || db_ == nullptr) return false;
  auto& stmt = std::strcmp(column, "newvno") == 0 ? set_new_ : set_fetched_;
  // The column name is one of two constants, never outside text.
  if (!stmt) stmt = db_->Prepare(std::string("update version set ") + column + "=? where userid=?;");
  // One statement is its own transaction: no begin and commit around it.
  return stmt && stmt->BindUInt64(1, version) && stmt->BindText(2, userId) && stmt->Run();
}

// Both counters change or neither does, so a process killed here cannot leave one ahead of the
// other.
bool SQLiteVersionTable::SetVersions(const std::string& userId, uint64_t newest, uint64_t fetched) {
  if (userId.empty() || db_ == nullptr) return false;
  if (!set_both_) set_both_ = db_->Prepare("update version set newvno=?,fetchedno=? where userid=?;");
  return set_both_ && set_both_->BindUInt64(1, newest) && set_both_->BindUInt64(2, fetched) &&
         set_both_->BindText(3, userId) && set_both_->Run();
}

uint64_t SQLiteVersionTable::GetNewVersion(const std::string& userId) {
  return ReadColumn(userId, 1, "qxsdk::SQLiteVersionTable::GetNewVersion");
}

uint64_t SQLiteVersionTable::GetLastFetchedVersion(const std::string& userId) {
  return ReadColumn(userId, 2, "qxsdk::SQLiteVersionTable::GetLastFetchedVersion");
}

bool SQLiteVersionTable::SetNewVersion(const std::string& userId, uint64_t version) {
  static const char kName[] = "qxsdk::SQLiteVersionTable::SetNewVersion";
  if (userId.empty() || db_ == nullptr) return false;
  QX_SDKLOG("      %s SetNewVersionret1---strUserId:%s nVersion:%" PRIu64, kName, userId.c_str(),
        version);
  bool ok = WriteColumn(userId, "newvno", version);
  QX_SDKLOG(" ================ SetNewVersionret2");
  QX_SDKLOG("      %s strUserId:%s nVersion:%" PRIu64 " ================ SetNewVersionret3:%d", kName,
        userId.c_str(), version, ok ? 1 : 0);
  return ok;
}

bool SQLiteVersionTable::SetLastFetchedVersion(const std::string& userId, uint64_t version) {
  static const char kName[] = "qxsdk::SQLiteVersionTable::SetLastFetchedVersion";
  if (userId.empty() || db_ == nullptr) return false;
  QX_SDKLOG("      %s strUserId:%s fetchedno:%" PRIu64, kName, userId.c_str(), version);
  bool ok = WriteColumn(userId, "fetchedno", version);
  QX_SDKLOG("      %s strUserId:%s LastFetchedVer :%" PRIu64 " ret:%d", kName, userId.c_str(), version,
        ok ? 1 : 0);
  return ok;
}

// ---- systeminfo table -------------------------------------------------------------------

bool SQLiteSystemInfoTable::IsExsitUserId(const std::string& userId) {
  if (userId.empty() || db_ == nullptr) return false;
  bool ok = db_->Query("select * from systeminfo where userid=?;", {userId}, this) &&
            RowCount() > 0;
  QX_SDKLOG("      %s ret=%d,strUserId:%s", "qxsdk::SQLiteSystemInfoTable::IsExsitUserId", ok ? 1 : 0,
        userId.c_str());
  return ok;
}

bool SQLiteSystemInfoTable::InitUserId(const std::string& userId) {
  if (userId.empty() || db_ == nullptr) return false;
  auto stmt = db_->Prepare("insert into systeminfo values(?,'','');");
  bool ok = stmt && stmt->BindText(1, userId) && ExecInTransaction(stmt.get());
  QX_SDKLOG("      %s ret=%d,strUserId:%s", "qxsdk::SQLiteSystemInfoTable::InitUserId", ok ? 1 : 0,
        userId.c_str());
  return ok;
}

bool SQLiteSystemInfoTable::GetSystemInfo(const std::string& userId, std::string* system,
                                          std::string* mac) {
  if (userId.empty() || db_ == nullptr) return false;
  bool ok = false;
  if (QueryInTransaction("select * from systeminfo where userid=?;", {userId})) {
    // Both cells are fetched before the results are combined; a short-circuiting || would skip the
    // second and leave an old value in mac. A row with empty texts still counts as found.
    bool got_system = GetCell(0, 1, system);
    bool got_mac = GetCell(0, 2, mac);
    ok = got_system || got_mac;
  }
  QX_SDKLOG("      %s ret=%d,strUserId:%s, SystemInfo:%s,mac:%s",
        "qxsdk::SQLiteSystemInfoTable::GetSystemInfo", ok ? 1 : 0, userId.c_str(),
        system->c_str(), mac->c_str());
  return ok;
}

bool SQLiteSystemInfoTable::SetSystemInfo(const std::string& userId, const std::string& system,
                                          const std::string& mac) {
  if (userId.empty() || db_ == nullptr) return false;
  // The parameters follow the SQL text, so userid is third here, though it is the first column.
  auto stmt = db_->Prepare("update systeminfo set system=?,mac=? where userid=?;");
  bool ok = stmt && stmt->BindText(1, system) && stmt->BindText(2, mac) &&
            stmt->BindText(3, userId) && ExecInTransaction(stmt.get());
  QX_SDKLOG("      %s ret=%d,strUserId:%s, SystemInfo:%s,mac:%s",
        "qxsdk::SQLiteSystemInfoTable::SetSystemInfo", ok ? 1 : 0, userId.c_str(), system.c_str(),
        mac.c_str());
  return ok;
}

// ---- manager ----------------------------------------------------------------------------

SQLiteManager& SQLiteManager::GetInstance() {
  static SQLiteManager manager;
  return manager;
}

void SQLiteManager::Open(const std::string& path) {
  if (path.empty()) return;
  // The lock is recursive, so a function run by WithVersionTable may call IsOpen on the same
  // thread. It must not call Close or open another path: that destroys the table it was given.
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (!db_) db_.reset(new SQLiteDatabase);
  if (db_->path() != path) {
    // The tables keep statements prepared on the connection that is about to close.
    version_.reset();
    systeminfo_.reset();
  }
  // The result is not needed: false can also mean that only a setting did not take, and MakeTables
  // checks for a connection itself.
  db_->Open(path);
  MakeTables();
  if (path == ":memory:") {
    // Nothing beside an in-memory database: a ledger still open for the file before it would
    // lend that file's delivered point to this one.
    ledger_.Close();
  } else if (ledger_.file_path() != path + "-delivered") {
    if (!ledger_.Open(path + "-delivered")) {
      QX_SDKLOG("      %s no delivery ledger beside %s", "qxsdk::SQLiteManager::Open", path.c_str());
    }
  }
}

// The tables go before the connection because destroying them finalises their kept statements.
// Afterwards the With...Table calls return their fallback until the next Open.
void SQLiteManager::Close() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  version_.reset();
  systeminfo_.reset();
  db_.reset();
  ledger_.Close();
}

bool SQLiteManager::IsOpen() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  // The database object can exist without a connection, after a failed open, so both are tested.
  return db_ && db_->IsOpen();
}

// Call with the lock held. It runs before each table access, so a table that could not be made
// earlier is tried again. The table objects keep a bare pointer to the database object and must
// not outlive it.
void SQLiteManager::MakeTables() {
  if (!db_ || !db_->IsOpen()) return;
  if (!version_ && (db_->TableExists("version") || db_->Exec(kCreateVersion))) {
    version_.reset(new SQLiteVersionTable(db_.get()));
  }
  if (!systeminfo_ && (db_->TableExists("systeminfo") || db_->Exec(kCreateSystemInfo))) {
    systeminfo_.reset(new SQLiteSystemInfoTable(db_.get()));
  }
}

}  // namespace qxsdk
