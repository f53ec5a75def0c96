// The row copy, table by table: which hosted row a pending local row finds, whether it is
// updated or inserted, which columns reach the hosted database, and the local mark.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/service/upload/upload_site.h"

namespace halvyn::testing {
namespace {

// The query runs on the hosted database after the pass, and its single value is compared as text.
struct Check {
  std::string hosted_query;
  std::string expected;
};

// One catalogue entry: the rows written before the pass, the checks run after it, and the service
// switches set between start and upload.
struct CopyCase {
  std::string name;
  std::vector<std::string> hosted_rows;  // written before the pass
  std::vector<std::string> local_rows;   // pending rows
  std::vector<Check> checks;             // on the hosted database after one pass
  bool zelbic = false;
  // Left empty, IsIssueVersion keeps whatever value the started service holds.
  std::optional<bool> issue_version;
  // Copied into EmpExcludeCrib, which decides whether Emp's Cribs reaches the hosted row.
  bool exclude_emp_cribs = false;
  std::string still_pending = "";  // local table whose pending count must stay 1, else all sent
};

// Takes the word after "INTO " up to the next space, so "INSERT INTO Bin (Station) ..." gives Bin;
// the statement must hold "INTO " followed by the table name and a space.
std::string LocalTableOf(const std::string& insert) {
  const std::size_t start = insert.find("INTO ") + 5;
  return insert.substr(start, insert.find(' ', start) - start);
}

// Lets gtest show a failing parameter by its name rather than as raw bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class RowCopy : public ::testing::TestWithParam<CopyCase> {};

TEST_P(RowCopy, OnePass) {
  const CopyCase& c = GetParam();
  UploadSite site;
  site.start();
  for (const std::string& sql : c.hosted_rows) site.hosted(sql);
  for (const std::string& sql : c.local_rows) site.local(sql);
  // The switches are set after start and before upload, so they govern this one pass.
  site.service().IsZelbicVersion = c.zelbic;
  if (c.issue_version) site.service().IsIssueVersion = *c.issue_version;
  site.service().EmpExcludeCrib = c.exclude_emp_cribs;

  site.upload();

  for (const Check& check : c.checks) {
    EXPECT_EQ(site.hostedScalar(check.hosted_query), check.expected) << check.hosted_query;
  }
  // Each table that got local rows must have none pending, except still_pending, which must hold
  // exactly one; a table with two rows, as MyTranExt1 has, is checked twice over the whole table.
  for (const std::string& sql : c.local_rows) {
    const std::string table = LocalTableOf(sql);
    const std::string pending =
        site.localScalar("select count(*) from " + table + " where ASPProcessed = 0");
    EXPECT_EQ(pending, table == c.still_pending ? "1" : "0") << table;
  }
  // Any logged line fails the case, so every entry must pass without error.
  EXPECT_EQ(site.log(), "");
}

// The twin carries RecordID 50, quantities 5, 1 and 2 and a LastCount; the first case expects the
// id and the quantities kept, and LastCount null because the local row has none.
const std::string kHostedBin =
    "INSERT INTO Bin (RecordID, Station, MyNo, Item, OnHand, BurnQty, OnOrder, MinQty, "
    "LastCount) VALUES (50, '01', 'A1', 'OLD', 5, 1, 2, 0, '2026-01-01T00:00:00')";
// Every quantity is 9, so a copied one is plain to see: only the zelbic case expects 9s, and
// without a twin the row is inserted with OnHand 0; Item NEW and MinQty 3 reach the twin.
const std::string kLocalBin =
    "INSERT INTO Bin (Station, MyNo, Item, OnHand, BurnQty, OnOrder, MinQty) "
    "VALUES ('01', 'A1', 'NEW', 9, 9, 9, 3)";
const std::string kHostedReport =
    "INSERT INTO REPORT (MyGroup, Name, Description, Field1, Printer, Copies) "
    "VALUES ('G', 'N', 'hosted', 'hf', 'P1', 1)";
// The definition columns Description and Field1 stay as hosted, only Printer and Copies take the
// local values, and a local report with no hosted twin is never inserted.
const std::string kLocalReport =
    "INSERT INTO REPORT (MyGroup, Name, Description, Field1, Printer, Copies) "
    "VALUES ('G', 'N', 'local', 'lf', 'P2', 2)";
const std::string kHostedEmp =
    "INSERT INTO Emp (MyNo, Name, Cribs, Items) VALUES ('E1', 'old', 'H', 'hosted items')";
// Items is never copied from the local employee, and Cribs is copied only when EmpExcludeCrib is
// off.
const std::string kLocalEmp =
    "INSERT INTO Emp (MyNo, Name, Cribs, Items) VALUES ('E1', 'new', 'L', 'local items')";
const std::string kHostedIssue =
    "INSERT INTO Issue (TranNo, MyLineNo, Crib, Status, ComputerName) "
    "VALUES (1, 1, '01', 'h', 'CRIB2')";
// The hosted issue comes from CRIB2 with the same TranNo, MyLineNo and Crib; with IssueVersion the
// machine is part of the match, so the local row is inserted as a second CRIB1 row, and without it
// the hosted row is updated.
const std::string kLocalIssue =
    "INSERT INTO Issue (TranNo, MyLineNo, Crib, Status) VALUES (1, 1, '01', 'l')";

std::vector<CopyCase> Cases() {
  // Each .name becomes the test name, and fields left out keep their defaults. A null key never
  // matches a null hosted key, so two Bin rows result. AdminTran rows are always inserted, with
  // TranNo 1. Company updates keep the hosted CompanyName and ASPPassword but take Version,
  // NextTranNo and LastReset. MyTranExt1 ends with three rows: the CRIB2 row with TranNo 5 is not
  // matched and gets a new CRIB1 row, while the null TranNo updates the CRIB1 row that has a null
  // TranNo.
  std::vector<CopyCase> cases = {
      {.name = "BinUpdateLeavesQuantitiesToTransactions",
       .hosted_rows = {kHostedBin},
       .local_rows = {kLocalBin},
       .checks = {{"select count(*) from Bin", "1"},
                  {"select RecordID from Bin", "50"},
                  {"select Item from Bin", "NEW"},
                  {"select MinQty from Bin", "3"},
                  {"select OnHand from Bin", "5"},
                  {"select BurnQty from Bin", "1"},
                  {"select OnOrder from Bin", "2"},
                  {"select ComputerName from Bin", "CRIB1"},
                  {"select count(*) from Bin where LastCount is null", "1"},
                  {"select count(*) from Bin where Processed = 1", "1"}}},
      {.name = "BinUpdateCopiesQuantitiesWhenZelbic",
       .hosted_rows = {kHostedBin},
       .local_rows = {kLocalBin},
       .checks = {{"select OnHand from Bin", "9"},
                  {"select BurnQty from Bin", "9"},
                  {"select OnOrder from Bin", "9"}},
       .zelbic = true},
      {.name = "BinWithoutTwinIsInserted",
       .local_rows = {kLocalBin},
       .checks = {{"select count(*) from Bin", "1"},
                  {"select Item from Bin", "NEW"},
                  {"select OnHand from Bin", "0"},
                  {"select ComputerName from Bin", "CRIB1"},
                  {"select count(*) from Bin where Processed = 1", "1"}}},
      {.name = "NullKeyDoesNotFindNullTwin",
       .hosted_rows = {"INSERT INTO Bin (Station, MyNo) VALUES (NULL, 'N1')"},
       .local_rows = {"INSERT INTO Bin (Station, MyNo) VALUES (NULL, 'N1')"},
       .checks = {{"select count(*) from Bin", "2"}}},
      {.name = "AdminTranAlwaysInsertedWithTranNoOne",
       .hosted_rows = {"INSERT INTO AdminTran (TranNo, Station, Action) VALUES (7, '01', 'a')"},
       .local_rows = {"INSERT INTO AdminTran (TranNo, Station, Action) VALUES (7, '01', 'a')"},
       .checks = {{"select count(*) from AdminTran", "2"},
                  {"select count(*) from AdminTran where TranNo = 1", "1"}}},
      {.name = "ReportWithoutTwinIsNeverInserted",
       .local_rows = {kLocalReport},
       .checks = {{"select count(*) from REPORT", "0"}}},
      {.name = "ReportUpdateKeepsDefinitionColumns",
       .hosted_rows = {kHostedReport},
       .local_rows = {kLocalReport},
       .checks = {{"select Description from REPORT", "hosted"},
                  {"select Field1 from REPORT", "hf"},
                  {"select Printer from REPORT", "P2"},
                  {"select Copies from REPORT", "2"}}},
      {.name = "CustomWithoutTwinIsNeverInserted",
       .local_rows = {"INSERT INTO CUSTOM (MyGroup, Name) VALUES ('G', 'N')"},
       .checks = {{"select count(*) from CUSTOM", "0"}}},
      {.name = "CompanyUpdateTakesVersionNextTranNoAndDates",
       .hosted_rows = {"INSERT INTO Company (CompanyName, Version, NextTranNo, ASPPassword) "
                       "VALUES ('Hosted Co', '1', 10, 'hosted')"},
       .local_rows = {"INSERT INTO Company (CompanyName, Version, NextTranNo, ASPPassword, "
                      "LastReset) VALUES ('Local Co', '2', 20, 'local', '2026-01-02T03:04:05')"},
       .checks = {{"select count(*) from Company", "1"},
                  {"select CompanyName from Company", "Hosted Co"},
                  {"select ASPPassword from Company", "hosted"},
                  {"select Version from Company", "2"},
                  {"select NextTranNo from Company", "20"},
                  {"select LastReset from Company", "2026-01-02T03:04:05"}}},
      {.name = "CompanyReachesAnEmptyHostedTable",
       .local_rows = {"INSERT INTO Company (CompanyName, Version) VALUES ('Local Co', '2')"},
       .checks = {{"select count(*) from Company", "1"},
                  {"select CompanyName from Company", "Local Co"}}},
      {.name = "EmpItemsNeverCopied",
       .hosted_rows = {kHostedEmp},
       .local_rows = {kLocalEmp},
       .checks = {{"select Name from Emp", "new"},
                  {"select Items from Emp", "hosted items"},
                  {"select Cribs from Emp", "L"}}},
      {.name = "EmpCribsKeptWhenExcluded",
       .hosted_rows = {kHostedEmp},
       .local_rows = {kLocalEmp},
       .checks = {{"select Name from Emp", "new"}, {"select Cribs from Emp", "H"}},
       .exclude_emp_cribs = true},
      {.name = "BinAttribMatchesFiveKeysAndKeepsQuantities",
       .hosted_rows = {"INSERT INTO BINATTRIB1 (Station, Bin, Container, Lot, ExpirDt, "
                       "Quantity, Note) VALUES ('01', 'A1', 'C', 'L', '2026-03-01T00:00:00', 5, "
                       "'old')"},
       .local_rows = {"INSERT INTO BINATTRIB1 (Station, Bin, Container, Lot, ExpirDt, Quantity, "
                      "Note) VALUES ('01', 'A1', 'C', 'L', '2026-03-01T00:00:00', 9, 'new')"},
       .checks = {{"select count(*) from BINATTRIB1", "1"},
                  {"select Quantity from BINATTRIB1", "5"},
                  {"select Note from BINATTRIB1", "new"}}},
      {.name = "AliasColumnsTakeTheCribNames",
       .local_rows = {"INSERT INTO ALIAS (Alias, Item, Mach, Reas) VALUES ('AL', 'I', 'M1', "
                      "'R1')"},
       .checks = {{"select Machine from ALIAS", "M1"}, {"select Reason from ALIAS", "R1"}}},
      {.name = "MyTranExtMatchesThisMachineAndNullTranNo",
       .hosted_rows = {"INSERT INTO MyTranExt1 (TranNo, ComputerName, Notes) VALUES (5, 'CRIB2', "
                       "'other')",
                       "INSERT INTO MyTranExt1 (TranNo, ComputerName, Notes) VALUES (NULL, "
                       "'CRIB1', 'old')"},
       .local_rows = {"INSERT INTO MyTranExt1 (TranNo, Notes) VALUES (5, 'a')",
                      "INSERT INTO MyTranExt1 (TranNo, Notes) VALUES (NULL, 'b')"},
       .checks = {{"select count(*) from MyTranExt1", "3"},
                  {"select Notes from MyTranExt1 where TranNo = 5 and ComputerName = 'CRIB2'",
                   "other"},
                  {"select Notes from MyTranExt1 where TranNo = 5 and ComputerName = 'CRIB1'", "a"},
                  {"select Notes from MyTranExt1 where TranNo is null", "b"}}},
      {.name = "IssueOfOtherMachineNotMatchedWithIssueVersion",
       .hosted_rows = {kHostedIssue},
       .local_rows = {kLocalIssue},
       .checks = {{"select count(*) from Issue", "2"},
                  {"select Status from Issue where ComputerName = 'CRIB1'", "l"}},
       .issue_version = true},
      {.name = "IssueMatchedByKeysWithoutIssueVersion",
       .hosted_rows = {kHostedIssue},
       .local_rows = {kLocalIssue},
       .checks = {{"select count(*) from Issue", "1"}, {"select Status from Issue", "l"}},
       .issue_version = false},
      {.name = "ItemByColumnTwoGetsThisMachine",
       .hosted_rows = {"INSERT INTO Item (Code, Description) VALUES ('I1', 'old')"},
       .local_rows = {"INSERT INTO Item (Code, Description, UnitPrice) VALUES ('I1', 'new', "
                      "2.5)"},
       .checks = {{"select Description from Item", "new"},
                  {"select UnitPrice from Item", "2.5"},
                  {"select ComputerName from Item", "CRIB1"}}},
      {.name = "RoboMinMaxByStationItemAndPkgQty",
       .hosted_rows = {"INSERT INTO RoboMinMax (Station, Item, PkgQty, MinQty) VALUES ('01', "
                       "'I1', 5, 1)",
                       "INSERT INTO RoboMinMax (Station, Item, PkgQty, MinQty) VALUES ('01', "
                       "'I1', 6, 1)"},
       .local_rows = {"INSERT INTO RoboMinMax (Station, Item, PkgQty, MinQty) VALUES ('01', "
                      "'I1', 6, 4)"},
       .checks = {{"select MinQty from RoboMinMax where PkgQty = 5", "1"},
                  {"select MinQty from RoboMinMax where PkgQty = 6", "4"}}},
      {.name = "LastPollStaysPending",
       .local_rows = {"INSERT INTO LASTPOLL (Station, ComputerName) VALUES ('01', 'CRIB1')"},
       .checks = {{"select count(*) from LASTPOLL", "1"}},
       .still_pending = "LASTPOLL"},
  };
  // Tables whose lookup never matches: a twin with the same values does not stop the insert.
  for (const char* insert : {"INTO Poll (Station, Status) VALUES ('01', 's')",
                             "INTO PortalLog (PhotoID, Crib) VALUES ('P1', '01')",
                             "INTO PortalPhotos (PhotoID, PhotoFile) VALUES ('P1', 'f')",
                             "INTO DailyInventory (Station, Item) VALUES ('01', 'I1')"}) {
    // Rebuilds the full statement, used both as the hosted twin and as the pending local row.
    const std::string sql = std::string("INSERT ") + insert;
    const std::string table = LocalTableOf(sql);
    // Names come out as, say, PollAlwaysInserted; a count of 2 shows the identical twin was passed
    // over and the local row inserted.
    cases.push_back({.name = table + "AlwaysInserted",
                     .hosted_rows = {sql},
                     .local_rows = {sql},
                     .checks = {{"select count(*) from " + table, "2"}}});
  }
  // The catalogue holds 24 entries: the 20 listed and the 4 always-inserted tables.
  return cases;
}

// Names must be unique and made only of letters, digits and underscores for gtest to accept them
// as test names.
INSTANTIATE_TEST_SUITE_P(Catalogue, RowCopy, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

// Every lookup finds the twin with the same key among rows with other keys, and updates it.
struct TwinCase {
  // key and other_key are SQL literal lists that match key_columns; column is the one non-key
  // column compared.
  std::string table, key_columns, key, other_key, column;
  bool first_row = false;  // the table's lookup takes the first hosted row, whatever its key
  // Values of `column` as SQL literals: the twin's, the local row's, the other hosted row's.
  std::string hosted = "'hosted'", local = "'local'", other = "'other'";
};

void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.table; }

class LookupFindsTwin : public ::testing::TestWithParam<TwinCase> {};

// The local row shares the twin's key but carries another value; the other hosted row differs in
// one key column, so an insert or an update of the wrong row shows in the counts.
TEST_P(LookupFindsTwin, UpdatesOnlyTheTwin) {
  const TwinCase& c = GetParam();
  UploadSite site;
  site.start();
  // For Binhst the twin becomes INSERT INTO Binhst (Station, Bin, Item) VALUES ('01', 'A1',
  // 'hosted').
  auto insert = [&](const std::string& key, const std::string& value) {
    return "INSERT INTO " + c.table + " (" + c.key_columns + ", " + c.column + ") VALUES (" + key +
           ", " + value + ")";
  };
  site.hosted(insert(c.key, c.hosted));
  // First-row tables get no other row, since their lookup would take whichever row came first.
  if (!c.first_row) site.hosted(insert(c.other_key, c.other));
  site.local(insert(c.key, c.local));

  site.upload();

  // A count that the pass left unchanged means the local row updated a row and was not inserted.
  EXPECT_EQ(site.hostedScalar("select count(*) from " + c.table), c.first_row ? "1" : "2");
  EXPECT_EQ(
      site.hostedScalar("select count(*) from " + c.table + " where " + c.column + " = " + c.local),
      "1");
  // The other hosted row keeps its value, so it was not the row updated.
  if (!c.first_row) {
    EXPECT_EQ(site.hostedScalar("select count(*) from " + c.table + " where " + c.column + " = " +
                                c.other),
              "1");
  }
  EXPECT_EQ(site.localScalar("select count(*) from " + c.table + " where ASPProcessed = 0"), "0");
  EXPECT_EQ(site.log(), "");
}

// Numeric columns use the literals 1, 2 and 3. GroupInfo's twin and other row both start at 0, so
// one row at 0 and one at 1 afterwards proves the twin alone took the local 1. Serial's rows
// differ only in Station, and Safety sets only the hosted and local values.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, LookupFindsTwin,
    ::testing::Values(TwinCase{"Binhst", "Station, Bin", "'01', 'A1'", "'01', 'A2'", "Item"},
                      TwinCase{"Serial", "Station, SerialNo", "'01', 'S1'", "'02', 'S1'", "Status"},
                      TwinCase{"KIT", "KitNo, Item", "'K1', 'I1'", "'K1', 'I2'", "Quantity", false,
                               "1", "2", "3"},
                      TwinCase{"CONFIGSTACKS", "Station, StackNo", "'01', 'S1'", "'01', 'S2'",
                               "Levels", false, "1", "2", "3"},
                      TwinCase{"ISSUEATTRIB1", "TranNo, MyLineNo", "1, 1", "1, 2", "AttrValue"},
                      TwinCase{"StockOuts", "BoNo, Crib", "'B1', '01'", "'B2', '01'", "Item"},
                      TwinCase{"Regrind", "RegrindID", "'R1'", "'R2'", "Vendor"},
                      TwinCase{"CalHistory", "CalibrateID", "'C1'", "'C2'", "Result"},
                      TwinCase{"Release", "PoNo, Line", "'P1', 1", "'P1', 2", "Item"},
                      TwinCase{"ClassImage", "MyNo", "'C1'", "'C2'", "ImageFile"},
                      TwinCase{"EmpImage", "MyNo", "'E1'", "'E2'", "ImageFile"},
                      TwinCase{"ItemImage", "Code", "'I1'", "'I2'", "ImageFile"},
                      TwinCase{"ITEMATTRIB1", "Code", "'I1'", "'I2'", "Coating"},
                      TwinCase{"DEPTMACH", "Dept, Mach", "'D1', 'M1'", "'D1', 'M2'", "Description"},
                      TwinCase{"MACHJOB", "Mach, Job", "'M1', 'J1'", "'M1', 'J2'", "Description"},
                      TwinCase{"RFReader", "IPAddress", "'10.0.0.1'", "'10.0.0.2'", "Description"},
                      TwinCase{"GroupInfo", "GroupId, Permission", "'G1', 5", "'G1', 6", "Allowed",
                               false, "0", "1", "0"},
                      TwinCase{"TRANSFER2", "TransferID", "7", "8", "FromStation"},
                      TwinCase{"Motion", "MotionID, Crib", "'M1', '01'", "'M2', '01'", "Item"},
                      TwinCase{"SysParameters", "ParamSet", "'P1'", "", "DefaultCrib", true},
                      TwinCase{"Safety", "Policy", "'P1'", "", "InspectDays", true, "1", "2"}),
    [](const auto& info) { return info.param.table; });

TEST(RowCopyPasses, LastPollIsSentAgainInEveryPass) {
  UploadSite site;
  site.start();
  site.local(
      "INSERT INTO LASTPOLL (Station, ComputerName, LastPoll) VALUES ('01', 'CRIB1', "
      "'2026-01-01T00:00:00')");
  // LastPoll rows stay pending after a pass, so the second pass sends the changed row again.
  site.upload();
  site.local("UPDATE LASTPOLL SET LastPoll = '2026-01-02T00:00:00'");
  site.upload();
  // A single hosted row with the later LastPoll shows that the resend updated the first copy and
  // added no other.
  EXPECT_EQ(site.hostedScalar("select count(*) from LASTPOLL"), "1");
  EXPECT_EQ(site.hostedScalar("select LastPoll from LASTPOLL"), "2026-01-02T00:00:00");
}

// A value placed unquoted into a lookup must be a number: the row fails like a failed lookup,
// rows before it stay sent, it and the rows after it stay pending, and the log names it.
TEST(RowCopyPasses, UnquotedValueThatIsNotANumberFailsTheRow) {
  UploadSite site;
  site.start();
  site.local("INSERT INTO GroupInfo (GroupId, Permission) VALUES ('G1', 1)");
  // G2's Permission is text, not a number, and sits between two valid rows.
  site.local("INSERT INTO GroupInfo (GroupId, Permission) VALUES ('G2', '1 or 1=1')");
  site.local("INSERT INTO GroupInfo (GroupId, Permission) VALUES ('G3', 3)");
  site.upload();
  // Only G1 reaches the hosted table; G2 fails and G3 after it is not sent, so two rows stay
  // pending.
  EXPECT_EQ(site.hostedScalar("select count(*) from GroupInfo"), "1");
  EXPECT_EQ(site.localScalar("select count(*) from GroupInfo where ASPProcessed = 0"), "2");
  const std::string log = site.log();
  // The log names the table in capitals, the row's RecordID and the offending column.
  EXPECT_NE(log.find("GROUPINFO"), std::string::npos) << log;
  EXPECT_NE(log.find("RecordID 2"), std::string::npos) << log;
  EXPECT_NE(log.find("Permission"), std::string::npos) << log;
}

}  // namespace
}  // namespace halvyn::testing
