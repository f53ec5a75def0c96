// Local schema upkeep on the embedded local database: Key3, the local procedure and the
// RoboMinMax delete trigger in their embedded form.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/service_fixture.h"

namespace halvyn {
namespace {

using testing::ServiceSite;

// Compares names exactly, so a column spelled in another letter case would not count as Key3.
bool hasKey3(ServiceSite& site) {
  const auto columns = site.local()->columnNames("DeleteHst");
  return std::find(columns.begin(), columns.end(), "Key3") != columns.end();
}

// Each test starts after a full start-up pass, then clears the outbox, the deletions and Control
// and registers exactly two computers, so every row a test sees comes from its own calls.
class SchemaUpkeep : public ::testing::Test {
 protected:
  void SetUp() override {
    // Checked before start(), so the Key3 seen later can only come from the start-up upkeep.
    ASSERT_FALSE(hasKey3(site));  // the local schema comes without it
    site.start();
    ASSERT_EQ(site.service().exitCode(), 0) << site.log();
    local = site.local();
    local->execute("DELETE FROM LocalSyncOutBox");
    local->execute("DELETE FROM DeleteHst");
    // The start-up pass registers this computer in Control; removing it leaves only 'B' and 'A',
    // so server mode writes exactly two rows.
    local->execute("DELETE FROM Control");
    // 'B' goes in before 'A', so the expected "B…;A…" order shows insertion order is followed, not
    // name order.
    local->execute("INSERT INTO Control (ComputerName, Synch, Port) VALUES ('B', 1, 1)");
    local->execute("INSERT INTO Control (ComputerName, Synch, Port) VALUES ('A', 1, 1)");
  }
  // Company.Server picks the mode: with 1 the procedure writes a row per Control computer, with 0
  // a single CLIENT row.
  void setServer(int server) { local->execute("UPDATE Company SET Server = ?", {server}); }
  // Only the named arguments listed are passed; a parameter left out, such as @Key3, is not sent
  // at all.
  void call(const std::vector<std::pair<std::string, db::Value>>& args) {
    local->callProcedure("sp_LocalSyncOutBox", args);
  }
  // Flattens the outbox to "Computer|Table|RecID|Key1|Key2" joined by ';' in rowid order; NULL
  // keys print as the word NULL, so a key stored as NULL is told apart from any text, and an empty
  // table compares as "".
  std::string outbox() {
    return site.localScalar(
        "SELECT group_concat(ComputerName || '|' || TableName || '|' || RecID || '|' || "
        "ifnull(Key1, 'NULL') || '|' || ifnull(Key2, 'NULL'), ';') "
        "FROM (SELECT * FROM LocalSyncOutBox ORDER BY rowid)");
  }
  // Same flattening for DeleteHst, with a last field of 1 when LastUpdate was filled in and 0 when
  // it was left NULL.
  std::string deletions() {
    return site.localScalar(
        "SELECT group_concat(TableName || '|' || ifnull(Key1, 'NULL') || '|' || "
        "ifnull(Key2, 'NULL') || '|' || ifnull(Key3, 'NULL') || '|' || "
        "(LastUpdate IS NOT NULL), ';') FROM (SELECT * FROM DeleteHst ORDER BY rowid)");
  }

