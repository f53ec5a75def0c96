/*
 * Tests how a Dataset writes edits back to the table. A row is found by its identity column, by
 * its primary key, or, with neither, by all its values with nulls matched. A write that would
 * match no row or more than one is refused and the edit stays pending. BatchOptimistic datasets
 * hold posts, deletes and inserts until updateBatch. Cancel, misuse outside edit state, locate,
 * moveTo and a RowWriter that takes the table name from the statement text are covered as well.
 */
#include <gtest/gtest.h>

#include "common/db/database_error.h"
#include "common/db/dataset.h"
#include "common/db/row_writer.h"
#include "tests/support/db_fixture.h"

namespace halvyn::db {
namespace {

using testing::DbTest;
using Rows = std::vector<std::vector<std::string>>;

// Three tables that identify their rows differently: by identity, by a two-column primary
// key, and by nothing but their values.
class DatasetEditTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    exec(
        "CREATE TABLE Ident (RecordID INTEGER PRIMARY KEY AUTOINCREMENT, Name varchar(20), "
        "Qty int)");
    // RecordIDs are 1 to 3, so the next insert gets 4.
    exec("INSERT INTO Ident (Name, Qty) VALUES ('a', 1), ('b', 2), ('c', 3)");
    exec(
        "CREATE TABLE Keyed (Station varchar(12), MyNo varchar(20), Qty int, "
        "PRIMARY KEY (Station, MyNo))");
    exec("INSERT INTO Keyed VALUES ('01', 'A', 1), ('01', 'B', 2), ('02', 'A', 3)");
    exec("CREATE TABLE Loose (Name varchar(20), Qty int, Note text)");
    // The nulls in Qty and Note test that matching by values treats NULL as equal to NULL.
    exec("INSERT INTO Loose VALUES ('a', 1, 'n'), ('b', NULL, 'n'), ('c', 3, NULL)");
  }

  // Every value as text, with NULL read as empty text, so the expected tables can be written as
  // strings.
  Rows rows(const std::string& sql) {
    Rows out;
    for (const auto& r : conn->query(sql).rows) {
      out.emplace_back();
      for (const Value& v : r) out.back().push_back(v.asString());
    }
    return out;
  }

  void openOn(Dataset& ds, const std::string& sql) {
    ds.setConnection(*conn);
    ds.setCommandText(sql);
    ds.open();
  }
};

TEST_P(DatasetEditTest, EditPostsByIdentity) {
  Dataset ds;
  openOn(ds, "SELECT * FROM Ident ORDER BY RecordID");
  // Second row, RecordID 2.
  ds.next();
  ds.edit();
  ds.fieldByName("Qty").setValue(Value(20));
  // The quote in the value must be written as data.
  ds.fieldByName("Name").setValue(Value("b'2"));
  EXPECT_EQ(ds.fieldByName("Qty").asInteger(), 20);  // the edit buffer shows at once
  ds.post();
  EXPECT_EQ(ds.state(), Dataset::State::Browse);
  EXPECT_EQ(ds.fieldByName("Name").asString(), "b'2");
  EXPECT_EQ(rows("SELECT Name, Qty FROM Ident ORDER BY RecordID"),
            (Rows{{"a", "1"}, {"b'2", "20"}, {"c", "3"}}));
}

TEST_P(DatasetEditTest, EditPostsByPrimaryKey) {
  Dataset ds;
  // The key columns are picked out by name, not by their position in the select list.
  openOn(ds, "SELECT Qty, MyNo, Station FROM Keyed WHERE MyNo = 'A' ORDER BY Station");
  ds.edit();
  ds.fieldByName("Qty").setValue(Value(9));
  ds.post();
  // The second row of the result is ('02', 'A').
  ds.next();
  ds.edit();
  ds.fieldByName("Station").setValue(Value("03"));  // a key column may change too
  ds.post();
  EXPECT_EQ(rows("SELECT Station, MyNo, Qty FROM Keyed ORDER BY Station, MyNo"),
            (Rows{{"01", "A", "9"}, {"01", "B", "2"}, {"03", "A", "3"}}));
}

