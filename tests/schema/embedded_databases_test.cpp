// The two embedded databases as the builder makes them: tables, keys where the positional sync
// rules look for them, pending flags, credentials and sample data.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "common/crypt.h"
#include "common/db/engine.h"
#include "tests/support/schema_fixture.h"

namespace halvyn::testing {
namespace {

// Linear membership test over a column or table name list.
bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The synchronised tables of both sides.
const char* const kSynchronised[] = {"MyTran",
                                     "MyTranExt1",
                                     "AdminTran",
                                     "Bin",
                                     "Binhst",
                                     "Serial",
                                     "KIT",
                                     "TERMINAL",
                                     "JOBITEMS",
                                     "TYPEITEM",
                                     "FAMILYTYPE",
                                     "CATEGORYFAMILY",
                                     "CONFIGSTACKS",
                                     "BINATTRIB1",
                                     "Issue",
                                     "ISSUEATTRIB1",
                                     "StockOuts",
                                     "RoboMinMax",
                                     "Regrind",
                                     "CalHistory",
                                     "Release",
                                     "Poll",
                                     "PortalLog",
                                     "PortalPhotos",
                                     "DailyInventory",
                                     "Motion",
                                     "ItemRF",
                                     "ItemDemand",
                                     "Company",
                                     "SysParameters",
                                     "Safety",
                                     "ItemImage",
                                     "ClassImage",
                                     "EmpImage",
                                     "ITEMATTRIB1",
                                     "DEPTMACH",
                                     "MACHJOB",
                                     "REPORT",
                                     "CUSTOM",
                                     "RFReader",
                                     "LASTPOLL",
                                     "GroupInfo",
                                     "TRANSFER2",
                                     "ALIAS",
                                     "Emp",
                                     "Item",
                                     "MyUser",
                                     "DeleteHst",
                                     "Station",
                                     "Schedules"};

// Reads in binary so the before-and-after comparison is byte-exact; a missing file yields an empty
// string.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds both databases before each test, with a semicolon in the hosted login and a quote plus
// non-ASCII bytes in the password. It then opens one connection per side as loc and web.
class EmbeddedDatabasesTest : public SchemaTest {
 protected:
  void SetUp() override {
    schema::LocalOptions local;
    local.hosted_database = "Hosted";
    local.hosted_login = "crib;user";
    local.hosted_password = "p\xC3\xA4ss'word";  // "päss'word"
    build(local);
    loc = this->local();
    web = hosted();
  }
  std::unique_ptr<db::Connection> loc, web;
};

// Local tables mark pending rows with ASPProcessed, hosted tables with Processed, and no hosted
// table carries the local flag name.
TEST_F(EmbeddedDatabasesTest, EverySynchronisedTableCarriesItsPendingFlagOnEachSide) {
  for (const char* table : kSynchronised) {
    SCOPED_TRACE(table);
    EXPECT_TRUE(has(loc->columnNames(table), "ASPProcessed"));
    EXPECT_TRUE(has(web->columnNames(table), "Processed"));
    EXPECT_FALSE(has(web->columnNames(table), "ASPProcessed"));
  }
  // The shared tables are the same table on both sides apart from the flag (and the
  // hosted-only ComputerName of a few).
  for (const std::string& table : schema::sharedTableNames()) {
    SCOPED_TRACE(table);
    // Once the side-specific flags are removed, the two column lists must match name for name and
    // in the same order.
    std::vector<std::string> l = loc->columnNames(table), h = web->columnNames(table);
    l.erase(std::remove(l.begin(), l.end(), "ASPProcessed"), l.end());
    l.erase(std::remove(l.begin(), l.end(), "LocalSyncProcessed"), l.end());
    h.erase(std::remove(h.begin(), h.end(), "Processed"), h.end());
    // For Bin, Issue and Item, the hosted ComputerName is taken to be the last column, so it is
    // removed with pop_back rather than by name.
    if (table == "Bin" || table == "Issue" || table == "Item") h.pop_back();
    EXPECT_EQ(l, h);
  }
}

// Sync rules address key columns by position. This test therefore checks each listed name at its
// exact index on both sides, and also checks that column 0 auto-increments.
TEST_F(EmbeddedDatabasesTest, KeysStandWhereThePositionalRulesLookForThem) {
  struct Case {
    const char* table;
    std::vector<const char*> columns;  // columns 1, 2, ... (RecordID first)
  };
  const Case cases[] = {
      {"Bin", {"RecordID", "Station", "MyNo"}},
      {"Binhst", {"RecordID", "Station", "Bin"}},
      {"Serial", {"RecordID", "Station", "SerialNo"}},
      {"KIT", {"RecordID", "KitNo", "Item"}},
      {"TERMINAL", {"RecordID", "Station", "TerminalNo"}},
      {"BINATTRIB1", {"RecordID", "Station", "Bin", "Container", "Lot", "ExpirDt"}},
      {"Issue", {"RecordID", "TranNo", "MyLineNo"}},
      {"ISSUEATTRIB1", {"RecordID", "TranNo", "MyLineNo"}},
      {"Release", {"RecordID", "PoNo", "Line"}},
      {"RoboMinMax", {"RecordID", "Station", "Item", "PkgQty"}},
      {"MyTran", {"RecordID", "TranNo"}},
      {"DEPTMACH", {"RecordID", "Dept", "Mach"}},
      {"MACHJOB", {"RecordID", "Mach", "Job"}},
      {"REPORT", {"RecordID", "MyGroup", "Name"}},
      {"LASTPOLL", {"RecordID", "Station", "ComputerName"}},
      {"GroupInfo", {"RecordID", "GroupId", "Permission"}},
      {"MyTranExt1", {"RecordID", "TranNo", "ComputerName"}},
      {"Emp", {"RecordID", "MyNo"}},
      {"Item", {"RecordID", "Code"}},
      {"Station", {"RecordID", "MyNo"}},
      {"Regrind", {"RecordID", "RegrindID"}},
      {"CalHistory", {"RecordID", "CalibrateID"}},
      {"StockOuts", {"RecordID", "BoNo"}},
      {"ALIAS", {"RecordID", "Alias"}},
      {"MyUser", {"RecordID", "UserName"}},
      {"DeleteHst", {"RecordID", "TableName", "Key1", "Key2"}},
  };
  for (const Case& c : cases) {
    for (db::Connection* conn : {loc.get(), web.get()}) {
      SCOPED_TRACE(std::string(c.table) + (conn == loc.get() ? " local" : " hosted"));
      std::vector<std::string> names = conn->columnNames(c.table);
      // Asserted first so the index loop below cannot run past a shorter column list.
      ASSERT_GE(names.size(), c.columns.size());
      for (size_t i = 0; i < c.columns.size(); ++i) EXPECT_EQ(names[i], c.columns[i]);
      std::vector<db::ColumnInfo> info = conn->engine().tableColumns(c.table);
      // at(0) throws if the engine reports no columns, which fails the test instead of reading out
      // of range.
      EXPECT_TRUE(info.at(0).auto_increment);
    }
  }
  // Schedules: the local key is column 1, matched against the hosted column 2.
  EXPECT_EQ(loc->columnNames("Schedules").at(0), "ScheduleID");
  EXPECT_EQ(web->columnNames("Schedules").at(1), "ScheduleID");
}

TEST_F(EmbeddedDatabasesTest, SideSpecificTablesAndColumns) {
  // Local: DeleteHst waits for the service to add Key3; Company says whether this is the
  // site's server; the crib application's own columns and working tables.
  EXPECT_FALSE(has(loc->columnNames("DeleteHst"), "Key3"));
  EXPECT_TRUE(has(loc->columnNames("Company"), "Server"));
  // Local Control is compared as a whole list, so any added or reordered column fails.
  EXPECT_EQ(loc->columnNames("Control"),
            (std::vector<std::string>{"RecordID", "ComputerName", "Synch", "Port"}));
  EXPECT_TRUE(has(loc->columnNames("RoboMinMax"), "LocalSyncProcessed"));
  EXPECT_TRUE(has(loc->columnNames("Station"), "LimitAccess"));
  EXPECT_TRUE(has(loc->columnNames("ALIAS"), "Reas"));
  EXPECT_EQ(
      loc->columnNames("LocalSyncOutBox"),
      (std::vector<std::string>{"RecordID", "ComputerName", "TableName", "RecID", "Key1", "Key2"}));
  for (const char* name : {"vw_BinStock", "Outbox", "TempHst", "LocalSyncOutBox"}) {
    EXPECT_TRUE(has(loc->tableNames(), name));
  }
  // Hosted: the Outbox, the stamps, the ComputerName of the rows an upload writes.
  EXPECT_EQ(web->columnNames("Outbox"),
            (std::vector<std::string>{"RecordID", "ComputerName", "TableName", "Type", "ID", "Key1",
                                      "Key2", "Key3", "Processed"}));
  // Hosted Control is compared exactly too, unlike the Company check below, which only requires
  // that the listed columns are present.
  EXPECT_EQ(web->columnNames("Control"),
            (std::vector<std::string>{"RecordID", "ComputerName", "LastSyncTime"}));
  for (const char* name : {"LastSyncTime", "ClientSyncTime", "Version", "NextTranNo"}) {
    EXPECT_TRUE(has(web->columnNames("Company"), name));
  }
  EXPECT_EQ(web->columnNames("DeleteHst"),
            (std::vector<std::string>{"RecordID", "TableName", "Key1", "Key2", "Key3", "LastUpdate",
                                      "ComputerName", "LocalComputerName", "Processed"}));
  for (const char* table : {"Issue", "Bin", "Item", "MyTranExt1"}) {
    EXPECT_TRUE(has(web->columnNames(table), "ComputerName")) << table;
  }
  EXPECT_TRUE(has(web->columnNames("ALIAS"), "Reason"));
}

// Sends the hosted database the same syscolumns query text the service uses, tabs included, so the
// engine must accept that exact text. The procedure must expose exactly 40 parameter names.
TEST_F(EmbeddedDatabasesTest, HostedFlagsReadAsTheServiceReadsThem) {
  // The service's own look-ups: the procedure's parameter names, the Issue columns.
  auto names = [&](const char* object) {
    // The object name is spliced in twice: once for the existence test and once for the select.
    return rows(*web, std::string("if exists (select * from syscolumns where id = object_id('") +
                          object +
                          "'))begin\tselect\t\t  name\t\tfrom syscolumns where id = "
                          "object_id('" +
                          object + "')end");
  };
  std::vector<std::string> tran = names("sp_HalvynTran");
  EXPECT_TRUE(has(tran, "@ComputerName"));  // IsRightVersion
  EXPECT_TRUE(has(tran, "@ExternalPO"));
  EXPECT_FALSE(has(tran, "@DiscrepantQty"));  // not IsZelbicVersion
  EXPECT_FALSE(has(tran, "@OGTranNo"));
  EXPECT_EQ(tran.size(), 40u);
  EXPECT_TRUE(has(names("Issue"), "ComputerName"));  // IsIssueVersion
  for (const char* proc : {"sproc_BinChange", "sproc_ItemChange"}) {
    // Only requires that the hosted procedures can be looked up; their parameter counts are not
    // checked.
    EXPECT_NO_THROW(web->procedureParameters(proc)) << proc;
  }
  // Local procedures are looked up with the ;1 numbered-procedure suffix.
  EXPECT_EQ(loc->procedureParameters("BinChange;1").size(), 5u);  // with @RETURN_VALUE
  EXPECT_EQ(loc->procedureParameters("ItemChange;1").size(), 4u);
}

// Each credential must decrypt back to the options given in SetUp, and the stored password must
// differ from the plain text. The local file must be readable and writable by its owner only (mode
// 0600).
TEST_F(EmbeddedDatabasesTest, LocalCompanyHoldsTheScrambledCredentials) {
  std::vector<std::string> company =
      rows(*loc, "SELECT ASPDataBaseName, ASPLoginName, ASPPassword FROM Company");
  ASSERT_EQ(company.size(), 1u);
  db::ResultSet r = loc->query("SELECT ASPDataBaseName, ASPLoginName, ASPPassword FROM Company");
  EXPECT_EQ(DeCrypt(r.rows[0][0].asString()), "Hosted");
  EXPECT_EQ(DeCrypt(r.rows[0][1].asString()), "crib;user");
  EXPECT_EQ(DeCrypt(r.rows[0][2].asString()), "p\xC3\xA4ss'word");
  // Guards against a scramble that leaves the text unchanged, which would also pass the round trip
  // above.
  EXPECT_NE(r.rows[0][2].asString(), "p\xC3\xA4ss'word");
  struct stat st {};
  ASSERT_EQ(::stat(localPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Sample data starts with nothing pending on either side and an empty Outbox. The hosted side has
// two Control rows and the local side none, only station 01 limits access, and the bins are
// identical.
TEST_F(EmbeddedDatabasesTest, SampleDataStartsInStep) {
  for (const char* table : kSynchronised) {
    SCOPED_TRACE(table);
    EXPECT_EQ(
        scalar(*loc, std::string("SELECT COUNT(*) FROM ") + table + " WHERE ASPProcessed = 0"),
        "0");
    EXPECT_EQ(scalar(*web, std::string("SELECT COUNT(*) FROM ") + table + " WHERE Processed = 0"),
              "0");
  }
  EXPECT_EQ(scalar(*web, "SELECT COUNT(*) FROM Outbox"), "0");
  EXPECT_EQ(rows(*web, "SELECT ComputerName FROM Control ORDER BY RecordID"),
            (std::vector<std::string>{"CRIB1", "CRIB2"}));
  EXPECT_EQ(scalar(*loc, "SELECT COUNT(*) FROM Control"), "0");  // the service registers
  EXPECT_EQ(scalar(*loc, "SELECT Server FROM Company"), "False");
  EXPECT_EQ(rows(*loc, "SELECT MyNo FROM Station WHERE LimitAccess = 1"),
            (std::vector<std::string>{"01"}));
  // Both sides hold the same bins.
  const char* bins = "SELECT Station, MyNo, Item, OnHand, BurnQty, OnOrder FROM Bin ORDER BY 1, 2";
  // ORDER BY 1, 2 sorts by Station and then MyNo, so both sides compare row for row regardless of
  // insertion order.
  EXPECT_EQ(rows(*loc, bins), rows(*web, bins));
  EXPECT_EQ(rows(*loc, bins).size(), 6u);
}

// Each Emp.Items value is a list of CRLF-terminated lines of tab-separated fields, sorted by the
// first field; exactly two sample employees have one.
TEST_F(EmbeddedDatabasesTest, SampleItemListsHaveTheListFormat) {
  int lists = 0;
  for (const std::string& items :
       rows(*loc, "SELECT Items FROM Emp WHERE Items IS NOT NULL ORDER BY MyNo")) {
    SCOPED_TRACE(items);
    ++lists;
    ASSERT_TRUE(items.ends_with("\r\n"));
    std::string previous;
    std::istringstream in(items);
    // getline on newline leaves the CR at each line end, which is checked and then removed.
    for (std::string line; std::getline(in, line);) {
      ASSERT_TRUE(line.ends_with("\r"));
      line.pop_back();
      std::vector<std::string> fields;
      std::istringstream split(line);
      for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
      ASSERT_EQ(fields.size(), 5u);  // the sixth field is empty: field 5 ends with a TAB
      EXPECT_EQ(line.back(), '\t');
      // Field 5 must parse as an integer; stoi throws otherwise.
      EXPECT_NO_THROW((void)std::stoi(fields[4]));
      // Strict less-than rejects duplicate codes as well as codes out of order.
      EXPECT_LT(previous, fields[0]);  // sorted by code
      previous = fields[0];
    }
  }
  EXPECT_EQ(lists, 2);
}

// Both builders must refuse an existing path, including the hosted builder given the local file,
// and the file's bytes must stay unchanged.
TEST_F(EmbeddedDatabasesTest, ExistingFileIsRefusedAndLeftAlone) {
  const std::string before = readFile(localPath());
  EXPECT_THROW(schema::createLocalDatabase(localPath()), std::runtime_error);
  EXPECT_THROW(schema::createHostedDatabase(localPath()), std::runtime_error);
  EXPECT_EQ(readFile(localPath()), before);
}

// A password the builder cannot store must fail with an error that mentions the password without
// echoing it, and must leave no Crib.db behind. A hosted build into a missing folder must also
// throw.
TEST(EmbeddedDatabasesFailure, AFailedBuildLeavesNoFile) {
  TempDir dir;
  schema::LocalOptions local;
  local.hosted_password = "\xE5\xAF\x86\xE7\xA0\x81";  // not storable scrambled
  try {
    schema::createLocalDatabase(dir.file("Crib.db"), local);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("password"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find(local.hosted_password), std::string::npos);
  }
  struct stat st {};
  // A failing stat means the file was not created.
  EXPECT_NE(::stat(dir.file("Crib.db").c_str(), &st), 0);
  EXPECT_THROW(schema::createHostedDatabase(dir.file("missing/Hosted.db")), std::runtime_error);
}

// Without sample data there are no bins on either side. The local side still gets one Company row
// with the given names, a generated password and ASPProcessed set, and the hosted side gets one
// Control row for the single listed computer.
TEST(EmbeddedDatabasesWithoutSample, OnlyTheRowsTheServiceNeeds) {
  TempDir dir;
  schema::LocalOptions local;
  local.sample_data = false;
  local.hosted_login = "login";
  schema::HostedOptions hosted;
  hosted.sample_data = false;
  hosted.computers = {"SITE-A"};
  schema::createLocalDatabase(dir.file("Crib.db"), local);
  schema::createHostedDatabase(dir.file("Hosted.db"), hosted);

  // The connection string names the folder and a catalog that matches the file name without .db.
  db::Connection loc("Data Source=sqlite:" + dir.path() + ";Initial Catalog=Crib");
  db::Connection web("Data Source=sqlite:" + dir.path() + ";Initial Catalog=Hosted");
  EXPECT_EQ(loc.query("SELECT * FROM Bin").rows.size(), 0u);
  EXPECT_EQ(web.query("SELECT * FROM Bin").rows.size(), 0u);
  db::ResultSet company =
      loc.query("SELECT ASPDataBaseName, ASPLoginName, ASPPassword, ASPProcessed FROM Company");
  ASSERT_EQ(company.rows.size(), 1u);
  EXPECT_EQ(DeCrypt(company.rows[0][0].asString()), "Hosted");
  EXPECT_EQ(DeCrypt(company.rows[0][1].asString()), "login");
  // The generated password's exact value is unknown, so only its minimum length is checked.
  EXPECT_GE(DeCrypt(company.rows[0][2].asString()).size(), 16u);  // a random password
  EXPECT_TRUE(company.rows[0][3].asBoolean());                    // never uploaded
  EXPECT_EQ(web.query("SELECT ComputerName FROM Control").rows.size(), 1u);
}

}  // namespace
}  // namespace halvyn::testing
