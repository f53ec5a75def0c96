/*
 * Builds one hosted database and two crib sites, changes rows on either crib or on the hosted side
 * through direct SQL and stored procedures, runs the service binary's single cycles, and checks
 * every database against what the changes should have produced. Each change method writes its row
 * and records the outcome in expected_. The row's key also joins an owner's list, keyed by the
 * crib's prefix or "W", so later changes, renames and deletes pick only rows that owner made.
 * settle runs cycles until pending finds nothing waiting. check then compares each database with
 * expected_, hosted first, adding lost rows, upload and download duplicates and mismatches to f_.
 * build must run before any other call, since it creates the files and reads the seeded bins'
 * starting stock.
 */
#include "tests/e2e/sync_world.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "common/db/date_time.h"
#include "schema/embedded_databases.h"

namespace fs = std::filesystem;

namespace halvyn::e2e {
namespace {

using db::Connection;

// The six seeded bins that crib transactions and web receipts move stock in. Rows made by the test
// never take transactions, so only these bins' quantities are checked.
const std::vector<std::pair<std::string, std::string>> kBins = {
    {"01", "A1"}, {"01", "A2"}, {"01", "A3"}, {"02", "B1"}, {"02", "B2"}, {"02", "B3"}};
// The item each seeded bin holds, which every transaction or receipt on that bin names.
const std::map<std::string, std::string> kBinItem = {{"A1", "DRL-0250"}, {"A2", "EM-0500"},
                                                     {"A3", "INS-CNMG"}, {"B1", "DRL-0250"},
                                                     {"B2", "TAP-M6"},   {"B3", "GLV-L"}};

// Returns the first column of the first row as text, or an empty text when the query returns no
// row or no column.
std::string scalar(Connection& c, const std::string& sql, const std::vector<db::Value>& args = {}) {
  auto rs = c.query(sql, args);
  return rs.rows.empty() || rs.rows.front().empty() ? "" : rs.rows.front().front().asString();
}

// Runs scalar's text through atol, so a query that returns nothing counts as 0.
long number(Connection& c, const std::string& sql, const std::vector<db::Value>& args = {}) {
  return std::atol(scalar(c, sql, args).c_str());
}

}  // namespace

SyncWorld::SyncWorld(std::string service, unsigned seed, fs::path root)
    : service_(std::move(service)), rng_(seed), root_(std::move(root)) {}

// Order matters: the hosted database comes first because each site's settings are written with its
// directory, and starting stock is read before any cycle can move it.
void SyncWorld::build() {
  fs::create_directories(hostedDir());
  schema::HostedOptions hosted;
  schema::createHostedDatabase((hostedDir() / "Hosted.db").string(), hosted);
  for (const char* name : {"CRIB1", "CRIB2"}) {
    Site site{(root_ / name).string(), name};
    fs::create_directories(site.home);
    schema::LocalOptions local;
    local.hosted_password = "e2e;Pw=secret";
    schema::createLocalDatabase(site.home + "/Crib.db", local);
    writeSiteSettings(site, hostedDir().string());
    sites_.push_back(site);
  }
  Connection w = web();
  for (const auto& [station, bin] : kBins)
    initial_[station + "/" + bin] =
        number(w, "SELECT OnHand FROM Bin WHERE Station = ? AND MyNo = ?", {station, bin});
  for (Site& site : sites_) runCycle(site);  // start-up: schema upkeep, registration
}

Connection SyncWorld::local(const Site& s) const {
  return Connection("Data Source=sqlite:" + s.home + ";Initial Catalog=Crib");
}

Connection SyncWorld::web() const {
  // This is the web's connection and names itself WEB. check opens the hosted database without
  // that name.
  return Connection("Data Source=sqlite:" + hostedDir().string() +
                    ";Initial Catalog=Hosted;Workstation ID=WEB");
}

// Removes a randomly picked element and returns it. Every caller returns early on an empty list,
// so the list is never empty here.
std::string SyncWorld::takeOne(std::vector<std::string>& list) {
  const std::size_t i = pick(list.size());
  std::string value = list[i];
  list.erase(list.begin() + i);
  return value;
}

// ---- The crib's changes -------------------------------------------------------------------

void SyncWorld::newItem(Site& s) {
  ++f_.changes;
  // The code starts with the crib's prefix and "I", so the GLOB patterns in check find it among
  // the seeded rows.
  const std::string code = prefix(s) + "I" + nextId(), text = "item " + code;
  // ASPProcessed = 0 leaves the row waiting for upload, and pending counts it until a cycle clears
  // the flag.
  local(s).execute(
      "INSERT INTO Item (Code, Description, ItemType, UnitPrice, UnitCost, PackQty, "
      "ASPProcessed) VALUES (?, ?, 1, 1, 1, 1, 0)",
      {code, text});
  expected_.items[code] = text;
  owned_items_[prefix(s)].push_back(code);
}

// Returns false, and counts no change, when this crib has made no item yet. Only the crib's own
// items are changed.
bool SyncWorld::changeItem(Site& s) {
  auto& owned = owned_items_[prefix(s)];
  if (owned.empty()) return false;
  ++f_.changes;
  const std::string code = owned[pick(owned.size())];
  const std::string text = "item " + code + " v" + nextId();
  // Setting ASPProcessed back to 0 makes the update wait for upload again.
  local(s).execute("UPDATE Item SET Description = ?, ASPProcessed = 0 WHERE Code = ?",
                   {text, code});
  expected_.items[code] = text;
  return true;
}

void SyncWorld::newEmp(Site& s) {
  ++f_.changes;
  const std::string no = prefix(s) + "E" + nextId(), name = "emp " + no;
  local(s).execute(
      "INSERT INTO Emp (MyNo, Name, Department, Cribs, Active, ASPProcessed) VALUES "
      "(?, ?, 'MACH', '01', 1, 0)",
      {no, name});
  expected_.emps[no] = name;
  owned_emps_[prefix(s)].push_back(no);
}

// Like the other pickers, this returns false with nothing to delete. takeOne drops the number from
// the owned list, so the same employee is never deleted twice.
bool SyncWorld::deleteEmp(Site& s) {
  auto& owned = owned_emps_[prefix(s)];
  if (owned.empty()) return false;
  ++f_.changes;
  const std::string no = takeOne(owned);
  Connection c = local(s);
  c.execute("DELETE FROM Emp WHERE MyNo = ?", {no});
  // The DeleteHst row, waiting with ASPProcessed 0, is what carries the deletion, since the
  // deleted Emp row leaves nothing flagged behind.
  c.execute(
      "INSERT INTO DeleteHst (TableName, Key1, LastUpdate, ASPProcessed) VALUES "
      "('Emp', ?, ?, 0)",
      {no, db::DateTime::now().toIso()});
  expected_.emps.erase(no);
  return true;
}

void SyncWorld::newBin(Site& s) {
  ++f_.changes;
  const std::string bin = prefix(s) + "B" + nextId();
  // Every crib bin is made in station 01, holding DRL-0250 with no stock.
  local(s).execute(
      "INSERT INTO Bin (Station, MyNo, Item, OnHand, BurnQty, OnOrder, MinQty, "
      "MaxQty, ASPProcessed) VALUES ('01', ?, 'DRL-0250', 0, 0, 0, 0, 5, 0)",
      {bin});
  expected_.bins.insert("01/" + bin);
  owned_bins_[prefix(s)].push_back(bin);
}

bool SyncWorld::renumberBin(Site& s) {
  auto& owned = owned_bins_[prefix(s)];
  if (owned.empty()) return false;
  ++f_.changes;
  // The old number leaves the owned list and the new one joins it, so a later renumbering moves
  // the bin under its latest number.
  const std::string from = takeOne(owned);
  const std::string to = prefix(s) + "R" + nextId();
  Connection c = local(s);
  // Renumbers locally. The DeleteHst row that follows, with TableName 'BinC' and keys station, old
  // number and new number, queues the rename for the other side.
  c.callProcedure("BinChange",
                  {{"@Station", "01"}, {"@MyNo", from}, {"@NewBin", to}, {"@Change", 1}});
  c.execute(
      "INSERT INTO DeleteHst (TableName, Key1, Key2, Key3, LastUpdate, ASPProcessed) "
      "VALUES ('BinC', '01', ?, ?, ?, 0)",
      {from, to, db::DateTime::now().toIso()});
  expected_.bins.erase("01/" + from);
  expected_.bins.insert("01/" + to);
  owned.push_back(to);
  return true;
}

void SyncWorld::transaction(Site& s) {
  ++f_.changes;
  Connection c = local(s);
  const auto& [station, bin] = kBins[pick(kBins.size())];
  const long on_hand =
      number(c, "SELECT OnHand FROM Bin WHERE Station = ? AND MyNo = ?", {station, bin});
  // Issues come only from a bin holding more than 10. If pick(n) gives 0 to n-1, an issue takes 1
  // or 2 and a receipt adds 1 to 5, so an issue from 11 leaves at least 9.
  const bool issue = on_hand > 10 && pick(2) == 0;
  const int quantity = issue ? -1 - pick(2) : 1 + pick(5);
  // The marker is written into Job, which is the column check counts transactions by.
  const std::string marker = prefix(s) + "T" + nextId();
  // Reads the crib's next transaction number, then advances the counter, so the numbers made on
  // one crib do not repeat.
  const long tran_no = number(c, "SELECT NextTranNo FROM Company");
  c.execute("UPDATE Company SET NextTranNo = NextTranNo + 1");
  // CurOnHand holds the stock after this transaction. The Bin update that follows applies the same
  // quantity.
  c.execute(
      "INSERT INTO MyTran (TranNo, MyDate, MyTime, Station, Bin, Type, Item, ItemType, "
      "Quantity, PackQty, Emp, Job, BurnQty, CurOnHand, ASPProcessed) VALUES "
      "(?, ?, ?, ?, ?, ?, ?, 1, ?, 1, 'E100', ?, 0, ?, 0)",
      {tran_no, db::DateTime::now().dateOnly().toIso(), db::DateTime::now().timeOnDayZero().toIso(),
       station, bin, issue ? "I" : "R", kBinItem.at(bin), quantity, marker, on_hand + quantity});
  c.execute("UPDATE Bin SET OnHand = OnHand + ? WHERE Station = ? AND MyNo = ?",
            {quantity, station, bin});
  // The expected effect is that the bin moves by this quantity exactly once in every database,
  // whichever way the row travels.
  expected_.transactions[marker] = {station + "/" + bin, quantity};
}

void SyncWorld::adminRecord(Site& s) {
  ++f_.changes;
  const std::string marker = prefix(s) + "A" + nextId();
  local(s).execute(
      "INSERT INTO AdminTran (TranNo, Station, MyDate, Emp, Action, Comment, ASPProcessed) "
      "VALUES (?, '01', ?, 'E100', 'COUNT', ?, 0)",
      {500000 + serial_, db::DateTime::now().toIso(), marker});
  expected_.admin_records.insert(marker);
}

// ---- The web's changes --------------------------------------------------------------------

void SyncWorld::webNewItem() {
  ++f_.changes;
  const std::string code = "WI" + nextId(), text = "web item " + code;
  // The hosted insert sets no ASPProcessed. pending sees the hosted side's waiting work only
  // through unprocessed Outbox rows.
  web().execute(
      "INSERT INTO Item (Code, Description, ItemType, UnitPrice, UnitCost, PackQty) "
      "VALUES (?, ?, 1, 1, 1, 1)",
      {code, text});
  expected_.items[code] = text;
  owned_items_["W"].push_back(code);
}

bool SyncWorld::webChangeItem() {
  auto& owned = owned_items_["W"];
  if (owned.empty()) return false;
  ++f_.changes;
  const std::string code = owned[pick(owned.size())];
  const std::string text = "web item " + code + " v" + nextId();
  web().execute("UPDATE Item SET Description = ? WHERE Code = ?", {text, code});
  expected_.items[code] = text;
  return true;
}

bool SyncWorld::webRenameItem() {
  auto& owned = owned_items_["W"];
  if (owned.empty()) return false;
  ++f_.changes;
  const std::string from = takeOne(owned), to = "WI" + nextId();
  // With references and history changed, rows that name the old code follow the item to its new
  // code.
  web().callProcedure("sproc_ItemChange", {{"@OldItem", from},
                                           {"@NewItem", to},
                                           {"@ChangeReferences", 1},
                                           {"@ChangeHistory", 1},
                                           {"@Contact", "web"}});
  // The renamed item keeps its description under the new code.
  expected_.items[to] = expected_.items[from];
  expected_.items.erase(from);
  owned.push_back(to);
  return true;
}

void SyncWorld::webNewEmp() {
  ++f_.changes;
  const std::string no = "WE" + nextId(), name = "web emp " + no;
  web().execute(
      "INSERT INTO Emp (MyNo, Name, Department, Cribs, Active) VALUES "
      "(?, ?, 'QA', '02', 1)",
      {no, name});
  expected_.emps[no] = name;
  owned_emps_["W"].push_back(no);
}

bool SyncWorld::webDeleteEmp() {
  auto& owned = owned_emps_["W"];
  if (owned.empty()) return false;
  ++f_.changes;
  const std::string no = takeOne(owned);
  // The web deletes directly. Unlike a crib's deletion, no DeleteHst row is written.
  web().execute("DELETE FROM Emp WHERE MyNo = ?", {no});
  expected_.emps.erase(no);
  return true;
}

void SyncWorld::webNewBin() {
  ++f_.changes;
  const std::string bin = "WB" + nextId();
  web().execute(
      "INSERT INTO Bin (Station, MyNo, Item, OnHand, BurnQty, OnOrder, MinQty, MaxQty) "
      "VALUES ('01', ?, 'EM-0500', 0, 0, 0, 0, 5)",
      {bin});
  expected_.bins.insert("01/" + bin);
  owned_bins_["W"].push_back(bin);
}

bool SyncWorld::webRenameBin() {
  auto& owned = owned_bins_["W"];
  if (owned.empty()) return false;
  ++f_.changes;
  const std::string from = takeOne(owned), to = "WB" + nextId();
  // The web renames through the hosted procedure, and the new number replaces the old in the owned
  // list.
  web().callProcedure("sproc_BinChange",
                      {{"@Station", "01"}, {"@MyNo", from}, {"@NewBin", to}, {"@Contact", "web"}});
  expected_.bins.erase("01/" + from);
  expected_.bins.insert("01/" + to);
  owned.push_back(to);
  return true;
}

void SyncWorld::webReceipt() {
  ++f_.changes;
  Connection c = web();
  const auto& [station, bin] = kBins[pick(kBins.size())];
  const int quantity = 1 + pick(4);
  const std::string marker = "WT" + nextId();
  c.execute(
      "INSERT INTO MyTran (TranNo, MyDate, Station, Bin, Type, Item, Quantity, BurnQty, "
      "Emp, Job) VALUES (?, ?, ?, ?, 'R', ?, ?, 0, 'WEB', ?)",
      {100000 + serial_, db::DateTime::now().dateOnly().toIso(), station, bin, kBinItem.at(bin),
       quantity, marker});
  // The hosted bin moves too, so a receipt counts toward the expected stock like a crib's
  // transaction.
  c.execute("UPDATE Bin SET OnHand = OnHand + ? WHERE Station = ? AND MyNo = ?",
            {quantity, station, bin});
  expected_.transactions[marker] = {station + "/" + bin, quantity};
}

// ---- Cycles -------------------------------------------------------------------------------

RunResult SyncWorld::runCycle(Site& site, int kill_after_ms, const Environment& env) {
  // Every run counts as a cycle, whether it fails or is killed. Its standard error is kept for
  // later reports.
  ++f_.cycles;
  RunResult r = runService(service_, site, "--once", kill_after_ms, env);
  stderr_ += r.stderr_text;
  return r;
}

// Sums, on each crib, the rows at ASPProcessed = 0 in every table that has that column. It then
// adds the hosted Outbox rows not yet processed.
long SyncWorld::pending() {
  long n = 0;
  for (Site& site : sites_) {
    Connection c = local(site);
    for (const std::string& table : c.tableNames()) {
      bool flagged = false;
      for (const std::string& column : c.columnNames(table))
        flagged = flagged || column == "ASPProcessed";
      // Only tables that have the column are queried, and the table name is quoted in the SQL.
      if (flagged) n += number(c, "SELECT count(*) FROM \"" + table + "\" WHERE ASPProcessed = 0");
    }
  }
  Connection w = web();
  return n + number(w, "SELECT count(*) FROM Outbox WHERE Processed = 0");
}

// Runs up to rounds passes, each running one cycle per site, and stops early once nothing waits. A
// non-zero exit status counts as a failed run.
void SyncWorld::settle(int rounds) {
  for (int i = 0; i < rounds && pending() > 0; ++i)
    for (Site& site : sites_)
      if (runCycle(site).status != 0) ++f_.failed_runs;
  // Any row still waiting after the last round counts as a mismatch.
  if (const long n = pending()) {
    std::cerr << "still pending after settling: " << n << " rows\n";
    f_.mismatches += n;
  }
}

// ---- Checks -------------------------------------------------------------------------------

void SyncWorld::record(long& figure, long n, const std::string& where, const std::string& what) {
  figure += n;
  // Only the first 40 findings are printed, but every one still adds to its figure.
  if (++printed_ <= 40) std::cerr << where << ": " << what << "\n";
}

void SyncWorld::check() {
  // The hosted database goes first: duplicates records hosted copy counts in hosted_copies_ and
  // compares each crib's counts with them afterwards.
  std::vector<std::pair<std::string, std::unique_ptr<Connection>>> dbs;
  dbs.emplace_back("hosted",
                   std::make_unique<Connection>("Data Source=sqlite:" + hostedDir().string() +
                                                ";Initial Catalog=Hosted"));
  for (Site& site : sites_)
    dbs.emplace_back(site.computer, std::make_unique<Connection>("Data Source=sqlite:" + site.home +
                                                                 ";Initial Catalog=Crib"));
  std::set<std::string> transactions;
  for (const auto& [marker, t] : expected_.transactions) transactions.insert(marker);
  for (auto& [name, conn] : dbs) {
    Connection& c = *conn;
    // Each pattern matches only keys that start with S or W followed by 1, 2 or the kind letter.
    // Those are the shapes the change methods make, so the seeded rows are left out.
    checkRows(name, c, "SELECT Code, Description FROM Item WHERE Code GLOB '[SW][12I]*'",
              expected_.items, "item");
    checkRows(name, c, "SELECT MyNo, Name FROM Emp WHERE MyNo GLOB '[SW][12E]*'", expected_.emps,
              "employee");
    std::map<std::string, std::string> bins;
    // Bins have no value to compare. Each expected key maps to the same empty text the query
    // selects, so only presence and copies count.
    for (const std::string& b : expected_.bins) bins[b] = "";
    checkRows(name, c, "SELECT Station || '/' || MyNo, '' FROM Bin WHERE MyNo GLOB '[SW][12B]*'",
              bins, "bin");
    checkRecordedOnce(name, c,
                      "SELECT Job, count(*) FROM MyTran WHERE Job GLOB '[SW][12T]*' GROUP BY Job",
                      transactions, "transaction");
    // Admin records are checked where they are made and on the hosted side: the upload sets
    // their hosted TranNo to 1 and the download finds a crib's row by TranNo and Station, so
    // another crib keeps one row per station, by design. Their own TranNo stays clear of 1.
    const std::string own = name == "hosted" ? "S[12]" : name == "CRIB1" ? "S1" : "S2";
    std::set<std::string> admin_records;
    for (const std::string& marker : expected_.admin_records)
      if (name == "hosted" || marker.rfind(own, 0) == 0) admin_records.insert(marker);
    checkRecordedOnce(name, c,
                      "SELECT Comment, count(*) FROM AdminTran WHERE Comment GLOB '" + own +
                          "A*' GROUP BY Comment",
                      admin_records, "admin record");
    // Run last for each database, after its rows and markers have been checked.
    checkQuantities(name, c);
  }
}

// found keeps the last value read for a key, and copies counts its rows. A missing key is lost. A
// wrong value or an unexpected key is a mismatch. Extra copies go to duplicates.
void SyncWorld::checkRows(const std::string& db, Connection& c, const std::string& sql,
                          const std::map<std::string, std::string>& expected,
                          const std::string& what) {
  std::map<std::string, long> copies;
  std::map<std::string, std::string> found;
  for (const auto& row : c.query(sql).rows) {
    found[row[0].asString()] = row[1].asString();
    ++copies[row[0].asString()];
  }
  for (const auto& [key, value] : expected) {
    auto it = found.find(key);
    if (it == found.end()) {
      record(f_.lost, 1, db, what + " " + key + " missing");
    } else if (it->second != value) {
      mismatch(db, what + " " + key + " reads '" + it->second + "', expected '" + value + "'");
    }
  }
  for (const auto& [key, n] : copies) {
    if (!expected.count(key)) mismatch(db, what + " " + key + " should not be there");
    duplicates(db, what + " " + key, n, "held");
  }
}

// A second hosted copy is an upload duplicate. A crib holding more copies than the hosted
// side has a download duplicate; copies that only mirror a hosted duplicate are mismatches.
// The hosted database is checked first.
void SyncWorld::duplicates(const std::string& db, const std::string& row, long n,
                           const std::string& verb) {
  // Recorded for every hosted row, even a single copy, before the early return, so a crib's count
  // is compared with this check's hosted figure.
  if (db == "hosted") hosted_copies_[row] = n;
  if (n <= 1) return;
  const std::string text = row + " " + verb + " " + std::to_string(n) + " times";
  if (db == "hosted") return record(f_.upload_duplicates, n - 1, db, text);
  // A row absent from the hosted side counts as one copy there. For example, hosted 2 copies and a
  // crib 3 give one download duplicate (3 - 2) and one mismatch (min(3, 2) - 1).
  const long hosted = std::max(1L, hosted_copies_[row]);
  if (n > hosted) record(f_.download_duplicates, n - hosted, db, text);
  if (hosted > 1) record(f_.mismatches, std::min(n, hosted) - 1, db, text + ", as the hosted side");
}

// Each marker once in each database.
void SyncWorld::checkRecordedOnce(const std::string& db, Connection& c, const std::string& sql,
                                  const std::set<std::string>& markers, const std::string& what) {
  std::map<std::string, long> count;
  // A marker absent from the result reads 0 below, because operator[] inserts it. Those inserted
  // markers are all expected, so the last loop passes them.
  for (const auto& row : c.query(sql).rows) count[row[0].asString()] = row[1].asInteger();
  for (const std::string& marker : markers) {
    const long n = count[marker];
    if (n == 0) {
      record(f_.lost, 1, db, what + " " + marker + " missing");
    } else {
      duplicates(db, what + " " + marker, n, "recorded");
    }
  }
  for (const auto& [marker, n] : count)
    if (!markers.count(marker)) mismatch(db, what + " " + marker + " should not be there");
}

// Each bin holds its starting quantity moved once by every transaction on it.
void SyncWorld::checkQuantities(const std::string& db, Connection& c) {
  // Starting from the stock read in build, each expected transaction adds its signed quantity
  // once. For example, a bin starting at 10 with a receipt of 3 and an issue of -2 should hold 11.
  std::map<std::string, long> want = initial_;
  for (const auto& [marker, t] : expected_.transactions) want[t.bin] += t.quantity;
  for (const auto& [station, bin] : kBins) {
    const long on_hand =
        number(c, "SELECT OnHand FROM Bin WHERE Station = ? AND MyNo = ?", {station, bin});
    const long expected = want[station + "/" + bin];
    if (on_hand != expected)
      mismatch(db, "bin " + station + "/" + bin + " holds " + std::to_string(on_hand) +
                       ", its start plus each transaction once gives " + std::to_string(expected));
  }
}

void SyncWorld::report() const {
  std::printf("changes made:          %ld (%zu transactions, %zu admin records)\n", f_.changes,
              expected_.transactions.size(), expected_.admin_records.size());
  std::printf("cycles run:            %ld\n", f_.cycles);
  // Prints one line for each fault kind recorded in f_.faults.
  for (const auto& [kind, n] : f_.faults) std::printf("fault %-24s %ld\n", kind.c_str(), n);
  std::printf("rows lost:             %ld\n", f_.lost);
  std::printf("upload duplicates:     %ld\n", f_.upload_duplicates);
  std::printf("download duplicates:   %ld\n", f_.download_duplicates);
  std::printf("other mismatches:      %ld\n", f_.mismatches);
  std::printf("failed runs (no fault): %ld\n", f_.failed_runs);
}

}  // namespace halvyn::e2e
