/*
 * Runs the download cycle against paired hosted and local databases and checks how each hosted row
 * lands in the local copy. Each test seeds rows on both sides, queues Outbox rows, runs one or
 * more cycles with Cycle(), and reads back with L and H. The tests cover which columns are copied,
 * kept local or replaced by zero, '' or a default. They also cover how the local twin of a hosted
 * row is found, that an unmatched hosted row becomes a local insert, and that an Outbox row whose
 * table is missing locally waits without blocking later rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/service/download/download_site.h"

namespace halvyn::testing {
namespace {

// Gives every test a shortcut that writes a hosted row and queues it in one call.
class RowApplyTest : public DownloadTest {
 protected:
  // A hosted row written by the web product and its Outbox row; returns the Outbox RecordID.
  std::int64_t Queue(const std::string& table, const std::string& hosted_sql) {
    // Every row queued this way carries the "U" marker, even for a hosted Insert; whether it
    // updates or inserts locally depends only on whether a local twin is found.
    return Outbox(table, "U", Hosted(hosted_sql));
  }
};

TEST_F(RowApplyTest, BinUpdateKeepsTheLocalQuantitiesAndANewBinTakesTheDefaults) {
  Start();
  // A local-only LastCount that the hosted NULL must not overwrite.
  Local("Update Bin set LastCount = '2026-11-30T00:00:00' where Station = '01' and MyNo = 'A1'");
  // Every hosted quantity is set to a distinct number, so any of them leaking into the local row
  // would show in the expected string.
  Hosted(
      "Update Bin set Item = 'EM-0500', OnHand = 99, BurnQty = 98, OnOrder = 97, "
      "DoseOnHand = 96, DoseBurn = 95, MinQty = NULL, LastCount = NULL "
      "where Station = '01' and MyNo = 'A1'");
  const std::string a1 = H("Select RecordID from Bin where Station = '01' and MyNo = 'A1'");
  const std::int64_t update = Outbox("Bin", "U", a1);
  // A9 has no local twin, so this hosted row is applied as a local insert.
  const std::int64_t insert = Queue("Bin",
                                    "Insert into Bin (Station, MyNo, Item, OnHand, BurnQty, "
                                    "OnOrder, DoseOnHand, DoseBurn, MinQty) values "
                                    "('01', 'A9', 'TAP-M6', 5, 6, 7, 8, 9, 3)");
  ASSERT_TRUE(Cycle());

  // OnHand stays at the local 20 rather than the hosted 99, the other quantities stay 0, the
  // hosted NULL MinQty becomes 0, LastCount keeps its local date, and the row is marked as sent
  // (ASPProcessed 1).
  EXPECT_EQ(L("Select Item || '/' || OnHand || '/' || BurnQty || '/' || OnOrder || '/' || "
              "DoseOnHand || '/' || DoseBurn || '/' || MinQty || '/' || LastCount || '/' || "
              "ASPProcessed from Bin where Station = '01' and MyNo = 'A1'"),
            "EM-0500/20/0/0/0/0/0/2026-11-30T00:00:00/1");
  // On insert the quantities start at 0 instead of the hosted 5 to 9, while MinQty 3 is copied.
  EXPECT_EQ(L("Select Item || '/' || OnHand || '/' || BurnQty || '/' || OnOrder || '/' || "
              "DoseOnHand || '/' || DoseBurn || '/' || MinQty || '/' || ASPProcessed "
              "from Bin where Station = '01' and MyNo = 'A9'"),
            "TAP-M6/0/0/0/0/0/3/1");
  // The two "1" strings concatenate, so "11" means both Outbox rows were marked processed.
  EXPECT_EQ(OutboxProcessed(update) + OutboxProcessed(insert), "11");
  // The hosted source row is marked too, not only its Outbox row.
  EXPECT_EQ(H("Select Processed + 0 from Bin where MyNo = 'A1'"), "1");
  // An empty log means no row was refused or skipped.
  EXPECT_EQ(site.log(), "");
}

// One table on both sides with a column of every kind; the hosted copy ends with a column
// of its own name so that the last-column rule shows.
TEST_F(RowApplyTest, NullHostedValuesFollowTheLocalColumnKind) {
  // Big, Exact and Flag have defaults so that the insert case can show them replacing a hosted
  // NULL.
  const std::string columns =
      "Code varchar(12), Small smallint, Whole int, Real float, Price money, Label varchar(20), "
      "Big bigint DEFAULT 7, Exact decimal(10,2) DEFAULT 1.5, Flag bit DEFAULT 1, "
      "Seen datetime, Notes text";
  Local("CREATE TABLE Gauge (RecordID INTEGER PRIMARY KEY AUTOINCREMENT, " + columns +
        ", Tail int, ASPProcessed bit NOT NULL DEFAULT 0)");
  // Processed sits before Tail here, so Tail is the hosted table's last column, while locally Tail
  // comes before ASPProcessed.
  Hosted(
      "CREATE TABLE Gauge (RecordID INTEGER PRIMARY KEY AUTOINCREMENT, Code varchar(12), "
      "Small smallint, Whole int, Real float, Price money, Label varchar(20), Big bigint, "
      "Exact decimal(10,2), Flag bit, Seen datetime, Notes text, "
      "Processed bit NOT NULL DEFAULT 0, Tail int)");
  Start();
  // G1 becomes the local twin, with a non-null value in every column so that a kept local value
  // can be told apart from a replacement.
  Local(
      "Insert into Gauge (Code, Small, Whole, Real, Price, Label, Big, Exact, Flag, Seen, "
      "Notes, Tail, ASPProcessed) values ('G1', 5, 5, 5.5, 5, 'old', 5, 5, 0, "
      "'2020-01-01T00:00:00', 'n', 1, 1)");
  // Only Code and Tail are set, so every other hosted column arrives NULL.
  Queue("Gauge", "Insert into Gauge (Code, Tail) values ('G1', 9)");
  Queue("Gauge", "Insert into Gauge (Code, Tail) values ('G2', 9)");
  ASSERT_TRUE(Cycle());

  const std::string row = "Small, Whole, Real, Price, Label, Big, Exact, Flag, Seen, Notes, Tail";
  auto read = [&](const std::string& code) {
    return L(
        "Select ifnull(Small, 'null') || '/' || ifnull(Whole, 'null') || '/' || "
        "ifnull(Real, 'null') || '/' || ifnull(Price, 'null') || '/' || "
        "ifnull(Label, 'null') || '/' || ifnull(Big, 'null') || '/' || "
        "ifnull(Exact, 'null') || '/' || ifnull(Flag, 'null') || '/' || "
        "ifnull(Seen, 'null') || '/' || ifnull(Notes, 'null') || '/' || "
        "ifnull(Tail, 'null') from Gauge where Code = '" +
        code + "'");
  };
  // Labels the column order of the slash-joined strings below in any failure message.
  SCOPED_TRACE(row);
  // Update: 0 and '' where the kind takes them, the local value kept elsewhere; Tail copied.
  EXPECT_EQ(read("G1"), "0/0/0.0/0//5/5/0/2020-01-01T00:00:00/n/9");
  // Insert: the same stand-ins, the local defaults elsewhere; the last hosted column not copied.
  EXPECT_EQ(read("G2"), "0/0/0.0/0//7/1.5/1/null/null/null");
}

TEST_F(RowApplyTest, TimeOfDayIsKeptOnDayZeroOnUpdateAndCopiedWholeOnInsert) {
  Start();
  // The date part of StartTime must be dropped on update, and the NULL EndTime must be copied as
  // NULL.
  Hosted(
      "Update Schedules set StartTime = '2024-05-06T14:05:09', EndTime = NULL, "
      "ScheduleName = 'Late' where ScheduleID = 'S1'");
  Outbox("Schedules", "U", H("Select RecordID from Schedules where ScheduleID = 'S1'"));
  Queue("Schedules",
        "Insert into Schedules (ScheduleID, ScheduleName, StartTime) values "
        "('S2', 'Night', '2024-05-06T14:05:09')");
  ASSERT_TRUE(Cycle());
  // 14:05:09 is kept, but the date becomes 1899-12-30 because this row is an update.
  EXPECT_EQ(L("Select ScheduleName || '/' || StartTime || '/' || ifnull(EndTime, 'null') "
              "from Schedules where ScheduleID = 'S1'"),
            "Late/1899-12-30T14:05:09/null");
  EXPECT_EQ(L("Select StartTime from Schedules where ScheduleID = 'S2'"), "2024-05-06T14:05:09");
}

TEST_F(RowApplyTest, EmployeeCribsStayLocalOnlyOnUpdateWhileExcluded) {
  // Set before Start, so the first cycle runs with cribs excluded.
  site.setIni("Emp", "ExcludeCrib", "1");
  Start();
  Hosted("Update Emp set Name = 'Ana V', Cribs = '09', Items = 'list' where MyNo = 'E100'");
  Outbox("Emp", "U", H("Select RecordID from Emp where MyNo = 'E100'"));
  Queue("Emp", "Insert into Emp (MyNo, Name, Cribs, Items) values ('E900', 'New', '09', 'x')");
  ASSERT_TRUE(Cycle());
  // Name and Items are copied, but Cribs keeps the local "01,02" instead of the hosted "09".
  EXPECT_EQ(L("Select Name || '/' || Cribs || '/' || Items from Emp where MyNo = 'E100'"),
            "Ana V/01,02/list");
  // A new employee takes the hosted Cribs even while the exclusion is on.
  EXPECT_EQ(L("Select Cribs || '/' || Items from Emp where MyNo = 'E900'"), "09/x");

  // Changed after Start; the next cycle reads the new setting, so the hosted "07" is now copied.
  site.setIni("Emp", "ExcludeCrib", "0");
  Hosted("Update Emp set Cribs = '07' where MyNo = 'E100'");
  Outbox("Emp", "U", H("Select RecordID from Emp where MyNo = 'E100'"));
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(L("Select Cribs from Emp where MyNo = 'E100'"), "07");
}

TEST_F(RowApplyTest, CompanyKeepsTheHostedCredentialsAndStamps) {
  Start();
  // The three ASP columns and Version are captured before the hosted side changes them.
  const std::string credentials =
      L("Select ASPDataBaseName || ASPLoginName || ASPPassword || Version from Company");
  Hosted(
      "Update Company set CompanyName = 'Renamed', ASPDataBaseName = 'w', "
      "ASPLoginName = 'w', ASPPassword = 'w', Version = '9.9', NextTranNo = 5000");
  Outbox("Company", "U", H("Select RecordID from Company"));
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(L("Select CompanyName || '/' || NextTranNo from Company"), "Renamed/5000");
  // All four stay local even though the hosted row set them to 'w' and '9.9'.
  EXPECT_EQ(L("Select ASPDataBaseName || ASPLoginName || ASPPassword || Version from Company"),
            credentials);
}

TEST_F(RowApplyTest, ReportsAreUpdatedButNeverCreatedAndAliasColumnsAreRenamed) {
  Start();
  // The local twin, keyed by MyGroup and Name.
  Local(
      "Insert into REPORT (MyGroup, Name, Description, Size1, Printer, Copies, ASPProcessed) "
      "values ('G', 'Stock', 'local', 1, 'P1', 1, 1)");
  Queue("REPORT",
        "Insert into REPORT (MyGroup, Name, Description, Size1, Printer, Copies) "
        "values ('G', 'Stock', 'hosted', 2, 'P2', 3)");
  // Queued under "U" but with no local twin; REPORT must not turn this into an insert.
  const std::int64_t missing =
      Outbox("REPORT", "U", Hosted("Insert into REPORT (MyGroup, Name) values ('G', 'Other')"));
  // The hosted columns Machine and Reason must land in the local columns Mach and Reas.
  Hosted("Update ALIAS set Machine = 'M99', Reason = 'LOST'");
  Outbox("ALIAS", "U", H("Select RecordID from ALIAS"));
  ASSERT_TRUE(Cycle());
  // Printer and Copies come from the hosted row, while Description and Size1 keep their local
  // 'local' and 1.
  EXPECT_EQ(L("Select Description || '/' || Size1 || '/' || Printer || '/' || Copies "
              "from REPORT where Name = 'Stock'"),
            "local/1/P2/3");
  EXPECT_EQ(L("Select count(*) from REPORT where Name = 'Other'"), "0");
  // Even though no local row was created, the Outbox row still counts as handled.
  EXPECT_EQ(OutboxProcessed(missing), "1");
  EXPECT_EQ(L("Select Mach || '/' || Reas from ALIAS"), "M99/LOST");
}

TEST_F(RowApplyTest, BinAttributesMatchOnFiveKeysAndKeepTheirQuantities) {
  Start();
  // Twin key: Station, Bin, Container, Lot and ExpirDt all match the hosted row below.
  Local(
      "Insert into BINATTRIB1 (Station, Bin, Container, Lot, ExpirDt, DoseOnHand, DoseBurn, "
      "Quantity, BurnQty, Note, ASPProcessed) values ('01', 'A1', 'C1', 'L1', "
      "'2026-06-30T00:00:00', 1, 1, 2, 2, 'old', 1)");
  Queue("BINATTRIB1",
        "Insert into BINATTRIB1 (Station, Bin, Container, Lot, ExpirDt, "
        "DoseOnHand, DoseBurn, Quantity, BurnQty, Note) values ('01', 'A1', 'C1', "
        "'L1', '2026-06-30T00:00:00', 7, 7, 50, 50, 'new')");
  ASSERT_TRUE(Cycle());
  // One row means the twin was updated, not duplicated. Note is copied, while DoseOnHand, Quantity
  // and BurnQty keep 1, 2 and 2, which concatenate to "122".
  EXPECT_EQ(L("Select count(*) || '/' || max(Note) || '/' || max(DoseOnHand) || max(Quantity) || "
              "max(BurnQty) from BINATTRIB1 where Station = '01'"),
            "1/new/122");
}

// Each case supplies SQL text after "Insert into <table> ".
struct LookupCase {
  const char* table;
  // Must end with the values list and open with the column list, because the loop below inserts
  // ASPProcessed before the first ')' and 1 before the last one.
  const char* local;   // the local twin, "old" ("": the table's first row)
  const char* hosted;  // the same keys, "new"
  const char* check;   // expected "1/new"
};

// For each lookup rule, a hosted row with the keys of a local row updates that row.
TEST_F(RowApplyTest, EachTableFindsItsLocalTwin) {
  // For RoboMinMax and GroupInfo the hosted key is in upper case ('OLD'), so those cases only pass
  // if the key match ignores case. The replace() calls turn the hosted number into 'new', so that
  // every check expects "1/new".
  const std::vector<LookupCase> cases = {
      {"Release", "(PoNo, Line, StationID, Item) values ('P1', 2, '01', 'old')",
       "(PoNo, Line, StationID, Item) values ('P1', 2, '01', 'new')",
       "Select count(*) || '/' || max(Item) from Release where PoNo = 'P1'"},
      {"KIT", "(KitNo, Item, Quantity) values ('K1', 'I1', 1)",
       "(KitNo, Item, Quantity) values ('K1', 'I1', 5)",
       "Select count(*) || '/' || replace(max(Quantity), 5, 'new') from KIT where KitNo = 'K1'"},
      {"Issue", "(TranNo, MyLineNo, Crib, Status) values (4000, 1, '01', 'old')",
       "(TranNo, MyLineNo, Crib, Status, ComputerName) values (4000, 1, '01', 'new', 'CRIB1')",
       "Select count(*) || '/' || max(Status) from Issue where TranNo = 4000"},
      {"RoboMinMax", "(Station, Item, PkgQty, MinQty) values ('02', 'old', 4, 1)",
       "(Station, Item, PkgQty, MinQty) values ('02', 'OLD', 4, 9)",
       "Select count(*) || '/' || replace(max(MinQty), 9, 'new') from RoboMinMax "
       "where Item = 'old'"},
      {"MyTranExt1", "(TranNo, ComputerName, Notes) values (12, 'CRIB1', 'old')",
       "(TranNo, ComputerName, Notes) values (12, 'CRIB1', 'new')",
       "Select count(*) || '/' || max(Notes) from MyTranExt1 where TranNo = 12"},
      {"GroupInfo", "(GroupId, Permission, Allowed) values ('old', 3, 0)",
       "(GroupId, Permission, Allowed) values ('OLD', 3, 1)",
       "Select count(*) || '/' || replace(max(Allowed), 1, 'new') from GroupInfo "
       "where GroupId = 'old'"},
      {"TRANSFER2", "(TransferID, Item) values (77, 'old')",
       "(TransferID, Item) values (77, 'new')",
       "Select count(*) || '/' || max(Item) from TRANSFER2 where TransferID = 77"},
      {"Regrind", "(RegrindID, Station, Item) values ('R1', '01', 'old')",
       "(RegrindID, Station, Item) values ('R1', '01', 'new')",
       "Select count(*) || '/' || max(Item) from Regrind where RegrindID = 'R1'"},
      {"CalHistory", "(CalibrateID, Station, Result) values ('C1', '01', 'old')",
       "(CalibrateID, Station, Result) values ('C1', '01', 'new')",
       "Select count(*) || '/' || max(Result) from CalHistory where CalibrateID = 'C1'"},
      {"StockOuts", "(BoNo, Crib, Item) values ('B1', '01', 'old')",
       "(BoNo, Crib, Item) values ('B1', '01', 'new')",
       "Select count(*) || '/' || max(Item) from StockOuts where BoNo = 'B1'"},
      {"ITEMATTRIB1", "(Code, Grade) values ('DRL-0250', 'old')",
       "(Code, Grade) values ('DRL-0250', 'new')",
       "Select count(*) || '/' || max(Grade) from ITEMATTRIB1 where Code = 'DRL-0250'"},
      {"RFReader", "(IPAddress, Description) values ('10.0.0.9', 'old')",
       "(IPAddress, Description) values ('10.0.0.9', 'new')",
       "Select count(*) || '/' || max(Description) from RFReader"},
      {"SysParameters", "", "(ParamSet, DefaultCrib) values ('new', '02')",
       "Select count(*) || '/' || max(ParamSet) from SysParameters"},
      {"Safety", "", "(Policy, InspectDays) values ('new', 2)",
       "Select count(*) || '/' || max(Policy) from Safety"},
      {"Item", "(Code, Description) values ('NEW-1', 'old')",
       "(Code, Description) values ('NEW-1', 'new')",
       "Select count(*) || '/' || max(Description) from Item where Code = 'NEW-1'"},
  };
  Start();
  for (const LookupCase& c : cases) {
    // Marked as sent, so the upload that runs first leaves it alone.
    if (*c.local) {
      std::string local = c.local;
      // For example, "(TransferID, Item) values (77, 'old')" becomes "(TransferID, Item,
      // ASPProcessed) values (77, 'old')" here.
      local.insert(local.find(')'), ", ASPProcessed");
      // This then gives "... values (77, 'old', 1)", because the last ')' closes the values list.
      local.insert(local.rfind(')'), ", 1");
      Local(std::string("Insert into ") + c.table + " " + local);
    }
    Queue(c.table, std::string("Insert into ") + c.table + " " + c.hosted);
  }
  ASSERT_TRUE(Cycle());
  // A count of 1 shows that no second row was made next to the twin.
  for (const LookupCase& c : cases) EXPECT_EQ(L(c.check), "1/new") << c.table;
  // Every queued row was handled; none is left waiting.
  EXPECT_EQ(H("Select count(*) from Outbox where Processed = 0"), "0");
  EXPECT_EQ(site.log(), "");
}

// The look-up binds the hosted key: a quote, a word after a colon or a NUL byte in it is
// matched as it is, so the twin is updated and no second row is made.
TEST_F(RowApplyTest, KeysWithQuotesColonsAndNulBytesFindTheirTwin) {
  Start();
  // One key holds a doubled quote and a colon; the other holds a NUL byte built with char(0).
  const std::string keys = "('O''B:k1', 'N' || char(0) || 'UL')";
  Local(
      "Insert into Item (Code, Description, ASPProcessed) values ('O''B:k1', 'old', 1), "
      "('N' || char(0) || 'UL', 'old', 1)");
  Queue("Item", "Insert into Item (Code, Description) values ('O''B:k1', 'new')");
  Queue("Item", "Insert into Item (Code, Description) values ('N' || char(0) || 'UL', 'new')");
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(
      L("Select count(*) || '/' || group_concat(Description) from Item where Code in " + keys),
      "2/new,new");
  // Neither key was cut short at the NUL byte or at the colon.
  EXPECT_EQ(L("Select count(*) from Item where Code in ('N', 'O''B')"), "0");
  EXPECT_EQ(site.log(), "");
}

TEST_F(RowApplyTest, OnlyTheFirstOfSeveralMatchingLocalRowsIsUpdated) {
  Start();
  // Two local rows share the key 'DUP'.
  Local(
      "Insert into Item (Code, Description, ASPProcessed) values ('DUP', 'first', 1), "
      "('DUP', 'second', 1)");
  Queue("Item", "Insert into Item (Code, Description) values ('DUP', 'web')");
  ASSERT_TRUE(Cycle());
  // Only the row inserted first takes the hosted Description; 'second' is left as it was.
  EXPECT_EQ(L("Select group_concat(Description) from Item where Code = 'DUP'"), "web,second");
}

TEST_F(RowApplyTest, PollRowsAreAlwaysInserted) {
  Start();
  const std::string before = L("Select count(*) from Poll");
  // Two identical rows, both of which must be inserted rather than the second one updating the
  // first.
  for (int i = 0; i < 2; ++i) {
    Queue("Poll",
          "Insert into Poll (Station, PollTime, Status) values "
          "('01', '2026-12-01T10:00:00', 'OK')");
  }
  ASSERT_TRUE(Cycle());
  // Compared against the starting count, because the fixture already holds Poll rows.
  EXPECT_EQ(std::stoi(L("Select count(*) from Poll")), std::stoi(before) + 2);
}

TEST_F(RowApplyTest, TableMissingLocallyWaitsAndLaterRowsGoOn) {
  Hosted(
      "CREATE TABLE WebOnly (RecordID INTEGER PRIMARY KEY AUTOINCREMENT, Code varchar(9), "
      "Processed bit NOT NULL DEFAULT 0)");
  Start();
  // WebOnly exists only on the hosted side.
  const std::int64_t waits =
      Outbox("WebOnly", "U", Hosted("Insert into WebOnly (Code) values ('x')"));
  const std::int64_t later =
      Queue("Item", "Insert into Item (Code, Description) values ('LATE', 'late')");
  ASSERT_TRUE(Cycle());
  // Left pending so that it can be applied once the table exists locally.
  EXPECT_EQ(OutboxProcessed(waits), "0");
  EXPECT_EQ(OutboxProcessed(later), "1");
  EXPECT_EQ(L("Select Description from Item where Code = 'LATE'"), "late");
  // The log names the table that blocked the row.
  EXPECT_NE(site.log().find("WebOnly"), std::string::npos) << site.log();
}

}  // namespace
}  // namespace halvyn::testing
