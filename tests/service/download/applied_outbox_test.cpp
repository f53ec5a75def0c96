#include "service/download/applied_outbox.h"

#include <gtest/gtest.h>

#include "tests/support/db_fixture.h"

namespace halvyn::testing {
namespace {

class AppliedOutboxTest : public DbTest {
 protected:
  std::string Count() {
    return conn->query("Select count(*) from HalvynAppliedOutbox").rows.at(0).at(0).asString();
  }
  const db::DateTime now{2026, 12, 12, 10, 0, 0};
};

const OutboxChange kTran{5, "MyTran", "U", "41", "", "", ""};
const OutboxChange kDelete{9, "Bin", "D", "0", "01", "A1", ""};

// Entries belong to one hosted database and name the change itself: the same RecordID of
// another hosted database, or carrying another change, is a different row.
TEST_P(AppliedOutboxTest, KnowsAChangeByItsHostedDatabaseNumberAndContent) {
  AppliedOutbox ledger(*conn);
  ledger.Load("web1/Hosted");
  EXPECT_FALSE(ledger.Contains(kTran));
  conn->beginTransaction();
  ledger.Add(kTran, now);
  ledger.Add(kDelete, now);
  conn->commit();

  AppliedOutbox other(*conn);
  other.Load("web2/Hosted");
  EXPECT_FALSE(other.Contains(kTran));

  AppliedOutbox next_pass(*conn);
  next_pass.Load("web1/Hosted");
  EXPECT_TRUE(next_pass.Contains(kTran));
  EXPECT_TRUE(next_pass.Contains(kDelete));
  const OutboxChange reused[] = {{5, "Bin", "U", "41", "", "", ""},
                                 {5, "MyTran", "D", "41", "", "", ""},
                                 {5, "MyTran", "U", "42", "", "", ""},
                                 {9, "Bin", "D", "0", "01", "A2", ""}};
  for (const OutboxChange& change : reused) {
    EXPECT_FALSE(next_pass.Contains(change)) << change.TableName << change.Type << change.ID;
  }
}

// An entry goes once its marks are confirmed, or after a whole pass in which no pending row
// matched it; a rolled-back entry is forgotten on reload.
TEST_P(AppliedOutboxTest, HoldsEntriesOnlyWhileTheirMarksAreOutstanding) {
  AppliedOutbox ledger(*conn);
  ledger.Load("web1/Hosted");
  conn->beginTransaction();
  ledger.Add(kTran, now);
  ledger.Add(kDelete, now);
  conn->commit();
  ledger.Remove({kTran});
  EXPECT_EQ(Count(), "1");

  conn->beginTransaction();
  ledger.Add({7, "Item", "U", "3", "", "", ""}, now);
  conn->rollback();
  ledger.Reload();
  EXPECT_EQ(ledger.size(), 1u);

  AppliedOutbox next_pass(*conn);
  next_pass.Load("web1/Hosted");
  next_pass.RemoveUntouched();  // kDelete's row was marked meanwhile
  EXPECT_EQ(Count(), "0");
}

// A database that kept the ledger of an earlier version gets the identifying columns; its old
// entries match no change.
TEST_P(AppliedOutboxTest, ExtendsTheLedgerOfAnEarlierVersion) {
  conn->execute(
      "CREATE TABLE HalvynAppliedOutbox (HostedSource varchar(300) NOT NULL, "
      "OutboxRecordID int NOT NULL, AppliedAt datetime NULL, "
      "PRIMARY KEY (HostedSource, OutboxRecordID))");
  conn->execute("Insert into HalvynAppliedOutbox (HostedSource, OutboxRecordID) values (?, 5)",
                {"web1/Hosted"});
  AppliedOutbox ledger(*conn);
  ledger.Load("web1/Hosted");
  EXPECT_FALSE(ledger.Contains(kTran));
  conn->beginTransaction();
  ledger.Add(kTran, now);
  conn->commit();
  EXPECT_EQ(Count(), "1");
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
