// The sync cycle on the manual host: per-cycle settings, the hosted-schema flags of the first
// cycle, the probe and ResetCon, the time stamps.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/service_fixture.h"

namespace halvyn {
namespace {

using namespace std::chrono_literals;
using testing::ServiceSite;
using Timer = ServiceHost::TimerId;
namespace fs = std::filesystem;

// Substring test for log text, status lines and captured stderr.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Reads the parameter list that the hosted halvyn_procedures table records for sp_HalvynTran. The
// first cycle sets IsRightVersion from @ComputerName and IsZelbicVersion from @DiscrepantQty in
// this text.
std::string procedureParameters(ServiceSite& site) {
  return site.hostedScalar("SELECT parameters FROM halvyn_procedures WHERE name = 'sp_HalvynTran'");
}

// Rewrites that parameter list so a test can add or misspell parameters before start() or between
// cycles.
void setProcedureParameters(ServiceSite& site, const std::string& parameters) {
  site.hosted()->engine().execute(
      "UPDATE halvyn_procedures SET parameters = ? WHERE name = 'sp_HalvynTran'", {parameters});
}

TEST(Cycle, ReadsTheCycleSettingsAndWritesTheBooleansBack) {
  ServiceSite site;
  // A value of 2 counts as on: synchcurrentcrib becomes true and the setting is written back as 1.
  site.setIni("Sync", "CurrentCrib", "2");
  // The crib list is built from StationNo, so "01,02" becomes '01','02' as makeCribList gives it.
  site.setIni("Station", "StationNo", "01,02");
  site.start();
  ASSERT_TRUE(site.runCycle()) << site.log();
  THalvyn& s = site.service();
  EXPECT_TRUE(s.synchcurrentcrib);
  EXPECT_EQ(s.currentcrib, "'01','02'");
  EXPECT_FALSE(s.EmpExcludeCrib);
  EXPECT_EQ(site.iniValue("Sync", "CurrentCrib"), "1");
  EXPECT_EQ(site.iniValue("Emp", "ExcludeCrib"), "0");  // created when missing

  // CurrentCrib off ("yes" is not a number) keeps the previous list; Time applies next.
  site.setIni("Sync", "CurrentCrib", "yes");
  // The station text changes too, but with CurrentCrib off the list is not rebuilt, so currentcrib
  // below still holds the first cycle's list.
  site.setIni("Station", "StationNo", "07");
  // Time is the cycle interval in seconds: after this cycle Timer1 is due in 45s rather than the
  // 30s seen before any cycle.
  site.setIni("Halvyn", "Time", "45");
  ASSERT_TRUE(site.runCycle());
  EXPECT_FALSE(s.synchcurrentcrib);
  EXPECT_EQ(s.currentcrib, "'01','02'");
  EXPECT_EQ(site.iniValue("Sync", "CurrentCrib"), "0");
  EXPECT_EQ(site.host().dueIn(Timer::Timer1), 45s);
}

// CurrentCrib on with no crib listed: the crib-filtered rows, deletions and Outbox rows wait in
// both directions (nothing marked sent or done), the rest goes on, and the cycle says why.
TEST(Cycle, CribFilterWithoutACribListLeavesTheFilteredRowsWaiting) {
  ServiceSite site;
  site.setIni("Sync", "CurrentCrib", "1");
  // A quoted blank names no crib, so the crib filter is on but has nothing to match.
  site.setIni("Station", "StationNo", "' '");
  site.start();
  // UP1 sits in Bin, a table filtered by crib; UP-ITEM sits in Item, which is not filtered, so the
  // two show which rows wait and which go on.
  site.local()->execute("INSERT INTO Bin (Station, MyNo) VALUES ('01', 'UP1')");
  site.local()->execute("INSERT INTO Item (Code) VALUES ('UP-ITEM')");
  // GONE exists on the hosted side and a pending local deletion record names it, so the deletion
  // would remove it if it were sent.
  site.hosted()->execute("INSERT INTO Bin (Station, MyNo) VALUES ('01', 'GONE')");
  site.local()->execute(
      "INSERT INTO DeleteHst (TableName, Key1, Key2) VALUES ('Bin', '01', 'GONE')");
  // With the hosted triggers on, this insert queues an Outbox row for this computer, as does the
  // GONE insert above.
  site.hosted()->execute("INSERT INTO Bin (Station, MyNo) VALUES ('01', 'DOWN1')");

  ASSERT_TRUE(site.runCycle()) << site.log();

  // Adding 0 turns the flag into a number; 0 means UP1 was not sent.
  EXPECT_EQ(site.localScalar("select ASPProcessed + 0 from Bin where MyNo = 'UP1'"), "0");
  // Two of the three: DOWN1 and GONE are still there, UP1 never arrived.
  EXPECT_EQ(site.hostedScalar("select count(*) from Bin where MyNo in ('UP1', 'DOWN1', 'GONE')"),
            "2");
  // The deletion record is still pending, not marked sent.
  EXPECT_EQ(site.localScalar("select count(*) from DeleteHst where ASPProcessed = 0"), "1");
  // DOWN1 was not brought down to the local database.
  EXPECT_EQ(site.localScalar("select count(*) from Bin where MyNo = 'DOWN1'"), "0");
  // Both Outbox rows for Bin (GONE and DOWN1) stay unprocessed for CRIB1.
  EXPECT_EQ(site.hostedScalar("select count(*) from Outbox where ComputerName = 'CRIB1' and "
                              "TableName = 'Bin' and Processed = 0"),
            "2");
  // Item is not filtered by crib, so its row still goes up.
  EXPECT_EQ(site.hostedScalar("select count(*) from Item where Code = 'UP-ITEM'"), "1");
  EXPECT_TRUE(contains(site.log(), "StationNo names no crib")) << site.log();
}

// The summary counts what each direction settled: local rows, transactions and deletion records
// marked sent, and Outbox rows applied locally.
TEST(Cycle, SummaryCountsTheRowsEachDirectionSettled) {
  ServiceSite site;
  site.start();
  // Two local items plus the deletion record below make the 3 rows up.
  site.local()->execute("INSERT INTO Item (Code) VALUES ('UP-A')");
  site.local()->execute("INSERT INTO Item (Code) VALUES ('UP-B')");
  site.hosted()->execute("INSERT INTO Bin (Station, MyNo) VALUES ('01', 'GONE')");
  site.local()->execute(
      "INSERT INTO DeleteHst (TableName, Key1, Key2) VALUES ('Bin', '01', 'GONE')");
  // Each hosted Bin insert queues one Outbox row for this computer, giving the 2 rows down.
  site.hosted()->execute("INSERT INTO Bin (Station, MyNo) VALUES ('01', 'DOWN1')");
  site.hosted()->execute("INSERT INTO Bin (Station, MyNo) VALUES ('01', 'DOWN2')");

  ASSERT_TRUE(site.runCycle()) << site.log();
  EXPECT_TRUE(contains(site.host().status(), "cycle 1: rows up 3, rows down 2"))
      << site.host().status() << "\n" << site.log();
  // Nothing changed since, so the second cycle counts 0 in each direction.
  ASSERT_TRUE(site.runCycle()) << site.log();
  EXPECT_TRUE(contains(site.host().status(), "cycle 2: rows up 0, rows down 0"))
      << site.host().status();
}

// One summary line per cycle: to the journal (info, or a warning when it did not
// synchronise) and as the service manager's status; the watchdog hears of the cycle.
TEST(Cycle, SummarisesEachCycleForTheJournalAndTheServiceManager) {
  ServiceSite site;
  site.start();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(site.runCycle()) << site.log();
  const std::string synced = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(site.host().status(), "cycle 1: rows up ")) << site.host().status();
  EXPECT_TRUE(contains(site.host().status(), ", rows down ")) << site.host().status();
  // The journal gets the very text of the status line, followed by a newline.
  EXPECT_TRUE(contains(synced, site.host().status() + "\n")) << synced;
  // keepAlives counts the notices sent to the watchdog during the cycle.
  EXPECT_GT(site.host().keepAlives(), 0);

