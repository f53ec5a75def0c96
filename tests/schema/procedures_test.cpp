// The procedures of the two databases, called through the data-access layer as the service
// calls them: the hosted transaction and renumbering procedures, the local renumberings.
#include "common/db/command.h"
#include "tests/support/schema_fixture.h"

namespace halvyn::testing {
namespace {

using Args = std::vector<std::pair<std::string, db::Value>>;

// SetUp builds both databases, then opens the local one and the hosted one under the computer name
// CRIB1. That name decides which computers' Outbox rows a hosted change leaves out.
class ProceduresTest : public SchemaTest {
 protected:
  void SetUp() override {
    build();
    loc = local();
    web = hosted("CRIB1");
  }

  // One transaction from CRIB1 through sp_HalvynTran, as the upload calls it.
  int tran(const std::string& bin, const std::string& type, db::Value qty, db::Value burn,
           db::Value emp = "E100") {
    db::StoredProc proc(*web);
    proc.setProcedureName("sp_HalvynTran");
    proc.refreshParameters();
    proc.paramByName("@TranNo").value = db::Value(2001);
    proc.paramByName("@MyDate").value = db::Value(db::DateTime{2026, 12, 12});
    proc.paramByName("@Station").value = db::Value("01");
    proc.paramByName("@Bin").value = db::Value(bin);
    proc.paramByName("@Type").value = db::Value(type);
    proc.paramByName("@Item").value = db::Value("DRL-0250");
    proc.paramByName("@Quantity").value = qty;
    proc.paramByName("@BurnQty").value = burn;
    proc.paramByName("@Emp").value = emp;
    // Odd values that no bin has, so a test can tell whether the procedure overwrote them. Where
    // the bin exists, the recorded CurOnHand2/CurBurn2 equal the bin's new counts. For the missing
    // bin Z9 they stay -7/-8.
    proc.paramByName("@CurOnHand2").value = db::Value(-7);
    proc.paramByName("@CurBurn2").value = db::Value(-8);
    proc.paramByName("@AdjQty").value = db::Value(99);
    proc.paramByName("@ComputerName").value = db::Value("CRIB1");
    proc.paramByName("@ExternalPO").value = db::Value("EXT-9");
    proc.execProc();
    // Every call in this file expects 0 back.
    return proc.returnValue();
  }
  // Returns "OnHand/BurnQty" as one text, for example "20/0" for 01/A1 after a reset. Station and
  // bin are pasted into the SQL, so they must not contain quotes.
  std::string hostedBin(const std::string& station, const std::string& bin) {
    return scalar(*web, "SELECT OnHand || '/' || BurnQty FROM Bin WHERE Station = '" + station +
                            "' AND MyNo = '" + bin + "'");
  }

