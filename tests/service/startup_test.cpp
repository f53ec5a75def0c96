// The start-up pass against the embedded databases: settings, failures that end the process,
// the idle service, registration in Control and the table lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "common/text.h"
#include "service/exit_status.h"
#include "tests/support/service_fixture.h"

namespace halvyn {
namespace {

using namespace std::chrono_literals;
using testing::ServiceSite;
using Timer = ServiceHost::TimerId;

// Plain substring test used for log and status text.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(StartUp, ArmsTheCycleAfterTimeInSecondsAndRegistersThisComputer) {
  // Unset, "10" and "x" all give 30; only "45" is taken as given.
  const std::pair<const char*, int> cases[] = {{nullptr, 30}, {"10", 30}, {"45", 45}, {"x", 30}};
  for (const auto& [time, seconds] : cases) {
    ServiceSite site;
    if (time) site.setIni("Halvyn", "Time", time);
    site.start();
    THalvyn& s = site.service();
    ASSERT_EQ(s.exitCode(), 0) << site.log();
    EXPECT_TRUE(s.JustStarting);
    EXPECT_EQ(s.TimeInSec, seconds);
    // Timer1 carries the cycle and is due exactly TimeInSec from now, while Timer2 stays off after
    // start-up.
    EXPECT_EQ(site.host().dueIn(Timer::Timer1), std::chrono::seconds(seconds)) << time;
    EXPECT_FALSE(site.host().enabled(Timer::Timer2));
    EXPECT_TRUE(
        contains(site.host().readyStatus(), "first cycle in " + std::to_string(seconds) + " s"))
        << site.host().readyStatus();
  }
}

TEST(StartUp, RegistersInControlOnceAndSwitchesSynchOn) {
  {
    ServiceSite site;
    site.start();
    // With no row for CRIB1, start-up inserts one with Synch 1 and Port 1.
    EXPECT_EQ(site.localScalar("SELECT Synch || ',' || Port FROM Control "
                               "WHERE ComputerName = 'CRIB1'"),
              "1,1");
  }
  ServiceSite site;
  site.local()->execute("INSERT INTO Control (ComputerName, Synch, Port) VALUES ('CRIB1', 0, 5)");
  site.start();
  // An existing row is not duplicated: Synch is switched from 0 to 1 and Port 5 is kept.
  EXPECT_EQ(site.localScalar("SELECT COUNT(*) || ',' || MAX(Synch) || ',' || MAX(Port) "
                             "FROM Control WHERE ComputerName = 'CRIB1'"),
            "1,1,5");
}

TEST(StartUp, FillsTheTableListsWithoutTheExcludedLocalTables) {
  ServiceSite site;
  {
    auto local = site.local();  // the excluded name in another letter case
    // SQLite treats table names without regard to case, so a direct rename to "oUtBoX" would clash
    // with "Outbox"; the step through Renamed avoids that.
    local->engine().execute("ALTER TABLE Outbox RENAME TO Renamed", {});
    local->engine().execute("ALTER TABLE Renamed RENAME TO oUtBoX", {});
  }
  site.start();
  THalvyn& s = site.service();
  auto has = [](const std::vector<std::string>& list, const std::string& name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& n) { return equalsNoCase(n, name); });
  };
  EXPECT_TRUE(has(s.ListBox2, "Bin"));
  EXPECT_TRUE(has(s.ListBox2, "MyTran"));
  // The exclusion ignores letter case, so the table now named oUtBoX is still left out; Renamed is
  // gone after the second rename.
  EXPECT_FALSE(has(s.ListBox2, "Outbox"));
  EXPECT_FALSE(has(s.ListBox2, "Renamed"));
  EXPECT_FALSE(has(s.ListBox2, "TempHst"));
  EXPECT_TRUE(has(s.ListBox1, "Outbox"));  // the hosted list is not filtered
  EXPECT_TRUE(has(s.ListBox1, "Bin"));
}

