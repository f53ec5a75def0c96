// Stored procedures of the embedded databases: kept in halvyn_procedures, listed and called
// like SQL Server's through the layer.
#include <gtest/gtest.h>

#include "common/db/database_error.h"
#include "common/db/dialect/procedures.h"
#include "tests/support/db_fixture.h"

namespace halvyn::db {
namespace {

using Direction = ProcedureParameter::Direction;

// Each test starts with a Log table, one Bin row for station '01' holding 5, and sp_Tran
// installed. The tests are parameterized and instantiated through the suite macro at the end.
class SqliteProcedureTest : public testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The starting OnHand of 5 sets the numbers below. A call with TranNo 3 leaves 5 + 3 = 8, and
    // a later EXEC with 1 leaves 9.
    conn->engine().executeScript(
        "CREATE TABLE Log (TranNo int, Station text, Key3 text, Stamp text);"
        "CREATE TABLE Bin (Station text, MyNo text, OnHand int);"
        "INSERT INTO Bin VALUES ('01', 'A1', 5);");
    // The declaration spans CR LF and a tab and has N'', datetime and negative decimal defaults
    // plus an OUTPUT parameter. The body writes @key3 and @TRANNO in a different case than
    // declared, so the tests rely on names matching without regard to case.
    installProcedure(conn->engine(), "[dbo].[sp_Tran]",
                     "@TranNo int, @Station varchar(12), @Cost money,\r\n\t@Key3 varchar(150) = "
                     "N'none', @Stamp datetime = '2024-01-02T03:04:05', @Qty decimal(10, 2) = -1.5,"
                     " @Out int OUTPUT",
                     "INSERT INTO Log VALUES (@TranNo, @Station, @key3, @Stamp);\n"
                     "UPDATE Bin SET OnHand = OnHand + @TRANNO WHERE Station = @Station;\n"
                     "SELECT OnHand FROM Bin WHERE Station = @Station");
  }

  // Returns the first row's values as strings; rows.at(0) throws when the statement yields no
  // rows.
  std::vector<std::string> row(const std::string& sql) {
    const ResultSet rs = conn->query(sql);
    std::vector<std::string> out;
    for (const Value& v : rs.rows.at(0)) out.push_back(v.asString());
    return out;
  }
};

TEST_P(SqliteProcedureTest, ParametersAreListedAsSqlServerListsThem) {
  // All three spellings must resolve to the same procedure: the bare name, the upper-case name
  // with a ';1' suffix, and the bracketed owner-qualified name.
  for (const char* name : {"sp_Tran", "SP_TRAN;1", "[dbo].[sp_Tran]"}) {
    SCOPED_TRACE(name);
    const std::vector<ProcedureParameter> p = conn->procedureParameters(name);
    // The return-value slot comes first, then the seven declared parameters in order; OUTPUT is
    // reported as InputOutput.
    ASSERT_EQ(p.size(), 8u);
    EXPECT_EQ(p[0].name, "@RETURN_VALUE");
    EXPECT_EQ(p[0].direction, Direction::ReturnValue);
    EXPECT_EQ(p[1].name, "@TranNo");
    EXPECT_EQ(p[1].type, FieldType::Integer);
    EXPECT_EQ(p[2].type, FieldType::String);
    EXPECT_EQ(p[2].size, 12);
    EXPECT_EQ(p[3].type, FieldType::Currency);
    EXPECT_EQ(p[5].type, FieldType::DateTime);
    EXPECT_EQ(p[6].type, FieldType::Decimal);
    EXPECT_EQ(p[7].name, "@Out");
    EXPECT_EQ(p[7].direction, Direction::InputOutput);
  }
}

TEST_P(SqliteProcedureTest, UnknownProcedureUsesSqlServersMessage) {
  try {
    // The message quotes the name exactly as given, ';1' included.
    conn->procedureParameters("sp_Missing;1");
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "Could not find stored procedure 'sp_Missing;1'.");
  }
  EXPECT_THROW(conn->callProcedure("sp_Missing", {}), DatabaseError);
}

