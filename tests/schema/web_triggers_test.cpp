// The hosted database playing the web product: every change queues one Outbox row for each
// registered computer but the one whose own connection made it.
#include <sqlite3.h>

#include "schema/host_name.h"
#include "tests/support/schema_fixture.h"

namespace halvyn::testing {
namespace {

// SetUp registers three computers and opens the hosted database twice: as WEB, a name not
// registered, and as CRIB1. Changes made through WEB reach all three computers; changes made
// through CRIB1 reach only CRIB2 and CRIB3.
class WebTriggersTest : public SchemaTest {
 protected:
  void SetUp() override {
    schema::HostedOptions options;
    options.computers = {"CRIB1", "CRIB2", "CRIB3"};
    build({}, options);
    web = hosted("WEB");
    crib1 = hosted("CRIB1");
  }

  // Outbox rows as "computer|table|type|id|key1|key2|key3", in RecordID order.
  std::vector<std::string> outbox() {
    // Null keys appear as empty fields, so an update reads like "CRIB1|Item|U|5|||".
    return rows(*web,
                "SELECT ComputerName, TableName, Type, ID, Key1, Key2, Key3 FROM Outbox "
                "ORDER BY RecordID");
  }
  std::string id(const std::string& sql) { return scalar(*web, sql); }

  std::unique_ptr<db::Connection> web, crib1;
};

TEST_F(WebTriggersTest, WebChangesQueueOneRowPerRegisteredComputer) {
  // Each change queues a U row for each of the three computers, one change after another, giving
  // six rows that are all still unprocessed.
  web->execute("INSERT INTO Item (Code, Description) VALUES ('NEW-1', 'new item')");
  const std::string item = id("SELECT RecordID FROM Item WHERE Code = 'NEW-1'");
  web->execute("UPDATE Bin SET MinQty = 7 WHERE Station = '01' AND MyNo = 'A1'");
  const std::string bin = id("SELECT RecordID FROM Bin WHERE Station = '01' AND MyNo = 'A1'");
  EXPECT_EQ(outbox(), (std::vector<std::string>{
                          "CRIB1|Item|U|" + item + "|||", "CRIB2|Item|U|" + item + "|||",
                          "CRIB3|Item|U|" + item + "|||", "CRIB1|Bin|U|" + bin + "|||",
                          "CRIB2|Bin|U|" + bin + "|||", "CRIB3|Bin|U|" + bin + "|||"}));
  EXPECT_EQ(scalar(*web, "SELECT COUNT(*) FROM Outbox WHERE Processed = 0"), "6");
}

TEST_F(WebTriggersTest, ASitesOwnUploadIsNotSentBackToIt) {
  // Made through CRIB1, so CRIB1 gets no row for it.
  crib1->execute("UPDATE Bin SET MinQty = 7, Processed = 1 WHERE MyNo = 'A1'");
  // host_name() compares without regard to case, as computer names do.
  hosted("crib1")->execute("INSERT INTO Poll (Station, Status) VALUES ('01', 'OK')");
  const std::string bin = id("SELECT RecordID FROM Bin WHERE MyNo = 'A1'");
  const std::string poll = id("SELECT RecordID FROM Poll");
  EXPECT_EQ(outbox(), (std::vector<std::string>{
                          "CRIB2|Bin|U|" + bin + "|||", "CRIB3|Bin|U|" + bin + "|||",
                          "CRIB2|Poll|U|" + poll + "|||", "CRIB3|Poll|U|" + poll + "|||"}));
}

TEST_F(WebTriggersTest, MarksStampsAndUnchangedValuesQueueNothing) {
  // The download's marks, the cycle's time stamps, an upload that writes what is there.
  web->execute("UPDATE Bin SET Processed = 0");
  web->execute("UPDATE Bin SET Processed = 1");
  web->execute("UPDATE Company SET LastSyncTime = getdate(), ClientSyncTime = getdate()");
  web->execute("UPDATE Item SET Description = Description, Processed = 1");
  // A transaction, once recorded, is never sent again as another one.
  web->execute("UPDATE MyTran SET Comment = 'seen'");
  // Each computer's poll stamp is its own.
  crib1->execute(
      "INSERT INTO LASTPOLL (Station, ComputerName, LastPoll) "
      "VALUES ('01', 'CRIB1', getdate())");
  EXPECT_TRUE(outbox().empty());
  // A change of letter case is a change.
  web->execute("UPDATE Item SET Description = upper(Description) WHERE Code = 'GLV-L'");
  EXPECT_EQ(outbox().size(), 3u);
}

TEST_F(WebTriggersTest, ItemListChangesQueueItemListRows) {
  const std::string emp = id("SELECT RecordID FROM Emp WHERE MyNo = 'E300'");
  // Three updates through WEB, each queuing three rows. Items alone queues AC, and Name alone
  // queues Emp. The last update changes both, but the total of nine shows it queues Emp rows only,
  // starting at got[6].
  web->execute("UPDATE Emp SET Items = 'X' WHERE MyNo = 'E300'");
  web->execute("UPDATE Emp SET Name = 'Chen L.' WHERE MyNo = 'E300'");
  web->execute("UPDATE Emp SET Name = 'Chen Liu', Items = NULL WHERE MyNo = 'E300'");
  std::vector<std::string> got = outbox();
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0], "CRIB1|AC|U|" + emp + "|||");
  EXPECT_EQ(got[3], "CRIB1|Emp|U|" + emp + "|||");
  EXPECT_EQ(got[6], "CRIB1|Emp|U|" + emp + "|||");
}

