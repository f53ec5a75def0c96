// The system's T-SQL statements run on SQLite databases through the layer (every engine that
// reaches SQLite), checked by the rows they select or change.
#include <gtest/gtest.h>

#include <cmath>

#include "common/db/database_error.h"
#include "common/db/date_time.h"
#include "common/db/dialect/procedures.h"
#include "common/db/parameters.h"
#include "tests/support/db_fixture.h"

namespace halvyn::db {
namespace {

// A crib database in small: enough rows to see each statement pick the right ones.
class TsqlAdapterTest : public testing::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Station and MyNo use NOCASE, so 'a1' matches A1, and RecordIDs run from 1 to 3. Outbox rows
    // 1 and 4 are PC1's unprocessed ones and row 3 is PC1's processed one. Control has one row
    // with a NULL LastSyncTime.
    conn->engine().executeScript(R"(
      CREATE TABLE Bin (RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
                        Station varchar(4) COLLATE NOCASE, MyNo varchar(12) COLLATE NOCASE,
                        OnHand int, ASPProcessed bit);
      INSERT INTO Bin (Station, MyNo, OnHand, ASPProcessed)
        VALUES ('01', 'A1', 5, 0), ('01', 'A2', 7, 1), ('02', 'B1', -3, 0);
      CREATE TABLE Outbox (RecordID INTEGER PRIMARY KEY AUTOINCREMENT, TableName varchar(50),
                           ComputerName varchar(100), Processed bit);
      INSERT INTO Outbox (TableName, ComputerName, Processed)
        VALUES ('Bin', 'PC1', 0), ('Emp', 'PC2', 0), ('Item', 'PC1', 1), ('Emp', 'PC1', 0);
      CREATE TABLE Control (RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
                            ComputerName varchar(60), LastSyncTime datetime);
      INSERT INTO Control (ComputerName) VALUES ('PC1');
    )");
  }

  // Collects the first column of every row as strings; a result with no rows gives an empty
  // vector.
  std::vector<std::string> firstColumn(const std::string& sql,
                                       const std::vector<Value>& args = {}) {
    const ResultSet rs = conn->query(sql, args);
    std::vector<std::string> out;
    for (const auto& row : rs.rows) out.push_back(row.at(0).asString());
    return out;
  }
};

// One statement with its bound values and the first column it must return, in order.
struct Case {
  const char* what;
  const char* sql;
  std::vector<Value> args;
  std::vector<std::string> first_column;
};

