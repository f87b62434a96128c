#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "events/db/delivery_ledger.h"
#include "events/db/sqlite_db.h"
#include "support/full_disk.h"
#include "support/testsupport.h"

namespace qxsdk {
namespace {

// The schema as SQLite keeps it, read with a connection of our own.
std::string Schema(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  std::string sql;
  sqlite3_prepare_v2(db, "select sql from sqlite_master where type='table' and name=?", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(st) == SQLITE_ROW) sql = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return sql;
}

class LocalDbTest : public ::testing::Test {
 protected:
  void SetUp() override { db_ = dir_.file("qxsystem.db"); }
  void TearDown() override { SQLiteManager::GetInstance().Close(); }
  SQLiteManager& M() { return SQLiteManager::GetInstance(); }
  qxtest::TempDir dir_;
  std::string db_;
};

TEST_F(LocalDbTest, CreatesBothTablesWithTheirStatements) {
  M().Open(db_);
  // SQLite stores the statement as written, less "if not exists" and the final ";".
  EXPECT_EQ(Schema(db_, "version"),
            "CREATE TABLE version(userid varchar(256),newvno unsigned long long,"
            "fetchedno unsigned long long)");
  EXPECT_EQ(Schema(db_, "systeminfo"),
            "CREATE TABLE systeminfo(userid varchar(256),system varchar(64),mac varchar(64))");
}

TEST_F(LocalDbTest, SixtyFourBitVersionsSurviveAReopen) {
  const uint64_t values[] = {0, 9223372036854775807ull, 9223372036854775809ull, UINT64_MAX};
  M().Open(db_);
  for (uint64_t v : values) {
    std::string user = "app_u" + std::to_string(v);
    ASSERT_TRUE(M().WithVersionTable(false, [&](SQLiteVersionTable& t) {
      return t.InitUserId(user) && t.SetNewVersion(user, v) && t.SetLastFetchedVersion(user, v);
    }));
  }
  M().Close();
  M().Open(db_);
  for (uint64_t v : values) {
    std::string user = "app_u" + std::to_string(v);
    M().WithVersionTable(false, [&](SQLiteVersionTable& t) {
      EXPECT_EQ(t.GetNewVersion(user), v);
      EXPECT_EQ(t.GetLastFetchedVersion(user), v);
      return true;
    });
  }
}

TEST_F(LocalDbTest, RowsPerUserAndLookupsThatFindNothing) {
  M().Open(db_);
  M().WithVersionTable(false, [](SQLiteVersionTable& t) {
    EXPECT_FALSE(t.IsExsitUserId("app_new"));
    EXPECT_TRUE(t.InitUserId("app_new"));
    EXPECT_TRUE(t.IsExsitUserId("app_new"));
    EXPECT_EQ(t.GetNewVersion("app_new"), 0u);
    EXPECT_TRUE(t.SetNewVersion("app_new", 5));
    EXPECT_EQ(t.GetNewVersion("app_new"), 5u);
    // A user without a row reads 0 right after a query that returned another user's row.
    EXPECT_EQ(t.GetNewVersion("app_other"), 0u);
    EXPECT_FALSE(t.IsExsitUserId("app_other"));
    EXPECT_FALSE(t.InitUserId(""));
    std::string cell;
    EXPECT_FALSE(t.GetCell(0, 3, &cell));
    EXPECT_EQ(cell, "");
    return true;
  });
  M().WithSystemInfoTable(false, [](SQLiteSystemInfoTable& t) {
    std::string system = "x", mac = "y";
    EXPECT_TRUE(t.InitUserId("app_new"));
    EXPECT_TRUE(t.GetSystemInfo("app_new", &system, &mac));
    EXPECT_EQ(system, "");
    EXPECT_EQ(mac, "");
    // Outside text is a value, never part of the statement.
    const std::string evil = "x'); drop table systeminfo; --";
    EXPECT_TRUE(t.SetSystemInfo("app_new", evil, "AA:BB"));
    EXPECT_TRUE(t.GetSystemInfo("app_new", &system, &mac));
    EXPECT_EQ(system, evil);
    EXPECT_EQ(mac, "AA:BB");
    EXPECT_FALSE(t.GetSystemInfo("nobody", &system, &mac));
    return true;
  });
}

// A row the disk has no room for is reported as not written, and is not there afterwards.
TEST_F(LocalDbTest, AWriteOnAFullDiskIsReportedAsFailed) {
  M().Open(db_);
  {
    qxtest::FullDisk full(db_);
    M().WithVersionTable(false, [](SQLiteVersionTable& t) {
      EXPECT_FALSE(t.InitUserId("app_full"));
      return true;
    });
    M().WithSystemInfoTable(false, [](SQLiteSystemInfoTable& t) {
      EXPECT_FALSE(t.InitUserId("app_full"));
      return true;
    });
  }
  M().WithVersionTable(false, [](SQLiteVersionTable& t) {
    EXPECT_FALSE(t.IsExsitUserId("app_full"));
    EXPECT_TRUE(t.InitUserId("app_full")) << "room again";
    return true;
  });
  M().WithSystemInfoTable(false, [](SQLiteSystemInfoTable& t) {
    EXPECT_FALSE(t.IsExsitUserId("app_full"));
    EXPECT_TRUE(t.InitUserId("app_full"));
    return true;
  });
}

TEST_F(LocalDbTest, AMissingTableIsMadeOnTheNextOpen) {
  sqlite3* raw = nullptr;
  sqlite3_open(db_.c_str(), &raw);
  sqlite3_exec(raw, SQLiteManager::kCreateVersion, nullptr, nullptr, nullptr);
  sqlite3_exec(raw, "insert into version values('keep',7,7);", nullptr, nullptr, nullptr);
  sqlite3_close(raw);
  M().Open(db_);
  EXPECT_NE(Schema(db_, "systeminfo"), "");
  EXPECT_EQ(M().WithVersionTable(uint64_t{0},
                                 [](SQLiteVersionTable& t) { return t.GetNewVersion("keep"); }),
            7u);
}

TEST_F(LocalDbTest, ClosedOrUnopenableDatabaseIsSkipped) {
  M().Open("");  // nothing happens
  EXPECT_FALSE(M().IsOpen());
  EXPECT_EQ(M().WithVersionTable(-1, [](SQLiteVersionTable&) { return 1; }), -1);
  M().Open(dir_.file("no/such/folder/qxsystem.db"));
  EXPECT_EQ(M().WithSystemInfoTable(-1, [](SQLiteSystemInfoTable&) { return 1; }), -1);
}

// The ledger's page as bytes, read and written behind its back.
std::string ReadBytes(const std::string& path) {
  std::string out;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return out;
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}
void WriteBytes(const std::string& path, const std::string& data) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

TEST(DeliveryLedgerTest, APointStoredByAKilledProcessIsReadBack) {
  qxtest::TempDir dir;
  const std::string path = dir.file("qxsystem.db-delivered");
  // The child stores and is killed without unmapping or closing anything.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DeliveryLedger l;
    if (!l.Open(path)) _exit(3);
    for (uint64_t v = 1; v <= 12345; ++v) l.Store("app_bob", v);
    raise(SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  DeliveryLedger l;
  ASSERT_TRUE(l.Open(path));
  EXPECT_EQ(l.Load("app_bob"), 12345u);
  EXPECT_EQ(l.Load("app_alice"), 0u);
  EXPECT_EQ(l.Load(""), 0u);
}

TEST(DeliveryLedgerTest, UsersPointsMovedBackAndDamagedPages) {
  qxtest::TempDir dir;
  const std::string path = dir.file("ledger");
  {
    DeliveryLedger l;
    ASSERT_TRUE(l.Open(path));
    l.Store("app_bob", 70);
    l.Store("app_bob", 71);
    // Another user takes the file over: bob's point is gone, not lent to alice.
    l.Store("app_alice", 9);
    EXPECT_EQ(l.Load("app_bob"), 0u);
    EXPECT_EQ(l.Load("app_alice"), 9u);
    // A point moved back holds in both slots.
    l.Store("app_alice", 500);
    l.Store("app_alice", 3);
    EXPECT_EQ(l.Load("app_alice"), 3u);
    l.Store("app_alice", 4);
    l.Store("app_alice", 5);
    // An id longer than the page keeps is never recorded.
    l.Store(std::string(DeliveryLedger::kMaxId + 1, 'x'), 8);
    EXPECT_EQ(l.Load(std::string(DeliveryLedger::kMaxId + 1, 'x')), 0u);
  }
  const std::string good = ReadBytes(path);
  ASSERT_EQ(good.size(), 4096u);
  {
    DeliveryLedger l;
    ASSERT_TRUE(l.Open(path));
    EXPECT_EQ(l.Load("app_alice"), 5u);
  }
  // One torn slot: the other holds the point one store before. Both torn: nothing.
  const size_t slots = 8 + 8 + DeliveryLedger::kMaxId;  // magic, id length, id
  struct Case {
    const char* what;
    std::vector<size_t> flipped;
    uint64_t want;
  } cases[] = {
      {"newer slot's check", {slots + 8}, 4},
      {"newer slot's value", {slots}, 4},
      {"older slot's value", {slots + 16}, 5},
      {"both slots", {slots + 1, slots + 17}, 0},
      {"the id", {20}, 0},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    for (size_t at : c.flipped) bad[at] = static_cast<char>(bad[at] ^ 0x5a);
    WriteBytes(path, bad);
    DeliveryLedger l;
    ASSERT_TRUE(l.Open(path)) << c.what;
    EXPECT_EQ(l.Load("app_alice"), c.want) << c.what;
  }
  // Garbage and a short file start a fresh page.
  for (const std::string& bad : {std::string(4096, '\xff'), std::string("QX")}) {
    WriteBytes(path, bad);
    DeliveryLedger l;
    ASSERT_TRUE(l.Open(path));
    EXPECT_EQ(l.Load("app_alice"), 0u);
    l.Store("app_alice", 6);
    EXPECT_EQ(l.Load("app_alice"), 6u);
  }
  DeliveryLedger none;
  EXPECT_FALSE(none.Open(dir.file("no/such/folder/ledger")));
  none.Store("app_alice", 1);
  EXPECT_EQ(none.Load("app_alice"), 0u);
}

// At start the delivered point is the larger of the database's and the ledger's.
TEST_F(LocalDbTest, TheLedgerBesideTheDatabaseIsOpenedWithIt) {
  M().Open(db_);
  M().WithLedger([](DeliveryLedger& l) { l.Store("app_bob", 42); });
  M().Close();
  DeliveryLedger l;
  ASSERT_TRUE(l.Open(db_ + "-delivered"));
  EXPECT_EQ(l.Load("app_bob"), 42u);
  // An in-memory database after it has no ledger: the file's point is not its own.
  M().Open(db_);
  M().Open(":memory:");
  M().WithLedger([](DeliveryLedger& l) {
    EXPECT_FALSE(l.IsOpen());
    EXPECT_EQ(l.Load("app_bob"), 0u);
  });
  M().Close();
}

}  // namespace
}  // namespace qxsdk
