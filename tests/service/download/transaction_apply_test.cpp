#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/service/download/download_site.h"

namespace halvyn::testing {
namespace {

class TransactionApplyTest : public DownloadTest {
 protected:
  void SetUp() override { Start(); }

  // A hosted MyTran row and its Outbox row; returns the hosted RecordID.
  std::int64_t HostedTran(int tran_no, const std::string& station, const std::string& bin,
                          const std::string& type, int q, int b, const std::string& po_no = "",
                          const std::string& emp = "E100", const std::string& item = "DRL-0250") {
    const std::int64_t id = Hosted(
        "Insert into MyTran (TranNo, Station, Bin, Type, Item, Quantity, BurnQty, PoNo, Emp, "
        "Processed) values (" +
        std::to_string(tran_no) + ", " + quotedStr(station) + ", " + quotedStr(bin) + ", " +
        quotedStr(type) + ", " + quotedStr(item) + ", " + std::to_string(q) + ", " +
        std::to_string(b) + ", " + (po_no.empty() ? std::string("NULL") : quotedStr(po_no)) + ", " +
        quotedStr(emp) + ", 0)");
    Outbox("MyTran", "U", id);
    return id;
  }
  std::string BinQuantities(const std::string& station, const std::string& bin) {
    return L("Select OnHand || '/' || BurnQty || '/' || OnOrder from Bin where Station = '" +
             station + "' and MyNo = '" + bin + "'");
  }
  std::string EmployeeItems(const std::string& emp) {
    return L("Select Items from Emp where MyNo = '" + emp + "'");
  }
};

struct TypeCase {
  const char* type;
  int q, b;
  const char* po_no;
  const char* before;  // OnHand/BurnQty/OnOrder
  const char* after;
};

// Bin 02/B1 at a station without LimitAccess, so only the bin changes.
TEST_F(TransactionApplyTest, EachTypeChangesAndClampsItsCounters) {
  const std::vector<TypeCase> cases = {
      {"I", -5, 0, "", "3/-1/0", "0/0/0"},  // on-hand clamped, old negative burn too
      {"B", 2, 1, "", "3/0/4", "5/1/4"},
      {"PO", 4, 1, "", "3/-2/2", "3/-2/7"},  // on-order only; burn not clamped
      {"PE", -9, 0, "", "3/0/2", "3/0/0"},   // on-order clamped
      {"A", -4, 0, "", "3/0/-1", "0/0/-1"},  // on-order not clamped
      {"AB", 1, -2, "", "3/1/0", "4/0/0"},
      {"P", 1, 0, "", "3/0/0", "4/0/0"},
      {"R", 2, 1, "", "3/0/2", "5/1/2"},
      {"RT", -4, 0, "", "3/0/0", "0/0/0"},
      {"RG", 1, 0, "", "3/0/0", "4/0/0"},
      {"GI", 1, 0, "", "3/0/0", "4/0/0"},
      {"GO", -1, 0, "", "3/0/0", "2/0/0"},
      {"RR", 1, 0, "", "3/0/0", "4/0/0"},
      {"T", -1, -1, "", "3/0/0", "2/0/0"},
      {"S", -5, -1, "", "3/0/2", "-2/-1/2"},  // only on-order is clamped; empty PoNo
      {"S", 2, 1, "PO9", "3/0/5", "5/1/2"},   // on-order takes back the sale
      {"S", 2, 1, "PO9", "3/0/1", "5/1/0"},
      {"i", 5, 0, "", "3/0/0", "3/0/0"},  // types are exact: nothing changes
      {"po", 5, 0, "", "3/0/0", "3/0/0"},
      {"X", 5, 0, "", "3/0/0", "3/0/0"},
  };
  int tran_no = 7000;
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.before);
    const std::string before = c.before;
    const auto s1 = before.find('/'), s2 = before.rfind('/');
    Local("Update Bin set OnHand = " + before.substr(0, s1) +
          ", BurnQty = " + before.substr(s1 + 1, s2 - s1 - 1) +
          ", OnOrder = " + before.substr(s2 + 1) + " where Station = '02' and MyNo = 'B1'");
    HostedTran(++tran_no, "02", "B1", c.type, c.q, c.b, c.po_no);
    ASSERT_TRUE(Cycle());
    EXPECT_EQ(BinQuantities("02", "B1"), c.after);
    // The transaction row is inserted whatever its type, with the bin's new quantities.
    const std::string after = c.after;
    EXPECT_EQ(L("Select CurOnHand2 || '/' || CurBurn2 || '/' || ASPProcessed from MyTran where "
                "TranNo = " +
                std::to_string(tran_no)),
              after.substr(0, after.rfind('/')) + "/1");
  }
  EXPECT_EQ(site.log(), "");
}

