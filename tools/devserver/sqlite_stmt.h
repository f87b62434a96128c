// One prepared SQLite statement for the devserver's stores: every value is bound, never
// spliced into the SQL text; a failing step throws.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

namespace qxdev {

// SQLite keeps signed 64-bit integers; versions are stored with the same 64 bits.
inline int64_t ToDb(uint64_t v) {
  int64_t s;
  std::memcpy(&s, &v, sizeof s);
  return s;
}
inline uint64_t FromDb(int64_t s) {
  uint64_t v;
  std::memcpy(&v, &s, sizeof v);
  return v;
}

// Runs SQL without results; a failure throws with SQLite's own message.
inline void ExecSql(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg);
  }
}

// Runs fn in one transaction: all of its writes are kept, or none (the error is rethrown). After
// some failures (a full disk, an I/O error) SQLite has already rolled back by itself: a rollback
// is asked for only while the transaction is still open, so it never hides the error that counts.
template <typename Fn>
auto InTransaction(sqlite3* db, Fn fn) -> decltype(fn()) {
  ExecSql(db, "BEGIN");
  try {
    auto result = fn();
    ExecSql(db, "COMMIT");
    return result;
  } catch (...) {
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

// One prepared statement; every value is bound, never spliced into the SQL text.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
    }
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int i, const std::string& s) {
    sqlite3_bind_blob(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bind(int i, const std::optional<std::string>& s) {
    if (s) return Bind(i, *s);
    sqlite3_bind_null(st_, i);
    return *this;
  }
  Stmt& Bind(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  Stmt& BindVersion(int i, uint64_t v) { return Bind(i, ToDb(v)); }
  Stmt& Bind(int i, const std::optional<uint32_t>& v) {
    if (v) return Bind(i, static_cast<int64_t>(*v));
    sqlite3_bind_null(st_, i);
    return *this;
  }

  bool Step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errstr(rc));
    return false;
  }
  void Run() { Step(); }

  bool Null(int col) { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  int64_t Int(int col) { return sqlite3_column_int64(st_, col); }
  uint64_t Version(int col) { return FromDb(Int(col)); }
  std::string Text(int col) {
    const void* p = sqlite3_column_blob(st_, col);
    int n = sqlite3_column_bytes(st_, col);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }
  std::optional<std::string> OptText(int col) {
    if (Null(col)) return std::nullopt;
    return Text(col);
  }
  std::optional<uint32_t> OptU32(int col) {
    if (Null(col)) return std::nullopt;
    return static_cast<uint32_t>(Int(col));
  }

 private:
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace qxdev
