/*
 * Tests the download path from the hosted Outbox into the local database. First, one test builds
 * the hosted row query with MakeServerQuery directly on a THalvyn object, under each mix of the
 * crib filter and the issue-version flag. The other tests run full cycles through the DownloadTest
 * fixture. They cover the "AC" employee item-list rows, exact marker matching, rows for another
 * computer, the crib filter, and how bad or unreadable rows are held without losing later ones.
 * They also cover exactly-once application when the hosted mark fails, local atomicity, and
 * changes queued by the hosted database itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/service/download/download_site.h"

namespace halvyn::testing {
namespace {

// One MakeServerQuery call: the two flags, the table and id passed in, and the exact query text
// expected.
struct QueryCase {
  bool crib_filter;
  bool issue_version;
  const char* table;
  const char* id;
  const char* expected;
};

TEST(MakeServerQuery, BuildsTheHostedRowTextWithTheCribFilter) {
  // Without the crib filter the table name is bracketed as given and the WHERE is parenthesized.
  // With the filter the name is normalized (bin gives Bin, CalHistory gives Calhistory) and a
  // per-table crib column is added: Station, StationID or Crib, none for PortalPhotos, while Item
  // falls back to the unfiltered form. An id that is not a plain number yields an empty string.
  const std::vector<QueryCase> cases = {
      {false, false, "Bin", "12", "Select * from [Bin] with (NOLOCK) where (RecordID = 12)"},
      {false, true, "issue", "12",
       "Select * from Issue with (NOLOCK) where (RecordID = '12') AND (ComputerName = 'CRIB1')"},
      {false, false, "Issue", "12", "Select * from [Issue] with (NOLOCK) where (RecordID = 12)"},
      {true, false, "bin", "12",
       "Select * from Bin with (NOLOCK) Where RecordID = 12 and (Station in ('01','0''2'))"},
      {true, false, "Release", "3",
       "Select * from Release with (NOLOCK) Where RecordID = 3 and (StationID in ('01','0''2'))"},
      {true, false, "CalHistory", "3",
       "Select * from Calhistory with (NOLOCK) Where RecordID = 3 and (Station in ('01','0''2'))"},
      {true, false, "StockOuts", "3",
       "Select * from StockOuts with (NOLOCK) Where RecordID = 3 and (Crib in ('01','0''2')) "},
      {true, false, "PortalPhotos", "3",
       "Select * from PortalPhotos with (NOLOCK) Where RecordID = 3"},
      {true, false, "Issue", "3",
       "Select * from Issue with (NOLOCK) Where RecordID = 3 and (Crib in ('01','0''2'))"},
      {true, true, "ISSUE", "3",
       "Select * from Issue with (NOLOCK) where (RecordID = '3') AND (ComputerName = 'CRIB1') "
       "and (Crib in ('01','0''2'))"},
      {true, false, "Item", "3", "Select * from [Item] with (NOLOCK) where (RecordID = 3)"},
      {false, false, "Bin", "1 or 1=1", ""},
      {true, false, "Bin", "1)) or ((1=1", ""},
  };
  ManualServiceHost host;
  THalvyn service(host);
  service.ComputerName = "CRIB1";
  // Already a quoted SQL list; it appears verbatim inside the "in (...)" clauses.
  service.currentcrib = "'01','0''2'";
  for (const QueryCase& c : cases) {
    service.synchcurrentcrib = c.crib_filter;
    service.IsIssueVersion = c.issue_version;
    EXPECT_EQ(service.MakeServerQuery(c.table, c.id), c.expected) << c.table << " " << c.id;
  }
}

class ServerToLocalTest : public DownloadTest {
 protected:
  // Looks up a hosted RecordID with the where text inserted as given.
  std::string HostedId(const std::string& table, const std::string& where) {
    return H("Select RecordID from " + table + " where " + where);
  }
};

TEST_F(ServerToLocalTest, EmployeeItemListRows) {
  Start();
  Hosted("Update Emp set Items = 'new list' where MyNo = 'E200'");
  // "AC" rows carry a hosted Emp RecordID and copy that employee's Items locally.
  const std::int64_t applied = Outbox("AC", "U", HostedId("Emp", "MyNo = 'E200'"));
  // No hosted row has this id.
  const std::int64_t gone = Outbox("AC", "U", "99999");
  const std::int64_t stranger = Outbox(
      "AC", "U", std::to_string(Hosted("Insert into Emp (MyNo, Items) values ('E777', 'x')")));
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(L("Select Items || '/' || ASPProcessed from Emp where MyNo = 'E200'"), "new list/1");
  EXPECT_EQ(H("Select Processed + 0 from Emp where MyNo = 'E200'"), "1");
  // "110": the applied row and the missing row are marked, but the row for E777, who has no local
  // twin, stays pending.
  EXPECT_EQ(OutboxProcessed(applied) + OutboxProcessed(gone) + OutboxProcessed(stranger), "110");
  EXPECT_NE(site.log().find("E777"), std::string::npos) << site.log();
}

// The markers are exact: a lower-case "ac" is a table name, "d" and "c" mean insert-or-update.
TEST_F(ServerToLocalTest, LowerCaseMarkersAreDispatchedByType) {
  Start();
  Hosted("Update Bin set MinQty = 11 where Station = '02' and MyNo = 'B2'");
  Hosted("Update Item set Description = 'renamed?' where Code = 'TAP-M6'");
  // Lower-case "ac" is taken as a table name, and no such table exists.
  const std::int64_t ac = Outbox("ac", "U", HostedId("Emp", "MyNo = 'E100'"));
  // Lower-case "d" is applied as an insert-or-update, so B2's MinQty of 11 arrives.
  const std::int64_t d = Outbox("Bin", "d", HostedId("Bin", "MyNo = 'B2'"), "02", "B2");
  const std::int64_t c = Outbox("Item", "c", HostedId("Item", "Code = 'TAP-M6'"), "TAP-M6", "X");
  const std::int64_t upper_ac = Outbox("AC", "D", HostedId("Emp", "MyNo = 'E100'"));
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(OutboxProcessed(ac), "0");  // no table "ac"
  EXPECT_EQ(L("Select MinQty from Bin where Station = '02' and MyNo = 'B2'"), "11");
  EXPECT_EQ(L("Select Description from Item where Code = 'TAP-M6'"), "renamed?");
  // "111": the "d", "c" and "AC"/"D" rows are all marked processed.
  EXPECT_EQ(OutboxProcessed(d) + OutboxProcessed(c) + OutboxProcessed(upper_ac), "111");
}

TEST_F(ServerToLocalTest, RowsForAnotherComputerAreNeverRead) {
  Start();
  Hosted("Update Item set Description = 'theirs' where Code = 'GLV-L'");
  // Queued under the name CRIB2, not this computer's CRIB1.
  const std::int64_t theirs =
      Outbox("Item", "U", HostedId("Item", "Code = 'GLV-L'"), "", "", "", "CRIB2");
  ASSERT_TRUE(Cycle());
  // Not read and not marked; the row is left for its own computer.
  EXPECT_EQ(OutboxProcessed(theirs), "0");
  EXPECT_NE(L("Select Description from Item where Code = 'GLV-L'"), "theirs");
}

TEST_F(ServerToLocalTest, CribFilterMarksOtherCribsWithoutLocalChange) {
  // StationNo 01 limits the download to crib 01.
  site.setIni("Sync", "CurrentCrib", "1");
  site.setIni("Station", "StationNo", "01");
  Start();
  // Processed is reset so the hosted mark on B1 can be checked afterwards.
  Hosted("Update Bin set MinQty = 1, Processed = 0 where MyNo in ('A1', 'B1')");
  const std::int64_t ours = Outbox("Bin", "U", HostedId("Bin", "MyNo = 'A1'"));
  const std::int64_t other = Outbox("Bin", "U", HostedId("Bin", "MyNo = 'B1'"));
  const std::int64_t photo =
      Outbox("PortalPhotos", "U",
             Hosted("Insert into PortalPhotos (PhotoID, PhotoFile) values ('P9', 'p9.jpg')"));
  ASSERT_TRUE(Cycle());
  // A1 takes MinQty 1 ("A11"), while B1, outside crib 01, keeps its local 2 ("B12").
  EXPECT_EQ(L("Select group_concat(MyNo || MinQty) from Bin where MyNo in ('A1', 'B1')"),
            "A11,B12");
  EXPECT_EQ(L("Select PhotoFile from PortalPhotos where PhotoID = 'P9'"), "p9.jpg");
  EXPECT_EQ(OutboxProcessed(ours) + OutboxProcessed(other) + OutboxProcessed(photo), "111");
  // The Outbox row for B1 is marked, but its hosted Bin row is not.
  EXPECT_EQ(H("Select Processed + 0 from Bin where MyNo = 'B1'"), "0");
}

// A hosted row that cannot be read ends the pass: the rows after it wait for the next cycle,
// and the log says which row blocks the download.
TEST_F(ServerToLocalTest, AnUnreadableHostedRowEndsThePass) {
  Start();
  const std::int64_t first = Outbox("Item", "U", Hosted("Insert into Item (Code) values ('I-1')"));
  // The id is never read, because the view cannot be queried by RecordID.
  const std::int64_t blocked = Outbox("vw_BinStock", "U", "1");  // a view without RecordID
  const std::int64_t later = Outbox("Item", "U", Hosted("Insert into Item (Code) values ('I-2')"));
  ASSERT_TRUE(Cycle());
  // "100": only the row before the unreadable one is applied and marked.
  EXPECT_EQ(OutboxProcessed(first) + OutboxProcessed(blocked) + OutboxProcessed(later), "100");
  EXPECT_EQ(L("Select count(*) from Item where Code = 'I-2'"), "0");
  const std::string log = site.log();
  // The log names the blocking Outbox row by its RecordID and by its table.
  EXPECT_NE(log.find("Outbox row " + std::to_string(blocked)), std::string::npos) << log;
  EXPECT_NE(log.find("vw_BinStock"), std::string::npos) << log;
}

// Values that would change what a statement does never reach SQL: the row waits, the log names
// it and the value, and the rows after it are applied.
TEST_F(ServerToLocalTest, UnsafeOutboxValuesLeaveTheRowPending) {
  Start();
  const std::string bins = L("Select group_concat(MyNo || MinQty) from Bin");
  // Each bad value reaches the code differently: as the table name, as the id, under marker "C",
  // or as a key column of the hosted row (Release Line, RoboMinMax PkgQty). The last is a table
  // unknown on both sides.
  const std::vector<std::pair<std::int64_t, std::string>> bad = {
      {Outbox("Bin]; Delete from [Bin", "U", "1"), "Bin]; Delete from [Bin"},
      {Outbox("Bin", "U", "1) or (1=1"), "1) or (1=1"},
      {Outbox("Bin", "C", "1 or 1=1", "A1", "A1X"), "1 or 1=1"},
      {Outbox(
           "Release", "U",
           std::to_string(Hosted(
               "Insert into Release (PoNo, Line, StationID) values ('P5', '1) or (1=1', '01')"))),
       "1) or (1=1"},
      {Outbox(
           "RoboMinMax", "U",
           std::to_string(Hosted(
               "Insert into RoboMinMax (Station, Item, PkgQty) values ('01', 'X', '0 or 1=1')"))),
       "0 or 1=1"},
      {Outbox("NoSuchTable", "D", "0", "x"), "NoSuchTable"},
  };
  const std::int64_t good = Outbox("Item", "U", Hosted("Insert into Item (Code) values ('OK-1')"));
  ASSERT_TRUE(Cycle());
  const std::string log = site.log();
  for (const auto& [record, value] : bad) {
    EXPECT_EQ(OutboxProcessed(record), "0") << value;
    // The log gives "Outbox row N: " followed by the offending value.
    EXPECT_NE(log.find("Outbox row " + std::to_string(record) + ": "), std::string::npos) << value;
    EXPECT_NE(log.find(value), std::string::npos) << value;
  }
  EXPECT_EQ(OutboxProcessed(good), "1");
  // The Bin table is unchanged, so no statement built from these values ran.
  EXPECT_EQ(L("Select group_concat(MyNo || MinQty) from Bin"), bins);
  EXPECT_EQ(L("Select count(*) from Release where PoNo = 'P5'"), "0");
}

// Runs once with the mark refused in the Outbox table and once with it refused in MyTran.
class ExactlyOnceTest : public ServerToLocalTest,
                        public ::testing::WithParamInterface<const char*> {};

// The hosted mark fails after the transaction committed locally; the next cycle marks the row
// without applying it a second time.
TEST_P(ExactlyOnceTest, AFailedHostedMarkNeverAppliesATransactionTwice) {
  Start();
  const std::string refused_table = GetParam();
  // Refuses only updates of Processed, so reads and inserts on the table still work.
  Hosted("CREATE TRIGGER refuse_mark BEFORE UPDATE OF Processed ON " + refused_table +
         " BEGIN SELECT RAISE(ABORT, 'mark refused'); END");
  const std::int64_t tran = Hosted(
      "Insert into MyTran (TranNo, Station, Bin, Type, Item, Quantity, BurnQty, Emp) values "
      "(9100, '02', 'B1', 'I', 'DRL-0250', -3, 0, 'E200')");
  const std::int64_t row = Outbox("MyTran", "U", tran);
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(OutboxProcessed(row), "0");
  EXPECT_NE(site.log().find("mark refused"), std::string::npos);
  // 5 is the starting 8 (seen untouched in AFailedInsertUndoesTheBinChange) less the 3 issued, so
  // the local change committed even though the mark failed.
  EXPECT_EQ(L("Select OnHand from Bin where Station = '02' and MyNo = 'B1'"), "5");

  Hosted("DROP TRIGGER refuse_mark");
  // With the trigger gone, this cycle can mark the row.
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(OutboxProcessed(row), "1");
  EXPECT_EQ(H("Select Processed + 0 from MyTran where RecordID = " + std::to_string(tran)), "1");
  // Still 5 and still one MyTran row: the row was marked without being applied again.
  EXPECT_EQ(L("Select OnHand from Bin where Station = '02' and MyNo = 'B1'"), "5");
  EXPECT_EQ(L("Select count(*) from MyTran where TranNo = 9100"), "1");

  // Once marked, the ledger forgets the row.
  ASSERT_TRUE(Cycle());
  // A third cycle is needed before HalvynAppliedOutbox is emptied of the row.
  EXPECT_EQ(L("Select count(*) from HalvynAppliedOutbox"), "0");
}

INSTANTIATE_TEST_SUITE_P(Marks, ExactlyOnceTest, ::testing::Values("Outbox", "MyTran"));

// The local effects of a row commit together or not at all.
TEST_F(ServerToLocalTest, AFailedInsertUndoesTheBinChange) {
  // Created before Start, so every MyTran insert on the local side fails.
  Local(
      "CREATE TRIGGER refuse_tran BEFORE INSERT ON MyTran BEGIN "
      "SELECT RAISE(ABORT, 'no room'); END");
  Start();
  const std::int64_t row = Outbox(
      "MyTran", "U",
      Hosted("Insert into MyTran (TranNo, Station, Bin, Type, Item, Quantity, BurnQty) values "
             "(9200, '02', 'B1', 'R', 'DRL-0250', 4, 0)"));
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(OutboxProcessed(row), "0");
  // Still 8: the Bin change of +4 made in the same step was rolled back together with the failed
  // insert.
  EXPECT_EQ(L("Select OnHand from Bin where Station = '02' and MyNo = 'B1'"), "8");
}

// The hosted database queues the web product's changes itself, for both registered computers;
// its rename procedures queue a rename row ahead of the changed rows.
TEST(WebChanges, ArriveLocallyOnceForThisComputer) {
  ServiceSite site;
  site.start();
  // A hosted connection named "WEB"; its changes are queued to the Outbox by the hosted database,
  // not by the test.
  auto web = site.hosted("WEB");
  web->execute("Update Bin set MinQty = 7 where Station = '01' and MyNo = 'A2'");
  web->execute(
      "Insert into MyTran (TranNo, Station, Bin, Type, Item, Quantity, BurnQty, Emp) "
      "values (8200, '01', 'A2', 'I', 'EM-0500', -2, 0, 'E100')");
  web->execute("Delete from Item where Code = 'GLV-L'");
  web->execute("Update Emp set Items = 'web list' where MyNo = 'E200'");
  web->callProcedure(
      "sproc_BinChange",
      {{"@Station", "02"}, {"@MyNo", "B1"}, {"@NewBin", "B1X"}, {"@Contact", "web"}});
  web->callProcedure("sproc_ItemChange", {{"@OldItem", "DRL-0250"}, {"@NewItem", "DRL-0251"}});
  ASSERT_TRUE(site.runCycle());
  // A second cycle must succeed with nothing to apply, which shows that marking rows queues no new
  // work.
  ASSERT_TRUE(site.runCycle());  // nothing left: the marks queue nothing new

  EXPECT_EQ(site.localScalar("Select MinQty || '/' || OnHand from Bin where MyNo = 'A2'"), "7/10");
  EXPECT_EQ(site.localScalar("Select count(*) from MyTran where TranNo = 8200"), "1");
  const std::string e100 = site.localScalar("Select Items from Emp where MyNo = 'E100'");
  EXPECT_NE(e100.find("\tM\t-1\t"), std::string::npos) << e100;
  EXPECT_EQ(e100.find("DRL-0250"), std::string::npos) << e100;
  // rfind with position 0 checks that the list starts with the renamed item.
  EXPECT_EQ(e100.rfind("DRL-0251\t", 0), 0u) << e100;  // still the first line
  EXPECT_EQ(site.localScalar("Select count(*) from Item where Code = 'GLV-L'"), "0");
  EXPECT_EQ(site.localScalar("Select Items from Emp where MyNo = 'E200'"), "web list");
  // The B1 rename and the DRL-0250 to DRL-0251 change both apply: B1 becomes B1X holding DRL-0251.
  EXPECT_EQ(site.localScalar("Select group_concat(MyNo || ':' || Item) from Bin where Station = "
                             "'02'"),
            "B1X:DRL-0251,B2:TAP-M6,B3:GLV-L");
  EXPECT_EQ(site.hostedScalar("Select count(*) from Outbox where ComputerName = 'CRIB1' and "
                              "Processed = 0"),
            "0");
  // Every row queued for CRIB1 was also queued for CRIB2, and this computer left all of CRIB2's
  // rows pending.
  EXPECT_EQ(site.hostedScalar("Select count(*) from Outbox where ComputerName = 'CRIB2' and "
                              "Processed = 0"),
            site.hostedScalar("Select count(*) from Outbox where ComputerName = 'CRIB1'"));
  EXPECT_EQ(site.log(), "");
}

}  // namespace
}  // namespace halvyn::testing