  std::unique_ptr<db::Connection> loc, web;
};

// Bin 01/A1 starts with 20 on hand and 0 burn.
TEST_F(ProceduresTest, TransactionsMoveHostedBinsByType) {
  struct Case {
    const char* type;
    db::Value qty, burn, emp;
    const char* after;       // OnHand/BurnQty of 01/A1
    const char* stored_qty;  // MyTran.Quantity as recorded
  };
  // Traced from 20/0. I -5 gives 15/0. R 3 with burn 2 gives 23/2. I -25 would give -5 and burn
  // -1, and both are clamped to 0. GI -4 with burn -1 gives 24/1. G, PO and lower-case gi leave
  // the bin alone but are still recorded. The employee "web" or a null employee leaves the bin
  // alone, while an empty one moves it. A null quantity moves nothing and is stored as null, which
  // reads as "".
  const Case cases[] = {
      {"I", -5, 0, "E100", "15/0", "-5"},
      {"R", 3, 2, "E100", "23/2", "3"},
      {"I", -25, -1, "E100", "0/0", "-25"},  // clamped at zero
      {"GI", -4, -1, "E100", "24/1", "4"},   // moved, and recorded, as positive
      {"G", 5, 0, "E100", "20/0", "5"},      // not a bin-moving type
      {"gi", -4, 0, "E100", "20/0", "-4"},   // types compare exactly
      {"PO", 5, 0, "E100", "20/0", "5"},
      {"I", -5, 0, "web", "20/0", "-5"},  // the web's own employee code
      {"I", -5, 0, db::Value(), "20/0", "-5"},
      {"I", -5, 0, "", "15/0", "-5"},  // what the upload sends for a null employee
      {"I", db::Value(), 0, "E100", "20/0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.qty.asString() + " " + c.emp.asString());
    // Resetting the bin and removing the earlier record lets each case start from 20/0 and find
    // exactly one MyTran row for 2001.
    web->execute("UPDATE Bin SET OnHand = 20, BurnQty = 0 WHERE Station = '01' AND MyNo = 'A1'");
    web->execute("DELETE FROM MyTran WHERE TranNo = 2001");
    EXPECT_EQ(tran("A1", c.type, c.qty, c.burn, c.emp), 0);
    EXPECT_EQ(hostedBin("01", "A1"), c.after);
    // Every case expects one recorded row. Its CurOnHand2/CurBurn2 hold the bin's counts after the
    // move, Processed is True and ExternalPO is kept.
    EXPECT_EQ(
        rows(*web,
             "SELECT Quantity, CurOnHand2 || '/' || CurBurn2, Processed, "
             "ExternalPO FROM MyTran WHERE TranNo = 2001"),
        (std::vector<std::string>{std::string(c.stored_qty) + "|" + c.after + "|True|EXT-9"}));
  }
}

TEST_F(ProceduresTest, ClampsReachEveryBinAndMissingBinsKeepThePassedCounts) {
  // Bin 02/B1 is not the one the transaction names, yet its negative counts come back as 0/0, so
  // the clamp runs over every bin.
  web->execute("UPDATE Bin SET OnHand = -3, BurnQty = -1 WHERE Station = '02' AND MyNo = 'B1'");
  EXPECT_EQ(tran("A1", "I", -1, 0), 0);
  EXPECT_EQ(hostedBin("02", "B1"), "0/0");
  // No such bin: nothing moves, the transaction is recorded with the values passed.
  EXPECT_EQ(tran("Z9", "I", -1, 0), 0);
  EXPECT_EQ(rows(*web, "SELECT CurOnHand2, CurBurn2 FROM MyTran WHERE Bin = 'Z9'"),
            (std::vector<std::string>{"-7|-8"}));
  // Only the first call moved A1, from 20 to 19; the call for Z9 moved nothing.
  EXPECT_EQ(hostedBin("01", "A1"), "19/0");
}

TEST_F(ProceduresTest, TransactionIsQueuedForTheOtherComputersOnly) {
  // Clearing the Outbox first leaves only this call's rows. The connection is CRIB1, so only CRIB2
  // is queued, with Bin before MyTran.
  web->execute("DELETE FROM Outbox");
  tran("A1", "I", -1, 0);
  EXPECT_EQ(rows(*web, "SELECT ComputerName || ':' || TableName FROM Outbox ORDER BY RecordID"),
            (std::vector<std::string>{"CRIB2:Bin", "CRIB2:MyTran"}));
}

TEST_F(ProceduresTest, HostedBinRenameQueuesTheRenameBeforeTheChangedRows) {
  // Kept so the check below can show that the rename changes the number of the same row and
  // creates no new one.
  const std::string id = scalar(*web, "SELECT RecordID FROM Bin WHERE MyNo = 'B3'");
  // As the deletion upload calls it.
  db::Command call(*web);
  call.setCommandText("EXEC [dbo].[sproc_BinChange] :Station, :MyNo, :NewBin, :Contact");
  call.paramByName("Station").value = db::Value("02");
  // Given in lower case, and B3 is still found, so the procedure matches the bin number without
  // regard to case.
  call.paramByName("MyNo").value = db::Value("b3");
  call.paramByName("NewBin").value = db::Value("B7");
  call.paramByName("Contact").value = db::Value("LocalBinChange");
  call.execute();
  EXPECT_EQ(scalar(*web, "SELECT RecordID FROM Bin WHERE MyNo = 'B7'"), id);
  EXPECT_EQ(scalar(*web, "SELECT Bin FROM BINATTRIB1"), "B7");
  std::vector<std::string> out =
      rows(*web,
           "SELECT ComputerName, TableName, Type, ID, Key1, Key2 FROM Outbox "
           "ORDER BY RecordID");
  // The first queued row is the rename itself: type C with the old and new numbers as Key1 and
  // Key2. Every row after it is a U update.
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], "CRIB2|Bin|C|" + id + "|B3|B7");
  for (size_t i = 1; i < out.size(); ++i) EXPECT_NE(out[i].find("|U|"), std::string::npos);
}

TEST_F(ProceduresTest, HostedItemRenameTakesTheServicesPositionalCall) {
  db::Command call(*web);
  // The procedure's five arguments are positional, and the two middle ones are literal 1s, as the
  // service sends them.
  call.setCommandText("EXEC [dbo].[sproc_ItemChange] :OldItem, :NewItem, 1, 1,  :Contact");
  call.paramByName("OldItem").value = db::Value("DRL-0250");
  call.paramByName("NewItem").value = db::Value("DRL-0251");
  call.paramByName("Contact").value = db::Value("LocalItemChange");
  call.execute();
  // Two bins and one transaction carried the old item code and now carry the new one; the rename
  // is queued as one C row with old>new keys.
  EXPECT_EQ(scalar(*web, "SELECT COUNT(*) FROM Bin WHERE Item = 'DRL-0251'"), "2");
  EXPECT_EQ(scalar(*web, "SELECT COUNT(*) FROM MyTran WHERE Item = 'DRL-0251'"), "1");
  EXPECT_EQ(scalar(*web, "SELECT Key1 || '>' || Key2 FROM Outbox WHERE Type = 'C'"),
            "DRL-0250>DRL-0251");
  // Taken code: refused, nothing changes or is queued.
  web->execute("DELETE FROM Outbox");
  // TAP-M6 already exists, so renaming DRL-0251 to it is refused. The code stays and the Outbox
  // stays empty.
  web->execute("EXEC [dbo].[sproc_ItemChange] 'DRL-0251', 'TAP-M6', 1, 1, 'x'");
  EXPECT_EQ(scalar(*web, "SELECT COUNT(*) FROM Item WHERE Code = 'DRL-0251'"), "1");
  EXPECT_EQ(scalar(*web, "SELECT COUNT(*) FROM Outbox"), "0");
}

TEST_F(ProceduresTest, LocalBinRenameKeepsWhatIsPendingAndTheHistory) {
  // A pending history row, so the rename can be seen to carry it along while keeping it pending.
  loc->execute(
      "INSERT INTO Binhst (Station, Bin, Item, ASPProcessed) "
      "VALUES ('01', 'A1', 'DRL-0250', 0)");
  loc->execute("INSERT INTO DeleteHst (TableName) VALUES ('x')");  // untouched by a rename
  // Called as "BinChange;1" here and as "BinChange" below, and both forms run. With @Change false,
  // the bin and its pending Binhst row take A9 and Binhst stays unprocessed. MyTran 1001 keeps A1,
  // and every bin of station 01 ends ASPProcessed True.
  loc->callProcedure("BinChange;1",
                     {{"@Station", "01"}, {"@MyNo", "a1"}, {"@NewBin", "A9"}, {"@Change", false}});
  EXPECT_EQ(rows(*loc, "SELECT MyNo, ASPProcessed FROM Bin WHERE Station = '01' ORDER BY 1"),
            (std::vector<std::string>{"A2|True", "A3|True", "A9|True"}));
  EXPECT_EQ(rows(*loc, "SELECT Bin, ASPProcessed FROM Binhst"),
            (std::vector<std::string>{"A9|False"}));
  EXPECT_EQ(scalar(*loc, "SELECT Bin FROM MyTran WHERE TranNo = 1001"), "A1");
  EXPECT_EQ(scalar(*loc, "SELECT COUNT(*) FROM DeleteHst"), "1");
  // With @Change the history follows.
  loc->callProcedure("BinChange",
                     {{"@Station", "02"}, {"@MyNo", "B2"}, {"@NewBin", "B5"}, {"@Change", true}});
  EXPECT_EQ(scalar(*loc, "SELECT Bin FROM MyTran WHERE TranNo = 1002"), "B5");
  // A number already taken, or none, is refused.
  for (const char* taken : {"A2", "a3", ""}) {
    loc->callProcedure(
        "BinChange", {{"@Station", "01"}, {"@MyNo", "A9"}, {"@NewBin", taken}, {"@Change", true}});
  }
  EXPECT_EQ(rows(*loc, "SELECT MyNo FROM Bin WHERE Station = '01' ORDER BY 1"),
            (std::vector<std::string>{"A2", "A3", "A9"}));
}

TEST_F(ProceduresTest, LocalItemRenameLeavesAttributesAndListsToTheCaller) {
  // Kept so the check below can show the employee's item list is not rewritten.
  const std::string items = scalar(*loc, "SELECT Items FROM Emp WHERE MyNo = 'E100'");
  // With @Change false the Item and Bin rows take the new code. ITEMATTRIB1 and Emp.Items keep the
  // old one, and no bin is left unprocessed.
  loc->callProcedure("ItemChange;1",
                     {{"@Item", "EM-0500"}, {"@NewItem", "EM-0501"}, {"@Change", false}});
  EXPECT_EQ(scalar(*loc, "SELECT COUNT(*) FROM Item WHERE Code = 'EM-0501'"), "1");
  EXPECT_EQ(scalar(*loc, "SELECT Item FROM Bin WHERE MyNo = 'A2'"), "EM-0501");
  EXPECT_EQ(scalar(*loc, "SELECT Code FROM ITEMATTRIB1"), "EM-0500");
  EXPECT_EQ(scalar(*loc, "SELECT Items FROM Emp WHERE MyNo = 'E100'"), items);
  EXPECT_EQ(scalar(*loc, "SELECT COUNT(*) FROM Bin WHERE ASPProcessed = 0"), "0");
}

// Without the web triggers the hosted database serves the ODBC path: there host_name() does not
// exist, and the procedures run without their Outbox part.
TEST(ProceduresOverOdbc, HostedProceduresRunThroughTheSqliteDriver) {
  TempDir dir;
  schema::HostedOptions options;
  options.web_triggers = false;
  schema::createHostedDatabase(dir.file("Hosted.db"), options);
  // Workstation ID names the connection CRIB1, as hosted("CRIB1") does in the fixture tests.
  db::Connection web("Data Source=odbc-sqlite:" + dir.path() +
                     ";Initial Catalog=Hosted;Workstation ID=CRIB1");
  web.open();
  // Confirms the ODBC driver underneath really is SQLite before the procedures are tried through
  // it.
  ASSERT_NE(web.engine().dbmsName().find("SQLite"), std::string::npos);

  db::StoredProc proc(web);
  proc.setProcedureName("sp_HalvynTran");
  proc.refreshParameters();
  proc.paramByName("@Station").value = db::Value("02");
  proc.paramByName("@Bin").value = db::Value("B2");
  proc.paramByName("@Type").value = db::Value("I");
  proc.paramByName("@Quantity").value = db::Value(-2);
  proc.paramByName("@BurnQty").value = db::Value(1);
  proc.paramByName("@Emp").value = db::Value("");
  proc.paramByName("@ComputerName").value = db::Value("CRIB1");
  // A null ExternalPO is accepted.
  proc.paramByName("@ExternalPO").value = db::Value();
  proc.execProc();
  EXPECT_EQ(proc.returnValue(), 0);
  // I -2 with burn 1 ends B2 at 13 on hand and 3 burn.
  EXPECT_EQ(web.query("SELECT OnHand, BurnQty FROM Bin WHERE MyNo = 'B2'").rows.at(0),
            (std::vector<db::Value>{db::Value(13), db::Value(3)}));

  web.callProcedure(
      "sproc_BinChange",
      {{"@Station", "02"}, {"@MyNo", "B2"}, {"@NewBin", "B8"}, {"@Contact", "LocalBinChange"}});
  EXPECT_EQ(web.query("SELECT * FROM Bin WHERE MyNo = 'B8'").rows.size(), 1u);
  // With no Outbox part in the procedures, the rename changes the bin but queues nothing.
  EXPECT_EQ(web.query("SELECT * FROM Outbox").rows.size(), 0u);
}

}  // namespace
}  // namespace halvyn::testing
