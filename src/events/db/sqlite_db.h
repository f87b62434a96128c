// The local database qxsystem.db: per database user the newest and the last fetched message
// version, and the system text and MAC last reported for the device. A thin layer over
// SQLite: a connection, a statement, a table base holding the rows of the last query, the two
// tables and a process-wide manager. Every outside value is a bound parameter.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "events/db/delivery_ledger.h"

namespace qxsdk {

class SQLiteTableBase;

// A prepared statement; finalised on destruction.
class SQLiteStatement {
 public:
  // Null when sql does not prepare or holds no statement.
  static std::unique_ptr<SQLiteStatement> Prepare(sqlite3* db, const std::string& sql);
  ~SQLiteStatement();
  SQLiteStatement(const SQLiteStatement&) = delete;
  SQLiteStatement& operator=(const SQLiteStatement&) = delete;

  bool BindText(int index, const std::string& value);
  bool BindUInt64(int index, uint64_t value);
  // True when a row is ready; at the end the statement is reset and false returned.
  bool Step();
  // Done (no row) counts as success for statements that return nothing.
  bool Run();
  int ColumnCount() const;
  // The value as text; integers read back as unsigned decimals, so every uint64 survives.
  std::string GetColumnText(int i) const;
  const std::vector<std::string>& ColumnNames() const { return names_; }

 private:
  explicit SQLiteStatement(sqlite3_stmt* stmt);
  sqlite3_stmt* stmt_;
  std::vector<std::string> names_;
};

class SQLiteDatabase {
 public:
  ~SQLiteDatabase() { Close(); }
  // Opens (creating) the file; closes a connection open on another path first. The file keeps
  // a write-ahead log with synchronous=NORMAL: a commit is one append to the log, and a
  // process killed at any moment leaves every committed write in place. True when open and
  // the settings took.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return db_ != nullptr; }
  const std::string& path() const { return path_; }
  bool Exec(const std::string& sql);
  // Runs a query (with bound text parameters) into table. False for empty sql, a null table
  // or a statement that does not prepare.
  bool Query(const std::string& sql, const std::vector<std::string>& params, SQLiteTableBase* table);
  std::unique_ptr<SQLiteStatement> Prepare(const std::string& sql);
  bool Begin() { return Exec("begin"); }
  bool Commit() { return Exec("commit"); }
  bool Rollback() { return Exec("rollback"); }
  bool TableExists(const std::string& name);

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
};

class SQLiteTableBase {
 public:
  explicit SQLiteTableBase(SQLiteDatabase* db) : db_(db) {}
  virtual ~SQLiteTableBase() = default;
  int RowCount() const { return static_cast<int>(rows_.size()); }
  int ColumnCount() const { return columns_; }
  bool GetCell(int row, int column, std::string* value) const;
  bool SetCell(int row, int column, const std::string& value);
  void ClearRows() { rows_.clear(); }
  void SetColumnCount(int n) { columns_ = n; }

 protected:
  // Runs a prepared update inside a transaction: commit on success, rollback on failure.
  bool ExecInTransaction(SQLiteStatement* stmt);
  bool QueryInTransaction(const std::string& sql, const std::vector<std::string>& params);
  SQLiteDatabase* db_;

 private:
  std::vector<std::vector<std::string>> rows_;
  int columns_ = 0;
};

class SQLiteVersionTable : public SQLiteTableBase {
 public:
  using SQLiteTableBase::SQLiteTableBase;
  bool IsExsitUserId(const std::string& userId);
  bool InitUserId(const std::string& userId);
  uint64_t GetNewVersion(const std::string& userId);
  bool SetNewVersion(const std::string& userId, uint64_t version);
  uint64_t GetLastFetchedVersion(const std::string& userId);
  bool SetLastFetchedVersion(const std::string& userId, uint64_t version);
  // Both counters in one statement (one commit): what a delivered message changes.
  bool SetVersions(const std::string& userId, uint64_t newest, uint64_t fetched);

 private:
  uint64_t ReadColumn(const std::string& userId, int column, const char* who);
  bool WriteColumn(const std::string& userId, const char* column, uint64_t version);
  // The writes run once per received message: prepared once for the table's life.
  std::unique_ptr<SQLiteStatement> set_new_, set_fetched_, set_both_;
};

class SQLiteSystemInfoTable : public SQLiteTableBase {
 public:
  using SQLiteTableBase::SQLiteTableBase;
  bool IsExsitUserId(const std::string& userId);
  bool InitUserId(const std::string& userId);
  bool GetSystemInfo(const std::string& userId, std::string* system, std::string* mac);
  bool SetSystemInfo(const std::string& userId, const std::string& system, const std::string& mac);
};

// The process-wide manager. One lock guards opening, closing and every table operation, so
// a reopen on the host's thread never pulls the connection from under the response thread.
class SQLiteManager {
 public:
  static SQLiteManager& GetInstance();
  // Nothing for an empty path; makes the tables that are missing.
  void Open(const std::string& path);
  void Close();
  bool IsOpen();

  // Runs fn(table) under the database lock; returns fallback when the table is unavailable.
  template <class R, class F>
  R WithVersionTable(R fallback, F fn) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    MakeTables();
    return version_ ? fn(*version_) : fallback;
  }
  // Runs fn(ledger) under the database lock; the ledger is closed without a database file.
  template <class F>
  void WithLedger(F fn) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    fn(ledger_);
  }
  template <class R, class F>
  R WithSystemInfoTable(R fallback, F fn) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    MakeTables();
    return systeminfo_ ? fn(*systeminfo_) : fallback;
  }

  static const char kCreateVersion[];
  static const char kCreateSystemInfo[];

 private:
  SQLiteManager() = default;
  void MakeTables();

  std::recursive_mutex mu_;
  std::unique_ptr<SQLiteDatabase> db_;
  std::unique_ptr<SQLiteVersionTable> version_;
  std::unique_ptr<SQLiteSystemInfoTable> systeminfo_;
  DeliveryLedger ledger_;
};

}  // namespace qxsdk
