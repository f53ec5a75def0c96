// The download in pages, and its ledger when the hosted Outbox is renumbered or restored.
#include <gtest/gtest.h>

#include <string>

#include "service/download/applied_outbox.h"
#include "tests/service/download/download_site.h"
#include "tests/support/wan_link.h"

namespace halvyn::testing {
namespace {

class OutboxPagesTest : public DownloadTest {
 protected:
  std::string HostedId(const std::string& table, const std::string& where) {
    return H("Select RecordID from " + table + " where " + where);
  }
  std::string OnHandB1() {
    return L("Select OnHand from Bin where Station = '02' and MyNo = 'B1'");
  }
  std::int64_t Issue(int tran_no) {
    return Hosted(
        "Insert into MyTran (TranNo, Station, Bin, Type, Item, Quantity, BurnQty, Emp) values (" +
        std::to_string(tran_no) + ", '02', 'B1', 'I', 'DRL-0250', -3, 0, 'E200')");
  }
  void RefuseOutboxMarks() {
    Hosted(
        "CREATE TRIGGER refuse_mark BEFORE UPDATE OF Processed ON Outbox BEGIN "
        "SELECT RAISE(ABORT, 'mark refused'); END");
  }
  // The hosted Outbox emptied and numbered from 1 again (truncate and reseed, or a restore).
  void RenumberOutbox() {
    Hosted("DROP TRIGGER refuse_mark");
    Hosted("Delete from Outbox");
    Hosted("Delete from sqlite_sequence where name = 'Outbox'");
  }
};

// Pages of two: every kind of row is applied and marked across pages; a row that fails alone
// (no local employee) stays pending in a page that is otherwise applied, and nothing is left
// in the ledger.
TEST_F(OutboxPagesTest, PagesApplyEveryKindAndLeaveOnlyTheFailingRowPending) {
  site.setIni("Halvyn", "PageSize", "2");
  Start();
  Hosted("Update Emp set Items = 'paged list' where MyNo = 'E200'");
  Hosted("Update Bin set MinQty = 13 where Station = '02' and MyNo = 'B2'");
  const std::vector<std::int64_t> rows = {
      Outbox("Item", "U", Hosted("Insert into Item (Code) values ('PG-1')")),
      Outbox("AC", "U", HostedId("Emp", "MyNo = 'E200'")),
      Outbox("AC", "U",
             std::to_string(Hosted("Insert into Emp (MyNo, Items) values ('E777', 'x')"))),
      Outbox("Bin", "U", HostedId("Bin", "Station = '02' and MyNo = 'B2'")),
      Outbox("MyTran", "U", Issue(9300)),
      Outbox("Item", "D", "0", "GLV-L"),
      Outbox("Item", "U", "99999"),  // the hosted row is gone
  };
  ASSERT_TRUE(Cycle());
  std::string marks;
  for (std::int64_t row : rows) marks += OutboxProcessed(row);
  EXPECT_EQ(marks, "1101111");
  EXPECT_EQ(L("Select count(*) from Item where Code = 'PG-1'"), "1");
  EXPECT_EQ(L("Select Items from Emp where MyNo = 'E200'"), "paged list");
  EXPECT_EQ(L("Select MinQty from Bin where Station = '02' and MyNo = 'B2'"), "13");
  EXPECT_EQ(OnHandB1(), "5");
  EXPECT_EQ(L("Select count(*) from Item where Code = 'GLV-L'"), "0");
  EXPECT_EQ(H("Select count(*) from MyTran where Processed = 0"), "0");
  EXPECT_EQ(L("Select count(*) from HalvynAppliedOutbox"), "0");
  const std::string log = site.log();
  EXPECT_NE(log.find("Outbox row " + std::to_string(rows[2]) + ": no local employee 'E777'"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("E777"), log.rfind("E777")) << log;  // one line for the row, not two
}

// A page costs a few hosted round trips whatever its size: the page, one query per table, the
// marks; never one query and two marks per row.
TEST_F(OutboxPagesTest, APageCostsAFewHostedRoundTripsNotSomePerRow) {
  Start();
  for (int i = 0; i < 40; ++i) {
    Outbox("Item", "U", Hosted("Insert into Item (Code) values ('RT-" + std::to_string(i) + "')"));
    Outbox("MyTran", "U", Issue(9500 + i));
  }
  ScopedWanLink link(std::make_shared<WanLink>(WanLink::catalog(SiteCredentials::database)));
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(H("Select count(*) from Outbox where Processed = 0"), "0");
  EXPECT_EQ(L("Select count(*) from Item where Code like 'RT-%'"), "40");
  EXPECT_LE(link->roundTrips(), 30) << "opens " << link->opens();
}

// A transaction applied whose Outbox mark never arrived (the process stopped, or the mark
// failed); then the hosted Outbox starts again from 1. A new row under the applied row's number
// is another change and is applied; the same change coming back (a restored backup) is the one
// already applied and is only marked.
struct RenumberCase {
  const char* name;
  bool same_change;
  const char* on_hand_after;
};

class RenumberedOutboxTest : public OutboxPagesTest,
                             public ::testing::WithParamInterface<RenumberCase> {};

TEST_P(RenumberedOutboxTest, ANumberReusedForAnotherChangeIsApplied) {
  Start();
  RefuseOutboxMarks();
  const std::int64_t tran = Issue(9400);
  ASSERT_EQ(Outbox("MyTran", "U", tran), 1);
  ASSERT_TRUE(Cycle());
  ASSERT_EQ(OnHandB1(), "5");
  ASSERT_EQ(L("Select count(*) from HalvynAppliedOutbox"), "1");

  RenumberOutbox();
  const std::int64_t reused =
      GetParam().same_change ? Outbox("MyTran", "U", tran) : Outbox("MyTran", "U", Issue(9401));
  ASSERT_EQ(reused, 1);
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(OutboxProcessed(reused), "1");
  EXPECT_EQ(OnHandB1(), GetParam().on_hand_after);
  EXPECT_EQ(L("Select count(*) from MyTran where TranNo in (9400, 9401)"),
            GetParam().same_change ? "1" : "2");
  EXPECT_EQ(L("Select count(*) from HalvynAppliedOutbox"), "0");
}

INSTANTIATE_TEST_SUITE_P(Outbox, RenumberedOutboxTest,
                         ::testing::Values(RenumberCase{"AnotherChange", false, "2"},
                                           RenumberCase{"TheSameChange", true, "5"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The marks were confirmed but the ledger entry outlived them (stopped before removing it): the
// entry goes after the next whole pass and never stands for a later row.
TEST_F(OutboxPagesTest, AnEntryWhoseRowWasMarkedIsDroppedAfterAWholePass) {
  Start();
  ASSERT_TRUE(Cycle());  // the ledger table exists from the first pass on
  site.local()->execute(
      "Insert into HalvynAppliedOutbox (HostedSource, OutboxRecordID, OutboxTableName, "
      "OutboxType, OutboxID) values (?, 1, 'Item', 'U', '1')",
      {AppliedOutbox::SourceOf(Service().HostedConnectionString)});
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(L("Select count(*) from HalvynAppliedOutbox"), "0");
}

}  // namespace
}  // namespace halvyn::testing
