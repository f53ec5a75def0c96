// The demo's simulator: between runs of "HalvynService --once" it plays the crib application
// (local changes left pending) and the web product (hosted changes made as workstation WEB, so
// the hosted triggers queue Outbox rows for the crib computers), and prints per cycle what was
// waiting in each direction before and after the cycle.
//
//   halvyn-demo-sim DIR SERVICE [CYCLES]
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "common/db/connection.h"
#include "common/db/date_time.h"
#include "common/text.h"

namespace {

using namespace halvyn;
using Counts = std::map<std::string, long>;

// Set once by main from argv, before any connection is opened; both connection strings are built
// from it.
std::string dir_;
// The crib computer whose hosted Outbox rows are counted and whose hosted Control stamp is shown.
const char* const kComputer = "CRIB1";

db::Connection localDb() {
  return db::Connection("Data Source=sqlite:" + dir_ + ";Initial Catalog=Crib");
}

db::Connection webDb() {
  return db::Connection("Data Source=sqlite:" + dir_ +
                        ";Initial Catalog=Hosted;Workstation ID=WEB");
}

// Returns the first column of the first row as text. No rows give "", which atol and atoi turn
// into 0.
std::string scalar(db::Connection& c, const std::string& sql) {
  db::ResultSet rs = c.query(sql);
  return rs.rows.empty() ? "" : rs.rows.front().front().asString();
}

// Local rows still to upload, per table (ASPProcessed = 0).
Counts localPending() {
  db::Connection c = localDb();
  Counts counts;
  // Counts only tables with an ASPProcessed column, matched without regard to case. Tables with no
  // pending rows stay out of the map, so an empty map means nothing waits.
  for (const std::string& table : c.tableNames()) {
    const auto columns = c.columnNames(table);
    bool flagged = false;
    for (const std::string& column : columns)
      flagged = flagged || equalsNoCase(column, "ASPProcessed");
    if (!flagged) continue;
    const long n = std::atol(
        scalar(c, "SELECT COUNT(*) FROM " + quotedIdentifier(table) + " WHERE ASPProcessed = 0")
            .c_str());
    if (n) counts[table] = n;
  }
  return counts;
}

// Hosted Outbox rows still to apply for this computer, per table.
Counts hostedPending() {
  db::Connection c = webDb();
  Counts counts;
  db::ResultSet rs = c.query(
      "SELECT TableName, COUNT(*) FROM Outbox WHERE Processed = 0 AND ComputerName = ? "
      "GROUP BY TableName",
      {kComputer});
  // Keys are the TableName values as the triggers wrote them, so an Items-only change of Emp
  // counts under AC.
  for (const auto& row : rs.rows) counts[row[0].asString()] = row[1].asInteger();
  return counts;
}

long total(const Counts& counts) {
  long n = 0;
  for (const auto& [table, count] : counts) n += count;
  return n;
}

std::string describe(const Counts& counts) {
  if (counts.empty()) return "nothing";
  std::string text;
  for (const auto& [table, count] : counts)
    text += (text.empty() ? "" : ", ") + table + " " + std::to_string(count);
  return text;
}

void say(const std::string& who, const std::string& what) {
  std::printf("  %-5s %s\n", who.c_str(), what.c_str());
}

std::string hostedOnHand(const std::string& station, const std::string& bin) {
  db::Connection web = webDb();
  // The station and bin go through quotedStr before they are pasted into the SQL text.
  return scalar(web, "SELECT OnHand FROM Bin WHERE Station = " + quotedStr(station) +
                         " AND MyNo = " + quotedStr(bin));
}

// The crib application issues from a bin: a MyTran row left pending and the local bin moved.
void issueFromBin(db::Connection& local, int quantity) {
  // Reads the next transaction number and then advances Company.NextTranNo, so each issue gets a
  // new number, also across repeated runs on the same folder.
  const std::string tran_no = scalar(local, "SELECT NextTranNo FROM Company");
  local.execute("UPDATE Company SET NextTranNo = NextTranNo + 1");
  const std::string today = db::DateTime::now().dateOnly().toIso();
  // MyTime carries only the time of day, placed on day zero, while MyDate carries the date.
  const std::string now = db::DateTime::now().timeOnDayZero().toIso();
  // The bound values fill the ?s in order: TranNo, MyDate, MyTime, the negated Quantity, the
  // IssueCost factor and the amount subtracted for CurOnHand2. For example, quantity 2 on a bin
  // holding 10 records Quantity -2, IssueCost 29 and CurOnHand2 8. The row is selected from bin
  // 01/A1, so nothing is inserted when that bin is missing.
  local.execute(
      "INSERT INTO MyTran (TranNo, MyDate, MyTime, Station, Bin, Type, Item, ItemType, "
      "Quantity, PackQty, IssueCost, UnitPrice, UnitCost, Emp, Department, Job, Machine, "
      "Reason, BurnQty, CurOnHand, CurBurn, CurOnHand2, CurBurn2) SELECT ?, ?, ?, '01', 'A1', "
      "'I', 'DRL-0250', 1, ?, 1, 14.5 * ?, 14.5, 9.75, 'E100', 'MACH', 'J-4480', 'M12', 'WEAR', "
      "0, OnHand, 0, OnHand - ?, 0 FROM Bin WHERE Station = '01' AND MyNo = 'A1'",
      {std::atoi(tran_no.c_str()), today, now, -quantity, quantity, quantity});
  // The bin moves only after the MyTran insert, so CurOnHand records the quantity from before the
  // issue.
  local.execute("UPDATE Bin SET OnHand = OnHand - ? WHERE Station = '01' AND MyNo = 'A1'",
                {quantity});
  say("crib", "issues " + std::to_string(quantity) +
                  " x DRL-0250 from bin 01/A1 to E100 "
                  "(transaction " +
                  tran_no + "); hosted bin 01/A1 holds " + hostedOnHand("01", "A1") +
                  " before the cycle");
}

std::string localOnHand(const std::string& station, const std::string& bin) {
  db::Connection local = localDb();
  return scalar(local, "SELECT OnHand FROM Bin WHERE Station = " + quotedStr(station) +
                           " AND MyNo = " + quotedStr(bin));
}

// The web side receives stock into bin 02/B2 (a transaction the crib applies to its own bin)
// and renumbers bin 02/B1 through its procedure (B1 -> B1X, back again on the next run).
void webReceiptAndRename(db::Connection& web, db::Connection& local) {
  // The next number after the largest hosted TranNo, or 1 on an empty table.
  const std::string tran_no = scalar(web, "SELECT coalesce(max(TranNo), 0) + 1 FROM MyTran");
  web.execute(
      "INSERT INTO MyTran (TranNo, MyDate, Station, Bin, Type, Item, Quantity, BurnQty, Emp) "
      "VALUES (?, ?, '02', 'B2', 'R', 'TAP-M6', 5, 0, 'E200')",
      {std::atoi(tran_no.c_str()), db::DateTime::now().dateOnly().toIso()});
  say("web", "receives 5 x TAP-M6 into bin 02/B2 (transaction " + tran_no +
                 "); local bin 02/B2 holds " + localOnHand("02", "B2") + " before the cycle");
  // The local bins decide the direction, so each run reverses the previous rename. COUNT(*) comes
  // back as the text "0" when no B1X exists.
  const bool renamed =
      scalar(local, "SELECT COUNT(*) FROM Bin WHERE Station = '02' AND MyNo = 'B1X'") != "0";
  const std::string from = renamed ? "B1X" : "B1", to = renamed ? "B1" : "B1X";
  // The parameters are passed by name, with their @ prefix, to the hosted procedure.
  web.callProcedure("sproc_BinChange",
                    {{"@Station", "02"}, {"@MyNo", from}, {"@NewBin", to}, {"@Contact", "web"}});
  say("web", "renumbers bin 02/" + from + " to " + to);
}

// What happens at the crib and on the web before each cycle. Every step also makes sense when
// the demo runs again on the same folder.
void makeChanges(int cycle) {
  db::Connection local = localDb();
  db::Connection web = webDb();
  // Cycles above 3 make no changes, so they show whether anything is still waiting.
  switch (cycle) {
    case 1:
      say("", "no changes: the first start registers CRIB1 and brings the local schema up");
      break;
    case 2: {
      issueFromBin(local, 2);
      // Characters 11 to 18 of the ISO text of now. They make each run's descriptions differ, so
      // the updates really change the rows.
      const std::string stamp = db::DateTime::now().toIso().substr(11, 8);
      // ASPProcessed is set to 0 together with the description, which leaves the row pending for
      // upload.
      local.execute("UPDATE Item SET Description = ?, ASPProcessed = 0 WHERE Code = 'EM-0500'",
                    {"End mill 12 mm carbide (checked " + stamp + ")"});
      say("crib", "changes the description of item EM-0500");
      web.execute("UPDATE Item SET Description = ? WHERE Code = 'TAP-M6'",
                  {"Tap M6x1.0 spiral point (web " + stamp + ")"});
      say("web", "changes the description of item TAP-M6");
      // Adds E400 on the first run; later runs toggle its department between MACH and QA, so every
      // run makes a hosted change.
      if (scalar(web, "SELECT COUNT(*) FROM Emp WHERE MyNo = 'E400'") == "0") {
        web.execute(
            "INSERT INTO Emp (MyNo, Name, Department, Cribs, Active) VALUES "
            "('E400', 'Dana Reyes', 'MACH', '01', 1)");
        say("web", "adds employee E400");
      } else {
        web.execute(
            "UPDATE Emp SET Department = CASE Department WHEN 'MACH' THEN 'QA' "
            "ELSE 'MACH' END WHERE MyNo = 'E400'");
        say("web", "moves employee E400 to another department");
      }
      break;
    }
    case 3: {
      const long rules =
          local.execute("DELETE FROM RoboMinMax WHERE Station = '02' AND Item = 'GLV-L'");
      say("crib", rules ? "deletes the min/max rule of GLV-L in crib 02 (recorded in DeleteHst)"
                        : "has no min/max rule of GLV-L left to delete");
      web.execute("UPDATE Bin SET MaxQty = MaxQty + 10 WHERE Station = '02' AND MyNo = 'B3'");
      say("web", "raises the maximum of bin 02/B3 by 10");
      // Zero rows means E300 was deleted on an earlier run.
      const long gone = web.execute("DELETE FROM Emp WHERE MyNo = 'E300'");
      say("web", gone ? "deletes employee E300" : "has no employee E300 left to delete");
      webReceiptAndRename(web, local);
      break;
    }
    default:
      say("", "no changes");
  }
}

void report(const char* direction, const Counts& before, const Counts& after) {
  // Only the total is shown for after; it is counted again once the service has run.
  std::printf("  %-13s %ld waiting before (%s), %ld after\n", direction, total(before),
              describe(before).c_str(), total(after));
}

void showStamps() {
  db::Connection web = webDb();
  db::Connection local = localDb();
  std::printf("  stamps        hosted Control.LastSyncTime(%s) = %s, Company.ClientSyncTime = %s\n",
              kComputer,
              scalar(web, "SELECT LastSyncTime FROM Control WHERE ComputerName = 'CRIB1'").c_str(),
              scalar(web, "SELECT MAX(ClientSyncTime) FROM Company").c_str());
  const auto columns = local.columnNames("DeleteHst");
  // Searches for Key3 in exact case, unlike the case-free match in localPending.
  const bool key3 = std::find(columns.begin(), columns.end(), "Key3") != columns.end();
  std::printf("  local         Control: %s; DeleteHst.Key3 %s\n",
              scalar(local,
                     "SELECT group_concat(ComputerName || ' Synch=' || Synch, ', ') "
                     "FROM Control")
                  .c_str(),
              key3 ? "present" : "missing");
}

}  // namespace

