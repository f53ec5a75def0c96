// The ODBC engine run for real: unixODBC with the SQLite3 driver on a temporary file, and
// FreeTDS against a port where nothing listens.
#include "common/db/odbc/odbc_engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/db/database_error.h"
#include "tests/support/temp_dir.h"

namespace halvyn::db {
namespace {

// Builds an engine for a SQLite database reached through unixODBC: the Data Source is
// "odbc-sqlite:" followed by the folder, and Initial Catalog names the database, which the tests
// keep as "<catalog>.db" in that folder; `extra` is appended as is, so it must begin with ';'.
std::unique_ptr<Engine> sqliteThroughOdbc(const std::string& folder, const std::string& catalog,
                                          const std::string& extra = {}) {
  return makeOdbcEngine(ConnectionString::parse("Data Source=odbc-sqlite:" + folder +
                                                ";Initial Catalog=" + catalog + extra),
                        "FreeTDS");
}

// Each test gets a fresh temporary folder holding an empty Crib.db, an engine already opened on
// it, and the Bin and Pair tables and the BinView view.
class OdbcSqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file must exist before open(): MissingFileFailsAndCreatesNothing shows that opening a
    // catalog with no file throws.
    std::ofstream(dir_.file("Crib.db")).flush();  // an empty file is an empty SQLite database
    engine_ = sqliteThroughOdbc(dir_.path(), "Crib");
    engine_->open();
    // The tests index Bin's columns by position (4 is Cost, 6 is Counted), so this column order
    // must not change; Pair's two-column key checks primary_key without the rowid's
    // auto_increment.
    engine_->executeScript(
        "CREATE TABLE Bin (RecordID integer PRIMARY KEY AUTOINCREMENT, MyNo varchar(12), "
        "Station varchar(4), Qty int, Cost money, Active bit, Counted datetime, Notes text, "
        "Ratio float);"
        "CREATE TABLE Pair (K1 varchar(10), K2 int, V text, PRIMARY KEY (K1, K2));"
        "CREATE VIEW BinView AS SELECT MyNo, Qty FROM Bin;");
  }

  testing::TempDir dir_;
  std::unique_ptr<Engine> engine_;
};

// [ODBC] Driver=SQLite3 with a server address must fail without leaving a file named after the
// database in the working folder.
TEST(OdbcSqliteDriver, ANetworkAddressCreatesNoFileInTheWorkingFolder) {
  // An empty working folder, so any stray file the SQLite driver might create for "Crib" would
  // show up in the check below.
  testing::TempDir cwd;
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  try {
    makeOdbcEngine(
        ConnectionString::parse("Data Source=10.0.0.5,1433;Initial Catalog=Crib;User ID=sa"),
        "SQLite3")
        ->open();
    // ADD_FAILURE rather than FAIL, because FAIL returns at once and would leave the working
    // folder unrestored.
    ADD_FAILURE() << "opened";
  } catch (const DatabaseError&) {
  }
  std::filesystem::current_path(before);
  // Checked only after the restore, so a failure here still leaves the process in its original
  // folder.
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

TEST_F(OdbcSqliteTest, ReportsSqliteBehindTheDriver) { EXPECT_EQ(engine_->dbmsName(), "SQLite"); }

TEST_F(OdbcSqliteTest, ValuesRoundTripThroughBoundParameters) {
  const std::string long_text(20000, 'x');  // read back in several pieces
  const DateTime counted{2024, 2, 29, 13, 5, 9, 250};
  // MyNo holds ';' and quotes, which only survive as bound values; Money{123456} is 12.3456, in
  // ten-thousandths, as the FreeTDS tests show.
  const std::vector<Value> row = {Value("A-01;'x'"),    Value("S1"), Value(std::int64_t{42}),
                                  Value(Money{123456}), Value(true), Value(counted),
                                  Value(long_text),     Value(0.125)};
  EXPECT_EQ(engine_->execute("INSERT INTO Bin (MyNo, Station, Qty, Cost, Active, Counted, Notes, "
                             "Ratio) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                             row),
            1);
  // A second row with only the key filled, bound from a null Value.
  engine_->execute("INSERT INTO Bin (MyNo) VALUES (?)", {Value()});

  const ResultSet r = engine_->query(
      "SELECT MyNo, Station, Qty, Cost, Active, Counted, Notes, Ratio FROM Bin ORDER BY RecordID",
      {});
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0], row);
  // RecordID is not selected, so every column of the second row must read back as null.
  for (const Value& v : r.rows[1]) EXPECT_TRUE(v.isNull());
  // asString on a null gives an empty string rather than throwing.
  EXPECT_EQ(r.rows[1][0].asString(), "");
}

