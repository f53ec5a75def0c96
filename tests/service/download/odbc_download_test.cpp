// One whole download pass with both databases reached through unixODBC and the SQLite3 ODBC
// driver, so nothing in the download depends on the embedded engine.
#include <gtest/gtest.h>

#include <string>

#include "tests/service/download/download_site.h"

namespace halvyn::testing {
namespace {

class OdbcDownloadTest : public DownloadTest {};

TEST_F(OdbcDownloadTest, ChangesTransactionsDeletesAndRenamesArrive) {
  // The SERVER and IPADDRESS settings name ODBC connections over the site's own database files, so
  // both sides go through the driver.
  site.setMachineSetting("SERVER", "odbc-sqlite:" + site.home());
  site.setMachineSetting("IPADDRESS", "odbc-sqlite:" + site.home());
  Start();
  // Both connection strings show that the ODBC path is in use.
  ASSERT_NE(Service().LocalConnection.connectionString().find("odbc-sqlite:"), std::string::npos);
  ASSERT_NE(Service().HostedConnectionString.find("odbc-sqlite:"), std::string::npos);

  // The date is written as text, so it must arrive unchanged after passing through the driver.
  Hosted("Update Bin set MinQty = 3, LastCount = '2026-12-05T06:07:08' where MyNo = 'A3'");
  Outbox("Bin", "U", H("Select RecordID from Bin where MyNo = 'A3'"));
  // An issue of 4 from A1 for E100; the local on-hand below reflects it.
  Outbox("MyTran", "U",
         Hosted("Insert into MyTran (TranNo, Station, Bin, Type, Item, Quantity, "
                "BurnQty, Emp) values (8100, '01', 'A1', 'I', 'DRL-0250', -4, 0, "
                "'E100')"));
  Outbox("Schedules", "U",
         Hosted("Insert into Schedules (ScheduleID, StartTime) values "
                "('S3', '2026-01-02T22:00:00')"));
  // A delete names its row by key only, so the ID is 0.
  Outbox("Item", "D", "0", "GLV-L");
  Hosted("Update Bin set MyNo = 'B2X' where MyNo = 'B2'");
  // The rename carries the hosted RecordID and the old and new bin codes.
  Outbox("Bin", "C", H("Select RecordID from Bin where MyNo = 'B2X'"), "B2", "B2X");
  Hosted("Update Emp set Items = 'web list' where MyNo = 'E300'");
  // An AC row names an Emp row by its hosted RecordID; the hosted Items text replaces the local
  // one.
  Outbox("AC", "U", H("Select RecordID from Emp where MyNo = 'E300'"));
  ASSERT_TRUE(Cycle());

  EXPECT_EQ(L("Select MinQty || '/' || LastCount from Bin where MyNo = 'A3'"),
            "3/2026-12-05T06:07:08");
  // A1's on-hand after the issue, which the transaction also records as CurOnHand2.
  EXPECT_EQ(L("Select OnHand from Bin where MyNo = 'A1'"), "16");
  EXPECT_EQ(L("Select CurOnHand2 from MyTran where TranNo = 8100"), "16");
  EXPECT_NE(L("Select Items from Emp where MyNo = 'E100'").find("\tW\t-2\t"), std::string::npos);
  EXPECT_EQ(L("Select StartTime from Schedules where ScheduleID = 'S3'"), "2026-01-02T22:00:00");
  EXPECT_EQ(L("Select count(*) from Item where Code = 'GLV-L'"), "0");
  EXPECT_EQ(L("Select count(*) from Bin where MyNo = 'B2X'"), "1");
  EXPECT_EQ(L("Select Items from Emp where MyNo = 'E300'"), "web list");
  // Every Outbox row of the pass was marked processed.
  EXPECT_EQ(H("Select count(*) from Outbox where Processed = 0"), "0");
  // Nothing was logged.
  EXPECT_EQ(site.log(), "");
}

}  // namespace
}  // namespace halvyn::testing
