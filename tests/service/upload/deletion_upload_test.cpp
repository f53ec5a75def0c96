// Deletion records reach the hosted database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/service/upload/upload_site.h"

namespace halvyn::testing {
namespace {

// Each test gets a fresh UploadSite, started in SetUp; the helpers below write local DeleteHst
// records and read back which of them still wait.
class DeletionUpload : public ::testing::Test {
 protected:
  void SetUp() override { site_.start(); }

  // Pastes each value into a single-quoted SQL literal, so a value holding an apostrophe must
  // arrive already doubled, as "it''s" does below; unused keys default to empty strings and the
  // machine to CRIB1.
  void Record(const std::string& table, const std::string& key1, const std::string& key2 = "",
              const std::string& key3 = "", const std::string& computer = "CRIB1") {
    site_.local("INSERT INTO DeleteHst (TableName, Key1, Key2, Key3, ComputerName) VALUES ('" +
                table + "', '" + key1 + "', '" + key2 + "', '" + key3 + "', '" + computer + "')");
  }
  // Joins the names of records not yet marked ASPProcessed with commas in RecordID order, so
  // pending records named 'A' and '' read as "A," and none at all as an empty string.
  std::string Pending() {
    return site_.localScalar(
        "select group_concat(TableName) from (select TableName from "
        "DeleteHst where ASPProcessed = 0 order by RecordID)");
  }

