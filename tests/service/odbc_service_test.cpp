// The start-up pass and a cycle with both databases reached through unixODBC and the SQLite3
// driver: the SQLite dialect over ODBC, and the local upkeep in its embedded form there too.
#include <gtest/gtest.h>

#include "tests/support/service_fixture.h"

namespace halvyn {
namespace {

using testing::ServiceSite;

TEST(OverOdbc, StartUpUpkeepAndACycle) {
  ServiceSite::Options options;
  options.hosted_triggers = false;  // host_name() exists only in the embedded engine
  ServiceSite site(options);
  const std::string source = "odbc-sqlite:" + site.home();
  site.setMachineSetting("SERVER", source);
  site.setMachineSetting("IPADDRESS", source);
  site.start();
  ASSERT_EQ(site.service().exitCode(), 0) << site.log();
  EXPECT_EQ(site.service().LocalConnection.engine().dbmsName().find("SQLite"), 0u);

  auto local = site.local();
  local->execute("DELETE FROM DeleteHst");
  local->execute("DELETE FROM RoboMinMax WHERE Item = 'GLV-L'");
  EXPECT_EQ(site.localScalar("SELECT TableName || '|' || Key1 || '|' || Key2 || '|' || Key3 "
                             "FROM DeleteHst"),
            "ROBOMINMAX|02|GLV-L|12");

  ASSERT_TRUE(site.runCycle());
  EXPECT_TRUE(site.service().lastCycleSynced()) << site.log();
  EXPECT_TRUE(site.service().IsRightVersion);
  EXPECT_NE(site.hostedScalar("SELECT LastSyncTime FROM Control WHERE ComputerName = 'CRIB1'"), "");
}

}  // namespace
}  // namespace halvyn
