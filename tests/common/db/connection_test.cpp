#include "common/db/connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/db/command.h"
#include "common/db/database_error.h"
#include "common/db/dataset.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_dir.h"

namespace halvyn::db {
namespace {

namespace fs = std::filesystem;
using testing::DbTest;

class ConnectionTest : public DbTest {
 protected:
  std::vector<std::string> folderContents() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::int64_t count(const std::string& table) {
    return conn->query("SELECT COUNT(*) FROM " + table).rows.at(0).at(0).asInteger();
  }
};

// Another client's short write on a database still in its original journal mode: the open
// waits for it, the switch to WAL included, instead of failing at once.
TEST(SqliteOpen, WaitsForAnotherWriterWhileSwitchingToWal) {
  testing::TempDir dir;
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
  EXPECT_NO_THROW(conn.open());
  writer.join();
  sqlite3_close(other);
  if (conn.connected()) {
    EXPECT_EQ(conn.query("PRAGMA journal_mode").rows.at(0).at(0).asString(), "wal");
    EXPECT_EQ(conn.query("SELECT count(*) FROM t").rows.at(0).at(0).asInteger(), 1);
  }
}

TEST_P(ConnectionTest, MissingDatabaseFailsAndCreatesNothing) {
  conn->close();
  const auto before = folderContents();
  Connection missing(connectionString("NoSuchCrib"));
  EXPECT_THROW(missing.open(), DatabaseError);
  EXPECT_FALSE(missing.connected());
  // Use of a dataset on it fails the same way and leaves the dataset closed.
  Dataset ds(missing);
  ds.setCommandText("SELECT 1");
  EXPECT_THROW(ds.open(), DatabaseError);
  EXPECT_FALSE(ds.active());
  EXPECT_EQ(folderContents(), before);
}

TEST_P(ConnectionTest, CloseIsHarmlessAndUseReopens) {
  EXPECT_TRUE(conn->connected());
  conn->close();
  conn->close();
  EXPECT_FALSE(conn->connected());

  exec("CREATE TABLE T (A int)");  // Connection::execute opens it again
  conn->close();
  Command cmd(*conn);
  cmd.setCommandText("INSERT INTO T (A) VALUES (:a)");
  cmd.paramByName("a").value = Value(5);
  EXPECT_EQ(cmd.execute(), 1);
  conn->close();
  Dataset ds(*conn);
  ds.setCommandText("SELECT A FROM T");
  ds.open();
  EXPECT_TRUE(conn->connected());
  EXPECT_EQ(ds.fieldByName("A").asInteger(), 5);
}

TEST_P(ConnectionTest, TableAndColumnNames) {
  exec("CREATE TABLE Bin (RecordID INTEGER PRIMARY KEY, Station varchar(12), MyNo varchar(20))");
  exec("CREATE VIEW BinView AS SELECT Station FROM Bin");
  exec("CREATE TABLE halvyn_procedures (name text, parameters text, body text)");
  exec("CREATE TABLE Emp (ID int)");
  std::vector<std::string> names = conn->tableNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Bin", "BinView", "Emp"}));
  EXPECT_EQ(conn->columnNames("Bin"), (std::vector<std::string>{"RecordID", "Station", "MyNo"}));
  EXPECT_TRUE(conn->columnNames("Nope").empty());
}

TEST_P(ConnectionTest, TransactionsCommitAndRollBack) {
  exec("CREATE TABLE T (A int)");
  conn->beginTransaction();
  EXPECT_TRUE(conn->inTransaction());
  exec("INSERT INTO T VALUES (1)");
  conn->rollback();
  EXPECT_FALSE(conn->inTransaction());
  EXPECT_EQ(count("T"), 0);
  conn->beginTransaction();
  exec("INSERT INTO T VALUES (2)");
  conn->commit();
  EXPECT_EQ(count("T"), 1);
}

TEST_P(ConnectionTest, ErrorsCarryTheEnginesMessage) {
  exec("CREATE TABLE Bin (Station varchar(12))");
  try {
    conn->query("SELECT Statoin FROM Bin");
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Statoin"), std::string::npos) << e.what();
  }
  try {
    exec("INSERT INTO Nowhere VALUES (1)");
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("Nowhere"), std::string::npos) << e.what();
  }
  // The connection stays usable after an error.
  EXPECT_EQ(count("Bin"), 0);
}

TEST_P(ConnectionTest, ChangesReportRowsChanged) {
  exec("CREATE TABLE T (A int)");
  EXPECT_EQ(conn->execute("INSERT INTO T VALUES (?), (?), (?)", {Value(1), Value(2), Value(3)}), 3);
  EXPECT_EQ(conn->execute("UPDATE T SET A = A + 1 WHERE A > ?", {Value(1)}), 2);
  EXPECT_EQ(conn->execute("CREATE INDEX T_A ON T (A)"), 0);  // DDL changes no row
  EXPECT_EQ(conn->execute("DELETE FROM T WHERE A = 99"), 0);
}

HALVYN_DB_SUITE(ConnectionTest);

// What the embedded engine alone does.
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
  EXPECT_EQ(conn.query("SELECT host_name()").rows.at(0).at(0).asString(), "TESTPC");
  Connection other(cs(";Workstation ID=CRIB2"));
  EXPECT_EQ(other.query("SELECT host_name()").rows.at(0).at(0).asString(), "CRIB2");
}

TEST_F(SqliteEngineTest, PortSuffixIgnoredAndFolderQuoted) {
  Connection conn("Data Source=\"sqlite:" + dir.path() + ",1433\";Initial Catalog=Test");
  EXPECT_NO_THROW(conn.open());
  EXPECT_EQ(conn.engine().dbmsName(), "SQLite");
}

TEST_F(SqliteEngineTest, NotADatabaseFails) {
  { std::ofstream(dir.file("Junk.db")) << "this is not a database file at all, not even close"; }
  Connection conn(testing::sqliteConnectionString(dir.path(), "Junk"));
  EXPECT_THROW(conn.open(), DatabaseError);
  EXPECT_FALSE(conn.connected());
}

TEST_F(SqliteEngineTest, SeveralStatementsShareTheParameters) {
  Connection conn(cs());
  Engine& e = conn.engine();
  const ResultSet rs = e.query(
      "CREATE TABLE X (a int); INSERT INTO X VALUES (?), (?);\n"
      "SELECT a FROM X WHERE a > ? ORDER BY a; -- the last result is returned",
      {Value(1), Value(2), Value(0)});
  ASSERT_EQ(rs.rows.size(), 2u);
  EXPECT_EQ(rs.rows[1][0], Value(std::int64_t{2}));
  EXPECT_EQ(e.query("SELECT COUNT(*) FROM X /* comment */ ;", {}).rows[0][0].asInteger(), 2);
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
  std::thread writer([&] { changed = b.execute("INSERT INTO T VALUES (2)"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  a.commit();
  writer.join();
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(a.query("SELECT COUNT(*) FROM T").rows[0][0].asInteger(), 2);
}

}  // namespace
}  // namespace halvyn::db
