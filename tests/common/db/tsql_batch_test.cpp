// T-SQL batches of the system (schema upkeep, version look-ups) on SQLite databases: the
// catalogue look-ups, IF [NOT] EXISTS, BEGIN ... END and statements without ';' between them.
#include <gtest/gtest.h>

#include "common/db/database_error.h"
#include "common/db/dialect/procedures.h"
#include "tests/support/db_fixture.h"

namespace halvyn::db {
namespace {

// The look-up that lists a procedure's parameter names or a table's column names, one line with
// its tabs exactly as the service sends it.
std::string versionQuery(const std::string& object) {
  // No blank separates ')' from begin or from end, so those keywords must be found glued to the
  // parentheses.
  return "if exists (select * from syscolumns where id = object_id('" + object +
         "'))begin\tselect\t\t  name\t\tfrom syscolumns where id = object_id('" + object + "')end";
}

// Adds Key3 only when syscolumns lacks it; the leading blank and CR LF are kept as sent.
const char* const kAddKey3 =
    " if not exists (select * from dbo.syscolumns where id = object_id(N'[dbo].[DeleteHst]') and "
    "name = 'Key3') \r\n"
    "  ALTER TABLE [dbo].[DeleteHst] ADD [Key3]  [varchar] (50)  NULL";

// Two IF EXISTS statements, each guarding one drop, separated only by line breaks, with no ';' and
// no BEGIN ... END.
const char* const kDropOldObjects =
    "if exists (select * from dbo.sysobjects where id = object_id(N'[dbo].[DelRoboMinMax]') and "
    "OBJECTPROPERTY(id, N'IsTrigger') = 1)\r\n"
    "drop trigger [dbo].[DelRoboMinMax]\r\n"
    "\r\n"
    "if exists (select * from dbo.sysobjects where id = object_id(N'[dbo].[sp_LocalSyncOutBox]') "
    "and OBJECTPROPERTY(id, N'IsProcedure') = 1)\r\n"
    "drop procedure [dbo].[sp_LocalSyncOutBox]\r\n"
    "\r\n";

class TsqlBatchTest : public testing::DbTest {
 protected:
  // Besides the tables, the fixture makes a SQLite trigger and two procedures. kDropOldObjects
  // removes DelRoboMinMax and sp_LocalSyncOutBox and leaves sp_HalvynTran.
  void SetUp() override {
    DbTest::SetUp();
    conn->engine().executeScript(R"(
      CREATE TABLE DeleteHst (RecordID INTEGER PRIMARY KEY AUTOINCREMENT, TableName varchar(50),
                              Key1 varchar(150), Key2 varchar(150), LastUpdate datetime,
                              ASPProcessed bit);
      CREATE TABLE Issue (RecordID INTEGER PRIMARY KEY AUTOINCREMENT, TranNo int,
                          ComputerName varchar(60));
      CREATE TABLE RoboMinMax (RecordID INTEGER PRIMARY KEY, Station text, Item text);
      CREATE TABLE LocalSyncOutBox (TableName text, RecID int);
      CREATE TRIGGER DelRoboMinMax AFTER DELETE ON RoboMinMax BEGIN
        INSERT INTO LocalSyncOutBox VALUES ('ROBOMINMAX', old.RecordID);
      END;
    )");
    installProcedure(conn->engine(), "sp_LocalSyncOutBox",
                     "@TableName  varchar(50), @RecordID int, @Key1  varchar(150),"
                     " @Key2  varchar(150), @Key3  varchar(150) = null",
                     "INSERT INTO LocalSyncOutBox VALUES (@TableName, @RecordID)");
    installProcedure(
        conn->engine(), "sp_HalvynTran",
        "@TranNo int, @MyDate datetime, @Station varchar(4), @ComputerName varchar(60)",
        "SELECT 0");
  }