  // Moving the hosted file away makes this cycle fail to reach it. runCycle still returns true, so
  // the failure shows only in lastCycleSynced, the status and the warning.
  fs::rename(site.hostedPath(), site.file("away.db"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(site.runCycle());
  EXPECT_FALSE(site.service().lastCycleSynced());
  const std::string failed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(contains(site.host().status(), "cycle 2: not synchronised (see ExcMagic.Log)"))
      << site.host().status();
  EXPECT_TRUE(contains(failed, site.host().status())) << failed;
}

TEST(Cycle, FirstCycleAloneReadsTheHostedSchemaFlags) {
  ServiceSite site;
  site.start();
  const std::string parameters = procedureParameters(site);
  // The seeded procedure already takes @ComputerName, which is why IsRightVersion comes out true
  // below.
  ASSERT_TRUE(contains(parameters, "@ComputerName")) << parameters;
  // Before any cycle, Timer1 is due after the default 30-second interval.
  EXPECT_EQ(site.host().dueIn(Timer::Timer1), 30s);
  ASSERT_TRUE(site.runCycle());
  THalvyn& s = site.service();
  // JustStarting is cleared once the first cycle has read the flags.
  EXPECT_FALSE(s.JustStarting);
  EXPECT_TRUE(s.IsRightVersion);
  // The seeded parameters have no @DiscrepantQty.
  EXPECT_FALSE(s.IsZelbicVersion);
  // The seeded hosted Issue table has a ComputerName column.
  EXPECT_TRUE(s.IsIssueVersion);

  // Adding @DiscrepantQty after the first cycle must not switch IsZelbicVersion on.
  setProcedureParameters(site, parameters + ", @DiscrepantQty int = null");
  ASSERT_TRUE(site.runCycle());
  EXPECT_FALSE(s.IsZelbicVersion);  // not read again
  // The cycle still synchronises with the extra parameter present.
  EXPECT_TRUE(s.lastCycleSynced()) << site.log();
}

TEST(Cycle, FlagsFollowTheHostedProcedureAndIssueColumns) {
  struct Case {
    bool computer_name, discrepant_qty, issue_computer_name;
  };
  // None, all, and @DiscrepantQty without @ComputerName: the last shows that each flag is read on
  // its own.
  for (const Case c :
       {Case{false, false, false}, Case{true, true, true}, Case{false, true, false}}) {
    ServiceSite::Options options;
    options.hosted_triggers = false;  // they name Issue.ComputerName
    ServiceSite site(options);
    // Both base parameters are present in every case; only the two flag parameters vary.
    std::string parameters = "@TranNo int, @Station varchar(12)";
    // Names are exact: another case does not count.
    parameters += c.computer_name ? ", @ComputerName varchar(100)" : ", @computername int";
    if (c.discrepant_qty) parameters += ", @DiscrepantQty int = null";
    setProcedureParameters(site, parameters);
    // Without Issue.ComputerName, IsIssueVersion must come out false.
    if (!c.issue_computer_name)
      site.hosted()->engine().execute("ALTER TABLE Issue DROP COLUMN ComputerName", {});
    site.start();
    // The result is not asserted: only the flags, read in this first cycle, are checked.
    site.runCycle();
    THalvyn& s = site.service();
    EXPECT_EQ(s.IsRightVersion, c.computer_name) << parameters;
    EXPECT_EQ(s.IsZelbicVersion, c.discrepant_qty) << parameters;
    EXPECT_EQ(s.IsIssueVersion, c.issue_computer_name);
    EXPECT_FALSE(s.JustStarting);
  }
}

TEST(Cycle, StampsTheHostedCompanyAndThisComputersControlRow) {
  ServiceSite site;
  site.start();
  // The clock is set after start(), and the cycle fires one interval later, which is why the stamp
  // below reads 09:30:30.
  site.host().setClock(db::DateTime{2026, 7, 14, 9, 30, 0, 0});
  ASSERT_TRUE(site.runCycle());
  EXPECT_TRUE(site.service().lastCycleSynced()) << site.log();
  // Every hosted Company row gets both stamps, not just one row.
  EXPECT_EQ(site.hostedScalar("SELECT COUNT(*) FROM Company WHERE ClientSyncTime IS NULL OR "
                              "LastSyncTime IS NULL"),
            "0");
  // The client's clock at the cycle (one interval after the start), to the second.
  EXPECT_EQ(site.hostedScalar("SELECT MIN(ClientSyncTime) FROM Company"), "2026-07-14T09:30:30");
  // Only this computer's Control row (CRIB1) is stamped.
  EXPECT_NE(site.hostedScalar("SELECT LastSyncTime FROM Control WHERE ComputerName = 'CRIB1'"), "");
  // A NULL reads as an empty string, so CRIB2's row was left alone.
  EXPECT_EQ(site.hostedScalar("SELECT LastSyncTime FROM Control WHERE ComputerName = 'CRIB2'"), "");
  // No @DiscrepantQty: the local Company keeps its stamp.
  EXPECT_EQ(site.localScalar("SELECT LastSyncTime FROM Company"), "");
}

TEST(Cycle, ZelbicEditionAlsoStampsTheLocalCompany) {
  ServiceSite site;
  // The parameter is added before start() so that the first cycle, the only one that reads the
  // flags, sees it.
  setProcedureParameters(site, procedureParameters(site) + ", @DiscrepantQty int = null");
  site.start();
  site.host().setClock(db::DateTime{2026, 7, 14, 9, 30, 0, 0});
  ASSERT_TRUE(site.runCycle());
  EXPECT_TRUE(site.service().IsZelbicVersion);
  // The local Company row now carries the client's date.
  EXPECT_TRUE(contains(site.localScalar("SELECT LastSyncTime FROM Company"), "2026-07-14"));
}

TEST(Cycle, ComputerNameWithAQuoteIsStampedAsAQuotedString) {
  ServiceSite::Options options;
  // A quote in the computer name must be doubled in SQL text; the Control lookup below uses
  // 'O''HARA'.
  options.computer = "O'HARA";
  // The hosted Control table gets rows for these two computers, so only the first may be stamped.
  options.hosted_computers = {"O'HARA", "CRIB2"};
  ServiceSite site(options);
  site.start();
  ASSERT_TRUE(site.runCycle());
  EXPECT_TRUE(site.service().lastCycleSynced()) << site.log();
  EXPECT_NE(site.hostedScalar("SELECT LastSyncTime FROM Control WHERE ComputerName = 'O''HARA'"),
            "");
  EXPECT_EQ(site.hostedScalar("SELECT LastSyncTime FROM Control WHERE ComputerName = 'CRIB2'"), "");
}

// The probe fails: ResetCon restarts the countdown, nothing else of the cycle runs, and the
// next attempt comes one interval later.
TEST(Cycle, HostedUnreachableDuringACycleResetsAndRetriesOneIntervalLater) {
  ServiceSite site;
  site.start();
  ASSERT_TRUE(site.runCycle());
  // This stamp is taken before the outage, so the later stamp can be compared with it.
  const std::string stamp =
      site.hostedScalar("SELECT LastSyncTime FROM Control WHERE ComputerName = 'CRIB1'");
  // Makes one local Item pending, so an upload is waiting while the hosted side is away.
  site.local()->execute(
      "UPDATE Item SET Description = 'changed', ASPProcessed = 0 "
      "WHERE Code = 'TAP-M6'");
  const std::string pending = "SELECT COUNT(*) FROM Item WHERE ASPProcessed = 0";
  // The hosted file is moved away and the clock advanced 10s, so the probe fails partway through
  // the interval.
  fs::rename(site.hostedPath(), site.file("away.db"));
  site.host().advance(10s);
  ASSERT_TRUE(site.runCycle());
  THalvyn& s = site.service();
  EXPECT_FALSE(s.lastCycleSynced());
  // The change is still pending: nothing after the probe ran.
  EXPECT_EQ(site.localScalar(pending), "1");
  // ResetCon leaves the local connection closed.
  EXPECT_FALSE(s.LocalConnection.connected());
  // The countdown restarts at the full 30s, not the 20s that were left.
  EXPECT_EQ(site.host().dueIn(Timer::Timer1), 30s);
  EXPECT_TRUE(contains(site.log(), "reach the hosted database")) << site.log();

  fs::rename(site.file("away.db"), site.hostedPath());
  ASSERT_TRUE(site.runCycle());
  EXPECT_TRUE(s.lastCycleSynced()) << site.log();
  EXPECT_EQ(site.localScalar(pending), "0");
  // The stamps are compared as text; since they share one fixed format, the new one is not
  // earlier.
  EXPECT_GE(site.hostedScalar("SELECT LastSyncTime FROM Control WHERE ComputerName = 'CRIB1'"),
            stamp);
}

// A failure in the first cycle's flag look-up is logged and the look-up is retried.
TEST(Cycle, FirstCycleFlagFailureIsRetriedNextCycle) {
  ServiceSite site;
  site.start();
  fs::rename(site.hostedPath(), site.file("away.db"));
  ASSERT_TRUE(site.runCycle());
  THalvyn& s = site.service();
  // JustStarting stays true, so the flag look-up runs again in the next cycle.
  EXPECT_TRUE(s.JustStarting);
  EXPECT_EQ(site.host().dueIn(Timer::Timer1), 30s);
  EXPECT_TRUE(contains(site.log(), "hosted schema version")) << site.log();

  fs::rename(site.file("away.db"), site.hostedPath());
  ASSERT_TRUE(site.runCycle());
  EXPECT_FALSE(s.JustStarting);
  EXPECT_TRUE(s.IsRightVersion);
  EXPECT_TRUE(s.lastCycleSynced()) << site.log();
}

TEST(Cycle, ResetadoBuildsTheHostedWorkingObjects) {
  ServiceSite site;
  site.start();
  ASSERT_TRUE(site.runCycle());
  THalvyn& s = site.service();
  // Each of the ten working objects exists after the first cycle.
  ASSERT_TRUE(s.qryASPOutbox && s.FindASPBin && s.updASPTran && s.updBinChange && s.updItemChange &&
              s.qryUpdTime && s.insDelHist1 && s.qryNETEmp && s.ASPQuery && s.qryASPFindRec);
  EXPECT_TRUE(s.qryASPOutbox->active());
  // The Outbox query is bound to this computer's name.
  EXPECT_EQ(s.qryASPOutbox->paramByName("ComputerName").value.asString(), "CRIB1");
  EXPECT_NE(s.updASPTran->parameters().find("@ComputerName"), nullptr);
  // The command text keeps its CRLF line breaks and its :bin and :crib parameters.
  EXPECT_EQ(s.FindASPBin->commandText(),
            "Select * from Bin\r\nwhere\r\n([MyNo] = :bin) AND\r\n(Station = :crib)");
  // The working objects answer on the hosted database.
  s.FindASPBin->paramByName("bin").value = "nothing";
  s.FindASPBin->paramByName("crib").value = "01";
  s.FindASPBin->open();
  // No Bin row is named nothing, so the query opens on the hosted database and returns no rows.
  EXPECT_TRUE(s.FindASPBin->isEmpty());
}

}  // namespace
}  // namespace halvyn