TEST_P(DatasetEditTest, WithoutKeyTheRowIsFoundByItsValuesNullSafe) {
  Dataset ds;
  openOn(ds, "SELECT Name, Qty, Note FROM Loose ORDER BY Name");
  // The NULL Qty must still match, or the update would find no row.
  ds.next();  // ('b', NULL, 'n')
  ds.edit();
  ds.fieldByName("Qty").setValue(Value(5));
  ds.post();
  ds.next();  // ('c', 3, NULL)
  // The row found by its values has a NULL Note.
  ds.remove();
  EXPECT_EQ(rows("SELECT Name, Qty, Note FROM Loose ORDER BY Name"),
            (Rows{{"a", "1", "n"}, {"b", "5", "n"}}));
}

TEST_P(DatasetEditTest, WithoutKeyDuplicateRowsAreNotTouched) {
  // Two identical ('a', 1, 'n') rows now exist, and the dataset selects only Name and Qty, which
  // match both.
  exec("INSERT INTO Loose VALUES ('a', 1, 'n')");
  Dataset ds;
  openOn(ds, "SELECT Name, Qty FROM Loose WHERE Name = 'a'");
  ds.edit();
  ds.fieldByName("Qty").setValue(Value(7));
  // A change that would hit two rows is refused.
  EXPECT_THROW(ds.post(), DatabaseError);
  EXPECT_EQ(ds.state(), Dataset::State::Edit);  // the change is still there to cancel
  ds.cancel();
  // cancel restores the value read from the table.
  EXPECT_EQ(ds.fieldByName("Qty").asInteger(), 1);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM Loose WHERE Qty = 7"), (Rows{{"0"}}));
}

TEST_P(DatasetEditTest, InsertReadsBackTheIdentity) {
  Dataset ds;
  openOn(ds, "SELECT * FROM Ident WHERE 1 = 0");
  EXPECT_TRUE(ds.isEmpty());
  ds.insert();
  // insert makes a new current row, so eof is false even on an empty result.
  EXPECT_FALSE(ds.eof());
  ds.fieldByName("Name").setValue(Value("d"));
  ds.fieldByName("Qty").setValue(Value("4"));  // text converted to the column's type
  ds.post();
  // The identity is read back after the insert: 4 follows 1 to 3.
  EXPECT_EQ(ds.fieldByName("RecordID").asInteger(), 4);
  // The text "4" is stored as an int64.
  EXPECT_EQ(ds.fieldByName("Qty").value(), Value(std::int64_t{4}));
  ds.insert();
  ds.post();  // nothing set: the table's defaults
  EXPECT_EQ(ds.fieldByName("RecordID").asInteger(), 5);
  // Both inserted rows are in the dataset, though the query returned none.
  EXPECT_EQ(ds.recordCount(), 2u);
  EXPECT_EQ(rows("SELECT RecordID, Name, Qty FROM Ident WHERE RecordID > 3"),
            (Rows{{"4", "d", "4"}, {"5", "", ""}}));
}

TEST_P(DatasetEditTest, DeleteByKeyAndWalkOn) {
  Dataset ds;
  openOn(ds, "SELECT * FROM Keyed ORDER BY Station, MyNo");
  ds.remove();  // ('01','A')
  // After a delete the cursor moves on to the next row.
  EXPECT_FALSE(ds.eof());
  EXPECT_EQ(ds.fieldByName("MyNo").asString(), "B");
  ds.next();
  ds.remove();  // the last row
  // Deleting the last row leaves the cursor at eof.
  EXPECT_TRUE(ds.eof());
  EXPECT_EQ(ds.recordCount(), 1u);
  EXPECT_EQ(rows("SELECT Station, MyNo FROM Keyed"), (Rows{{"01", "B"}}));
}

TEST_P(DatasetEditTest, PostOfARowDeletedMeanwhileFails) {
  Dataset ds;
  openOn(ds, "SELECT * FROM Ident WHERE RecordID = 2");
  // The row is deleted behind the dataset's back.
  exec("DELETE FROM Ident WHERE RecordID = 2");
  ds.edit();
  ds.fieldByName("Qty").setValue(Value(0));
  // The post matches no row, so it throws.
  EXPECT_THROW(ds.post(), DatabaseError);
}

