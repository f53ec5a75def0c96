// HalvynService --check and --status against a whole embedded site.
#include "service/check_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "tests/e2e/waiting_rows.h"
#include "tests/support/service_fixture.h"

namespace halvyn {
namespace {

using testing::ServiceSite;
using Outcome = CheckResult::Outcome;

// This is a linear search by name. It throws instead of returning a sentinel, so a check that
// runChecks no longer produces fails the test loudly.
const CheckResult& find(const std::vector<CheckResult>& results, const std::string& name) {
  for (const CheckResult& r : results)
    if (r.name == name) return r;
  throw std::runtime_error("no check named " + name);
}

TEST(OperatorCheck, StartedSitePassesEveryCheck) {
  ServiceSite site;
  site.start();
  // Starting upgrades the local schema, so on a started site even the local schema check, which
  // only warns before the upgrade, comes out Ok.
  ASSERT_EQ(site.service().exitCode(), 0);
  for (const CheckResult& r : runChecks())
    EXPECT_EQ(r.outcome, Outcome::Ok) << r.name << ": " << r.detail;
  std::ostringstream out;
  // printChecks returns 0 when no check failed, and it prints one "name: OK" line per passing
  // check.
  EXPECT_EQ(printChecks(out), 0);
  EXPECT_NE(out.str().find("hosted procedure: OK"), std::string::npos) << out.str();
}

// One fault case. spoil damages a fresh, unstarted site, after which the named check must give the
// outcome, and its detail text must contain the fragment.
struct BrokenSite {
  const char* what;
  std::function<void(ServiceSite&)> spoil;
  const char* check;
  Outcome outcome;
  const char* detail;  // a fragment of the line
};

TEST(OperatorCheck, EachFaultIsNamedWithItsFix) {
  // The first case spoils nothing: a site that was never started still has its old schema, which
  // only warns.
  const BrokenSite cases[] = {
      {"schema not yet upgraded", [](ServiceSite&) {}, "local schema", Outcome::Warning,
       "the service adds them"},
      {"hosted address missing", [](ServiceSite& s) { s.setMachineSetting("IPADDRESS", ""); },
       "settings", Outcome::Failed, "IPADDRESS is empty"},
      {"settings file readable by others",
       [](ServiceSite& s) {
         // Mode 0644 lets others read the settings file, so the warning's detail carries the chmod
         // 600 command.
         std::filesystem::permissions(s.file("paths.conf"), std::filesystem::perms(0644));
       },
       "settings file", Outcome::Warning, "chmod 600 "},
      {"crib filter on without a crib",
       [](ServiceSite& s) {
         s.setIni("Sync", "CurrentCrib", "1");
         // A crib list that is only an empty quoted value, with the crib filter on, must fail, and
         // the detail shows the expected StationNo form.
         s.setIni("Station", "StationNo", "''");
       },
       "crib filter", Outcome::Failed, "StationNo=01,02"},
      {"local database gone", [](ServiceSite& s) { std::filesystem::remove(s.localPath()); },
       "local database", Outcome::Failed, "check SERVER, DATABASENAME"},
      {"no hosted password",
       [](ServiceSite& s) { s.local()->execute("UPDATE Company SET ASPPassword = ''"); },
       "hosted credentials", Outcome::Failed, "Company.ASPPassword is empty"},
      {"hosted database gone", [](ServiceSite& s) { std::filesystem::remove(s.hostedPath()); },
       "hosted database", Outcome::Failed, "check IPADDRESS, PortNo"},
      {"hosted procedure missing",
       [](ServiceSite& s) {
         s.hosted()->execute("DELETE FROM halvyn_procedures WHERE name = 'sp_HalvynTran'");
       },
       "hosted procedure", Outcome::Failed, "sp_HalvynTran is missing"},
      {"computer not listed",
       [](ServiceSite& s) {
         s.hosted()->execute("DELETE FROM Control WHERE ComputerName = 'CRIB1'");
       },
       "this computer", Outcome::Warning, "not in the hosted Control table"},
  };
  for (const BrokenSite& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds its own site, so one fault never masks the next.
    ServiceSite site;
    c.spoil(site);
    const std::vector<CheckResult> results = runChecks();
    const CheckResult& r = find(results, c.check);
    EXPECT_EQ(r.outcome, c.outcome) << r.detail;
    EXPECT_NE(r.detail.find(c.detail), std::string::npos) << r.detail;
    std::ostringstream out;
    // Only a Failed outcome makes printChecks return 1; a warning still returns 0.
    EXPECT_EQ(printChecks(out), c.outcome == Outcome::Failed ? 1 : 0) << out.str();
    // The printed report must never contain the site's password, whichever check failed.
    EXPECT_EQ(out.str().find(testing::SiteCredentials::password), std::string::npos);
  }
}

TEST(OperatorCheck, ChecksAfterAFailureSayWhatTheyWaitFor) {
  ServiceSite site;
  std::filesystem::remove(site.hostedPath());
  const auto results = runChecks();
  // Checks that need the hosted database do not run after it fails; instead they name the check
  // they waited for.
  EXPECT_EQ(find(results, "hosted Outbox").detail, "not checked: hosted database failed");
  // A check opening the missing hosted file must not leave an empty database behind in its place.
  EXPECT_FALSE(std::filesystem::exists(site.hostedPath())) << "a check must not create it";
}

TEST(OperatorStatus, CountsWaitingRowsPerTableAndDirection) {
  ServiceSite site;
  site.start();
  // One cycle runs first, so a last sync is recorded and the site's starting rows have already
  // moved.
  ASSERT_TRUE(site.runCycle());
  testing::LeaveRowsWaitingBothWays(site);
  std::ostringstream out;
  EXPECT_EQ(printStatus(out), 0);
  const std::string text = out.str();
  // The expected figures are the rows that LeaveRowsWaitingBothWays leaves: two local rows waiting
  // to go up, and two Emp rows waiting in the Outbox to come down.
  EXPECT_NE(text.find("crib -> web waiting: 2 rows (DeleteHst 1, Item 1)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("web -> crib waiting: 2 rows (Emp 2)"), std::string::npos) << text;
  EXPECT_EQ(text.find("last sync: never"), std::string::npos) << text;
  EXPECT_NE(text.find("download: not blocked"), std::string::npos) << text;
}

TEST(OperatorStatus, NamesTheOutboxRowWhereTheDownloadStopped) {
  ServiceSite site;
  site.start();
  ASSERT_TRUE(site.runCycle());
  // The local Emp table refuses every change: the download ends at the first Emp row.
  site.local()->execute(
      "CREATE TRIGGER refuse BEFORE UPDATE ON Emp BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // This hosted change queues an Emp row for CRIB1 in the Outbox, and the trigger then refuses it
  // locally.
  site.hosted()->execute("UPDATE Emp SET Name = 'n' WHERE MyNo = 'E300'");
  ASSERT_TRUE(site.runCycle());
  std::ostringstream out;
  printStatus(out);
  // The row that blocks the download is the lowest unprocessed Outbox RecordID for CRIB1.
  const std::string first = site.hostedScalar(
      "SELECT min(RecordID) FROM Outbox WHERE Processed = 0 AND ComputerName = 'CRIB1'");
  ASSERT_FALSE(first.empty()) << site.log();
  EXPECT_NE(out.str().find("download blocked at Outbox row " + first + " (table Emp"),
            std::string::npos)
      << out.str() << site.log();
}

TEST(OperatorStatus, UnreadableHostedDatabaseIsSaidAndFails) {
  ServiceSite site;
  std::filesystem::remove(site.hostedPath());
  std::ostringstream out;
  // Status returns 1 when the hosted database cannot be read, instead of printing zero counts.
  EXPECT_EQ(printStatus(out), 1);
  EXPECT_NE(out.str().find("hosted database: cannot be read"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace halvyn