  UploadSite site_;
};

TEST_F(DeletionUpload, ImagesGoneTwinsAndEmptyNames) {
  site_.hosted("INSERT INTO ItemImage (Code) VALUES ('I1')");
  Record("NoSuchTable", "X");  // the hosted database has no such table: reset, pass goes on
  Record("ItemImage", "I1");
  Record("classimage", "C1");
  Record("EmpImage", "E1");
  Record("Item", "NOSUCH");  // its hosted twin is already gone
  Record("", "I1");

  site_.upload();

  // The ItemImage record is marked done, yet the hosted image row survives, so that deletion is
  // not carried to the hosted table.
  EXPECT_EQ(site_.hostedScalar("select count(*) from ItemImage"), "1");
  // The trailing comma is the empty-named record: it and NoSuchTable stay pending, while the image
  // records and the Item record whose twin was gone are marked done.
  EXPECT_EQ(Pending(), "NoSuchTable,");
}

TEST_F(DeletionUpload, TranAndUserRecordsDeleteByTheSecondHostedColumn) {
  site_.hosted("INSERT INTO MyTran (TranNo, Station) VALUES (7, '01')");
  site_.hosted("INSERT INTO MyTran (TranNo, Station) VALUES (8, '01')");
  site_.hosted("INSERT INTO MyUser (UserName) VALUES ('ann')");
  site_.hosted("INSERT INTO MyUser (UserName) VALUES ('bob')");
  site_.hosted("INSERT INTO Item (Code) VALUES ('it''s')");
  Record("Tran", "7");
  Record("User", "bob");
  // Record pastes the key into a literal, so the local key reads it's, as the hosted code does; a
  // count of 0 shows the apostrophe survives the lookup.
  Record("Item", "it''s");

  site_.upload();

  EXPECT_EQ(site_.hostedScalar("select group_concat(TranNo) from MyTran"), "8");
  EXPECT_EQ(site_.hostedScalar("select group_concat(UserName) from MyUser"), "ann");
  EXPECT_EQ(site_.hostedScalar("select count(*) from Item"), "0");
  EXPECT_EQ(Pending(), "");
}

TEST_F(DeletionUpload, DeletedBinIsRecordedInTheHostedHistory) {
  site_.hosted("INSERT INTO Bin (Station, MyNo) VALUES ('01', 'A1')");
  Record("Bin", "01", "A1", "", "CRIB7");
  // The expected LastUpdate keeps only the date of this clock, with the time of day dropped to
  // midnight.
  site_.site().host().setClock(db::DateTime{2026, 5, 6, 14, 30, 5});

  site_.upload();

  EXPECT_EQ(site_.hostedScalar("select count(*) from Bin"), "0");
  // ComputerName is the site's machine, CRIB1, while LocalComputerName carries the record's own
  // CRIB7.
  EXPECT_EQ(site_.hostedScalar("select TableName || '|' || Key1 || '|' || Key2 || '|' || "
                               "LastUpdate || '|' || ComputerName || '|' || LocalComputerName "
                               "from DeleteHst"),
            "Bin|01|A1|2026-05-06T00:00:00|CRIB1|CRIB7");
}

// With the crib filter on, a twin in a listed crib stays (it belongs to this site's own
// cribs and is not deleted from the other side's copy); a twin in another crib goes.
struct CribCase {
  const char* table;
  const char* hosted_row;  // values in crib '01' and '09'; {crib} stands for the crib
  // Templates for Key1 to Key3, filled like hosted_row; fewer than three are padded with empty
  // strings.
  std::vector<std::string> keys;
};

TEST_F(DeletionUpload, CribFilterKeepsTwinsOfListedCribs) {
  const CribCase cases[] = {
      {"Bin", "INSERT INTO Bin (Station, MyNo) VALUES ('{crib}', 'K1')", {"{crib}", "K1"}},
      {"Binhst", "INSERT INTO Binhst (Station, Bin) VALUES ('{crib}', 'K1')", {"{crib}", "K1"}},
      {"Issue",
       "INSERT INTO Issue (TranNo, MyLineNo, Crib, ComputerName) VALUES ({n}, 1, "
       "'{crib}', 'CRIB1')",
       {"{n}", "1"}},
      {"Regrind", "INSERT INTO Regrind (RegrindID, Station) VALUES ('R{n}', '{crib}')", {"R{n}"}},
      {"CalHistory",
       "INSERT INTO CalHistory (CalibrateID, Station) VALUES ('C{n}', '{crib}')",
       {"C{n}"}},
      {"RoboMinMax",
       "INSERT INTO RoboMinMax (Station, Item, PkgQty) VALUES ('{crib}', 'I1', 5)",
       {"{crib}", "I1", "5"}},
      {"Release",
       "INSERT INTO Release (PoNo, Line, StationID) VALUES ('P{n}', 1, '{crib}')",
       {"P{n}", "1"}},
  };
  // Replaces every occurrence of each placeholder; 6 and 3 are the lengths of {crib} and {n}, so
  // "R{n}" with n 9 becomes R9.
  auto fill = [](std::string text, const std::string& crib, const std::string& n) {
    for (std::size_t at; (at = text.find("{crib}")) != std::string::npos;)
      text.replace(at, 6, crib);
    for (std::size_t at; (at = text.find("{n}")) != std::string::npos;) text.replace(at, 3, n);
    return text;
  };
  for (const CribCase& c : cases) {
    // Each table gets a twin and a deletion record in crib 01 and in crib 09, with n keeping their
    // other keys apart.
    for (const auto& [crib, n] : {std::pair<std::string, std::string>{"01", "1"}, {"09", "9"}}) {
      site_.hosted(fill(c.hosted_row, crib, n));
      std::vector<std::string> keys;
      for (const std::string& k : c.keys) keys.push_back(fill(k, crib, n));
      // Regrind's single key R1 becomes R1, empty, empty, so Record always takes three keys.
      keys.resize(3);
      Record(c.table, keys[0], keys[1], keys[2]);
    }
  }
  // The filter is a quoted SQL list of the site's cribs, set before the pass.
  site_.filterCribs("'01'");

  site_.upload();

  for (const CribCase& c : cases) {
    // Issue keeps its crib in Crib and Release keeps it in StationID; every other table here keeps
    // it in Station.
    const std::string column = std::string(c.table) == "Issue"     ? "Crib"
                               : std::string(c.table) == "Release" ? "StationID"
                                                                   : "Station";
    EXPECT_EQ(
        site_.hostedScalar(std::string("select group_concat(") + column + ") from " + c.table),
        "01")
        << c.table;
  }
  // Records held back by the filter still count as done, so none wait for the next pass.
  EXPECT_EQ(Pending(), "");
}

TEST_F(DeletionUpload, AFailingHostedHistoryDoesNotKeepTheBinDeletionBack) {
  site_.hosted("INSERT INTO Bin (Station, MyNo) VALUES ('01', 'A1')");
  // Every insert into the hosted DeleteHst aborts, so the history write fails while the Bin
  // deletion still succeeds, is marked done, and the trigger's message reaches the log.
  site_.hosted(
      "CREATE TRIGGER refuse BEFORE INSERT ON DeleteHst "
      "BEGIN SELECT RAISE(ABORT, 'history refused'); END");
  Record("Bin", "01", "A1");

  site_.upload();

  EXPECT_EQ(site_.hostedScalar("select count(*) from Bin"), "0");
  EXPECT_EQ(Pending(), "");
  EXPECT_NE(site_.log().find("history refused"), std::string::npos);
}

TEST_F(DeletionUpload, ItemRenumberingRewritesOnlyTheListsThatHoldTheItem) {
  // Item lists are lines ending in \r\n with tab-split fields, the code first; this one holds OLD
  // between AA and ZZ, the other list lacks it.
  const std::string with = "AA\td\tb\tx\t1\t\r\nOLD\td\tb\tx\t2\tt\r\nZZ\td\tb\tx\t3\t\r\n";
  const std::string without = "AA\td\tb\tx\t1\t\r\n";
  site_.hosted("INSERT INTO Item (Code) VALUES ('OLD')");
  site_.hosted("INSERT INTO Emp (MyNo, Items) VALUES ('E1', '" + with + "')");
  site_.hosted("INSERT INTO Emp (MyNo, Items) VALUES ('E2', '" + without + "')");
  site_.hosted("CREATE TABLE EmpWrites (MyNo varchar(12))");
  site_.hosted(
      "CREATE TRIGGER emp_written AFTER UPDATE OF Items ON Emp "
      "BEGIN INSERT INTO EmpWrites VALUES (NEW.MyNo); END");
  Record("ItemC", "OLD", "ZZZ");

  site_.upload();

  // OLD's line leaves its place and returns at the end with the new code ZZZ and its own fields,
  // while AA and ZZ keep their order.
  EXPECT_EQ(site_.hostedScalar("select Items from Emp where MyNo = 'E1'"),
            "AA\td\tb\tx\t1\t\r\nZZ\td\tb\tx\t3\t\r\nZZZ\td\tb\tx\t2\tt\r\n");
  // Only E1 is written; E2, which lacks OLD, is never updated.
  EXPECT_EQ(site_.hostedScalar("select group_concat(MyNo) from EmpWrites"), "E1");
  EXPECT_EQ(site_.hostedScalar("select Code from Item"), "ZZZ");
  EXPECT_EQ(Pending(), "");
}

// The hosted procedure refuses an empty code or one another item holds, changing nothing; the
// employee lists must not follow it, and the record waits until the conflict is cleared.
TEST(DeletionUploadRefused, RefusedItemRenumberingLeavesListsAloneAndWaits) {
  const std::string list = "TAP-M6\td\tb\tx\t2\t\r\n";
  // Both codes are refused: the empty one outright, and TAP-M8 because another hosted item already
  // holds it.
  for (const char* new_code : {"", "TAP-M8"}) {
    SCOPED_TRACE(std::string("new code '") + new_code + "'");
    UploadSite site;
    site.start();
    site.hosted("INSERT INTO Item (Code) VALUES ('TAP-M6')");
    site.hosted("INSERT INTO Item (Code) VALUES ('TAP-M8')");
    site.hosted("INSERT INTO Emp (MyNo, Items) VALUES ('E1', '" + list + "')");
    site.local("INSERT INTO DeleteHst (TableName, Key1, Key2) VALUES ('ItemC', 'TAP-M6', '" +
               std::string(new_code) + "')");

    site.upload();

    // Refusal leaves the list, the old item and the pending record as they were, and the log names
    // it.
    EXPECT_EQ(site.hostedScalar("select Items from Emp"), list);
    EXPECT_EQ(site.hostedScalar("select count(*) from Item where Code = 'TAP-M6'"), "1");
    EXPECT_EQ(site.localScalar("select count(*) from DeleteHst where ASPProcessed = 0"), "1");
    EXPECT_NE(site.log().find("refused by the hosted database"), std::string::npos) << site.log();

    // Cleared on the web, the waiting record completes at the next pass.
    site.hosted("DELETE FROM Item WHERE Code = 'TAP-M8'");
    site.upload();
    // Removing TAP-M8 does nothing for the empty code, so only the TAP-M8 case checks the second
    // pass.
    if (*new_code == '\0') continue;  // an empty code is refused for good
    EXPECT_EQ(site.hostedScalar("select Items from Emp"), "TAP-M8\td\tb\tx\t2\t\r\n");
    EXPECT_EQ(site.localScalar("select count(*) from DeleteHst where ASPProcessed = 0"), "0");
  }
}

TEST_F(DeletionUpload, BinRenumberingCallsTheHostedProcedure) {
  site_.hosted("INSERT INTO Bin (Station, MyNo) VALUES ('01', 'A1')");
  // For BinC, Key1 is the station, Key2 the old bin number and Key3 the new one.
  Record("BinC", "01", "A1", "B7");
  site_.upload();
  EXPECT_EQ(site_.hostedScalar("select MyNo from Bin"), "B7");
  EXPECT_EQ(Pending(), "");
}

}  // namespace
}  // namespace halvyn::testing
