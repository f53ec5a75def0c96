// Batches through the layer, one body for every engine: results as the calls one by one would
// give them, the first failure stopping the rest, and one round trip per request-sized chunk.
#include <gtest/gtest.h>

#include "common/db/connection.h"
#include "common/db/database_error.h"
#include "common/db/dialect/procedures.h"
#include "common/db/transaction.h"
#include "tests/support/db_fixture.h"
#include "tests/support/wan_link.h"

namespace halvyn::db {
namespace {

using testing::DbTest;

using Calls = std::vector<std::vector<std::pair<std::string, Value>>>;

class ConnectionBatchTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The CHECK on Qty gives the failure test a set the engine rejects; NOT NULL on Station does
    // the same for a procedure call with a null station.
    exec("CREATE TABLE Bin (Station varchar(12) NOT NULL, Qty int CHECK (Qty >= 0))");
    installProcedure(conn->engine(), "sp_Move", "@Station varchar(12), @Qty int",
                     "INSERT INTO Bin VALUES (@Station, @Qty);"
                     "SELECT SUM(Qty) FROM Bin WHERE Station = @Station");
  }
  // Reads the first column of the first row as an integer, for COUNT and SUM queries.
  std::int64_t scalar(const std::string& sql) { return conn->query(sql).rows[0][0].asInteger(); }
};

TEST_P(ConnectionBatchTest, StatementRunsOncePerSetInOrder) {
  // The result is the total of rows changed over all sets: 1 + 1 + 1 = 3.
  EXPECT_EQ(conn->executeBatch(
                "INSERT INTO Bin (Station, Qty) VALUES (?, ?);",
                {{Value("01"), Value(1)}, {Value("02"), Value(2)}, {Value("01"), Value(3)}}),
            3);
  // The second set matches no row, so only the two 01 rows change (1 and 3 become 11 and 13),
  // giving 2.
  EXPECT_EQ(conn->executeBatch("UPDATE Bin SET Qty = Qty + ? WHERE Station = ?",
                               {{Value(10), Value("01")}, {Value(10), Value("none")}}),
            2);
  // 11 + 13 for station 01 plus 2 for station 02 gives 26.
  EXPECT_EQ(scalar("SELECT SUM(Qty) FROM Bin"), 26);
  // With no sets the statement does not run at all: a DELETE that ran would report 3 rows.
  EXPECT_EQ(conn->executeBatch("DELETE FROM Bin", {}), 0);
  // One result per call, each the procedure's SUM for station 07: 5, then 5 + 6 = 11; the names
  // match regardless of case and order.
  EXPECT_EQ(conn->callProcedureBatch("sp_Move", {{{"@Station", Value("07")}, {"@Qty", Value(5)}},
                                                 {{"@qty", Value(6)}, {"@Station", Value("07")}}}),
            (std::vector<int>{5, 11}));
}

TEST_P(ConnectionBatchTest, FirstFailureStopsTheLaterSetsWithTheEngineMessage) {
  try {
    conn->executeBatch(
        "INSERT INTO Bin (Station, Qty) VALUES (?, ?)",
        {{Value("01"), Value(1)}, {Value("02"), Value(-1)}, {Value("03"), Value(1)}});
    FAIL() << "no error";
  } catch (const DatabaseError& e) {
    // The message comes from the engine, so it names the CHECK constraint.
    EXPECT_NE(std::string(e.what()).find("CHECK"), std::string::npos) << e.what();
  }
  // The third set never ran.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM Bin WHERE Station = '03'"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM Bin WHERE Station = '01'"), 1);  // no transaction

  {
    Transaction tx(*conn);  // the caller's transaction decides: here nothing stays
    EXPECT_THROW(
        conn->callProcedureBatch("sp_Move", {{{"@Station", Value("08")}, {"@Qty", Value(1)}},
                                             {{"@Station", Value()}, {"@Qty", Value(1)}},
                                             {{"@Station", Value("09")}, {"@Qty", Value(1)}}}),
        DatabaseError);
  }
  // The Transaction ended at the brace without a commit and rolled back, so the 08 row inserted by
  // the first call is gone too.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM Bin WHERE Station IN ('08', '09')"), 0);
  // A parameter name the procedure does not declare is refused.
  EXPECT_THROW(conn->callProcedureBatch("sp_Move", {{{"@Bin", Value(1)}}}), DatabaseError);
}

// 1,500 sets of two parameters: over SQL Server's limit of one request, so two round trips.
TEST_P(ConnectionBatchTest, LargeBatchIsSplitIntoRequestsUnderTheParameterLimit) {
  // The WanLink watches catalog Test and counts round trips while ScopedWanLink keeps it
  // installed; the counts here come from the Connection made after it.
  auto link = std::make_shared<testing::WanLink>(testing::WanLink::catalog("Test"));
  testing::ScopedWanLink installed(link);
  Connection watched(connectionString());
  std::vector<std::vector<Value>> sets;
  for (int i = 0; i < 1500; ++i) sets.push_back({Value("S" + std::to_string(i)), Value(i)});
  EXPECT_EQ(watched.executeBatch("INSERT INTO Bin VALUES (?, ?)", sets), 1500);
  // 1,500 sets of two parameters are 3,000 parameters, sent as two requests.
  EXPECT_EQ(link->roundTrips(), 2);
  Calls calls(300, {{"@Station", Value("10")}, {"@Qty", Value(1)}});
  // 300 calls fit one request, so round trips go from 2 to 3; the last call's SUM for station 10
  // is 300 rows of Qty 1.
  EXPECT_EQ(watched.callProcedureBatch("sp_Move", calls).back(), 300);
  EXPECT_EQ(link->roundTrips(), 3);
  // 1,500 inserted rows plus 300 from the procedure calls.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM Bin"), 1800);
}

HALVYN_DB_SUITE(ConnectionBatchTest);

}  // namespace
}  // namespace halvyn::db
