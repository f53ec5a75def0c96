/*
 * Tests Command, Dataset and StoredProc against each engine the DbTest fixture runs. Values of
 * every column kind must survive a write through named parameters or through dataset fields, and
 * come back equal when read by a parameterised SELECT. A Command must run its text once per
 * execute on a connection it opens from its own connection string. A StoredProc must take its
 * parameter list from the database and report the procedure's result. Each test writes into tables
 * that its fixture's SetUp creates after DbTest::SetUp has run.
 */
#include "common/db/command.h"

#include <gtest/gtest.h>

#include "common/db/database_error.h"
#include "common/db/dataset.h"
#include "common/db/dialect/procedures.h"
#include "tests/support/db_fixture.h"

namespace halvyn::db {
namespace {

using testing::DbTest;

class CommandTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The columns after ID follow the order of each kindRows row, B to T, so a row can be compared
    // whole; ID is the only key, so readBack finds one row by it.
    exec(
        "CREATE TABLE Kinds (ID INTEGER PRIMARY KEY, B bit, I int, L bigint, M money, "
        "D datetime, S varchar(40), T text)");
  }

  // Reads the seven value columns in the same order as kindRows, so the returned vector compares
  // directly with a kindRows row; :id is bound by name before open.
  std::vector<Value> readBack(int id) {
    Dataset ds(*conn);
    ds.setCommandText("SELECT B, I, L, M, D, S, T FROM Kinds WHERE ID = :id");
    ds.paramByName("id").value = Value(id);
    ds.open();
    std::vector<Value> out;
    for (int i = 0; i < ds.fieldCount(); ++i) out.push_back(ds.field(i).value());
    return out;
  }
};

// Each row: bit, int, bigint, money, date-time, short text, long text.
const std::vector<std::vector<Value>>& kindRows() {
  // A function-local static, so both round-trip tests compare against the same rows. The minimum
  // int is written as -2147483647 - 1 because 2147483648 alone is not an int literal. The short
  // text holds a quote, a semicolon, double quotes and a :p that must stay data rather than become
  // a parameter.
  static const std::vector<std::vector<Value>> rows = {
      {Value(true), Value(std::int64_t{2147483647}), Value(std::int64_t{9007199254740993}),
       Value(Money{1234567890123}), Value(DateTime{2024, 2, 29, 23, 59, 59, 0}),
       Value("O'Brien; \"x\" :p"), Value(std::string(5000, 'x'))},
      {Value(false), Value(std::int64_t{-2147483647 - 1}), Value(std::int64_t{-1}),
       Value(Money{-1}), Value(DateTime{1899, 12, 30, 8, 15, 0, 0}), Value("Grüße €"), Value("")},
      {Value(), Value(), Value(), Value(), Value(), Value(), Value()},
  };
  return rows;
}

TEST_P(CommandTest, ValuesRoundTripThroughParameters) {
  Command cmd(*conn);
  cmd.sql().add("INSERT INTO Kinds (ID, B, I, L, M, D, S, T)");
  cmd.sql().add("VALUES (:ID, :B, :I, :L, :M, :D, :S, :T)");
  const char* names[] = {"B", "I", "L", "M", "D", "S", "T"};
  int id = 0;
  for (const auto& row : kindRows()) {
    // IDs run 1, 2, 3, so readBack(r + 1) finds row r; the Command is reused, so each pass only
    // replaces the parameter values.
    cmd.paramByName("ID").value = Value(++id);
    for (int i = 0; i < 7; ++i) cmd.paramByName(names[i]).value = row[i];
    // Each insert must report exactly one row changed, the null row included.
    EXPECT_EQ(cmd.execute(), 1);
  }
  for (std::size_t r = 0; r < kindRows().size(); ++r)
    EXPECT_EQ(readBack(static_cast<int>(r) + 1), kindRows()[r]) << "row " << r;
}

TEST_P(CommandTest, ValuesRoundTripThroughDatasetFields) {
  Dataset ds(*conn);
  ds.setCommandText("SELECT * FROM Kinds");
  ds.open();
  int id = 0;
  for (const auto& row : kindRows()) {
    ds.insert();
    ds.fieldByName("ID").setValue(Value(++id));
    // field(i + 1) skips ID, the first column of SELECT *, so the field indices line up with the
    // seven values of a kindRows row.
    for (int i = 0; i < 7; ++i) ds.field(i + 1).setValue(row[i]);
    // Without a batch lock type the post writes each insert at once, so readBack sees all three
    // rows straight after the loop.
    ds.post();
  }
  for (std::size_t r = 0; r < kindRows().size(); ++r)
    EXPECT_EQ(readBack(static_cast<int>(r) + 1), kindRows()[r]) << "row " << r;
  // Text written into typed fields arrives as the column's kind.
  ds.first();
  // first() goes back to the first inserted row, ID 1, which readBack(1) checks below.
  ds.edit();
  ds.fieldByName("B").setValue(Value("False"));
  ds.fieldByName("M").setValue(Value("12.3456"));
  ds.fieldByName("D").setValue(Value("2025-01-02 03:04:05"));
  ds.fieldByName("I").setValue(Value(""));  // empty text clears a number
  ds.post();
  const std::vector<Value> row = readBack(1);
  EXPECT_EQ(row[0], Value(false));
  EXPECT_TRUE(row[1].isNull());
  // Text 12.3456 arrives as Money{123456}, so money is held in ten-thousandths.
  EXPECT_EQ(row[3], Value(Money{123456}));
  EXPECT_EQ(row[4], Value(DateTime{2025, 1, 2, 3, 4, 5, 0}));
}

