// A crib's first start adds DeleteHst.Key3; deletion records already waiting then go up in the
// same run.
#include <gtest/gtest.h>

#include "tests/support/service_fixture.h"

namespace halvyn {
namespace {

TEST(FirstStart, DeletionRecordsWaitingBeforeTheSchemaUpgradeGoUp) {
  testing::ServiceSite site;
  ASSERT_EQ(site.localScalar("SELECT count(*) FROM pragma_table_info('DeleteHst') "
                             "WHERE name = 'Key3'"),
            "0");
  site.local()->execute(
      "INSERT INTO DeleteHst (TableName, Key1, Key2, LastUpdate, ASPProcessed) "
      "VALUES ('Emp', 'E300', NULL, '2026-01-01T00:00:00', 0)");
  site.local()->execute("DELETE FROM Emp WHERE MyNo = 'E300'");
  site.start();
  ASSERT_TRUE(site.runCycle());
  EXPECT_EQ(site.localScalar("SELECT count(*) FROM DeleteHst WHERE ASPProcessed = 0"), "0")
      << site.log();
  EXPECT_EQ(site.hostedScalar("SELECT count(*) FROM Emp WHERE MyNo = 'E300'"), "0");
}

}  // namespace
}  // namespace halvyn