TEST_F(OdbcSqliteTest, DescribesColumnsForTheDataset) {
  // WHERE 1 = 0 returns no rows, so each column's type, size and key flags must come from the
  // statement's metadata alone.
  const ResultSet r = engine_->query(
      "SELECT b.RecordID, b.MyNo, b.Cost, b.Active, b.Counted, b.Qty + 1 AS More "
      "FROM Bin b WHERE 1 = 0",
      {});
  ASSERT_EQ(r.columns.size(), 6u);
  const ColumnInfo& id = r.columns[0];
  EXPECT_TRUE(id.auto_increment);
  EXPECT_EQ(id.type, FieldType::AutoInc);
  EXPECT_TRUE(id.primary_key);
  EXPECT_EQ(id.base_table, "Bin");
  EXPECT_EQ(r.columns[1].type, FieldType::String);
  EXPECT_EQ(r.columns[1].size, 12);
  EXPECT_FALSE(r.columns[1].primary_key);
  EXPECT_EQ(r.columns[2].type, FieldType::Currency);
  EXPECT_EQ(r.columns[3].type, FieldType::Boolean);
  EXPECT_EQ(r.columns[4].type, FieldType::DateTime);
  EXPECT_EQ(r.columns[5].name, "More");
  // A computed column has no base table to report.
  EXPECT_TRUE(r.columns[5].base_table.empty());

  const ResultSet pair = engine_->query("SELECT K1, K2, V FROM Pair", {});
  EXPECT_TRUE(pair.columns[0].primary_key);
  EXPECT_TRUE(pair.columns[1].primary_key);
  EXPECT_FALSE(pair.columns[2].primary_key);
}

TEST_F(OdbcSqliteTest, CountsChangedRowsAndReportsTheNewIdentity) {
  engine_->execute("INSERT INTO Bin (MyNo, Qty) VALUES ('a', 1)", {});
  engine_->execute("INSERT INTO Bin (MyNo, Qty) VALUES ('b', 1)", {});
  // The table starts empty in each test and AUTOINCREMENT numbers from 1, so the second insert
  // gets id 2.
  EXPECT_EQ(engine_->lastInsertId(), 2);
  // Both rows have Qty 1, so the update counts 2.
  EXPECT_EQ(engine_->execute("UPDATE Bin SET Qty = Qty + 1 WHERE Qty = ?", {Value(1)}), 2);
  // Matching no row gives a count of 0, not an error.
  EXPECT_EQ(engine_->execute("UPDATE Bin SET Qty = 0 WHERE MyNo = 'none'", {}), 0);
  EXPECT_EQ(engine_->execute("DELETE FROM Bin", {}), 2);
}

TEST_F(OdbcSqliteTest, ScriptsRunStatementByStatement) {
  // The trigger body and the literal both hold ';', which must not split the statement.
  engine_->executeScript(
      "CREATE TABLE Log (Msg text);\n"
      "CREATE TRIGGER BinAdded AFTER INSERT ON Bin BEGIN "
      "INSERT INTO Log VALUES ('added; ' || new.MyNo); END;\n"
      "INSERT INTO Bin (MyNo) VALUES ('x;y');\n"
      "-- done\n");
  // Exactly one Log row shows that the insert ran once and the trigger fired, and that the
  // trailing comment line ran as no statement.
  const ResultSet r = engine_->query("SELECT Msg FROM Log", {});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0].asString(), "added; x;y");
}

TEST_F(OdbcSqliteTest, ListsUserTablesAndTheirColumns) {
  engine_->execute("INSERT INTO Bin (MyNo) VALUES ('a')", {});  // fills sqlite_sequence
  // sqlite_sequence now exists but must not be listed; views are included, in the order they were
  // created.
  EXPECT_EQ(engine_->tableNames(), (std::vector<std::string>{"Bin", "Pair", "BinView"}));

  // A bracketed name with a dbo schema and the lower-case "bin" both resolve to Bin.
  EXPECT_EQ(engine_->tableColumns("[dbo].[Bin]").size(), 9u);
  const auto columns = engine_->tableColumns("bin");
  ASSERT_EQ(columns.size(), 9u);
  EXPECT_EQ(columns[0].name, "RecordID");
  EXPECT_TRUE(columns[0].auto_increment);
  EXPECT_TRUE(columns[0].primary_key);
  EXPECT_EQ(columns[1].type, FieldType::String);
  EXPECT_EQ(columns[1].size, 12);
  EXPECT_EQ(columns[4].type, FieldType::Currency);
  EXPECT_EQ(columns[6].type, FieldType::DateTime);

  const auto pair = engine_->tableColumns("Pair");
  ASSERT_EQ(pair.size(), 3u);
  EXPECT_TRUE(pair[1].primary_key);
  EXPECT_FALSE(pair[1].auto_increment);  // part of a composite key, not the rowid
  // An unknown table gives an empty list rather than throwing.
  EXPECT_TRUE(engine_->tableColumns("NoSuchTable").empty());
}

