#include "service/download/applied_outbox.h"

#include <gtest/gtest.h>

#include "tests/support/db_fixture.h"

namespace halvyn::testing {
namespace {

class AppliedOutboxTest : public DbTest {};

// Entries belong to one hosted database: the same RecordID of another one is a different row.
// An entry whose Outbox row is no longer pending is dropped when the next pass loads.
TEST_P(AppliedOutboxTest, KeepsEntriesPerHostedDatabaseUntilTheirRowIsMarked) {
  const db::DateTime now{2026, 12, 12, 10, 0, 0};
  AppliedOutbox ledger(*conn);
  ledger.Load("web1/Hosted", {5, 6, 9});
  EXPECT_FALSE(ledger.Contains(5));
  conn->beginTransaction();
  ledger.Add(5, now);
  ledger.Add(9, now);
  conn->commit();

  AppliedOutbox other(*conn);
  other.Load("web2/Hosted", {5});
  EXPECT_FALSE(other.Contains(5));

  AppliedOutbox next_pass(*conn);
  next_pass.Load("web1/Hosted", {9});  // 5 was marked in the meantime
  EXPECT_FALSE(next_pass.Contains(5));
  EXPECT_TRUE(next_pass.Contains(9));
  EXPECT_EQ(conn->query("Select count(*) from HalvynAppliedOutbox").rows.at(0).at(0).asString(),
            "1");
  next_pass.Load("web1/Hosted", {});
  EXPECT_EQ(conn->query("Select count(*) from HalvynAppliedOutbox").rows.at(0).at(0).asString(),
            "0");
}

HALVYN_DB_SUITE(AppliedOutboxTest);

TEST(AppliedOutboxSource, NamesTheHostedDatabaseWithoutItsLogin) {
  EXPECT_EQ(AppliedOutbox::SourceOf("Provider=SQLOLEDB.1;Password=s3cret;Persist Security "
                                    "Info=True;User ID=crib;Initial Catalog=Hosted;Data "
                                    "Source=10.1.2.3,1433;Workstation ID=CRIB1"),
            "10.1.2.3,1433/Hosted");
}

}  // namespace
}  // namespace halvyn::testing
