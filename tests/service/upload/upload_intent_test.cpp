// Exactly once upward: a transaction interrupted at any point of its upload is recorded once on
// the hosted side, whichever pass finishes it.
#include <gtest/gtest.h>

#include <string>

#include "service/download/applied_outbox.h"
#include "tests/service/upload/upload_site.h"

namespace halvyn::testing {
namespace {

class TransactionIntent : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.start();
    site_.hosted("INSERT INTO Bin (Station, MyNo, Item, OnHand) VALUES ('01', 'A1', 'I1', 10)");
    site_.upload();  // the first pass creates the intent table
  }

  void AddTran(int tran_no, const std::string& when = "2026-01-01T10:00:00") {
    site_.local(
        "INSERT INTO MyTran (TranNo, MyDate, Station, Bin, Type, Item, Quantity, Emp, "
        "ServerDateTime) VALUES (" +
        std::to_string(tran_no) + ", '2026-01-01T00:00:00', '01', 'A1', 'I', 'I1', -2, 'E1', '" +
        when + "')");
  }
  // Another computer's identical transaction, already on the hosted side.
  void AddHostedTwin(int tran_no) {
    site_.hosted(
        "INSERT INTO MyTran (TranNo, MyDate, Station, Bin, Type, Item, Quantity, Emp) VALUES (" +
        std::to_string(tran_no) + ", '2026-01-01T00:00:00', '01', 'A1', 'I', 'I1', -2, 'E9')");
  }
  // The intent that a pass killed before its hosted call left behind.
  void LeaveIntent(int tran_no) {
    const std::string source = AppliedOutbox::SourceOf(site_.service().HostedConnectionString);
    site_.local(
        "INSERT INTO HalvynUploadIntent (HostedSource, TableName, Kind, LocalID, HostedBaseline) "
        "SELECT '" +
        source + "', 'MyTran', 'T', RecordID, " + HostedMax() +
        " FROM MyTran WHERE TranNo = " + std::to_string(tran_no));
  }
  std::string HostedMax() {
    return site_.hostedScalar("SELECT coalesce(max(RecordID), 0) FROM MyTran");
  }
  std::string HostedCount(int tran_no) {
    return site_.hostedScalar("SELECT count(*) FROM MyTran WHERE TranNo = " +
                              std::to_string(tran_no));
  }
  std::string Pending() {
    return site_.localScalar(
        "SELECT group_concat(TranNo) FROM (SELECT TranNo FROM MyTran WHERE ASPProcessed = 0 "
        "ORDER BY RecordID)");
  }
  std::string Intents() { return site_.localScalar("SELECT count(*) FROM HalvynUploadIntent"); }
  std::string OnHand() { return site_.hostedScalar("SELECT OnHand FROM Bin"); }

  UploadSite site_;
};

TEST_F(TransactionIntent, KilledBeforeItsIntentCommittedNothingWasSent) {
  AddTran(1);
  site_.local(
      "CREATE TRIGGER refuse_intent BEFORE INSERT ON HalvynUploadIntent "
      "BEGIN SELECT RAISE(ABORT, 'locked'); END");
  site_.upload();
  EXPECT_EQ(HostedCount(1), "0");
  EXPECT_EQ(Pending(), "1");

  site_.local("DROP TRIGGER refuse_intent");
  site_.upload();
  EXPECT_EQ(HostedCount(1), "1");
  EXPECT_EQ(OnHand(), "8");
  EXPECT_EQ(Pending(), "");
}

TEST_F(TransactionIntent, KilledBeforeTheHostedCommitIsSentOnceNextPass) {
  AddTran(1);
  AddHostedTwin(1);  // recorded before the intent: not this row's copy
  LeaveIntent(1);
  site_.upload();
  EXPECT_EQ(HostedCount(1), "2");
  EXPECT_EQ(OnHand(), "8");
  EXPECT_EQ(Pending(), "");
  EXPECT_EQ(Intents(), "0");
}

TEST_F(TransactionIntent, KilledBeforeTheLocalMarkIsOnlyMarkedNextPass) {
  AddTran(1);
  site_.local(
      "CREATE TRIGGER refuse_mark BEFORE UPDATE OF ASPProcessed ON MyTran "
      "BEGIN SELECT RAISE(ABORT, 'locked'); END");
  site_.upload();
  EXPECT_EQ(HostedCount(1), "1");
  EXPECT_EQ(Pending(), "1");
  EXPECT_EQ(Intents(), "1");  // the mark and the intent's removal failed together

  site_.local("DROP TRIGGER refuse_mark");
  AddHostedTwin(1);  // another computer's identical transaction, recorded after the intent
  site_.upload();
  EXPECT_EQ(HostedCount(1), "2");  // ours once, the other computer's once
  EXPECT_EQ(OnHand(), "8");
  EXPECT_EQ(Pending(), "");
  EXPECT_EQ(Intents(), "0");
  EXPECT_NE(site_.log().find("found recorded on the hosted side"), std::string::npos);
}

TEST_F(TransactionIntent, IdenticalRowsShareTheCopiesFoundOneByOne) {
  AddTran(5, "2026-01-01T10:00:00");
  AddTran(5, "2026-01-01T10:00:01");
  AddTran(5, "2026-01-01T10:00:02");
  LeaveIntent(5);  // all three were about to go; only the oldest reached the hosted side
  AddHostedTwin(5);
  site_.upload();
  EXPECT_EQ(HostedCount(5), "3");
  EXPECT_EQ(OnHand(), "6");  // two sent now
  EXPECT_EQ(Pending(), "");
}

TEST_F(TransactionIntent, RowsGoneOrMarkedSinceLoseTheirIntent) {
  AddTran(1);
  AddTran(2);
  LeaveIntent(1);
  LeaveIntent(2);
  site_.local("DELETE FROM MyTran WHERE TranNo = 1");
  site_.local("UPDATE MyTran SET ASPProcessed = 1 WHERE TranNo = 2");
  site_.upload();
  EXPECT_EQ(Intents(), "0");
  EXPECT_EQ(site_.hostedScalar("SELECT count(*) FROM MyTran"), "0");
}

}  // namespace
}  // namespace halvyn::testing