int main(int argc, char** argv) {
  // A usage error exits with 2, apart from the 1 of a runtime failure.
  if (argc < 3) {
    std::fprintf(stderr, "usage: halvyn-demo-sim DIR SERVICE [CYCLES]\n");
    return 2;
  }
  dir_ = argv[1];
  const std::string service = argv[2];
  // Defaults to 4 cycles; a non-numeric argument gives 0, and then no cycle runs.
  const int cycles = argc > 3 ? std::atoi(argv[3]) : 4;
  try {
    std::printf("\nbefore the first start:\n");
    showStamps();
    for (int cycle = 1; cycle <= cycles; ++cycle) {
      std::printf("\n== cycle %d ==\n", cycle);
      makeChanges(cycle);
      // Both counts are taken after this cycle's changes and before the service runs.
      const Counts up = localPending(), down = hostedPending();
      // The service path and the folder are quoted for the shell, so paths with spaces work.
      const std::string command = "\"" + service + "\" --once --home \"" + dir_ + "\"";
      const int rc = std::system(command.c_str());
      // Anything other than a normal exit is shown as -1.
      const int status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
      std::printf("  service       HalvynService --once exited %d\n", status);
      report("crib -> web", up, localPending());
      report("web -> crib", down, hostedPending());
      if (cycle == 2) say("", "hosted bin 01/A1 now holds " + hostedOnHand("01", "A1"));
      if (cycle == 3) {
        db::Connection local = localDb();
        say("", "local bin 02/B2 now holds " + localOnHand("02", "B2") +
                    "; local bins of crib 02: " +
                    scalar(local, "SELECT group_concat(MyNo) FROM Bin WHERE Station = '02'"));
      }
      showStamps();
      // Only a failing first cycle stops the demo, returning the service's status. Failures in
      // later cycles are printed and the loop goes on.
      if (status != 0 && cycle == 1) return status;
    }
  } catch (const std::exception& e) {
    // Any exception from a connection or a query ends the demo with status 1.
    std::fprintf(stderr, "halvyn-demo-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
