/*
 * Tests how the download deletes local rows named by Outbox deletion records, and how item and bin
 * renames reach bins, employee item lists and item attributes. Each test starts the service over
 * the sample cribs with a quiet hosted side. It then either calls THalvyn methods directly
 * (DeleteLocalRecord, ApplyItemChange, checkempitems) or queues Outbox rows and runs a cycle.
 * Afterwards it reads the local rows and the Outbox Processed marks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/service/download/download_site.h"

namespace halvyn::testing {
namespace {

class DeletesRenamesTest : public DownloadTest {
 protected:
  // Each test begins from a started service.
  void SetUp() override { Start(); }
};

struct DeleteCase {
  const char* table;
  const char* key1;
  const char* key2;
  const char* key3;
  const char* remaining;  // counts the row that the keys name, afterwards
  // The count that query should return, as text.
  const char* expected;
};

TEST_F(DeletesRenamesTest, DeletesFindTheLocalRowByTheTablesKeys) {
  // Table names match whatever their case (regrind, Binattrib1). Issue keeps its row when key3 is
  // CRIB2 and loses it when key3 is crib1. A key naming no row still counts as done.
  const std::vector<DeleteCase> cases = {
      {"ItemImage", "DRL-0250", "", "", "Select count(*) from ItemImage where Code = 'DRL-0250'",
       "1"},
      {"Issue", "1001", "1", "CRIB2", "Select count(*) from Issue where TranNo = 1001", "1"},
      {"Issue", "1001", "1", "crib1", "Select count(*) from Issue where TranNo = 1001", "0"},
      {"Bin", "02", "B2", "", "Select count(*) from Bin where MyNo = 'B2'", "0"},
      {"Item", "GLV-L", "", "", "Select count(*) from Item where Code = 'GLV-L'", "0"},
      {"RoboMinMax", "01", "INS-CNMG", "10", "Select count(*) from RoboMinMax where Station = '01'",
       "0"},
      {"regrind", "RG-0042", "", "", "Select count(*) from Regrind", "0"},
      {"CalHistory", "CAL-0007", "", "", "Select count(*) from CalHistory", "0"},
      {"Bin", "09", "Z9", "", "Select count(*) from Bin", "5"},  // no such row: settled
      {"Binattrib1", "02", "B3", "BOX-1", "Select count(*) from BINATTRIB1", "0"},
  };
  // ItemImage has no sample row, so the first case gets one to delete.
  Local("Insert into ItemImage (Code, ImageFile) values ('DRL-0250', 'd.png')");
  for (const DeleteCase& c : cases) {
    // Every case returns true, including the one with no matching row.
    EXPECT_TRUE(Service().DeleteLocalRecord(c.table, c.key1, c.key2, c.key3)) << c.table;
    EXPECT_EQ(L(c.remaining), c.expected) << c.table << " " << c.key1;
  }
  // No case logs anything.
  EXPECT_EQ(site.log(), "");
}

TEST_F(DeletesRenamesTest, ARefusedDeleteIsSettledAndAnUnknownTableWaits) {
  // The trigger aborts every delete on Station, so the local delete is refused.
  Local(
      "CREATE TRIGGER keep_station BEFORE DELETE ON Station BEGIN "
      "SELECT RAISE(ABORT, 'bins refer to this station'); END");
  const std::int64_t refused = Outbox("Station", "D", "0", "02");
  const std::int64_t unknown = Outbox("NoSuch", "D", "0", "x");
  const std::int64_t image = Outbox("EmpImage", "D", "0", "E100");
  ASSERT_TRUE(Cycle());
  // The marks are read in order: the refused delete is marked (1), the unknown table is not (0),
  // the EmpImage delete is (1).
  EXPECT_EQ(OutboxProcessed(refused) + OutboxProcessed(unknown) + OutboxProcessed(image), "101");
  // The refused row is still there.
  EXPECT_EQ(L("Select count(*) from Station where MyNo = '02'"), "1");
  // The trigger's message reaches the log.
  EXPECT_NE(site.log().find("bins refer to this station"), std::string::npos) << site.log();
}

// DRL-0250 is E100's first line; the new code sorts last.
TEST_F(DeletesRenamesTest, AnItemRenameReachesBinsAndEmployeeLists) {
  // Every Emp row starts pending, so the rows the rename touches stand out afterwards.
  Local("Update Emp set ASPProcessed = 0");
  const std::string e100 = L("Select Items from Emp where MyNo = 'E100'");
  ASSERT_TRUE(Service().ApplyItemChange("DRL-0250", "ZZ-0250"));

  EXPECT_EQ(L("Select group_concat(Item) from Bin where MyNo in ('A1', 'B1')"), "ZZ-0250,ZZ-0250");
  // The first line is taken with its CRLF.
  const std::string first_line = e100.substr(0, e100.find("\r\n") + 2);
  // The renamed line moves behind the other lines, keeping every field from its first tab on.
  const std::string expected =
      e100.substr(first_line.size()) + "ZZ-0250" + first_line.substr(first_line.find('\t'));
  EXPECT_EQ(L("Select Items from Emp where MyNo = 'E100'"), expected);
  // Only E100, which holds DRL-0250, ends with ASPProcessed 1.
  EXPECT_EQ(L("Select group_concat(MyNo || ASPProcessed) from Emp"), "E1001,E2000,E3000");
  // Without the Zelbic edition the item attributes are not touched.
  EXPECT_EQ(Service().ApplyItemChange("EM-0500", "EM-0501"), true);
  EXPECT_EQ(L("Select Code from ITEMATTRIB1"), "EM-0500");
  // The attribute is renamed by hand so that the next rename finds it under EM-0501.
  Local("Update ITEMATTRIB1 set Code = 'EM-0501'");
  Service().IsZelbicVersion = true;
  EXPECT_EQ(Service().ApplyItemChange("EM-0501", "EM-0502"), true);
  EXPECT_EQ(L("Select Code from ITEMATTRIB1"), "EM-0502");
}

TEST_F(DeletesRenamesTest, AnEmployeeListThatCannotBeReadFailsTheRename) {
  // E300's line for DRL-0250 has lots as its quantity, which is not a number.
  Local(
      "Update Emp set Items = 'DRL-0250' || char(9) || 'x' || char(9) || 'x' || char(9) || "
      "'x' || char(9) || 'lots' || char(9) where MyNo = 'E300'");
  EXPECT_FALSE(Service().checkempitems("DRL-0250", "DRL-9"));
  // A code no list holds leaves nothing to read, so the check passes.
  EXPECT_TRUE(Service().checkempitems("NOT-HELD", "X"));
}

TEST_F(DeletesRenamesTest, RenameRowsThroughTheOutbox) {
  // The hosted row is renamed first; the C row then carries its RecordID, the old key and the new
  // key.
  Hosted("Update Bin set MyNo = 'A2X' where Station = '01' and MyNo = 'A2'");
  const std::int64_t bin =
      Outbox("Bin", "C", H("Select RecordID from Bin where MyNo = 'A2X'"), "A2", "A2X");
  Hosted("Update Item set Code = 'TAP-M7' where Code = 'TAP-M6'");
  const std::int64_t item =
      Outbox("Item", "C", H("Select RecordID from Item where Code = 'TAP-M7'"), "TAP-M6", "TAP-M7");
  // RecordID 99999 names no hosted row, yet the row is still marked.
  const std::int64_t gone = Outbox("Bin", "C", "99999", "A3", "A3X");
  ASSERT_TRUE(Cycle());
  // All three renames are marked.
  EXPECT_EQ(OutboxProcessed(bin) + OutboxProcessed(item) + OutboxProcessed(gone), "111");
  // A3 is unchanged, since its rename named no hosted row.
  EXPECT_EQ(L("Select group_concat(MyNo) from Bin where Station = '01'"), "A1,A2X,A3");
  EXPECT_EQ(L("Select count(*) from Item where Code = 'TAP-M7'"), "1");
  // E200's item list now holds the new code.
  EXPECT_NE(L("Select Items from Emp where MyNo = 'E200'").find("TAP-M7\t"), std::string::npos);
}

TEST_F(DeletesRenamesTest, ARenameWhoseProcedureFailsWaits) {
  // Without the BinChange procedure row, ApplyBinChange fails.
  Local("Delete from halvyn_procedures where name = 'BinChange'");
  const std::int64_t row =
      Outbox("Bin", "C", H("Select RecordID from Bin where MyNo = 'A3'"), "A3", "A3X");
  ASSERT_TRUE(Cycle());
  // The Outbox row stays pending, so the rename is tried again later.
  EXPECT_EQ(OutboxProcessed(row), "0");
  EXPECT_EQ(L("Select count(*) from Bin where MyNo = 'A3'"), "1");
  EXPECT_NE(site.log().find("ApplyBinChange"), std::string::npos) << site.log();
}

}  // namespace
}  // namespace halvyn::testing
