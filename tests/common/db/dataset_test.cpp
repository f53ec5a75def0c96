/*
 * Tests reading through Dataset. The result is read whole at open, so later table changes do not
 * show until the dataset is closed and opened again with the same statement, or a new statement is
 * set. Fields take a FieldType from the declared column type, and null fields read as empty text
 * and zero. Item mixes the declared kinds and ends with an all-null row, C3.
 */
#include "common/db/dataset.h"

#include <gtest/gtest.h>

#include "common/db/database_error.h"
#include "tests/support/db_fixture.h"

namespace halvyn::db {
namespace {

using testing::DbTest;

class DatasetTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    exec(
        "CREATE TABLE Item (RecordID INTEGER PRIMARY KEY AUTOINCREMENT, "
        "ItemNo varchar(20) COLLATE NOCASE, Qty int, Price money, Active bit, "
        "Changed datetime, Notes text)");
    exec(
        "INSERT INTO Item (ItemNo, Qty, Price, Active, Changed, Notes) VALUES "
        "('A1', 5, 1.25, 1, '2024-03-01T08:30:00', 'first'), "
        "('B2', 7, 0.0001, 0, '2024-03-02T09:00:00', NULL), "
        "('C3', NULL, NULL, NULL, NULL, NULL)");
  }

  // Walks from the first row to eof, collecting one column as text.
  std::vector<std::string> column(const std::string& sql, const std::string& name) {
    Dataset ds(*conn);
    ds.setCommandText(sql);
    ds.open();
    std::vector<std::string> out;
    for (; !ds.eof(); ds.next()) out.push_back(ds.fieldByName(name).asString());
    return out;
  }
};

TEST_P(DatasetTest, WalksAStaticResult) {
  Dataset ds(*conn);
  // The added lines form one statement.
  ds.sql().add("SELECT ItemNo, Qty FROM Item");
  ds.sql().add("ORDER BY ItemNo");
  ds.open();
  EXPECT_FALSE(ds.isEmpty());
  EXPECT_EQ(ds.recordCount(), 3u);
  // The result is read whole: a change made meanwhile does not show.
  exec("DELETE FROM Item");
  std::vector<std::string> seen;
  for (ds.first(); !ds.eof(); ds.next()) seen.push_back(ds.field(0).asString());
  EXPECT_EQ(seen, (std::vector<std::string>{"A1", "B2", "C3"}));
  ds.open();  // already open with the same statement: still the result it read
  EXPECT_EQ(ds.recordCount(), 3u);
  ds.close();
  // Close then open reruns the statement, which now sees the emptied table.
  ds.open();
  EXPECT_TRUE(ds.isEmpty());
  // An empty result is at eof straight after open.
  EXPECT_TRUE(ds.eof());
  exec("INSERT INTO Item (ItemNo) VALUES ('Z9')");
  ds.setCommandText("SELECT ItemNo FROM Item");  // a new statement runs on the next open
  ds.open();
  EXPECT_EQ(ds.fieldByName("ItemNo").asString(), "Z9");
}

TEST_P(DatasetTest, FieldTypesAndValues) {
  Dataset ds(*conn);
  ds.setCommandText("SELECT * FROM Item WHERE ItemNo = :No");
  ds.paramByName("No").value = Value("A1");
  ds.open();
  // An INTEGER PRIMARY KEY AUTOINCREMENT column reports AutoInc.
  EXPECT_EQ(ds.fieldByName("RecordID").type(), FieldType::AutoInc);
  // Field names match regardless of case.
  EXPECT_TRUE(ds.fieldByName("recordid").isAutoIncrement());
  EXPECT_EQ(ds.fieldByName("ItemNo").type(), FieldType::String);
  // The size comes from varchar(20).
  EXPECT_EQ(ds.fieldByName("ItemNo").info().size, 20);
  EXPECT_EQ(ds.fieldByName("Qty").type(), FieldType::Integer);
  EXPECT_EQ(ds.fieldByName("Price").type(), FieldType::Currency);
  EXPECT_EQ(ds.fieldByName("Active").type(), FieldType::Boolean);
  EXPECT_EQ(ds.fieldByName("Changed").type(), FieldType::DateTime);
  EXPECT_EQ(ds.fieldByName("Notes").type(), FieldType::Memo);

  EXPECT_EQ(ds.fieldByName("Qty").asInteger(), 5);
  // 1.25 is held as Money{12500}, in ten-thousandths.
  EXPECT_EQ(ds.fieldByName("Price").value(), Value(Money{12500}));
  EXPECT_TRUE(ds.fieldByName("Active").asBoolean());
  EXPECT_EQ(ds.fieldByName("Changed").asDateTime(), (DateTime{2024, 3, 1, 8, 30, 0, 0}));
  // A datetime reads as text in its ISO form with a T.
  EXPECT_EQ(ds.fieldByName("Changed").asString(), "2024-03-01T08:30:00");
  EXPECT_EQ(ds.findField("Missing"), nullptr);
  // findField returns null for an unknown name, while fieldByName throws.
  EXPECT_THROW(ds.fieldByName("Missing"), DatabaseError);
}

TEST_P(DatasetTest, NullReadsAsEmptyText) {
  Dataset ds(*conn);
  ds.setCommandText("SELECT Qty, Price, Active, Changed, Notes FROM Item WHERE ItemNo = 'C3'");
  ds.open();
  // Every column of the all-null row.
  for (int i = 0; i < ds.fieldCount(); ++i) {
    EXPECT_TRUE(ds.field(i).isNull()) << ds.field(i).name();
    EXPECT_EQ(ds.field(i).asString(), "") << ds.field(i).name();
    EXPECT_EQ(ds.field(i).asInteger(), 0) << ds.field(i).name();
  }
}

HALVYN_DB_SUITE(DatasetTest);

}  // namespace
}  // namespace halvyn::db
