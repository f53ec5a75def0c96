// The cycle's one hosted connection: every hosted step of a cycle shares one sign-in, and a cycle
// with nothing to send costs a handful of hosted round trips (counted at the connection seam).
#include <gtest/gtest.h>

#include "tests/support/service_fixture.h"
#include "tests/support/wan_link.h"

namespace halvyn {
namespace {

using testing::ServiceSite;
using testing::WanLink;

TEST(HostedConnection, EachCycleSignsInOnceAndAnIdleCycleCostsAtMostSixRoundTrips) {
  ServiceSite site;
  site.start();
  auto link = std::make_shared<WanLink>(WanLink::catalog(testing::SiteCredentials::database));
  testing::ScopedWanLink installed(link);
  for (int cycle = 1; cycle <= 3; ++cycle) {
    link->resetCounts();
    ASSERT_TRUE(site.runCycle()) << site.log();
    ASSERT_TRUE(site.service().lastCycleSynced()) << site.log();
    EXPECT_EQ(link->opens(), 1) << "cycle " << cycle;  // the first one sends the sample rows
  }
  const long idle_round_trips = link->roundTrips();
  EXPECT_LE(idle_round_trips, 6);
  EXPECT_FALSE(site.service().WebConnection.connected());  // closed at the cycle's end
  // The third cycle found nothing to send either way.
  EXPECT_EQ(site.hostedScalar("SELECT COUNT(*) FROM Outbox WHERE Processed = 0 AND "
                              "ComputerName = 'CRIB1'"),
            "0");
  EXPECT_EQ(site.localScalar("SELECT COUNT(*) FROM Item WHERE ASPProcessed = 0"), "0");
}

}  // namespace
}  // namespace halvyn
