// What the embedded engine alone does (the Windows target has no embedded engine).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/db/connection.h"
#include "common/db/database_error.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_dir.h"

namespace halvyn::db {
namespace {

// Another client's short write on a database still in its original journal mode: the open
// waits for it, the switch to WAL included, instead of failing at once.
TEST(SqliteOpen, WaitsForAnotherWriterWhileSwitchingToWal) {
  testing::TempDir dir;
  // A raw sqlite3 handle holds an immediate write transaction on the same file, so the connection
  // below cannot write until the thread commits 400 ms later.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("Crib.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  std::thread writer([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  Connection conn("Data Source=sqlite:" + dir.path() + ";Initial Catalog=Crib");
  // The open must wait for that commit, the WAL switch included, rather than throw.
  EXPECT_NO_THROW(conn.open());
  writer.join();
  sqlite3_close(other);
  // Guarded so a failed open reports only the expectation above. The count of 1 shows the other
  // writer's committed row.
  if (conn.connected()) {
    EXPECT_EQ(conn.query("PRAGMA journal_mode").rows.at(0).at(0).asString(), "wal");
    EXPECT_EQ(conn.query("SELECT count(*) FROM t").rows.at(0).at(0).asInteger(), 1);
  }
}

// Creates Test.db in a fresh temporary folder before each test; cs appends extra pairs to the
// helper's connection string.
class SqliteEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::createDatabaseFile(dir.file("Test.db")); }
  std::string cs(const std::string& extra = {}) {
    return testing::sqliteConnectionString(dir.path(), "Test") + extra;
  }
  testing::TempDir dir;
};

TEST_F(SqliteEngineTest, HostNameIsTheWorkstationId) {
  Connection conn(cs());
  // The helper's string yields TESTPC; with Workstation ID=CRIB2 appended, host_name() gives
  // CRIB2.
  EXPECT_EQ(conn.query("SELECT host_name()").rows.at(0).at(0).asString(), "TESTPC");
  Connection other(cs(";Workstation ID=CRIB2"));
  EXPECT_EQ(other.query("SELECT host_name()").rows.at(0).at(0).asString(), "CRIB2");
}

TEST_F(SqliteEngineTest, PortSuffixIgnoredAndFolderQuoted) {
  // The quoted Data Source carries a ',1433' port suffix, which must be ignored when finding the
  // folder.
  Connection conn("Data Source=\"sqlite:" + dir.path() + ",1433\";Initial Catalog=Test");
  EXPECT_NO_THROW(conn.open());
  EXPECT_EQ(conn.engine().dbmsName(), "SQLite");
}

TEST_F(SqliteEngineTest, NotADatabaseFails) {
  { std::ofstream(dir.file("Junk.db")) << "this is not a database file at all, not even close"; }
  Connection conn(testing::sqliteConnectionString(dir.path(), "Junk"));
  // A file of plain text is rejected at open, and the connection stays disconnected.
  EXPECT_THROW(conn.open(), DatabaseError);
  EXPECT_FALSE(conn.connected());
}

TEST_F(SqliteEngineTest, SeveralStatementsShareTheParameters) {
  Connection conn(cs());
  Engine& e = conn.engine();
  // The three '?' are consumed in order across statements: 1 and 2 go to the INSERT and 0 to the
  // SELECT, whose rows are returned.
  const ResultSet rs = e.query(
      "CREATE TABLE X (a int); INSERT INTO X VALUES (?), (?);\n"
      "SELECT a FROM X WHERE a > ? ORDER BY a; -- the last result is returned",
      {Value(1), Value(2), Value(0)});
  ASSERT_EQ(rs.rows.size(), 2u);
  EXPECT_EQ(rs.rows[1][0], Value(std::int64_t{2}));
  EXPECT_EQ(e.query("SELECT COUNT(*) FROM X /* comment */ ;", {}).rows[0][0].asInteger(), 2);
  // Too few or too many values both throw; the unchanged count of 2 shows the rejected DELETE
  // removed nothing.
  EXPECT_THROW(e.query("SELECT a FROM X WHERE a = ?", {}), DatabaseError);
  EXPECT_THROW(e.execute("DELETE FROM X WHERE a = ?", {Value(1), Value(2)}), DatabaseError);
  EXPECT_EQ(e.query("SELECT COUNT(*) FROM X", {}).rows[0][0].asInteger(), 2);
}

// A second writer waits for the first instead of failing at once.
TEST_F(SqliteEngineTest, SecondWriterWaits) {
  Connection a(cs()), b(cs());
  a.execute("CREATE TABLE T (A int)");
  a.beginTransaction();
  a.execute("INSERT INTO T VALUES (1)");
  std::int64_t changed = -1;
  // b's insert blocks on a's open transaction and must finish with one changed row once a commits.
  std::thread writer([&] { changed = b.execute("INSERT INTO T VALUES (2)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  a.commit();
  writer.join();
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(a.query("SELECT COUNT(*) FROM T").rows[0][0].asInteger(), 2);
}

}  // namespace
}  // namespace halvyn::db