TEST_P(CommandTest, RunsOncePerExecuteOnItsOwnConnection) {
  // With the fixture's connection closed, the Command has to open its own from the connection
  // string.
  conn->close();
  Command cmd;
  cmd.setConnectionString(connectionString());
  // The :not sits inside a quoted literal and must not become a parameter, so only id is bound;
  // the doubled quote stores one apostrophe.
  cmd.setCommandText("INSERT INTO Kinds (ID, S) VALUES (:id, 'it''s :not')");
  cmd.paramByName("id").value = Value(1);
  EXPECT_EQ(cmd.execute(), 1);
  cmd.paramByName("id").value = Value(2);
  EXPECT_EQ(cmd.execute(), 1);
  cmd.setCommandText("UPDATE Kinds SET I = :n WHERE ID <= :id");
  cmd.paramByName("n").value = Value(7);  // :id keeps its value across the new text
  // Both inserted rows have ID <= 2, so two rows change.
  EXPECT_EQ(cmd.execute(), 2);
  // An unknown parameter name throws at lookup, before any execute.
  EXPECT_THROW(cmd.paramByName("nope"), DatabaseError);
  // The fixture's conn was closed above; the query opens it again to check what the Command wrote.
  EXPECT_EQ(conn->query("SELECT COUNT(*) FROM Kinds WHERE S = 'it''s :not' AND I = 7")
                .rows[0][0]
                .asInteger(),
            2);
  cmd.setCommandText("UPDATE Nowhere SET I = 1");
  // A missing table fails at execute as a DatabaseError, not at setCommandText.
  EXPECT_THROW(cmd.execute(), DatabaseError);
}

class StoredProcTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    exec("CREATE TABLE Moves (Station varchar(12), Qty int)");
    // The procedure's last statement returns the count of Moves rows for the given station after
    // its insert, which StoredProc reports as the return value.
    installProcedure(conn->engine(), "sp_Move", "@Station varchar(12), @Qty int",
                     "INSERT INTO Moves VALUES (@Station, @Qty);"
                     "SELECT COUNT(*) FROM Moves WHERE Station = @Station");
  }
};

TEST_P(StoredProcTest, CalledByNameWithParametersFromTheDatabase) {
  StoredProc sp(*conn);
  // The name carries a ;1 suffix, which the parameter lookup must still resolve to sp_Move.
  sp.setProcedureName("sp_Move;1");
  sp.refreshParameters();
  // Three parameters: the return value first, then the declared ones in declared order.
  ASSERT_EQ(sp.parameters().size(), 3u);
  EXPECT_EQ(sp.parameters().at(0).name, "@RETURN_VALUE");
  EXPECT_EQ(sp.parameters().at(1).name, "@Station");
  EXPECT_EQ(sp.parameters().at(2).name, "@Qty");
  // Parameter lookup ignores case: @qty finds @Qty.
  sp.paramByName("@qty").value = Value(5);
  sp.paramByName("@Station").value = Value("01");
  sp.execProc();
  // Two runs with the same values leave two rows for station 01, so the count returned is 2 and
  // Qty sums to 5 + 5 = 10.
  sp.execProc();
  EXPECT_EQ(sp.returnValue(), 2);
  EXPECT_EQ(sp.paramByName("@RETURN_VALUE").value.asInteger(), 2);
  EXPECT_THROW(sp.paramByName("@Bin"), DatabaseError);
  EXPECT_EQ(conn->query("SELECT SUM(Qty) FROM Moves").rows[0][0].asInteger(), 10);
}

TEST_P(StoredProcTest, UnknownProcedureNamesItself) {
  StoredProc sp(*conn);
  sp.setProcedureName("sp_Nothing");
  try {
    sp.refreshParameters();
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    // The error text must name the procedure that was asked for.
    EXPECT_NE(std::string(e.what()).find("sp_Nothing"), std::string::npos) << e.what();
  }
}

HALVYN_DB_SUITE(CommandTest);
HALVYN_DB_SUITE(StoredProcTest);

}  // namespace
}  // namespace halvyn::db