TEST_P(DatasetEditTest, BatchHoldsPostsUntilUpdateBatch) {
  Dataset ds;
  // The lock type is set before open.
  ds.setLockType(Dataset::LockType::BatchOptimistic);
  openOn(ds, "SELECT * FROM Ident ORDER BY RecordID");
  ds.edit();
  ds.fieldByName("Qty").setValue(Value(10));
  ds.post();
  ds.next();
  // Deletes row 'b'.
  ds.remove();
  ds.insert();
  ds.fieldByName("Name").setValue(Value("new"));
  ds.post();
  ds.insert();
  ds.fieldByName("Name").setValue(Value("dropped"));
  ds.post();
  ds.remove();  // an insert never sent is only dropped
  const Rows before = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  // Nothing is sent before updateBatch.
  EXPECT_EQ(rows("SELECT Name, Qty FROM Ident ORDER BY RecordID"), before);
  ds.updateBatch();
  EXPECT_EQ(rows("SELECT Name, Qty FROM Ident ORDER BY RecordID"),
            (Rows{{"a", "10"}, {"c", "3"}, {"new", ""}}));
  // The current row is the sent insert, now with identity 4.
  EXPECT_EQ(ds.fieldByName("RecordID").asInteger(), 4);
  ds.updateBatch();  // nothing left to send
  // A resent insert would have made 4 rows.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM Ident"), (Rows{{"3"}}));
}

TEST_P(DatasetEditTest, FailedBatchKeepsWhatWasNotSent) {
  exec("CREATE TABLE Checked (ID INTEGER PRIMARY KEY, Qty int CHECK (Qty >= 0))");
  exec("INSERT INTO Checked VALUES (1, 1), (2, 2)");
  Dataset ds;
  ds.setLockType(Dataset::LockType::BatchOptimistic);
  openOn(ds, "SELECT * FROM Checked ORDER BY ID");
  ds.edit();
  // -1 breaks the CHECK, so the batch cannot succeed.
  ds.fieldByName("Qty").setValue(Value(-1));
  ds.post();
  ds.next();
  ds.edit();
  ds.fieldByName("Qty").setValue(Value(5));
  ds.post();
  EXPECT_THROW(ds.updateBatch(), DatabaseError);
  // Neither pending change reached the table.
  EXPECT_EQ(rows("SELECT Qty FROM Checked ORDER BY ID"), (Rows{{"1"}, {"2"}}));
  ds.first();
  ds.edit();
  ds.fieldByName("Qty").setValue(Value(0));
  ds.post();
  // After the bad change is corrected, resending writes both, so the unsent second change was
  // kept.
  ds.updateBatch();
  EXPECT_EQ(rows("SELECT Qty FROM Checked ORDER BY ID"), (Rows{{"0"}, {"5"}}));
}

TEST_P(DatasetEditTest, CancelAndMisuse) {
  Dataset ds;
  openOn(ds, "SELECT * FROM Ident ORDER BY RecordID");
  // setValue outside edit or insert throws.
  EXPECT_THROW(ds.fieldByName("Qty").setValue(Value(1)), DatabaseError);  // not editing
  EXPECT_THROW(ds.post(), DatabaseError);
  ds.edit();
  ds.fieldByName("Qty").setValue(Value(99));
  ds.cancel();
  EXPECT_EQ(ds.fieldByName("Qty").asInteger(), 1);
  ds.insert();
  // Cancelling an insert drops the new row.
  ds.cancel();
  EXPECT_EQ(ds.recordCount(), 3u);
  ds.edit();
  // "many" does not convert to an integer.
  EXPECT_THROW(ds.fieldByName("Qty").setValue(Value("many")), DatabaseError);
  ds.cancel();
  // 1 + 2 + 3: none of the edits was written.
  EXPECT_EQ(rows("SELECT SUM(Qty) FROM Ident"), (Rows{{"6"}}));
}

