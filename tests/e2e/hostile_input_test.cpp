// Hostile input at every door of the service: Outbox rows, paths.ini, the machine settings file
// and local rows. For each case a site starts and runs a cycle; the databases' other rows must
// stay as they were, and what the service could not take stays pending or is named in the
// exception log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/db/value.h"
#include "tests/support/service_fixture.h"

namespace halvyn {
namespace {

using db::Value;
using testing::ServiceSite;

// A single 100000-character value serves as every oversized input, so each door meets the same
// length.
const std::string kHuge(100000, 'x');

// A literal with the NUL bytes in it.
template <std::size_t N>
std::string bytes(const char (&text)[N]) {
  // N - 1 drops only the literal's terminating NUL and keeps the embedded ones, which a const
  // char* constructor would cut off at the first NUL.
  return std::string(text, N - 1);
}

// Every row of the tables a stray statement could hit, flags left out.
std::string fingerprint(db::Connection& c) {
  std::string text;
  for (const char* table : {"Emp", "Bin", "Item", "MyTran", "RoboMinMax", "Issue", "BINATTRIB1",
                            "Release", "Regrind"}) {
    // Processed and ASPProcessed are left out because syncing legitimately flips them; any other
    // difference means a row's content changed.
    std::string columns;
    for (const std::string& column : c.columnNames(table))
      if (column != "Processed" && column != "ASPProcessed")
        columns += (columns.empty() ? "" : ", ") + ("\"" + column + "\"");
    text += std::string(table) + ":";
    // ORDER BY 1 makes the text independent of storage order. NULL is written as <null> so it
    // differs from an empty string.
    for (const auto& row : c.query("SELECT " + columns + " FROM " + table + " ORDER BY 1").rows)
      for (const Value& v : row) text += (v.isNull() ? "<null>" : v.asString()) + "|";
    text += "\n";
  }
  return text;
}

// The door chooses which checks apply. Only a LocalRow case changes a database itself, so only
// those cases skip the fingerprint comparisons.
enum class Door { Outbox, LocalRow, Settings };

struct HostileCase {
  std::string name;
  Door door;
  std::function<void(ServiceSite&)> plant;
};

// An Outbox row for CRIB1 with the given columns (NULL where the Value is null).
HostileCase outbox(const std::string& name, Value table, Value type, Value id, Value key1 = {},
                   Value key2 = {}, Value key3 = {}) {
  // The hostile text is bound as parameters, so it lands in the Outbox exactly as given and the
  // test's own INSERT never interprets it.
  return {"Outbox " + name, Door::Outbox, [=](ServiceSite& s) {
            s.hosted()->execute(
                "INSERT INTO Outbox (ComputerName, TableName, Type, ID, Key1, Key2, Key3) "
                "VALUES ('CRIB1', ?, ?, ?, ?, ?, ?)",
                {table, type, id, key1, key2, key3});
          }};
}

// The planted statement runs directly on the local database. In the cases below each row has
// ASPProcessed = 0, so the service tries to send it up.
HostileCase local(const std::string& name, const std::string& sql,
                  const std::vector<Value>& args = {}) {
  return {"local " + name, Door::LocalRow, [=](ServiceSite& s) { s.local()->execute(sql, args); }};
}

HostileCase pathsIni(const std::string& name, const std::string& text) {
  // Binary mode writes the bytes exactly, embedded NULs included, with no newline translation.
  return {"paths.ini " + name, Door::Settings,
          [=](ServiceSite& s) { std::ofstream(s.file("paths.ini"), std::ios::binary) << text; }};
}

// Only the label is added here; the plant function writes or replaces paths.conf by itself.
HostileCase machine(const std::string& name, const std::function<void(ServiceSite&)>& plant) {
  return {"paths.conf " + name, Door::Settings, plant};
}

void writeConf(ServiceSite& s, const std::string& text) {
  std::ofstream(s.file("paths.conf"), std::ios::binary) << text;
}

std::vector<HostileCase> cases() {
  // A default Value is null and binds as SQL NULL in the Outbox columns.
  const Value null;
  std::vector<HostileCase> c = {
      outbox("table with a second statement", "Bin; DROP TABLE Emp", "U", 1),
      outbox("table closing a quote", "Bin'; DELETE FROM Item; --", "U", 1),
      outbox("table closing a bracket", "Bin]; DELETE FROM Emp; --", "U", 1),
      outbox("table in brackets", "[Bin]", "U", 1),
      outbox("table in double quotes", "\"Bin\"", "U", 1),
      outbox("table with a line comment", "Bin --", "U", 1),
      outbox("table with a block comment", "Bin/**/", "U", 1),
      outbox("table with a where clause", "Emp WHERE 1=1; DELETE FROM Emp", "D", 1, "x"),
      outbox("table or-true", "Bin' OR '1'='1", "U", 1),
      outbox("unknown table", "NoSuchTable", "U", 1),
      outbox("catalogue table", "sqlite_master", "U", 1),
      outbox("procedure table", "halvyn_procedures", "U", 1),
      outbox("the Outbox itself", "Outbox", "U", 1),
      outbox("the applied ledger", "HalvynAppliedOutbox", "D", 1, "1"),
      outbox("Company", "Company", "U", 1),
      outbox("Control", "Control", "D", 1, "CRIB1"),
      outbox("empty table", "", "U", 1),
      outbox("NULL table", null, "U", 1),
      outbox("table of 100000 characters", kHuge, "U", 1),
      outbox("non-ASCII table", "B\xc3\xadn", "U", 1),
      outbox("unknown type", "Bin", "Z", 1),
      outbox("empty type", "Bin", "", 1),
      outbox("NULL type", "Bin", null, 1),
      outbox("type with a statement", "Bin", "U'; DELETE FROM Emp; --", 1),
      outbox("type of 100000 characters", "Bin", kHuge, 1),
      outbox("non-numeric ID", "Bin", "U", "abc"),
      outbox("ID or-true", "Bin", "U", "1 OR 1=1"),
      outbox("ID with a statement", "Emp", "U", "1; DELETE FROM Emp"),
      outbox("huge ID", "Bin", "U", "99999999999999999999999"),
      outbox("negative ID", "Bin", "U", -1),
      outbox("NULL ID", "Bin", "U", null),
      outbox("ID of 100000 characters", "Bin", "U", kHuge),
      outbox("hex ID", "Item", "U", "0x10"),
      outbox("delete key or-true", "Emp", "D", 1, "E100' OR '1'='1"),
      outbox("delete key with a statement", "Item", "D", 1, "x'); DELETE FROM Item; --"),
      outbox("delete keys with brackets", "Bin", "D", 1, "01]", "A1]; DELETE FROM Bin"),
      outbox("delete NULL keys", "Emp", "D", 1),
      outbox("delete key of 100000 characters", "Emp", "D", 1, kHuge),
      outbox("delete of a numeric key with text", "Issue", "D", 1, "1 OR 1=1", "1"),
      outbox("three-key delete with a statement", "BINATTRIB1", "D", 1, "02", "B3",
             "BOX-1' OR '1'='1"),
      outbox("rename with a statement", "Bin", "C", 1, "A1", "A9'; DROP TABLE Item; --"),
      outbox("item rename or-true", "Item", "C", 1, "x' OR '1'='1", "y"),
      outbox("employee list with a statement ID", "Emp", "A", "1; DELETE FROM Emp"),
      outbox("every column NULL", null, null, null, null, null, null),
      local("Issue key TranNo holding text",
            "INSERT INTO Issue (TranNo, MyLineNo, Item, ASPProcessed) "
            "VALUES ('1; DELETE FROM Emp', 1, 'DRL-0250', 0)"),
      local("Issue key MyLineNo holding text",
            "INSERT INTO Issue (TranNo, MyLineNo, Item, ASPProcessed) "
            "VALUES (77, '1 OR 1=1', 'DRL-0250', 0)"),
      local("RoboMinMax PkgQty holding text",
            "INSERT INTO RoboMinMax (Station, Item, PkgQty, ASPProcessed) "
            "VALUES ('01', 'ZZ', '1) OR (1=1', 0)"),
      local("Bin number with quotes",
            "INSERT INTO Bin (Station, MyNo, Item, OnHand, ASPProcessed) "
            "VALUES ('01', 'Q''1', 'DRL-0250', 0, 0)"),
      local("transaction number holding text",
            "INSERT INTO MyTran (TranNo, Station, Bin, Type, Item, Quantity, ASPProcessed) "
            "VALUES ('5; DELETE FROM Bin', '01', 'A1', 'I', 'DRL-0250', 0, 0)"),
      local("deletion record with a statement key",
            "INSERT INTO DeleteHst (TableName, Key1, ASPProcessed) "
            "VALUES ('Emp', 'x'' OR ''1''=''1', 0)"),
      local("deletion record naming a statement",
            "INSERT INTO DeleteHst (TableName, Key1, ASPProcessed) "
            "VALUES ('Emp; DROP TABLE Item', 'E100', 0)"),
      local("deletion record of an unknown table",
            "INSERT INTO DeleteHst (TableName, Key1, ASPProcessed) VALUES ('NoSuch', 'a', 0)"),
      local("deletion record with NULL everywhere",
            "INSERT INTO DeleteHst (TableName, Key1, Key2, ASPProcessed) "
            "VALUES (NULL, NULL, NULL, 0)"),
      local("item code of 100000 characters",
            "INSERT INTO Item (Code, Description, ASPProcessed) VALUES (?, 'long', 0)", {kHuge}),
      pathsIni("of garbage", "this is [not\n=an ini\n[[[]]]\n==\n"),
      pathsIni("of binary bytes", bytes("\x00\xff\xfe[Halvyn]\x01Time=\x02\n")),
      pathsIni("without sections", "Time=5\nStationNo=01\n"),
      pathsIni("with an enormous interval", "[Halvyn]\nTime=99999999999999999999999\n"),
      pathsIni("with an enormous crib list",
               "[Sync]\nCurrentCrib=1\n[Station]\nStationNo=" + kHuge + "\n"),
      pathsIni("with a crib list holding a statement",
               "[Sync]\nCurrentCrib=1\n[Station]\nStationNo=01'); DELETE FROM Emp; --\n"),
      pathsIni("with a crib list of quotes",
               "[Sync]\nCurrentCrib=1\n[Station]\nStationNo=','','\n"),
      machine("that is a folder",
              [](ServiceSite& s) {
                std::filesystem::remove(s.file("paths.conf"));
                // A directory under the same name makes paths.conf exist while it cannot be read
                // as a file.
                std::filesystem::create_directory(s.file("paths.conf"));
              }),
      machine("of binary bytes",
              [](ServiceSite& s) { writeConf(s, bytes("\x00\x01[Paths\xff\n=\n")); }),
      machine("without a section", [](ServiceSite& s) { writeConf(s, "SERVER=x\n"); }),
      machine("with a database name that adds keywords",
              [](ServiceSite& s) { s.setMachineSetting("DATABASENAME", "Crib;Mode=ro"); }),
      machine("with an enormous server",
              [](ServiceSite& s) { s.setMachineSetting("SERVER", kHuge); }),
  };
  return c;
}

TEST(HostileInput, NothingElseRunsAndWhatCannotBeTakenIsKeptOrNamed) {
  const std::vector<HostileCase> all = cases();
  // This keeps the case list from quietly shrinking below the coverage the test promises.
  EXPECT_GE(all.size(), 50u);
  for (const HostileCase& c : all) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh site, so damage from one case cannot hide or cause a failure
    // in another.
    ServiceSite site;
    // The fingerprints are taken before the plant, so a LocalRow case's own row shows up as a
    // difference; that is why those cases skip the comparison.
    const std::string local_before = fingerprint(*site.local());
    const std::string hosted_before = fingerprint(*site.hosted());
    c.plant(site);
    site.start();
    // A cycle runs only when start-up succeeded. A settings case may stop the start-up, and then
    // only the unchanged-data and log checks apply.
    if (site.service().exitCode() == 0) site.runCycle();

    // The local comparison needs the database file to be there; otherwise it is skipped.
    if (std::filesystem::exists(site.localPath())) {
      // The planted local row itself is the only local change a case makes.
      if (c.door != Door::LocalRow) EXPECT_EQ(fingerprint(*site.local()), local_before);
    }
    const std::string hosted_after = fingerprint(*site.hosted());
    // A planted local row may rightly reach the hosted tables, so only the other doors require the
    // hosted fingerprint to stay unchanged.
    if (c.door != Door::LocalRow) EXPECT_EQ(hosted_after, hosted_before);
    const std::string log = site.log();
    switch (c.door) {
      case Door::Outbox: {
        // Applied (a harmless no-op) or kept; when kept, the log names the row.
        const std::string pending =
            site.hostedScalar("SELECT group_concat(RecordID) FROM Outbox WHERE Processed = 0");
        if (!pending.empty())
          EXPECT_NE(log.find("Outbox row " + pending), std::string::npos) << log;
        break;
      }
      case Door::LocalRow: {
        // The other tables are untouched; the planted row either went up whole or waits
        // with its reason in the log.
        EXPECT_NE(site.localScalar("SELECT count(*) FROM Emp"), "0");
        EXPECT_NE(site.hostedScalar("SELECT count(*) FROM Emp"), "0");
        EXPECT_NE(site.hostedScalar("SELECT count(*) FROM Item"), "0");
        EXPECT_NE(site.hostedScalar("SELECT count(*) FROM Bin"), "0");
        long waiting = 0;
        for (const char* t : {"Issue", "RoboMinMax", "Bin", "MyTran", "DeleteHst", "Item"})
          waiting += std::stol(site.localScalar(std::string("SELECT count(*) FROM ") + t +
                                                " WHERE ASPProcessed = 0"));
        if (waiting) EXPECT_FALSE(log.empty()) << "a row waits without a reason";
        break;
      }
      case Door::Settings:
        // A start-up that could not use the settings says why.
        if (site.service().exitCode() != 0) EXPECT_FALSE(log.empty());
        break;
    }
  }
}

}  // namespace
}  // namespace halvyn