TEST_P(TsqlAdapterTest, SelectsTheRowsSqlServerWould) {
  // Worked examples: top (?) takes 2 and then PC1, giving PC1's rows 1 and 3. The subquery's top 2
  // descending gives 3 and 2, re-sorted to 2 and 3. Distinct stations descending are 02 and 01, so
  // top 1 gives 02. In the literal only the doubled quotes change, so N''y'' reads back as N'y'.
  const Case cases[] = {
      {"table hint", "Select * from [Bin] with (NOLOCK) where (ASPProcessed = 0)", {}, {"1", "3"}},
      {"hint glued to a bracket name",
       "Select * from [Bin]with (NOLOCK) where ( [MyNo] = 'a1' )",
       {},
       {"1"}},
      {"several hints",
       "select RecordID from Bin WITH (ROWLOCK, UPDLOCK) where Station = '02'",
       {},
       {"3"}},
      {"TOP after three blanks", "Select   TOP 1 * from Bin with (NOLOCK)", {}, {"1"}},
      {"top(n)", "Select top(1) * FROM Outbox with (NOLOCK) ", {}, {"1"}},
      {"Top 0", "Select Top 0 * from Outbox with (NOLOCK) ", {}, {}},
      {"Top 50.* over lines with ORDER BY",
       "Select Top 50.* from Outbox\r\nwhere (Processed = 0) and (ComputerName =  ?)\r\n"
       "Order By RecordID\r\n",
       {"PC1"},
       {"1", "4"}},
      {"TOP before ORDER BY DESC",
       "Select Top 1 recordid from Outbox\r\nwhere Outbox.Processed = 0 order by RecordID desc",
       {},
       {"4"}},
      {"TOP in a subquery only",
       "select RecordID from Bin where RecordID in "
       "(select top 2 RecordID from Bin order by RecordID desc) order by RecordID",
       {},
       {"2", "3"}},
      {"TOP parameter bound before the others",
       "select top (?) RecordID from Outbox where ComputerName = ? order by RecordID",
       {2, "PC1"},
       {"1", "3"}},
      {"DISTINCT TOP", "select distinct top 1 Station from Bin order by Station desc", {}, {"02"}},
      {"N'' and owner prefixes",
       "select MyNo from [dbo].[Bin] where Station = N'02' and dbo.Bin.OnHand < 0",
       {},
       {"B1"}},
      {"tabs and CR LF",
       "Select\tMyNo\r\nfrom\tBin\twith\t(NOLOCK)\r\nwhere\tStation = '01'\r\norder by MyNo",
       {},
       {"A1", "A2"}},
      {"literal left alone",
       "select 'with (NOLOCK) getdate() TOP 1 [dbo].x N''y'' ?; @v' as t",
       {},
       {"with (NOLOCK) getdate() TOP 1 [dbo].x N'y' ?; @v"}},
      {"comments left alone",
       "select RecordID -- top 1 with (nolock)\r\nfrom Bin /* getdate() ; */ where Station = '02'",
       {},
       {"3"}},
      {"bracket names", "select [MyNo] from [Bin] where [Station] = '02'", {}, {"B1"}},
      {"trailing ';'", "select count(*) from Bin;", {}, {"3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(firstColumn(c.sql, c.args), c.first_column);
  }
}

TEST_P(TsqlAdapterTest, TopZeroStillDescribesTheColumns) {
  // TOP 0 must still describe all four Outbox columns by name.
  const ResultSet rs = conn->query("Select  TOP 0 * from Outbox");
  EXPECT_TRUE(rs.rows.empty());
  ASSERT_EQ(rs.columns.size(), 4u);
  EXPECT_EQ(rs.columns[1].name, "TableName");
}

TEST_P(TsqlAdapterTest, GetdateWritesLocalTimeInIsoForm) {
  conn->execute("Update Control SET LastSyncTime = getdate() where ComputerName = 'PC1'");
  const std::string stored = firstColumn("select LastSyncTime from Control").at(0);
  // A 19-character value with 'T' at index 10 is the yyyy-mm-ddThh:mm:ss form.
  ASSERT_EQ(stored.size(), 19u) << stored;
  EXPECT_EQ(stored[10], 'T');
  const std::optional<DateTime> when = DateTime::parse(stored);
  ASSERT_TRUE(when);
  // OLE dates count days, so 2.0 / 1440 is two minutes; the stored value must be that close to the
  // local time now.
  EXPECT_LT(std::fabs(when->toOle() - DateTime::now().toOle()), 2.0 / 1440) << stored;
}

TEST_P(TsqlAdapterTest, SessionOptionsAreAcceptedWithoutEffect) {
  EXPECT_NO_THROW(conn->execute("SET DEADLOCK_PRIORITY LOW"));
  EXPECT_NO_THROW(conn->execute("SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"));
  // SET NOCOUNT ON is accepted, and the UPDATE on the next line still runs, as the 0 below shows.
  // Assigning a variable with SET is refused.
  EXPECT_NO_THROW(conn->execute("SET NOCOUNT ON\r\nupdate Bin set OnHand = 0 where MyNo = 'A1'"));
  EXPECT_EQ(firstColumn("select OnHand from Bin where MyNo = 'A1'"), std::vector<std::string>{"0"});
  EXPECT_THROW(conn->execute("SET @Key1 = null"), DatabaseError);
}

TEST_P(TsqlAdapterTest, NamedParametersReachTheRightPlaces) {
  // The ':x' inside the literal stays text, so only ComputerName is collected and one '?' is
  // bound.
  const ParsedSql p = parseNamedParameters(
      "Select Top 50.* from Outbox\r\nwhere (Processed = 0) and (ComputerName =  :ComputerName)"
      "\r\nand TableName <> ':x' Order By RecordID\r\n");
  ASSERT_EQ(p.names, std::vector<std::string>{"ComputerName"});
  EXPECT_EQ(firstColumn(p.sql, {"PC1"}), (std::vector<std::string>{"1", "4"}));
}

// The mark-outside statement of the crib filter for PortalPhotos, three lines as sent.
TEST_P(TsqlAdapterTest, UpdateFromWithAliasesMarksOnlyTheJoinedRows) {
  conn->engine().executeScript(R"(
    CREATE TABLE PortalLog (RecordID INTEGER PRIMARY KEY, PhotoID int, Crib varchar(4));
    INSERT INTO PortalLog (PhotoID, Crib) VALUES (10, '01'), (11, '02'), (12, '03');
    CREATE TABLE PortalPhotos (RecordID INTEGER PRIMARY KEY, PhotoID int, ASPProcessed bit);
    INSERT INTO PortalPhotos (PhotoID, ASPProcessed) VALUES (10, 0), (11, 0), (12, 1), (13, 0);
  )");
  // Crib not in ('01') leaves PhotoIDs 11 and 12. Of those, only 11 is still unprocessed in
  // PortalPhotos, so one row changes and 10 and 13 stay at 0.
  const std::int64_t changed = conn->execute(
      "Update PortalPhotos set ASPProcessed=1\r\n"
      "From PortalPhotos A, ( Select PhotoID from PortalLog Where (Crib not in ('01'))) B\r\n"
      "Where  A.ASPProcessed = 0 and A.PhotoID = B.PhotoID");
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(firstColumn("select PhotoID from PortalPhotos where ASPProcessed = 0 order by 1"),
            (std::vector<std::string>{"10", "13"}));
}

TEST_P(TsqlAdapterTest, UpdateFromReadsTheOtherTablesAndJoins) {
  conn->engine().executeScript(R"(
    CREATE TABLE Counts (MyNo varchar(12), Qty int);
    INSERT INTO Counts VALUES ('A1', 50), ('B1', 60);
  )");
  // The target is the alias A. A1 gets 50 and B1 gets 60, while A2 has no match and keeps 7.
  conn->execute("Update A set A.OnHand = C.Qty From Bin A, Counts C Where A.MyNo = C.MyNo");
  EXPECT_EQ(firstColumn("select OnHand from Bin order by RecordID"),
            (std::vector<std::string>{"50", "7", "60"}));
  // Only B1 has Qty over 55, so it is marked; A2 was already 1, giving A2 and B1.
  conn->execute(
      "UPDATE Bin SET ASPProcessed = 1 FROM Bin A INNER JOIN Counts C ON C.MyNo = A.MyNo "
      "WHERE C.Qty > 55");
  EXPECT_EQ(firstColumn("select MyNo from Bin where ASPProcessed = 1 order by 1"),
            (std::vector<std::string>{"A2", "B1"}));
}

// The deletion upload's call, after its named parameters became '?'.
TEST_P(TsqlAdapterTest, ExecCallsTheProcedureWithPositionalArguments) {
  conn->engine().executeScript(
      "CREATE TABLE ItemChanges (OldItem text, NewItem text, Change int, Emp int, Contact text)");
  // The body writes @NEWITEM and @change in a different case than declared.
  installProcedure(conn->engine(), "sproc_ItemChange",
                   "@OldItem varchar(30), @NewItem varchar(30), @Change bit, @Emp bit,"
                   " @Contact varchar(100)",
                   "INSERT INTO ItemChanges VALUES (@OldItem, @NEWITEM, @change, @Emp, @Contact)");
  // The three named parameters become '?' in order around the two literal 1s, so the values land
  // in OldItem, NewItem and Contact.
  const ParsedSql p =
      parseNamedParameters("EXEC [dbo].[sproc_ItemChange] :OldItem, :NewItem, 1, 1,  :Contact");
  conn->execute(p.sql, {"OLD-1", "NEW-1", "LocalItemChange"});
  const ResultSet rs = conn->query("select * from ItemChanges");
  ASSERT_EQ(rs.rows.size(), 1u);
  std::vector<std::string> row;
  for (const Value& v : rs.rows[0]) row.push_back(v.asString());
  EXPECT_EQ(row, (std::vector<std::string>{"OLD-1", "NEW-1", "1", "1", "LocalItemChange"}));
}

TEST_P(TsqlAdapterTest, ExecTakesNamedArgumentsAndNumberedNames) {
  installProcedure(conn->engine(), "BinChange",
                   "@Station varchar(50), @MyNo varchar(50), @NewBin varchar(50), @Change bit = 1",
                   "UPDATE Bin SET MyNo = @NewBin, ASPProcessed = @Change "
                   "WHERE Station = @Station AND MyNo = @MyNo");
  // The ';1' suffix is accepted, and named arguments come out of order, mixed with a '?' bound to
  // A1. The omitted @Change defaults to 1, so the row reads Z91.
  conn->execute("EXEC BinChange;1 @NewBin = 'Z9', @Station = '01', @MyNo = ?", {"A1"});
  EXPECT_EQ(firstColumn("select MyNo || ASPProcessed from Bin where RecordID = 1"),
            std::vector<std::string>{"Z91"});
  // Positional call: the double-quoted Z9 and the bare Z8 are taken as strings, and 0 clears
  // ASPProcessed, giving Z80.
  conn->execute("execute dbo.BinChange '01', \"Z9\", Z8, 0");
  EXPECT_EQ(firstColumn("select MyNo || ASPProcessed from Bin where RecordID = 1"),
            std::vector<std::string>{"Z80"});
  EXPECT_THROW(conn->execute("EXEC [dbo].[NoSuchProc] 1"), DatabaseError);
}

TEST_P(TsqlAdapterTest, AlterTableAddMakesACaseInsensitiveTextColumn) {
  // Two columns in one ADD. Key3 compares without regard to case, so 'ABC' finds 'Abc', and both
  // columns are appended last in the order given.
  conn->execute("ALTER TABLE [dbo].[Bin] ADD [Key3]  [varchar] (50)  NULL, Qty2 int");
  conn->execute("update Bin set Key3 = 'Abc' where RecordID = 1");
  EXPECT_EQ(firstColumn("select RecordID from Bin where Key3 = 'ABC'"),
            std::vector<std::string>{"1"});
  const std::vector<std::string> columns = conn->columnNames("Bin");
  EXPECT_EQ(columns.at(columns.size() - 2), "Key3");
  EXPECT_EQ(columns.back(), "Qty2");
}

// A derived table of bound rows joined to a table: each key meets its rows under the table's
// own collation (case-insensitive here), a NUL or a quote in a key included.
TEST_P(TsqlAdapterTest, DerivedValuesTableJoinsBoundKeys) {
  // The key with an embedded NUL becomes RecordID 4, and O'K becomes RecordID 5.
  conn->execute("INSERT INTO Bin (Station, MyNo, OnHand, ASPProcessed) VALUES (?, ?, 0, 0)",
                {"03", std::string("N\0L", 3)});
  conn->execute(
      "INSERT INTO Bin (Station, MyNo, OnHand, ASPProcessed) VALUES ('03', 'O''K', 0, 0)");
  const std::string sql =
      "Select k.Row, T.RecordID from (VALUES (?, ?, ?), (?, ?, ?), (?, ?, ?), (?, ?, ?)) AS "
      "k(Row, St, No) INNER JOIN [Bin] as T with (NOLOCK) ON (T.Station = k.St) AND "
      "(T.MyNo = k.No) order by k.Row";
  // Row 0 matches A1 through NOCASE and row 1 matches the NUL key whole. Row 2's plain 'N' must
  // not match it, so the key is not cut at the NUL. Row 3's o'k matches O'K, giving 0:1, 1:4 and
  // 3:5.
  const ResultSet rs = conn->query(
      sql, {0, "01", "a1", 1, "03", std::string("N\0L", 3), 2, "03", "N", 3, "03", "o'k"});
  std::vector<std::string> pairs;
  for (const auto& row : rs.rows)
    pairs.push_back(row.at(0).asString() + ":" + row.at(1).asString());
  EXPECT_EQ(pairs, (std::vector<std::string>{"0:1", "1:4", "3:5"}));
}

HALVYN_DB_SUITE(TsqlAdapterTest);

}  // namespace
}  // namespace halvyn::db