TEST_P(DatasetEditTest, ResultOfAJoinIsNotWritten) {
  Dataset ds;
  openOn(ds, "SELECT i.Name, k.Qty FROM Ident i JOIN Keyed k ON k.Qty = i.Qty");
  ds.edit();
  ds.fieldByName("Qty").setValue(Value(0));
  // A row taken from two tables has no single table to write to.
  EXPECT_THROW(ds.post(), DatabaseError);
  EXPECT_EQ(rows("SELECT SUM(Qty) FROM Keyed"), (Rows{{"6"}}));
}

TEST_P(DatasetEditTest, LocateIsExactAndCaseSensitive) {
  Dataset ds;
  openOn(ds, "SELECT * FROM Ident ORDER BY RecordID");
  EXPECT_TRUE(ds.locate("Name", "c"));
  EXPECT_EQ(ds.fieldByName("RecordID").asInteger(), 3);
  // Matching is case-sensitive, so "A" misses "a".
  EXPECT_FALSE(ds.locate("Name", "A"));
  // A trailing space is not trimmed, so "b " misses "b".
  EXPECT_FALSE(ds.locate("Name", "b "));
  EXPECT_EQ(ds.fieldByName("RecordID").asInteger(), 3);  // a miss does not move
  // The field name matches regardless of case; the text "2" matches the integer Qty.
  EXPECT_TRUE(ds.locate("qty", "2"));
  EXPECT_EQ(ds.fieldByName("Name").asString(), "b");
  EXPECT_THROW(ds.locate("Nope", "x"), DatabaseError);
}

TEST_P(DatasetEditTest, MoveToGoesToARowByPositionAndAMissDoesNotMove) {
  Dataset ds;
  openOn(ds, "SELECT * FROM Ident ORDER BY RecordID");
  // Positions count from 0, so 2 is the third row.
  EXPECT_TRUE(ds.moveTo(2));
  EXPECT_EQ(ds.fieldByName("Name").asString(), "c");
  // 3 is past the last row: false, and the cursor stays.
  EXPECT_FALSE(ds.moveTo(3));
  EXPECT_EQ(ds.fieldByName("Name").asString(), "c");
  EXPECT_TRUE(ds.moveTo(0));
  EXPECT_FALSE(ds.eof());
  EXPECT_EQ(ds.fieldByName("Name").asString(), "a");
}

// Some drivers do not say which table a column comes from: the statement tells.
TEST_P(DatasetEditTest, TableTakenFromTheStatementWhenTheEngineDoesNotSay) {
  // The columns carry names only and no table, as some drivers return them.
  std::vector<ColumnInfo> columns(3);
  columns[0].name = "RecordID";
  columns[1].name = "Name";
  columns[2].name = "Qty";
  // The table is taken from the FROM clause despite the CRLF, the dbo schema, the brackets and the
  // NOLOCK hint.
  RowWriter writer(*conn, columns,
                   "SELECT RecordID, Name, Qty\r\nFROM [dbo].[Ident] WITH (NOLOCK) WHERE Qty > 1");
  // The old values find the row, and the new values are written.
  writer.update({Value(2), Value("b"), Value(2)}, {Value(2), Value("b"), Value(20)});
  std::vector<Value> inserted = {Value(), Value("d"), Value(4)};
  writer.insert(inserted);
  // insert fills the identity into the caller's vector.
  EXPECT_EQ(inserted[0], Value(std::int64_t{4}));
  EXPECT_EQ(rows("SELECT Name, Qty FROM Ident ORDER BY RecordID"),
            (Rows{{"a", "1"}, {"b", "20"}, {"c", "3"}, {"d", "4"}}));

  RowWriter joined(*conn, columns,
                   "SELECT i.RecordID, i.Name, k.Qty FROM Ident i JOIN Keyed k ON 1 = 1");
  // A join names two tables, so the writer refuses.
  EXPECT_THROW(joined.remove({Value(1), Value("a"), Value(1)}), DatabaseError);
}

HALVYN_DB_SUITE(DatasetEditTest);

}  // namespace
}  // namespace halvyn::db
