// The row copy in pages: the same hosted rows and local marks as one row at a time, whatever
// the page size, with a failing page worked again row by row.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/service/upload/upload_site.h"
#include "tests/support/wan_link.h"

namespace halvyn::testing {
namespace {

std::string Count(UploadSite& site, bool hosted, const std::string& where) {
  const std::string sql = "select count(*) from Regrind where " + where;
  return hosted ? site.hostedScalar(sql) : site.localScalar(sql);
}

// A page of updates and inserts goes up in one piece; the page holding a row that cannot go
// is worked row by row: the rows before it are sent, it stays pending with its log line.
TEST(RowPages, FailingRowStaysPendingAndTheRestOfItsPageIsSent) {
  UploadSite site;
  site.start();
  site.service().PageSize = 3;
  site.hosted("INSERT INTO GroupInfo (GroupId, Permission, Allowed) VALUES ('G1', 1, 0)");
  site.hosted("INSERT INTO GroupInfo (GroupId, Permission, Allowed) VALUES ('G4', 4, 0)");
  for (const char* values :
       {"'G1', 1, 1", "'G2', 2, 1", "'G3', 3, 1", "'G4', 4, 1", "'G5', 'five', 1"}) {
    site.local("INSERT INTO GroupInfo (GroupId, Permission, Allowed) VALUES (" +
               std::string(values) + ")");
  }

  site.upload();

  EXPECT_EQ(site.hostedScalar("select count(*) from GroupInfo"), "4");
  EXPECT_EQ(site.hostedScalar("select count(*) from GroupInfo where Allowed = 1"), "4");
  EXPECT_EQ(site.localScalar("select group_concat(GroupId) from GroupInfo where ASPProcessed = 0"),
            "G5");
  const std::string log = site.log();
  EXPECT_NE(log.find("RecordID 5"), std::string::npos) << log;
  EXPECT_NE(log.find("Permission does not read as a number"), std::string::npos) << log;
}

// Keys are bound, not written into the statement: a quote or a NUL is matched as it is, under
// the hosted column's collation (case-insensitive here).
TEST(RowPages, KeysWithQuotesAndNulFindTheirTwins) {
  UploadSite site;
  site.start();
  const std::string nul_key("N\0L", 3), nul_key_lower("n\0l", 3);
  const std::string insert = "INSERT INTO Regrind (RegrindID, Vendor) VALUES (?, ?)";
  site.site().hosted()->execute(insert, {nul_key, "hosted"});
  site.site().hosted()->execute(insert, {"O'K", "hosted"});
  site.site().local()->execute(insert, {nul_key_lower, "local"});
  site.site().local()->execute(insert, {"o'k", "local"});
  site.site().local()->execute(insert, {"N", "local"});  // not N<NUL>L: a new hosted row

  site.upload();

  EXPECT_EQ(Count(site, true, "1 = 1"), "3");
  EXPECT_EQ(Count(site, true, "Vendor = 'local'"), "3");
  EXPECT_EQ(Count(site, true, "RegrindID = 'N'"), "1");
  EXPECT_EQ(Count(site, false, "ASPProcessed = 0"), "0");
  EXPECT_EQ(site.log(), "");
}

// An always-inserted row whose local mark failed after its hosted insert committed is
// recognised on the hosted side in the next pass and only marked, never inserted again; a row
// whose insert never happened goes up as usual.
TEST(RowPages, AlwaysInsertedRowIsNotInsertedAgainAfterItsMarkFailed) {
  UploadSite site;
  site.start();
  site.local("INSERT INTO AdminTran (Station, Emp, Action) VALUES ('01', 'E1', 'count')");
  site.local("INSERT INTO AdminTran (Station, Emp, Action) VALUES ('01', 'E1', 'count')");
  site.local(
      "CREATE TRIGGER HoldMarks BEFORE UPDATE OF ASPProcessed ON AdminTran "
      "BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
  site.upload();
  ASSERT_EQ(site.hostedScalar("select count(*) from AdminTran"), "2");
  ASSERT_EQ(site.localScalar("select count(*) from AdminTran where ASPProcessed = 0"), "2");

  site.local("DROP TRIGGER HoldMarks");
  site.local("INSERT INTO AdminTran (Station, Emp, Action) VALUES ('02', 'E2', 'open')");
  site.upload();
  site.upload();

  EXPECT_EQ(site.hostedScalar("select count(*) from AdminTran"), "3");
  EXPECT_EQ(site.hostedScalar("select count(*) from AdminTran where Station = '02'"), "1");
  EXPECT_EQ(site.localScalar("select count(*) from AdminTran where ASPProcessed = 0"), "0");
  EXPECT_EQ(site.localScalar("select count(*) from HalvynUploadIntent"), "0");
}

struct BoundaryCase {
  std::size_t page_size;
  std::vector<std::string> keys;  // pending Regrind rows in RecordID order
  std::string hosted_rows;        // expected afterwards
};

void PrintTo(const BoundaryCase& c, std::ostream* os) {
  *os << "page of " << c.page_size << ", " << c.keys.size() << " rows";
}

class PageBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

// Every pending row is sent once whatever the page size; a key that repeats (as the collation
// sees it) inside a page finds the row its predecessor inserted, as it would one row at a time.
TEST_P(PageBoundaries, EveryRowSentOnce) {
  const BoundaryCase& c = GetParam();
  UploadSite site;
  site.start();
  site.service().PageSize = c.page_size;
  for (std::size_t i = 0; i < c.keys.size(); ++i) {
    site.site().local()->execute("INSERT INTO Regrind (RegrindID, Quantity) VALUES (?, ?)",
                                 {c.keys[i], static_cast<int>(i)});
  }

  site.upload();

  EXPECT_EQ(Count(site, true, "1 = 1"), c.hosted_rows);
  EXPECT_EQ(Count(site, false, "ASPProcessed = 0"), "0");
  // The last row of a repeated key wins, as when each row updates the one before.
  EXPECT_EQ(
      site.hostedScalar("select Quantity from Regrind where RegrindID = '" + c.keys.back() + "'"),
      std::to_string(c.keys.size() - 1));
  EXPECT_EQ(site.log(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, PageBoundaries,
    ::testing::Values(BoundaryCase{1, {"R1", "R2", "R3"}, "3"},
                      BoundaryCase{2, {"R1", "R2", "R3", "R4"}, "4"},
                      BoundaryCase{3, {"R1", "R2", "R3", "R4"}, "4"},
                      // "r1 " is another key to this collation (SQL Server's would pad it).
                      BoundaryCase{500, {"R1", "R2", "r1 ", "R3", "R1"}, "4"},
                      BoundaryCase{2, {"R1", "R1", "R1"}, "1"}),
    [](const auto& info) {
      return "PageOf" + std::to_string(info.param.page_size) + "Case" + std::to_string(info.index);
    });

// A page costs a few hosted round trips, not two for each of its rows: 1,000 rows, half of
// them updates, in two pages.
TEST(RowPages, PagesTakeAFewHostedRoundTripsEach) {
  UploadSite site;
  site.start();
  const std::string rows =
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
      "INSERT INTO Regrind (RegrindID, Vendor) SELECT 'R' || i, ";
  site.site().hosted()->engine().executeScript(rows + "'old' FROM n WHERE i % 2 = 0");
  site.site().local()->engine().executeScript(rows + "'new' FROM n");
  auto link = std::make_shared<WanLink>(WanLink::catalog("Hosted"));
  {
    ScopedWanLink installed(link);
    site.upload();
  }
  const long round_trips = link->roundTrips();

  EXPECT_EQ(Count(site, true, "Vendor = 'new'"), "1000");
  EXPECT_EQ(Count(site, false, "ASPProcessed = 0"), "0");
  EXPECT_LE(round_trips, 30) << round_trips;
}

}  // namespace
}  // namespace halvyn::testing
