/*
 * Tests Connection on its own and through Command and Dataset. Opening a database that is not
 * there must fail and leave the folder as it was. close may be called any number of times, and any
 * later use opens the connection again. The catalogue lists tables and views but not
 * halvyn_procedures, transactions commit or roll back, engine errors keep the engine's text, and
 * execute reports the rows it changed.
 */
#include "common/db/connection.h"

#include <gtest/gtest.h>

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
  // Sorted, so the before and after listings compare regardless of directory order.
  std::vector<std::string> folderContents() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::int64_t count(const std::string& table) {
    // at() throws on an empty result rather than reading past it.
    return conn->query("SELECT COUNT(*) FROM " + table).rows.at(0).at(0).asInteger();
  }
};

TEST_P(ConnectionTest, MissingDatabaseFailsAndCreatesNothing) {
  conn->close();
  const auto before = folderContents();
  // The catalog names no database file in the fixture's folder.
  Connection missing(connectionString("NoSuchCrib"));
  EXPECT_THROW(missing.open(), DatabaseError);
  // A failed open leaves the connection closed.
  EXPECT_FALSE(missing.connected());
  // Use of a dataset on it fails the same way and leaves the dataset closed.
  Dataset ds(missing);
  ds.setCommandText("SELECT 1");
  EXPECT_THROW(ds.open(), DatabaseError);
  EXPECT_FALSE(ds.active());
  // Neither the connection nor the dataset created a file.
  EXPECT_EQ(folderContents(), before);
}

TEST_P(ConnectionTest, CloseIsHarmlessAndUseReopens) {
  EXPECT_TRUE(conn->connected());
  conn->close();
  // A second close on a closed connection does not throw.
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
  // Each of execute, Command::execute and Dataset::open reopened the closed connection.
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
  // Views are listed with tables; halvyn_procedures is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Bin", "BinView", "Emp"}));
  // Columns come in their declared order.
  EXPECT_EQ(conn->columnNames("Bin"), (std::vector<std::string>{"RecordID", "Station", "MyNo"}));
  // An unknown table gives an empty list, not an error.
  EXPECT_TRUE(conn->columnNames("Nope").empty());
}

TEST_P(ConnectionTest, TransactionsCommitAndRollBack) {
  exec("CREATE TABLE T (A int)");
  conn->beginTransaction();
  EXPECT_TRUE(conn->inTransaction());
  exec("INSERT INTO T VALUES (1)");
  conn->rollback();
  EXPECT_FALSE(conn->inTransaction());
  // The rolled-back insert left nothing.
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
    // The engine's message names the misspelled column.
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
  // One statement inserting three rows reports 3; the ? markers are bound in order.
  EXPECT_EQ(conn->execute("INSERT INTO T VALUES (?), (?), (?)", {Value(1), Value(2), Value(3)}), 3);
  // Values 2 and 3 are above 1, so two rows change.
  EXPECT_EQ(conn->execute("UPDATE T SET A = A + 1 WHERE A > ?", {Value(1)}), 2);
  EXPECT_EQ(conn->execute("CREATE INDEX T_A ON T (A)"), 0);  // DDL changes no row
  EXPECT_EQ(conn->execute("DELETE FROM T WHERE A = 99"), 0);
}

HALVYN_DB_SUITE(ConnectionTest);

}  // namespace
}  // namespace halvyn::db