  ServiceSite site;
  std::unique_ptr<db::Connection> local;
};

TEST_F(SchemaUpkeep, AddsKey3AndTheProcedure) {
  EXPECT_TRUE(hasKey3(site));
  const auto params = local->procedureParameters("sp_LocalSyncOutBox");
  // params[5] is the last declared parameter, so @Key3 must come after the other four.
  ASSERT_EQ(params.size(), 6u);  // @RETURN_VALUE and the five declared
  EXPECT_EQ(params[5].name, "@Key3");
}

TEST_F(SchemaUpkeep, ServerModeWritesOneOutboxRowPerComputerInRecordIdOrder) {
  setServer(1);
  // Key2 passed as "" is stored as NULL (see the expected "NULL"), and server mode writes no
  // deletion.
  call({{"@TableName", "Bin"}, {"@RecordID", 7}, {"@Key1", "01"}, {"@Key2", ""}});
  EXPECT_EQ(outbox(), "B|Bin|7|01|NULL;A|Bin|7|01|NULL");
  EXPECT_EQ(deletions(), "");
}

TEST_F(SchemaUpkeep, ClientModeWritesAClientRowAndADeletionOnlyWithAKey) {
  setServer(0);
  // Both "" and a lone space are stored as NULL, and with no key left no deletion is written.
  call({{"@TableName", "Bin"}, {"@RecordID", 7}, {"@Key1", ""}, {"@Key2", " "}});
  EXPECT_EQ(outbox(), "CLIENT|Bin|7|NULL|NULL");
  EXPECT_EQ(deletions(), "");

  call({{"@TableName", "Item"},
        {"@RecordID", 8},
        {"@Key1", ""},
        {"@Key2", "DRILL"},
        {"@Key3", "3"}});
  // Traced: Key1 "" becomes NULL, Key2 DRILL and Key3 3 are kept, and LastUpdate is set, giving
  // "Item|NULL|DRILL|3|1".
  EXPECT_EQ(deletions(), "Item|NULL|DRILL|3|1");

  // With a NULL RecordID no outbox row is added, so the outbox still holds only the first two
  // rows.
  call({{"@TableName", "Item"}, {"@RecordID", db::Value()}, {"@Key1", "X"}, {"@Key2", "Y"}});
  EXPECT_EQ(outbox(), "CLIENT|Bin|7|NULL|NULL;CLIENT|Item|8|NULL|DRILL");  // NULL id: nothing
}

TEST_F(SchemaUpkeep, RoboMinMaxDeleteRecordsUnsyncedRowsOnly) {
  setServer(0);
  // This delete fires the trigger for whatever rows the site held, so the outbox and deletions are
  // cleared again after it.
  local->execute("DELETE FROM RoboMinMax");
  local->execute("DELETE FROM LocalSyncOutBox");
  local->execute("DELETE FROM DeleteHst");
  local->execute(
      "INSERT INTO RoboMinMax (Station, Item, PkgQty, LocalSyncProcessed) VALUES "
      "('01', 'DRILL', 5, 0), ('01', 'TAP', 2, 1), ('02', 'BIT', 1, 0)");
  // Only rows with LocalSyncProcessed = 0 are recorded: TAP is skipped, and each recorded row
  // carries Station, Item and PkgQty as Key1 to Key3.
  local->execute("DELETE FROM RoboMinMax");
  EXPECT_EQ(deletions(), "ROBOMINMAX|01|DRILL|5|1;ROBOMINMAX|02|BIT|1|1");
  EXPECT_EQ(site.localScalar("SELECT COUNT(*) FROM LocalSyncOutBox WHERE ComputerName = "
                             "'CLIENT' AND TableName = 'ROBOMINMAX'"),
            "2");
}

// Key3 missing again while the old trigger and procedure exist: both are dropped and made anew.
TEST(SchemaUpkeepCheck, MissingKey3ReplacesAnOldTriggerAndProcedure) {
  ServiceSite site;
  site.start();
  ASSERT_EQ(site.service().exitCode(), 0) << site.log();
  {
    auto local = site.local();
    // A no-op trigger, no Key3 and a placeholder body stand in for an older schema that the upkeep
    // must rebuild.
    local->engine().execute("DROP TRIGGER DelRoboMinMax", {});
    local->engine().execute(
        "CREATE TRIGGER DelRoboMinMax AFTER DELETE ON RoboMinMax BEGIN "
        "SELECT 1; END",
        {});
    local->engine().execute("ALTER TABLE DeleteHst DROP COLUMN Key3", {});
    local->engine().execute(
        "UPDATE halvyn_procedures SET body = 'SELECT 1' "
        "WHERE name = 'sp_LocalSyncOutBox'",
        {});
  }
  ManualServiceHost host;
  THalvyn again(host);
  again.ServiceExecute();
  host.advance(std::chrono::seconds(3));
  ASSERT_EQ(again.exitCode(), 0) << site.log();
  EXPECT_TRUE(hasKey3(site));
  // The rebuilt trigger text names ROBOMINMAX, which the no-op body did not.
  EXPECT_NE(site.localScalar("SELECT sql FROM sqlite_master WHERE name = 'DelRoboMinMax'")
                .find("ROBOMINMAX"),
            std::string::npos);
  EXPECT_NE(site.localScalar("SELECT body FROM halvyn_procedures WHERE name = "
                             "'sp_LocalSyncOutBox'"),
            "SELECT 1");
}

// With Key3 present the upkeep does nothing, even when the procedure is missing.
TEST(SchemaUpkeepCheck, Key3PresentDropsAndCreatesNothing) {
  ServiceSite site;
  {
    auto local = site.local();
    // The schema is changed before start(), so the upkeep finds Key3 already there and, per the
    // checks below, neither creates the procedure nor touches the no-op trigger.
    local->engine().execute("ALTER TABLE DeleteHst ADD COLUMN Key3 varchar(50)", {});
    local->engine().execute(
        "CREATE TRIGGER DelRoboMinMax AFTER DELETE ON RoboMinMax BEGIN "
        "SELECT 1; END",
        {});
  }
  site.start();
  ASSERT_EQ(site.service().exitCode(), 0) << site.log();
  EXPECT_EQ(site.localScalar("SELECT COUNT(*) FROM halvyn_procedures WHERE name = "
                             "'sp_LocalSyncOutBox'"),
            "0");
  EXPECT_TRUE(site.localScalar("SELECT sql FROM sqlite_master WHERE name = 'DelRoboMinMax'")
                  .find("SELECT 1") != std::string::npos);
}

}  // namespace
}  // namespace halvyn
