/*
 * Checks the window's two grids: the lower table grid, which counts pending rows per shared table,
 * and the upper grid over the hosted Outbox. ViewsTest can build a small SQLite database with
 * known pending flags and fill both table lists by hand, so the lower refresh can be traced
 * without a full start. The other tests use completeSite() and start() instead. gridRows turns the
 * lower grid into strings that can be compared directly.
 */
#include <gtest/gtest.h>

#include <QLayout>
#include <QTableView>
#include <QTableWidget>

#include "schema/sqlite_file.h"
#include "tests/interface/interface_fixture.h"

namespace halvyn::testing {
namespace {

using Texts = std::vector<std::string>;

// The local grid's rows as "name|count" (the trailing empty row as "|").
Texts gridRows(const TForm1& window) {
  Texts out;
  const QTableWidget* grid = window.AdvStringGrid1;
  for (int r = 0; r < grid->rowCount(); ++r) {
    auto cell = [&](int c) {
      // Cells that were never filled have no item and read as empty strings.
      return grid->item(r, c) ? grid->item(r, c)->text().toStdString() : "";
    };
    out.push_back(cell(0) + "|" + cell(1));
  }
  return out;
}

class ViewsTest : public InterfaceTest {
 protected:
  // A local database of a few tables with known pending rows, and the table lists as a
  // complete start-up would leave them.
  TForm1& windowOverSmallDatabase() {
    {
      // The inner scope ends the SqliteFile after the commit, before the window connects to
      // Views.db.
      schema::SqliteFile file(dir.file("Views.db"));
      // A flag of 0 marks a row as pending: BIN has 2, VW_Stock 1, Stock_vw_old 1, Emp 3 and Item
      // none. Crib's flag is named Processed instead, and Broken is a view whose table is dropped,
      // so selecting from it fails.
      file.exec(
          "CREATE TABLE BIN (RecordID INTEGER PRIMARY KEY, ASPProcessed bit);"
          "INSERT INTO BIN (ASPProcessed) VALUES (0), (0), (1);"
          "CREATE TABLE VW_Stock (RecordID INTEGER PRIMARY KEY, aspprocessed bit);"
          "INSERT INTO VW_Stock (aspprocessed) VALUES (0);"
          "CREATE TABLE Stock_vw_old (RecordID INTEGER PRIMARY KEY, ASPProcessed bit);"
          "INSERT INTO Stock_vw_old (ASPProcessed) VALUES (0);"
          "CREATE TABLE Crib (RecordID INTEGER PRIMARY KEY, Processed bit);"
          "INSERT INTO Crib (Processed) VALUES (0);"
          "CREATE TABLE Item (RecordID INTEGER PRIMARY KEY, ASPProcessed bit);"
          "INSERT INTO Item (ASPProcessed) VALUES (1);"
          "CREATE TABLE Emp (RecordID INTEGER PRIMARY KEY, ASPProcessed bit);"
          "INSERT INTO Emp (ASPProcessed) VALUES (0), (0), (0);"
          "CREATE TABLE Gone (ASPProcessed bit);"
          "CREATE VIEW Broken AS SELECT ASPProcessed FROM Gone;"
          "DROP TABLE Gone;",
          "views fixture");
      file.commit();
    }
    TForm1& window = createOnly();
    // The catalog name Views matches the file Views.db in the SQLite folder.
    window.LocalConnection.setConnectionString("Provider=SQLOLEDB.1;Data Source=" + sqliteFolder() +
                                               ";Initial Catalog=Views");
    // ListBox1 holds the full table list and ListBox2 the local tables. Names differ in case (Bin
    // against BIN), and HostedOnly is absent from ListBox2.
    window.ListBox1 = {"Bin",  "vw_Stock", "Stock_vw_old", "VW_Stock",
                       "Crib", "Item",     "Emp",          "HostedOnly"};
    window.ListBox2 = {"BIN", "VW_Stock", "Stock_vw_old", "Crib", "Item", "Emp"};
    return window;
  }
};

// Tracing ListBox1 against the expected rows: "vw_" is matched case-sensitively anywhere in the
// name. That drops vw_Stock and also Stock_vw_old, even though the latter has one pending row.
// HostedOnly is skipped because it is not in ListBox2, and the remaining rows are sorted by count,
// highest first.
TEST_F(ViewsTest, LowerRefreshCountsPendingRowsPerSharedTableLargestFirst) {
  TForm1& window = windowOverSmallDatabase();
  // click() goes through the signal connection, unlike the direct btnClientRefreshClick call in
  // the next test. Afterwards the button must be enabled again and no override cursor may be left.
  window.btnClientRefresh->click();
  // vw_ names skipped (VW_Stock is not), Crib has no ASPProcessed, BIN listed under the hosted
  // name, Item with nothing pending listed with 0, the empty row last.
  EXPECT_EQ(gridRows(window), (Texts{"Emp|3", "Bin|2", "VW_Stock|1", "Item|0", "|"}));
  EXPECT_TRUE(sink.errors.empty());
  EXPECT_TRUE(window.btnClientRefresh->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A second refresh over an emptied ListBox1 must replace the earlier rows rather than append to
// them.
TEST_F(ViewsTest, RefreshReplacesThePreviousRowsAndAnEmptyListLeavesOneEmptyRow) {
  TForm1& window = windowOverSmallDatabase();
  window.btnClientRefreshClick();
  window.ListBox1.clear();
  window.btnClientRefreshClick();
  EXPECT_EQ(gridRows(window), Texts{"|"});
}

// Emp is counted first and then Broken's count throws. One error reaches the handler, the Emp row
// and the trailing empty row stay, and the button and cursor are restored anyway.
TEST_F(ViewsTest, AFailingCountKeepsTheRowsSoFarAndFreesTheButton) {
  TForm1& window = windowOverSmallDatabase();
  window.ListBox1 = {"Emp", "Broken"};
  window.ListBox2 = {"Emp", "Broken"};  // a view over a table that is gone
  window.btnClientRefresh->click();
  EXPECT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(gridRows(window), (Texts{"Emp|3", "|"}));
  EXPECT_TRUE(window.btnClientRefresh->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// After a full start with every Bin row marked pending, Bin has the largest count. It therefore
// heads the grid with the table's full row count.
TEST_F(ViewsTest, StartUpFillsTheLocalGridFromTheRealDatabases) {
  completeSite();
  local()->execute("update Bin set ASPProcessed = 0");
  const std::string bins = scalar(*local(), "select count(*) from Bin");
  TForm1& window = start();
  ASSERT_TRUE(sink.errors.empty());
  const Texts grid = gridRows(window);
  ASSERT_GE(grid.size(), 2u);
  EXPECT_EQ(grid.front(), "Bin|" + bins);
  EXPECT_EQ(grid.back(), "|");
  EXPECT_EQ(window.AdvStringGrid1->horizontalHeaderItem(1)->text(), "Number of Records not Synced");
}

// The hosted Outbox gets 52 pending rows for CRIB1, one pending row for CRIB2 and one processed
// row. Start-up leaves the upper grid with columns but no rows, and one refresh shows only 50
// rows, with IDs 0 to 49 in order.
TEST_F(ViewsTest, UpperGridIsEmptyAfterStartUpAndFilledByOneRefresh) {
  completeSite();
  {
    auto hosted_db = hosted();
    // The loop index is bound as the ID, so row order can be checked through the ID column.
    for (int i = 0; i < 52; ++i)
      hosted_db->execute(
          "insert into Outbox (ComputerName, TableName, Type, ID, Processed) values (?, ?, 'U', ?, "
          "0)",
          {"CRIB1", "Item", i});
    hosted_db->execute(
        "insert into Outbox (ComputerName, TableName, Type, ID, Processed) values "
        "('CRIB2', 'Bin', 'U', 1, 0), ('CRIB1', 'Bin', 'U', 2, 1)");
  }
  TForm1& window = start();
  ASSERT_TRUE(sink.errors.empty());
  const DatasetModel& grid = window.DM->DataSource1;
  EXPECT_EQ(grid.rowCount(), 0);
  EXPECT_GT(grid.columnCount(), 0);
  EXPECT_EQ(grid.headerData(0, Qt::Horizontal).toString(), "RecordID");

  window.btnWebRefresh->click();
  ASSERT_TRUE(sink.errors.empty()) << sink.errors[0];
  ASSERT_EQ(grid.rowCount(), 50);
  // The ID column is located by its header text, not by a fixed position.
  int id_column = -1;
  for (int c = 0; c < grid.columnCount(); ++c)
    if (grid.headerData(c, Qt::Horizontal).toString() == "ID") id_column = c;
  ASSERT_GE(id_column, 0);
  EXPECT_EQ(grid.data(grid.index(0, id_column)).toString(), "0");
  EXPECT_EQ(grid.data(grid.index(49, id_column)).toString(), "49");
}

// File-mode start from the scripted dialog answer; a later upper refresh must then reach the error
// handler exactly once.
TEST_F(ViewsTest, UpperRefreshWithoutSettingsGoesToTheErrorHandler) {
  useFileMode();
  sink.login = answer({"srv", "db", "", "", true, /*ok=*/true});
  TForm1& window = start();
  sink.errors.clear();
  window.btnWebRefresh->click();
  EXPECT_EQ(sink.errors.size(), 1u);
}

}  // namespace
}  // namespace halvyn::testing

namespace halvyn::testing {
namespace {

// The window is shown and laid out at 689 by 709, then enlarged to 1000 by 1000; both grids must
// end up taller and wider.
TEST_F(ViewsTest, BothGridsGrowWithTheWindow) {
  completeSite();
  start();
  form->show();
  form->resize(689, 709);
  form->layout()->activate();
  const QSize upper = form->DBGrid1->size(), lower = form->AdvStringGrid1->size();
  form->resize(1000, 1000);
  form->layout()->activate();
  EXPECT_GT(form->DBGrid1->height(), upper.height());
  EXPECT_GT(form->AdvStringGrid1->height(), lower.height());
  EXPECT_GT(form->DBGrid1->width(), upper.width());
  EXPECT_GT(form->AdvStringGrid1->width(), lower.width());
}

}  // namespace
}  // namespace halvyn::testing
