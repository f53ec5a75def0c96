// The upload's former window: a transaction whose hosted write committed but whose local mark
// failed is found on the hosted side by the next cycle and only marked: one hosted copy.
#include <gtest/gtest.h>

#include "tests/support/service_fixture.h"

namespace halvyn {
namespace {

TEST(UploadWindow, TransactionWhoseLocalMarkFailedIsRecordedOnce) {
  testing::ServiceSite site;
  site.start();
  ASSERT_TRUE(site.runCycle());
  site.local()->execute(
      "INSERT INTO MyTran (TranNo, MyDate, Station, Bin, Type, Item, Quantity, BurnQty, Emp, Job, "
      "ASPProcessed) VALUES (901, '2026-12-01T00:00:00', '01', 'A3', 'R', 'INS-CNMG', 4, 0, "
      "'E100', 'WINDOW', 0)");
  // Another program refuses the mark, as a database locked past the wait would.
  site.local()->execute(
      "CREATE TRIGGER refuse_mark BEFORE UPDATE OF ASPProcessed ON MyTran "
      "BEGIN SELECT RAISE(ABORT, 'locked'); END");
  site.runCycle();
  EXPECT_EQ(site.hostedScalar("SELECT count(*) FROM MyTran WHERE Job = 'WINDOW'"), "1");
  EXPECT_EQ(
      site.localScalar("SELECT count(*) FROM MyTran WHERE Job = 'WINDOW' AND ASPProcessed = 0"),
      "1");
  EXPECT_NE(site.log().find("MYTRAN"), std::string::npos) << site.log();

  site.local()->execute("DROP TRIGGER refuse_mark");
  ASSERT_TRUE(site.runCycle());
  EXPECT_EQ(
      site.localScalar("SELECT count(*) FROM MyTran WHERE Job = 'WINDOW' AND ASPProcessed = 0"),
      "0");
  EXPECT_EQ(site.hostedScalar("SELECT count(*) FROM MyTran WHERE Job = 'WINDOW'"), "1");
  EXPECT_EQ(site.hostedScalar("SELECT OnHand FROM Bin WHERE Station = '01' AND MyNo = 'A3'"), "54");
}

}  // namespace
}  // namespace halvyn