TEST_F(OdbcSqliteTest, RollbackDiscardsAndCommitKeeps) {
  engine_->begin();
  engine_->execute("INSERT INTO Bin (MyNo) VALUES ('gone')", {});
  engine_->rollback();
  // A new transaction can begin on the same engine once a rollback has ended the previous one.
  engine_->begin();
  engine_->execute("INSERT INTO Bin (MyNo) VALUES ('kept')", {});
  engine_->commit();
  const ResultSet r = engine_->query("SELECT MyNo FROM Bin", {});
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0][0].asString(), "kept");
}

TEST_F(OdbcSqliteTest, FailuresCarryTheDriversMessage) {
  try {
    engine_->query("SELECT NoSuchColumn FROM Bin", {});
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("no such column: NoSuchColumn"), std::string::npos)
        << e.what();
    // The error carries an SQLSTATE as well as the driver's text.
    EXPECT_FALSE(e.sqlstate().empty());
  }
  EXPECT_THROW(engine_->execute("INSERT INTO Nowhere VALUES (1)", {}), DatabaseError);
  // Procedure parameters cannot be read from SQLite, and this also ends in a DatabaseError.
  EXPECT_THROW(engine_->procedureParameters("sp_HalvynTran"), DatabaseError);
  // After three failures the same connection still answers.
  EXPECT_EQ(engine_->query("SELECT 1", {}).rows.size(), 1u);  // still usable
}

TEST_F(OdbcSqliteTest, ClosedEngineReopensOnUse) {
  engine_->close();
  // A second close is harmless.
  engine_->close();
  EXPECT_FALSE(engine_->isOpen());
  // No open() here: a query on a closed engine opens it again.
  EXPECT_EQ(engine_->query("SELECT COUNT(*) FROM Bin", {}).rows[0][0].asInteger(), 0);
  EXPECT_TRUE(engine_->isOpen());
}

TEST(OdbcSqliteOpen, MissingFileFailsAndCreatesNothing) {
  testing::TempDir dir;
  auto engine = sqliteThroughOdbc(dir.path(), "Missing");
  EXPECT_THROW(engine->open(), DatabaseError);
  // A failed open must not create the database file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir.file("Missing.db")));
}

TEST(OdbcSqliteOpen, CommandTimeoutIsAccepted) {
  testing::TempDir dir;
  std::ofstream(dir.file("Hosted.db")).flush();
  auto engine = sqliteThroughOdbc(dir.path(), "Hosted", ";Command Timeout=30000");
  // The engine is never opened by hand, so the query opens it with the Command Timeout pair in
  // place.
  EXPECT_EQ(engine->query("SELECT 7", {}).rows.at(0).at(0).asInteger(), 7);
}

// A TCP port on 127.0.0.1 where nothing listens.
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // addr.sin_port is zero from value-initialisation, so bind takes a free port chosen by the
  // kernel; getsockname reads it back and close leaves it with no listener.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(OdbcFreeTds, ClosedPortFailsCleanlyWithoutThePassword) {
  // The password holds ';', '=' and double quotes, so the connection string wraps it in single
  // quotes.
  const std::string password = "Pa55;word=\"x\"";
  auto engine = makeOdbcEngine(
      ConnectionString::parse("Provider=SQLOLEDB.1;Password='" + password +
                              "';User ID=sa;Initial Catalog=Crib;Data Source=127.0.0.1," +
                              std::to_string(closedPort()) + ";Workstation ID=CRIB1"),
      "FreeTDS");
  try {
    engine->open();
    FAIL() << "connected to a closed port";
  } catch (const DatabaseError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("FreeTDS"), std::string::npos) << message;
    // No part of the password may appear in the error text.
    EXPECT_EQ(message.find("Pa55"), std::string::npos) << message;
    // A failed open leaves the engine closed.
    EXPECT_FALSE(engine->isOpen());
  }
}

}  // namespace
}  // namespace halvyn::db
