#include "common/db/connection_seam.h"

#include <gtest/gtest.h>

#include "common/db/connection.h"
#include "common/db/dialect/procedures.h"
#include "common/db/transaction.h"
#include "tests/support/db_fixture.h"
#include "tests/support/wan_link.h"

namespace halvyn::db {
namespace {

using testing::DbTest;
using testing::ScopedWanLink;
using testing::WanLink;

// A watched "Hosted" database beside the unwatched "Test" one of the fixture.
class ConnectionSeamTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    testing::createDatabaseFile(dir.path() + "/Hosted.db");
    Connection setup(connectionString("Hosted"));
    setup.execute("CREATE TABLE Bin (Station varchar(12), Qty int)");
    // An emulated procedure of three engine statements: still one round trip.
    installProcedure(setup.engine(), "sp_Move", "@Station varchar(12), @Qty int",
                     "INSERT INTO Bin VALUES (@Station, @Qty);"
                     "UPDATE Bin SET Qty = Qty + 0 WHERE Station = @Station;"
                     "SELECT COUNT(*) FROM Bin");
    link->resetCounts();  // the set-up's own traffic
  }

  ScopedWanLink link{std::make_shared<WanLink>(WanLink::catalog("Hosted"))};
};

TEST_P(ConnectionSeamTest, EachConnectionCallOfAWatchedConnectionIsOneRoundTrip) {
  Connection hosted(connectionString("Hosted"));
  hosted.open();
  EXPECT_EQ(link->opens(), 1);
  EXPECT_EQ(link->roundTrips(), 0);
  hosted.query("SELECT COUNT(*) FROM Bin");
  hosted.execute("UPDATE Bin SET Qty = 1");
  hosted.callProcedure("sp_Move", {{"@Station", Value("01")}, {"@Qty", Value(2)}});
  hosted.tableNames();
  hosted.columnNames("Bin");
  hosted.procedureParameters("sp_Move");
  {
    Transaction tx(hosted);
    hosted.execute("DELETE FROM Bin");
  }  // begin, the statement and the rollback
  EXPECT_EQ(link->roundTrips(), 9);
  EXPECT_EQ(link->opens(), 1);

  conn->query("SELECT 1");  // the fixture's database is not watched
  Connection other(connectionString("Test"));
  other.execute("CREATE TABLE T (a int)");
  EXPECT_EQ(link->opens(), 1);
  EXPECT_EQ(link->roundTrips(), 9);

  hosted.close();
  hosted.query("SELECT 1");  // reopened on use: a second sign-in
  EXPECT_EQ(link->opens(), 2);
  EXPECT_EQ(link->roundTrips(), 10);
}

TEST_P(ConnectionSeamTest, CachedCatalogueIsReadOncePerCycle) {
  Connection hosted(connectionString("Hosted"));
  hosted.setCatalogueCached(true);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(hosted.tableNames(), std::vector<std::string>{"Bin"});
    EXPECT_EQ(hosted.columnNames("bin"), (std::vector<std::string>{"Station", "Qty"}));
    EXPECT_EQ(hosted.procedureParameters("sp_Move").size(), 3u);
  }
  EXPECT_EQ(link->roundTrips(), 3);

  hosted.execute("CREATE TABLE Emp (ID int)");
  hosted.forgetCatalogue();  // a new cycle reads the schema again
  EXPECT_EQ(hosted.tableNames().size(), 2u);
  hosted.close();  // and so does a reset
  EXPECT_EQ(hosted.columnNames("Emp"), std::vector<std::string>{"ID"});
  EXPECT_EQ(link->roundTrips(), 6);

  Connection uncached(connectionString("Hosted"));
  uncached.tableNames();
  uncached.tableNames();
  EXPECT_EQ(link->roundTrips(), 8);
}

HALVYN_DB_SUITE(ConnectionSeamTest);

}  // namespace
}  // namespace halvyn::db