TEST_F(WebTriggersTest, DeletesCarryTheKeysTheLocalDeleteLooksFor) {
  // Giving every Issue a known ComputerName makes CRIB2 the Key3 the Issue case expects. The
  // Serial row gives that case a row to delete, and the Outbox is cleared so setup rows do not
  // count.
  web->execute("UPDATE Issue SET ComputerName = 'CRIB2'");
  web->execute("INSERT INTO Serial (Station, SerialNo, Item) VALUES ('02', 'TW-118', 'TAP-M6')");
  web->execute("DELETE FROM Outbox");
  struct Case {
    const char* table;
    const char* where;
    const char* keys;  // Key1|Key2|Key3
  };
  // Each table's delete carries its own keys in Key1 to Key3, for example station and bin number
  // for Bin, and transaction number, 1 and computer for Issue.
  const Case cases[] = {
      {"Bin", "MyNo = 'B2'", "02|B2|"},
      {"Serial", "SerialNo = 'TW-118'", "02|TW-118|"},
      {"Issue", "TranNo = 1001", "1001|1|CRIB2"},
      {"RoboMinMax", "Station = '01'", "01|INS-CNMG|10"},
      {"Regrind", "RegrindID = 'RG-0042'", "RG-0042||"},
      {"CalHistory", "CalibrateID = 'CAL-0007'", "CAL-0007||"},
      {"Release", "PoNo = 'PO7731'", "PO7731|1|"},
      {"BINATTRIB1", "Bin = 'B3'", "02|B3|BOX-1"},
      {"DEPTMACH", "Mach = 'M12'", "MACH|M12|"},
      {"GroupInfo", "GroupId = 'CRIBADMIN'", "CRIBADMIN|7|"},
      {"Item", "Code = 'TAP-M6'", "TAP-M6||"},
      {"Emp", "MyNo = 'E200'", "E200||"},
      {"MyTran", "TranNo = 1002", "1002||"},
      {"Schedules", "ScheduleID = 'S1'", "Day shift||"},
      {"ALIAS", "Alias = 'QUARTER DRILL'", "QUARTER DRILL||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string rec =
        id(std::string("SELECT RecordID FROM ") + c.table + " WHERE " + c.where);
    ASSERT_FALSE(rec.empty());
    // Deleted through CRIB1, so D rows are expected for CRIB2 and CRIB3 only.
    crib1->execute(std::string("DELETE FROM ") + c.table + " WHERE " + c.where);
    EXPECT_EQ(outbox(), (std::vector<std::string>{
                            std::string("CRIB2|") + c.table + "|D|" + rec + "|" + c.keys,
                            std::string("CRIB3|") + c.table + "|D|" + rec + "|" + c.keys}));
    // Cleared after each case so the next comparison sees only its own delete.
    web->execute("DELETE FROM Outbox");
  }
}

TEST_F(WebTriggersTest, RawConnectionsNameThemselvesThroughHostName) {
  // A plain sqlite3 handle outside the data-access layer. registerHostName gives it host_name()
  // answering CRIB3, which the triggers use to leave out CRIB3's row, leaving CRIB1 and CRIB2.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(hostedPath().c_str(), &raw), SQLITE_OK);
  schema::registerHostName(raw, "CRIB3");
  EXPECT_EQ(sqlite3_exec(raw, "UPDATE Item SET PackQty = 2 WHERE Code = 'TAP-M6'", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  const std::string item = id("SELECT RecordID FROM Item WHERE Code = 'TAP-M6'");
  EXPECT_EQ(outbox(), (std::vector<std::string>{"CRIB1|Item|U|" + item + "|||",
                                                "CRIB2|Item|U|" + item + "|||"}));
}

// Without the web triggers the database has no triggers at all. A plain sqlite connection with no
// workstation name can then change bins, and nothing is queued.
TEST(WebTriggersLeftOut, NoTriggersNoHostNameNeeded) {
  TempDir dir;
  schema::HostedOptions options;
  options.web_triggers = false;
  schema::createHostedDatabase(dir.file("Hosted.db"), options);
  db::Connection web("Data Source=sqlite:" + dir.path() + ";Initial Catalog=Hosted");
  EXPECT_EQ(web.query("SELECT name FROM sqlite_master WHERE type = 'trigger'").rows.size(), 0u);
  web.execute("UPDATE Bin SET MinQty = 1");
  EXPECT_EQ(web.query("SELECT * FROM Outbox").rows.size(), 0u);
}

}  // namespace
}  // namespace halvyn::testing
