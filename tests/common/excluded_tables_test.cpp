/*
 * Tests the fixed list of 29 excluded table names, and removetablenames, which removes matching
 * entries from a vector of table names in place.
 */
#include "common/excluded_tables.h"

#include <gtest/gtest.h>

namespace halvyn {
namespace {

TEST(ExcludedTablesTest, TwentyNineNamesInOrder) {
  const auto& names = excludedTables();
  ASSERT_EQ(names.size(), 29u);
  EXPECT_EQ(names.front(), "BinLab");
  EXPECT_EQ(names[19], "Outbox");
  EXPECT_EQ(names.back(), "CycleCount");
}

TEST(ExcludedTablesTest, RemovesExcludedNamesInAnyAsciiCaseAndKeepsTheRest) {
  // The order of the remaining names is kept, and an empty vector stays empty.
  std::vector<std::string> tables = {"Bin",    "outbox", "Item",  "OUTBOX",       "CYCLECOUNT",
                                     "binlab", "Emp",    "Staus", "St\xC3\xA4tus"};
  removetablenames(tables);
  // Only the first "outbox" goes; non-ASCII letters are never folded.
  EXPECT_EQ(tables,
            (std::vector<std::string>{"Bin", "Item", "OUTBOX", "Emp", "Staus", "St\xC3\xA4tus"}));

  std::vector<std::string> empty;
  removetablenames(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace halvyn