TEST_F(TransactionApplyTest, UnknownBinChangesNothingAndTheRowIsStillInserted) {
  const std::string bins = L("Select group_concat(OnHand || BurnQty || OnOrder) from Bin");
  const std::int64_t id = HostedTran(7100, "02", "NOPE", "I", -1, 0);
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(L("Select group_concat(OnHand || BurnQty || OnOrder) from Bin"), bins);
  // No bin to read: CurOnHand2 keeps what the copy gave it (the hosted NULL as 0).
  EXPECT_EQ(
      L("Select count(*) || '/' || ifnull(CurOnHand2, 'null') from MyTran where TranNo = 7100"),
      "1/0");
  EXPECT_EQ(H("Select Processed + 0 from MyTran where RecordID = " + std::to_string(id)), "1");
}

// Station 01 limits access; E100 holds DRL-0250 (quantity 2) and EM-0500 (quantity 1).
TEST_F(TransactionApplyTest, IssuesAtLimitedStationsMoveTheEmployeesItemQuantity) {
  const std::string before = EmployeeItems("E100");

  HostedTran(7200, "01", "A1", "I", -3, 0);                        // 2 - 3
  HostedTran(7201, "01", "A2", "B", 2, 1, "", "E100", "EM-0500");  // 1 + 3
  HostedTran(7202, "01", "A1", "R", 5, 0);                         // other types leave the list
  HostedTran(7203, "01", "A3", "I", -1, 0, "", "E100", "TAP-M6");  // not on the list
  HostedTran(7204, "02", "B3", "I", -1, 0, "", "E200", "GLV-L");   // station without limits
  ASSERT_TRUE(Cycle());

  std::string expected = before;
  auto replace = [&expected](const std::string& from, const std::string& to) {
    const auto at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace("\tW\t2\t", "\tW\t-1\t");
  replace("\tM\t1\t", "\tM\t4\t");
  EXPECT_EQ(EmployeeItems("E100"), expected);
  EXPECT_NE(EmployeeItems("E200").find("GLV-L\tCut-resistant gloves, large\t4\tM\t2\t"),
            std::string::npos);
  EXPECT_EQ(site.log(), "");
}

// A line whose quantity is not a number fails the whole transaction: the bin change is undone
// with it and the row waits.
TEST_F(TransactionApplyTest, BrokenItemLineLeavesBinAndRowUntouched) {
  Local(
      "Update Emp set Items = 'DRL-0250' || char(9) || 'd' || char(9) || '1' || char(9) || "
      "'W' || char(9) || 'many' || char(9) where MyNo = 'E100'");
  const std::string bin = BinQuantities("01", "A1");
  const std::int64_t id = HostedTran(7300, "01", "A1", "I", -1, 0);
  ASSERT_TRUE(Cycle());
  EXPECT_EQ(BinQuantities("01", "A1"), bin);
  EXPECT_EQ(L("Select count(*) from MyTran where TranNo = 7300"), "0");
  EXPECT_EQ(H("Select Processed + 0 from MyTran where RecordID = " + std::to_string(id)), "0");
  EXPECT_NE(site.log().find("many"), std::string::npos) << site.log();
}

}  // namespace
}  // namespace halvyn::testing
