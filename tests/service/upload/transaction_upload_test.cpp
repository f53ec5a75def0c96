// Transactions through the hosted transaction procedure.
#include <gtest/gtest.h>

#include <string>

#include "tests/service/upload/upload_site.h"

namespace halvyn::testing {
namespace {

struct BinTransactCase {
  const char* type;
  const char* station;
  bool bin_transaction;
};

TEST(TransactionUpload, WhichTransactionsAreBinTransactions) {
  UploadSite site;  // the module only; no database work
  const BinTransactCase cases[] = {
      {"A", "01", true},    {"AB", "01", true},   {"GI", "01", true},   {"S", "01", true},
      {"G", "01", true},    {"RR", "", true},     {"gi", "01", false},  {"a", "01", false},
      {"X", "01", false},   {"", "01", false},    {"I", "SPOT", false}, {"I", "spot", false},
      {"I", "Spot", false}, {"I", "SPOT1", true},
  };
  for (const BinTransactCase& c : cases) {
    EXPECT_EQ(site.service().CheckForBinTransact(c.type, c.station), c.bin_transaction)
        << c.type << " in " << c.station;
  }
}

class TransactionPass : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.start();
    site_.hosted("INSERT INTO Bin (Station, MyNo, Item, OnHand) VALUES ('01', 'A1', 'I1', 10)");
  }

  // A pending transaction; ServerDateTime decides its place in the upload.
  void AddTran(int tran_no, const std::string& type, const std::string& bin,
               const std::string& when, const std::string& extra_columns = "",
               const std::string& extra_values = "") {
    site_.local(
        "INSERT INTO MyTran (TranNo, Station, Bin, Type, Item, Quantity, Emp, "
        "ServerDateTime" +
        extra_columns + ") VALUES (" + std::to_string(tran_no) + ", '01', '" + bin + "', '" + type +
        "', 'I1', -2, 'E1', '" + when + "'" + extra_values + ")");
  }

  std::string HostedTranNos() {
    return site_.hostedScalar(
        "select group_concat(TranNo) from (select TranNo from MyTran order by RecordID)");
  }
  std::string PendingTranNos() {
    return site_.localScalar(
        "select group_concat(TranNo) from (select TranNo from MyTran "
        "where ASPProcessed = 0 order by TranNo)");
  }

  UploadSite site_;
};

TEST_F(TransactionPass, OldestFirstAndAMissingBinDoesNotHoldBackTheRest) {
  AddTran(1, "I", "A1", "2026-01-01T10:00:03");
  AddTran(2, "I", "ZZ", "2026-01-01T10:00:01");  // the hosted database has no bin ZZ
  AddTran(3, "G", "ZZ", "2026-01-01T10:00:00");  // "G" needs its bin too
  AddTran(4, "X", "ZZ", "2026-01-01T10:00:02");  // not a bin transaction
  AddTran(5, "I", "A1", "2026-01-01T09:00:00");

  site_.upload();

  EXPECT_EQ(HostedTranNos(), "5,4,1");
  EXPECT_EQ(PendingTranNos(), "2,3");
  EXPECT_EQ(site_.hostedScalar("select OnHand from Bin"), "6");
}

TEST_F(TransactionPass, OldestFirstWithTheCribFilterToo) {
  AddTran(1, "I", "A1", "2026-01-01T10:00:03");
  AddTran(2, "I", "A1", "2026-01-01T10:00:01");
  site_.filterCribs("'01'");
  site_.upload();
  EXPECT_EQ(HostedTranNos(), "2,1");
}

TEST_F(TransactionPass, AFailingBinTransactionHoldsBackTheLaterOnes) {
  site_.hosted(
      "CREATE TRIGGER refuse BEFORE INSERT ON MyTran WHEN NEW.TranNo = 2 "
      "BEGIN SELECT RAISE(ABORT, 'refused by the hosted database'); END");
  AddTran(1, "I", "A1", "2026-01-01T10:00:00");
  AddTran(2, "I", "A1", "2026-01-01T10:00:01");
  AddTran(3, "I", "A1", "2026-01-01T10:00:02");
  AddTran(4, "X", "A1", "2026-01-01T10:00:03");

  site_.upload();

  EXPECT_EQ(HostedTranNos(), "1");
  EXPECT_EQ(PendingTranNos(), "2,3,4");
  EXPECT_NE(site_.log().find("refused by the hosted database"), std::string::npos);
}

TEST_F(TransactionPass, AFailingOtherTransactionIsSkipped) {
  site_.hosted(
      "CREATE TRIGGER refuse BEFORE INSERT ON MyTran WHEN NEW.TranNo = 1 "
      "BEGIN SELECT RAISE(ABORT, 'refused by the hosted database'); END");
  AddTran(1, "X", "A1", "2026-01-01T10:00:00");
  AddTran(2, "I", "A1", "2026-01-01T10:00:01");

  site_.upload();

  EXPECT_EQ(HostedTranNos(), "2");
  EXPECT_EQ(PendingTranNos(), "1");
}

TEST_F(TransactionPass, NullEmployeeArrivesEmptyOtherNullsStayNull) {
  site_.local(
      "INSERT INTO MyTran (TranNo, Station, Bin, Type, Item, Quantity, ServerDateTime) "
      "VALUES (1, '01', 'A1', 'I', 'I1', -3, '2026-01-01T10:00:00')");
  site_.upload();
  EXPECT_EQ(site_.hostedScalar("select Emp is not null and Emp = '' from MyTran"), "1");
  EXPECT_EQ(site_.hostedScalar("select Job is null from MyTran"), "1");
  EXPECT_EQ(site_.hostedScalar("select OnHand from Bin"), "7");
}

}  // namespace
}  // namespace halvyn::testing

namespace halvyn::testing {
namespace {

// Pages of two: the order runs across pages through equal and missing ServerDateTimes, and a
// row held back (missing bin) or failing on its own leaves the other rows of its page going.
TEST_F(TransactionPass, PagesKeepTheOrderAndFailAsRowsAlone) {
  site_.service().PageSize = 2;
  site_.hosted(
      "CREATE TRIGGER refuse BEFORE INSERT ON MyTran WHEN NEW.TranNo = 6 "
      "BEGIN SELECT RAISE(ABORT, 'refused by the hosted database'); END");
  AddTran(1, "I", "A1", "2026-01-01T10:00:02");
  AddTran(2, "I", "A1", "2026-01-01T10:00:01");
  AddTran(3, "I", "ZZ", "2026-01-01T10:00:01");  // no hosted bin ZZ
  AddTran(4, "I", "A1", "2026-01-01T10:00:01");
  AddTran(5, "X", "A1", "2026-01-01T10:00:03");
  AddTran(6, "X", "A1", "2026-01-01T10:00:04");  // refused alone
  AddTran(7, "X", "A1", "2026-01-01T10:00:05");
  site_.local("UPDATE MyTran SET ServerDateTime = NULL WHERE TranNo IN (1, 5)");

  site_.upload();

  EXPECT_EQ(HostedTranNos(), "1,5,2,4,7");
  EXPECT_EQ(PendingTranNos(), "3,6");
  EXPECT_EQ(site_.localScalar("SELECT count(*) FROM HalvynUploadIntent"), "0");
  EXPECT_NE(site_.log().find("refused by the hosted database"), std::string::npos);
}

}  // namespace
}  // namespace halvyn::testing