  // First column of every row as strings, empty when nothing is selected.
  std::vector<std::string> names(const std::string& sql) {
    std::vector<std::string> out;
    const ResultSet rs = conn->query(sql);
    for (const auto& row : rs.rows) out.push_back(row.at(0).asString());
    return out;
  }
  std::int64_t count(const std::string& sql) {
    return conn->query(sql).rows.at(0).at(0).asInteger();
  }
};

TEST_P(TsqlBatchTest, VersionLookUpListsParameterAndColumnNames) {
  // Parameters are listed with their '@' in declaration order, and columns in table order. An
  // unknown object makes the IF false, so no rows come back.
  EXPECT_EQ(names(versionQuery("sp_HalvynTran")),
            (std::vector<std::string>{"@TranNo", "@MyDate", "@Station", "@ComputerName"}));
  EXPECT_EQ(names(versionQuery("Issue")),
            (std::vector<std::string>{"RecordID", "TranNo", "ComputerName"}));
  EXPECT_TRUE(conn->query(versionQuery("NoSuchObject")).rows.empty());
}

TEST_P(TsqlBatchTest, Key3IsAddedOnceAndTheSecondRunDoesNothing) {
  conn->execute(kAddKey3);
  EXPECT_EQ(conn->columnNames("DeleteHst").back(), "Key3");
  const std::size_t columns = conn->columnNames("DeleteHst").size();
  // The second run finds Key3 already present, so the column count stays the same.
  EXPECT_NO_THROW(conn->execute(kAddKey3));
  EXPECT_EQ(conn->columnNames("DeleteHst").size(), columns);
  // Names compare as SQL Server's default collation does.
  EXPECT_EQ(
      names("select name from syscolumns where id = object_id('deletehst') and name = 'KEY3'"),
      std::vector<std::string>{"Key3"});
}

TEST_P(TsqlBatchTest, DropBatchRemovesTheTriggerAndTheProcedureAndMayRunAgain) {
  conn->execute(kDropOldObjects);
  EXPECT_EQ(count("select count(*) from sqlite_master where type = 'trigger'"), 0);
  EXPECT_THROW(conn->procedureParameters("sp_LocalSyncOutBox"), DatabaseError);
  // The rerun finds both guards false and drops nothing, while sp_HalvynTran survives.
  EXPECT_NO_THROW(conn->execute(kDropOldObjects));
  EXPECT_NO_THROW(conn->procedureParameters("sp_HalvynTran"));
}

TEST_P(TsqlBatchTest, LookUpsAfterADropInTheSameBatchSeeItGone) {
  const std::string mark =
      "if exists (select * from syscolumns where name = '@TableName')\r\n"
      "insert into Issue (TranNo) values (1)\r\n";
  // The first mark sees @TableName, a parameter of sp_LocalSyncOutBox, and inserts a row. The
  // second runs after that procedure was dropped earlier in the same batch and inserts nothing, so
  // the count is 1.
  conn->execute(mark + kDropOldObjects + mark);
  EXPECT_EQ(count("select count(*) from Issue"), 1);
}

TEST_P(TsqlBatchTest, ObjectPropertyTellsKindsApart) {
  // A table is no trigger, so the batch must not try to drop one by that name.
  EXPECT_NO_THROW(conn->execute(
      "if exists (select * from dbo.sysobjects where id = object_id(N'[dbo].[Issue]') and "
      "OBJECTPROPERTY(id, N'IsTrigger') = 1)\r\ndrop trigger [dbo].[Issue]"));
  // A table reports xtype U. Only the two installed procedures pass IsProcedure and only
  // DelRoboMinMax passes IsTrigger. The halvyn_procedures table never appears in sysobjects.
  EXPECT_EQ(names("select xtype from sysobjects where id = object_id('dbo.Issue')"),
            std::vector<std::string>{"U"});
  EXPECT_EQ(names("select name from sysobjects where OBJECTPROPERTY(id, 'IsProcedure') = 1 "
                  "order by name"),
            (std::vector<std::string>{"sp_HalvynTran", "sp_LocalSyncOutBox"}));
  EXPECT_EQ(names("select name from sysobjects where OBJECTPROPERTY(id, 'IsTrigger') = 1"),
            std::vector<std::string>{"DelRoboMinMax"});
  EXPECT_EQ(count("select count(*) from sysobjects s where s.name = 'halvyn_procedures'"), 0);
}

TEST_P(TsqlBatchTest, IfElseWithBlocksRunsOneBranch) {
  const std::string batch =
      "IF NOT EXISTS (SELECT * FROM Issue WHERE TranNo = ?)\r\n"
      "BEGIN\r\n"
      "  INSERT INTO Issue (TranNo, ComputerName) VALUES (?, 'A')\r\n"
      "  INSERT INTO Issue (TranNo, ComputerName) VALUES (?, 'B')\r\n"
      "END\r\n"
      "ELSE\r\n"
      "  UPDATE Issue SET ComputerName = 'C' WHERE TranNo = ?\r\n";
  // Four values, one per '?' in the batch text. The first run finds no TranNo 7 and runs the
  // block, inserting A and B. The second run finds them and takes the ELSE, setting both rows to
  // C.
  conn->execute(batch, {7, 7, 7, 7});
  EXPECT_EQ(names("select ComputerName from Issue order by RecordID"),
            (std::vector<std::string>{"A", "B"}));
  conn->execute(batch, {7, 7, 7, 7});
  EXPECT_EQ(names("select ComputerName from Issue order by RecordID"),
            (std::vector<std::string>{"C", "C"}));
}

TEST_P(TsqlBatchTest, StatementsWithoutSemicolonsRunInOrder) {
  // Line by line: 1 is inserted, the copy adds 2, 2 gets X, 1 is deleted and the CTE adds 9,
  // leaving 2X and 9.
  conn->execute(
      "insert into Issue (TranNo) values (1)\r\n"
      "insert into Issue (TranNo) select TranNo + 1 from Issue\r\n"
      "update Issue set ComputerName = 'X' where TranNo = 2\r\n"
      "delete from Issue where TranNo = 1\r\n"
      "with c(n) as (select 9) insert into Issue (TranNo) select n from c\r\n");
  EXPECT_EQ(names("select TranNo || coalesce(ComputerName, '') from Issue order by RecordID"),
            (std::vector<std::string>{"2X", "9"}));
  // When a batch ends in a SELECT, its rows are the result, and the insert before it has already
  // run.
  EXPECT_EQ(names("insert into Issue (TranNo) values (42)\r\nselect max(TranNo) from Issue"),
            std::vector<std::string>{"42"});
}

TEST_P(TsqlBatchTest, SqliteTriggersAndUpsertsPassThrough) {
  // A SQLite trigger body's BEGIN ... END, with a CASE ... END inside, must pass through rather
  // than be read as a T-SQL block.
  conn->execute(
      "CREATE TRIGGER IssueLog AFTER INSERT ON Issue BEGIN "
      "INSERT INTO LocalSyncOutBox VALUES ('ISSUE', new.RecordID); "
      "UPDATE LocalSyncOutBox SET TableName = CASE WHEN 1 THEN 'Issue' END; END;"
      "CREATE UNIQUE INDEX IssueTran ON Issue (TranNo);");
  conn->execute(
      "insert into Issue (TranNo) values (5) "
      "on conflict (TranNo) do update set ComputerName = 'dup'");
  // The repeat conflicts on TranNo and takes the DO UPDATE path. The AFTER INSERT trigger has
  // therefore fired once, and LocalSyncOutBox holds one row, renamed to Issue.
  conn->execute(
      "insert into Issue (TranNo) values (5) "
      "on conflict (TranNo) do update set ComputerName = 'dup'");
  EXPECT_EQ(names("select ComputerName from Issue"), std::vector<std::string>{"dup"});
  EXPECT_EQ(names("select TableName from LocalSyncOutBox"), std::vector<std::string>{"Issue"});
}

TEST_P(TsqlBatchTest, UnsupportedOrBrokenBatchesFailWithoutRunningAnything) {
  // Each batch is refused: an unmatched BEGIN or END, DECLARE, a bare @TranNo, or an unclosed
  // literal, bracket or comment. So are T-SQL CREATE PROCEDURE or TRIGGER, an IF with no
  // statement, and two '?' for one value.
  const char* const batches[] = {
      "BEGIN insert into Issue (TranNo) values (1)",
      "insert into Issue (TranNo) values (1) END",
      "DECLARE @x int",
      "update Issue set TranNo = 1 where TranNo = @TranNo or TranNo = ?",
      "select 'it''s open",
      "select [open",
      "select 1 /* open",
      "CREATE PROCEDURE [dbo].[x] @a int AS select @a",
      "CREATE TRIGGER [DelIssue] ON dbo.Issue FOR DELETE AS select 1",
      "IF EXISTS (select * from Issue)",
      "select * from Issue where TranNo = ? and RecordID = ?",
  };
  for (const char* batch : batches) {
    SCOPED_TRACE(batch);
    EXPECT_THROW(conn->execute(batch, {1}), DatabaseError);
  }
  // Several batches start with a valid insert; the empty Issue table shows each was refused before
  // anything ran.
  EXPECT_EQ(count("select count(*) from Issue"), 0);
}

HALVYN_DB_SUITE(TsqlBatchTest);

}  // namespace
}  // namespace halvyn::db
