// Two renumberings of one row between the crib's syncs: the crib must end with one row under
// the last number, not a copy under each.
#include <gtest/gtest.h>

#include "tests/support/service_fixture.h"

namespace halvyn {
namespace {

using testing::ServiceSite;

TEST(RenameChain, BinRenumberedTwiceBeforeTheCycleArrivesAsOneBin) {
  ServiceSite site;
  site.start();
  // The first cycle brings the crib in step, so the second cycle carries the two renumberings made
  // below.
  ASSERT_TRUE(site.runCycle());
  auto web = site.hosted();
  // B1 becomes B1X and then B1X becomes B1Y, both on the hosted side before the crib's next cycle.
  // The crib has to follow a chain, not apply two separate renames.
  for (auto [from, to] : {std::pair{"B1", "B1X"}, std::pair{"B1X", "B1Y"}})
    web->callProcedure("sproc_BinChange",
                       {{"@Station", "02"}, {"@MyNo", from}, {"@NewBin", to}, {"@Contact", "web"}});
  ASSERT_TRUE(site.runCycle());
  // group_concat over the ordered subquery gives a fixed order, so any leftover copy under B1 or
  // B1X would show in the text.
  EXPECT_EQ(site.localScalar("SELECT group_concat(MyNo) FROM (SELECT MyNo FROM Bin "
                             "WHERE Station = '02' ORDER BY MyNo)"),
            "B1Y,B2,B3")
      << site.log();
  // The bin under its last number must keep its stock, not arrive as a new empty row.
  EXPECT_EQ(site.localScalar("SELECT OnHand FROM Bin WHERE Station = '02' AND MyNo = 'B1Y'"), "8");
}

TEST(RenameChain, ItemRenumberedTwiceBeforeTheCycleArrivesAsOneItem) {
  ServiceSite site;
  site.start();
  ASSERT_TRUE(site.runCycle());
  auto web = site.hosted();
  // The same chain for an item. With references changed, the bin that names the item must follow
  // it too.
  for (auto [from, to] : {std::pair{"TAP-M6", "TAP-M6A"}, std::pair{"TAP-M6A", "TAP-M6B"}})
    web->callProcedure("sproc_ItemChange", {{"@OldItem", from},
                                            {"@NewItem", to},
                                            {"@ChangeReferences", 1},
                                            {"@ChangeHistory", 1},
                                            {"@Contact", "web"}});
  ASSERT_TRUE(site.runCycle());
  // LIKE 'TAP%' matches the first, middle and last codes. Only the last may remain.
  EXPECT_EQ(site.localScalar("SELECT group_concat(Code) FROM Item WHERE Code LIKE 'TAP%'"),
            "TAP-M6B")
      << site.log();
  EXPECT_EQ(site.localScalar("SELECT Item FROM Bin WHERE Station = '02' AND MyNo = 'B2'"),
            "TAP-M6B");
}

}  // namespace
}  // namespace halvyn