TEST_P(SqliteProcedureTest, CallBindsByNameAppliesDefaultsAndReturnsTheLastValue) {
  // Arguments bind by name without regard to case or a leading '@', and the passed @RETURN_VALUE
  // is accepted. @Key3 and @Stamp take their defaults, and @Cost, which has no default and is
  // unused by the body, may be omitted.
  const int result = conn->callProcedure(
      "sp_Tran", {{"@RETURN_VALUE", Value()}, {"@station", "01"}, {"TranNo", 3}});
  EXPECT_EQ(result, 8);
  // The N'none' default is stored as plain none.
  EXPECT_EQ(row("select * from Log"),
            (std::vector<std::string>{"3", "01", "none", "2024-01-02T03:04:05"}));
  // Opened as a query, EXEC gives the rows of the procedure's last statement.
  EXPECT_EQ(row("EXEC sp_Tran @TranNo = 1, @Station = '01'"), std::vector<std::string>{"9"});
}

TEST_P(SqliteProcedureTest, ReturnValueIsZeroWhenTheLastStatementReturnsNoRows) {
  // The only statement is an UPDATE, so the call returns 0 while the change still lands.
  installProcedure(conn->engine(), "sp_Touch", "@a int", "UPDATE Bin SET OnHand = @a");
  EXPECT_EQ(conn->callProcedure("sp_Touch", {{"@a", 9}}), 0);
  EXPECT_EQ(row("select OnHand from Bin"), std::vector<std::string>{"9"});
}

TEST_P(SqliteProcedureTest, UndeclaredArgumentIsRefusedAndNothingRuns) {
  try {
    // The undeclared name must be refused before any statement runs, as the empty Log below
    // confirms.
    conn->callProcedure("sp_Tran", {{"@TranNo", 1}, {"@DiscrepantQty", 2}});
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_STREQ(e.what(), "@DiscrepantQty is not a parameter for procedure sp_Tran.");
  }
  EXPECT_EQ(row("select count(*) from Log"), std::vector<std::string>{"0"});
}

TEST_P(SqliteProcedureTest, AFailingStatementRollsBackTheWholeCall) {
  // The first two statements succeed before the third fails on a missing table.
  installProcedure(conn->engine(), "sp_Broken", "@TranNo int",
                   "INSERT INTO Log (TranNo) VALUES (@TranNo);"
                   "UPDATE Bin SET OnHand = 0;"
                   "INSERT INTO NoSuchTable VALUES (@TranNo)");
  try {
    conn->callProcedure("sp_Broken", {{"@TranNo", 1}});
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("NoSuchTable"), std::string::npos) << e.what();
  }
  // Log is empty and OnHand is back at 5, so both earlier changes were undone; the next call then
  // returns 5 + 1 = 6.
  EXPECT_EQ(row("select count(*) from Log"), std::vector<std::string>{"0"});
  EXPECT_EQ(row("select OnHand from Bin"), std::vector<std::string>{"5"});
  // The connection is usable afterwards and the next call commits.
  EXPECT_EQ(conn->callProcedure("sp_Tran", {{"@TranNo", 1}, {"@Station", "01"}}), 6);
}

TEST_P(SqliteProcedureTest, BodyReferringToAnUndeclaredVariableFails) {
  installProcedure(conn->engine(), "sp_Typo", "@a int", "UPDATE Bin SET OnHand = @b");
  EXPECT_THROW(conn->callProcedure("sp_Typo", {{"@a", 1}}), DatabaseError);
}

TEST_P(SqliteProcedureTest, ReinstallReplacesAndDropRemoves) {
  // Reinstalling replaces the eight-parameter version: 21 * 2 = 42. A second plain drop fails but
  // IF EXISTS does not, and a parameter without '@' is refused at install.
  installProcedure(conn->engine(), "sp_Tran", "@x int", "SELECT @x * 2");
  EXPECT_EQ(conn->callProcedure("sp_Tran", {{"@x", 21}}), 42);
  conn->execute("drop procedure [dbo].[sp_Tran]");
  EXPECT_THROW(conn->procedureParameters("sp_Tran"), DatabaseError);
  EXPECT_THROW(conn->execute("drop procedure sp_Tran"), DatabaseError);
  EXPECT_NO_THROW(conn->execute("drop procedure if exists sp_Tran"));
  EXPECT_THROW(installProcedure(conn->engine(), "sp_Bad", "TranNo int", "SELECT 1"), DatabaseError);
}

HALVYN_DB_SUITE(SqliteProcedureTest);

}  // namespace
}  // namespace halvyn::db