// Every start-up failure ends the process with a reason in the log (and non-zero status).
TEST(StartUp, FailuresEndTheProcessWithTheReasonLogged) {
  // One broken setup per case, with the text the log must contain and the exit status expected.
  struct Case {
    const char* name;
    std::function<void(ServiceSite&)> breakIt;
    const char* reason;
    int status;  // a missing setting is a configuration error: systemd does not restart on it
  };
  const Case cases[] = {
      {"SERVER empty", [](ServiceSite& s) { s.setMachineSetting("SERVER", ""); }, "SERVER",
       kExitConfiguration},
      {"local database missing",
       [](ServiceSite& s) { s.setMachineSetting("DATABASENAME", "Nowhere"); },
       "open the local database", kExitStartupFailed},
      {"hosted database missing", [](ServiceSite& s) { std::filesystem::remove(s.hostedPath()); },
       "open the hosted database", kExitStartupFailed},
      {"no hosted login",
       [](ServiceSite& s) { s.local()->execute("UPDATE Company SET ASPLoginName = ''"); },
       "ASPLoginName", kExitConfiguration},
      {"DeleteHst without ASPProcessed",
       [](ServiceSite& s) {
         auto c = s.local();
         c->execute("DROP TABLE DeleteHst");
         // Recreates DeleteHst with only two columns, so its ASPProcessed column is missing.
         c->execute("CREATE TABLE DeleteHst (RecordID INTEGER PRIMARY KEY, TableName text)");
       },
       "ASPProcessed", kExitStartupFailed},
  };
  for (const Case& c : cases) {
    // A fresh site for each case, so one break never carries into the next.
    ServiceSite site;
    c.breakIt(site);
    site.start();
    EXPECT_EQ(site.service().exitCode(), c.status) << c.name;
    // The host's stop code must equal the service's exit code, so the process ends with the same
    // status.
    EXPECT_TRUE(site.host().stopRequested()) << c.name;
    EXPECT_EQ(site.host().stopCode(), c.status) << c.name;
    EXPECT_EQ(site.host().readyStatus(), "") << c.name;  // never reported ready
    EXPECT_FALSE(site.host().enabled(Timer::Timer1)) << c.name;
    EXPECT_TRUE(contains(site.log(), c.reason)) << c.name << ": " << site.log();
    // The string "s3cret" must never be written to the log, whichever step failed.
    EXPECT_FALSE(contains(site.log(), "s3cret")) << c.name;
  }
}

TEST(StartUp, OdbcDriverComesFromPathsIni) {
  ServiceSite site;
  site.setIni("ODBC", "Driver", "ODBC Driver 18 for SQL Server");
  site.start();
  EXPECT_EQ(db::Connection::odbcDriver(), "ODBC Driver 18 for SQL Server");
  // The driver is class-wide state on db::Connection, so it is set back to FreeTDS for the tests
  // that follow.
  db::Connection::setOdbcDriver("FreeTDS");
}

TEST(StartUp, FileModeReadsPathsIniAndTreatsErrorAsMissing) {
  ServiceSite::Options options;
  options.machine_settings = false;
  ServiceSite site(options);
  // A machine settings file that cannot be created: the programs fall back to paths.ini.
  setenv("HALVYN_MACHINE_SETTINGS", "/dev/null/paths.conf", 1);
  site.start();
  EXPECT_EQ(site.service().exitCode(), kExitConfiguration);
  // With no SERVER in paths.ini start-up stops with a configuration error, and the log names the
  // ini section and key.
  EXPECT_TRUE(contains(site.log(), "[Paths] SERVER"));
}

TEST(StartUp, FileModeWinAuthOtherThanOneIsStoredAsZero) {
  ServiceSite::Options options;
  options.machine_settings = false;
  // "yes" and a missing value both become "0" in the ini; only "1" is kept as "1".
  const std::pair<const char*, const char*> cases[] = {{"yes", "0"}, {nullptr, "0"}, {"1", "1"}};
  for (const auto& [value, stored] : cases) {
    ServiceSite site(options);
    setenv("HALVYN_MACHINE_SETTINGS", "/dev/null/paths.conf", 1);
    const std::string source = "sqlite:" + site.home();
    site.setIni("Paths", "SERVER", source);
    site.setIni("Paths", "DATABASENAME", "Crib");
    site.setIni("Paths", "IPADDRESS", source);
    site.setIni("Paths", "PortNo", "0");
    if (value) site.setIni("Paths", "WinAuth", value);
    site.start();
    EXPECT_EQ(site.iniValue("Paths", "WinAuth"), stored) << (value ? value : "(none)");
    // WinAuth is true only when "1" was stored.
    EXPECT_EQ(site.service().WinAuth, std::string(stored) == "1");
    // The embedded engine ignores the login, so both forms open the database.
    EXPECT_EQ(site.service().exitCode(), 0) << site.log();
  }
}

TEST(StartUp, MissingHostedAddressOrPortLeavesTheServiceIdle) {
  // Each missing setting is tried on its own fresh site.
  for (const char* setting : {"IPADDRESS", "PortNo"}) {
    ServiceSite site;
    site.setMachineSetting(setting, "");
    site.start();
    EXPECT_TRUE(site.service().idle());
    EXPECT_EQ(site.service().exitCode(), 0);
    EXPECT_FALSE(site.host().stopRequested());
    // Ready (systemd must not fail the start), with the reason as the status.
    EXPECT_TRUE(contains(site.host().readyStatus(), "idle: " + std::string(setting)))
        << site.host().readyStatus();
    site.host().advance(std::chrono::hours(1));
    // Advancing an hour runs no cycle, so no cycle timer was armed while idle.
    EXPECT_EQ(site.service().cycleCount(), 0);
    EXPECT_TRUE(contains(site.log(), std::string(setting) + " is empty")) << site.log();
    // No Control row either: an idle start-up stops before registering this computer.
    EXPECT_EQ(site.localScalar("SELECT COUNT(*) FROM Control WHERE ComputerName = 'CRIB1'"), "0");
  }
}

}  // namespace
}  // namespace halvyn
