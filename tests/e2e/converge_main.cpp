// The convergence harness: two sites (CRIB1, CRIB2) with their own embedded local databases and
// one embedded hosted database. Between runs of the real `HalvynService --once` a crib
// simulator changes each site and a web simulator changes the hosted database; optionally the
// service is killed inside its cycles, the hosted database disappears or is locked, and the
// local database is locked. Afterwards, with changes stopped, cycles run until nothing waits,
// and every database is checked against what the simulators did.
//
//   halvyn-converge --service PATH [--seed N] [--rounds N] [--changes N] [--faults]
//                   [--long-locks] [--keep]
//
// Exit status 0 when every check holds; the figures go to standard output.
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/db/connection.h"
#include "common/db/date_time.h"
#include "schema/embedded_databases.h"
#include "tests/e2e/e2e_site.h"

namespace fs = std::filesystem;
using halvyn::db::Connection;
using halvyn::e2e::Site;

namespace {

struct Options {
  std::string service;
  unsigned seed = 1;
  int rounds = 6;    // change-and-sync rounds
  int changes = 36;  // changes per site and per round for the web, spread over the rounds
  bool faults = false;
  bool long_locks = false;  // also hold the local database past the service's 10 s wait
  bool keep = false;
};

struct Figures {
  long changes = 0, cycles = 0;
  std::map<std::string, long> faults;
  long lost = 0, download_duplicates = 0, upload_duplicates = 0, mismatches = 0;
};

// What the simulators did: the final state every database must show.
struct Expected {
  std::map<std::string, std::string> items;  // code -> description
  std::map<std::string, std::string> emps;   // number -> name
  std::set<std::string> bins;                // "station/bin"
  std::set<std::string> transactions;        // Job markers
};

const std::vector<std::pair<std::string, std::string>> kBins = {
    {"01", "A1"}, {"01", "A2"}, {"01", "A3"}, {"02", "B1"}, {"02", "B2"}, {"02", "B3"}};
const std::map<std::string, std::string> kBinItem = {{"A1", "DRL-0250"}, {"A2", "EM-0500"},
                                                     {"A3", "INS-CNMG"}, {"B1", "DRL-0250"},
                                                     {"B2", "TAP-M6"},   {"B3", "GLV-L"}};

std::string scalar(Connection& c, const std::string& sql,
                   const std::vector<halvyn::db::Value>& args = {}) {
  auto rs = c.query(sql, args);
  return rs.rows.empty() || rs.rows.front().empty() ? "" : rs.rows.front().front().asString();
}

long number(Connection& c, const std::string& sql,
            const std::vector<halvyn::db::Value>& args = {}) {
  return std::atol(scalar(c, sql, args).c_str());
}

class Harness {
 public:
  explicit Harness(Options o) : o_(std::move(o)), rng_(o_.seed) {}

  int run() {
    setUp();
    for (int round = 1; round <= o_.rounds; ++round) {
      for (Site& site : sites_) {
        for (int i = 0; i < o_.changes / o_.rounds; ++i) cribChange(site);
        if (!hosted_away_)
          for (int i = 0; i < o_.changes / o_.rounds / 2; ++i) webChange();
        cycle(site, o_.faults);
      }
      if (o_.faults) hostedOutage();
    }
    restoreHosted();
    settle();
    check();
    report();
    if (!o_.keep) fs::remove_all(root_);
    return f_.lost || f_.download_duplicates || f_.mismatches ? 1 : 0;
  }

 private:
  // ---- Set-up -----------------------------------------------------------------------------
  void setUp() {
    root_ = fs::temp_directory_path() / ("halvyn-converge-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "hosted");
    halvyn::schema::HostedOptions hosted;
    halvyn::schema::createHostedDatabase((root_ / "hosted" / "Hosted.db").string(), hosted);
    for (const char* name : {"CRIB1", "CRIB2"}) {
      Site site{(root_ / name).string(), name};
      fs::create_directories(site.home);
      halvyn::schema::LocalOptions local;
      local.hosted_password = "e2e;Pw=secret";
      halvyn::schema::createLocalDatabase(site.home + "/Crib.db", local);
      halvyn::e2e::writeSiteSettings(site, (root_ / "hosted").string());
      sites_.push_back(site);
    }
    for (const auto& [station, bin] : kBins) {
      Connection c = web();
      initial_[station + "/" + bin] =
          number(c, "SELECT OnHand FROM Bin WHERE Station = ? AND MyNo = ?", {station, bin});
    }
    for (Site& site : sites_) cycle(site, false);  // start-up: schema upkeep, registration
  }

  Connection local(const Site& s) {
    return Connection("Data Source=sqlite:" + s.home + ";Initial Catalog=Crib");
  }
  Connection web() {
    return Connection("Data Source=sqlite:" + (root_ / "hosted").string() +
                      ";Initial Catalog=Hosted;Workstation ID=WEB");
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::string prefix(const Site& s) { return s.computer == "CRIB1" ? "S1" : "S2"; }
  std::string nextId() { return std::to_string(++serial_); }

  // ---- The crib simulator -----------------------------------------------------------------
  void cribChange(Site& s) {
    ++f_.changes;
    Connection c = local(s);
    const std::string p = prefix(s);
    switch (pick(7)) {
      case 0: {  // a new item
        const std::string code = p + "I" + nextId(), text = "item " + code;
        c.execute(
            "INSERT INTO Item (Code, Description, ItemType, UnitPrice, UnitCost, PackQty, "
            "ASPProcessed) VALUES (?, ?, 1, 1, 1, 1, 0)",
            {code, text});
        expected_.items[code] = text;
        owned_items_[p].push_back(code);
        break;
      }
      case 1: {  // a changed item of its own
        if (owned_items_[p].empty()) return cribChange(s);
        const std::string code = owned_items_[p][pick(owned_items_[p].size())];
        const std::string text = "item " + code + " v" + nextId();
        c.execute("UPDATE Item SET Description = ?, ASPProcessed = 0 WHERE Code = ?", {text, code});
        expected_.items[code] = text;
        break;
      }
      case 2: {  // a new employee
        const std::string no = p + "E" + nextId(), name = "emp " + no;
        c.execute(
            "INSERT INTO Emp (MyNo, Name, Department, Cribs, Active, ASPProcessed) VALUES "
            "(?, ?, 'MACH', '01', 1, 0)",
            {no, name});
        expected_.emps[no] = name;
        owned_emps_[p].push_back(no);
        break;
      }
      case 3: {  // a deleted employee of its own, recorded for the upload as the crib does
        if (owned_emps_[p].empty()) return cribChange(s);
        const std::string no = takeOne(owned_emps_[p]);
        c.execute("DELETE FROM Emp WHERE MyNo = ?", {no});
        c.execute(
            "INSERT INTO DeleteHst (TableName, Key1, LastUpdate, ASPProcessed) VALUES "
            "('Emp', ?, ?, 0)",
            {no, halvyn::db::DateTime::now().toIso()});
        expected_.emps.erase(no);
        break;
      }
      case 4: {  // a bin of its own, renumbered later
        const std::string bin = p + "B" + nextId();
        c.execute(
            "INSERT INTO Bin (Station, MyNo, Item, OnHand, BurnQty, OnOrder, MinQty, "
            "MaxQty, ASPProcessed) VALUES ('01', ?, 'DRL-0250', 0, 0, 0, 0, 5, 0)",
            {bin});
        expected_.bins.insert("01/" + bin);
        owned_bins_[p].push_back(bin);
        break;
      }
      case 5: {  // a bin renumbering: local procedure and the record the upload sends
        if (owned_bins_[p].empty()) return cribChange(s);
        const std::string from = takeOne(owned_bins_[p]);
        const std::string to = p + "R" + nextId();
        c.callProcedure("BinChange",
                        {{"@Station", "01"}, {"@MyNo", from}, {"@NewBin", to}, {"@Change", 1}});
        c.execute(
            "INSERT INTO DeleteHst (TableName, Key1, Key2, Key3, LastUpdate, ASPProcessed) "
            "VALUES ('BinC', '01', ?, ?, ?, 0)",
            {from, to, halvyn::db::DateTime::now().toIso()});
        expected_.bins.erase("01/" + from);
        expected_.bins.insert("01/" + to);
        owned_bins_[p].push_back(to);
        break;
      }
      default:
        cribTransaction(s, c, p);
    }
  }

  // The crib records a receipt or an issue and moves its own bin.
  void cribTransaction(Site& s, Connection& c, const std::string& p) {
    const auto& [station, bin] = kBins[pick(kBins.size())];
    const long on_hand =
        number(c, "SELECT OnHand FROM Bin WHERE Station = ? AND MyNo = ?", {station, bin});
    const bool issue = on_hand > 10 && pick(2) == 0;
    const int quantity = issue ? -1 - pick(2) : 1 + pick(5);
    const std::string marker = p + "T" + nextId();
    const long tran_no = number(c, "SELECT NextTranNo FROM Company");
    c.execute("UPDATE Company SET NextTranNo = NextTranNo + 1");
    c.execute(
        "INSERT INTO MyTran (TranNo, MyDate, MyTime, Station, Bin, Type, Item, ItemType, "
        "Quantity, PackQty, Emp, Job, BurnQty, CurOnHand, ASPProcessed) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, 1, ?, 1, 'E100', ?, 0, ?, 0)",
        {tran_no, halvyn::db::DateTime::now().dateOnly().toIso(),
         halvyn::db::DateTime::now().timeOnDayZero().toIso(), station, bin, issue ? "I" : "R",
         kBinItem.at(bin), quantity, marker, on_hand + quantity});
    c.execute("UPDATE Bin SET OnHand = OnHand + ? WHERE Station = ? AND MyNo = ?",
              {quantity, station, bin});
    expected_.transactions.insert(marker);
    (void)s;
  }

  // ---- The web simulator ------------------------------------------------------------------
  void webChange() {
    ++f_.changes;
    Connection c = web();
    switch (pick(6)) {
      case 0: {
        const std::string code = "WI" + nextId(), text = "web item " + code;
        c.execute(
            "INSERT INTO Item (Code, Description, ItemType, UnitPrice, UnitCost, PackQty) "
            "VALUES (?, ?, 1, 1, 1, 1)",
            {code, text});
        expected_.items[code] = text;
        owned_items_["W"].push_back(code);
        break;
      }
      case 1: {
        if (owned_items_["W"].empty()) return webChange();
        const std::string code = owned_items_["W"][pick(owned_items_["W"].size())];
        const std::string text = "web item " + code + " v" + nextId();
        c.execute("UPDATE Item SET Description = ? WHERE Code = ?", {text, code});
        expected_.items[code] = text;
        break;
      }
      case 2: {
        const std::string no = "WE" + nextId(), name = "web emp " + no;
        c.execute(
            "INSERT INTO Emp (MyNo, Name, Department, Cribs, Active) VALUES "
            "(?, ?, 'QA', '02', 1)",
            {no, name});
        expected_.emps[no] = name;
        owned_emps_["W"].push_back(no);
        break;
      }
      case 3: {
        if (owned_emps_["W"].empty()) return webChange();
        const std::string no = takeOne(owned_emps_["W"]);
        c.execute("DELETE FROM Emp WHERE MyNo = ?", {no});
        expected_.emps.erase(no);
        break;
      }
      default: {  // a web receipt: the web records it and moves its own bin
        const auto& [station, bin] = kBins[pick(kBins.size())];
        const int quantity = 1 + pick(4);
        const std::string marker = "WT" + nextId();
        c.execute(
            "INSERT INTO MyTran (TranNo, MyDate, Station, Bin, Type, Item, Quantity, BurnQty, "
            "Emp, Job) VALUES (?, ?, ?, ?, 'R', ?, ?, 0, 'WEB', ?)",
            {100000 + serial_, halvyn::db::DateTime::now().dateOnly().toIso(), station, bin,
             kBinItem.at(bin), quantity, marker});
        c.execute("UPDATE Bin SET OnHand = OnHand + ? WHERE Station = ? AND MyNo = ?",
                  {quantity, station, bin});
        expected_.transactions.insert(marker);
      }
    }
  }

  std::string takeOne(std::vector<std::string>& list) {
    const std::size_t i = pick(list.size());
    std::string value = list[i];
    list.erase(list.begin() + i);
    return value;
  }

  // ---- Cycles and faults ------------------------------------------------------------------
  void cycle(Site& site, bool faults) {
    ++f_.cycles;
    if (!faults || hosted_away_) return plainCycle(site);
    if (o_.long_locks && pick(8) == 0) {
      ++f_.faults["local database locked past the wait"];
      return withLock(
          site.home + "/Crib.db", [&] { plainCycle(site); }, 11000);
    }
    switch (pick(4)) {
      case 0: {
        // A moment inside the run, judged by how long the last whole run took.
        auto r =
            halvyn::e2e::runService(o_.service, site, "--once", 5 + pick(last_run_ms_ * 3 / 4));
        stderr_ += r.stderr_text;
        ++f_.faults[r.killed ? "SIGKILL inside a cycle" : "SIGKILL too late (run had ended)"];
        break;
      }
      case 1:
        ++f_.faults["local database locked"];
        withLock(site.home + "/Crib.db", [&] { plainCycle(site); });
        break;
      case 2:
        ++f_.faults["hosted database locked"];
        withLock((root_ / "hosted" / "Hosted.db").string(), [&] { plainCycle(site); });
        break;
      default:
        plainCycle(site);
    }
  }

  void plainCycle(Site& site) {
    const auto start = std::chrono::steady_clock::now();
    auto r = halvyn::e2e::runService(o_.service, site, "--once");
    last_run_ms_ =
        std::max(20, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count()));
    stderr_ += r.stderr_text;
    if (r.status != 0 && !hosted_away_) ++failed_runs_;
  }

  // Another writer holds the database for a while during the cycle, then lets go.
  void withLock(const std::string& path, const std::function<void()>& run, int hold_for = 0) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    const int hold_ms = hold_for ? hold_for : 100 + pick(1500);
    std::thread release([db, hold_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    });
    run();
    release.join();
  }

  // The hosted database moves away (unreachable) for a couple of cycles, now and then.
  void hostedOutage() {
    if (pick(3) != 0) return;
    ++f_.faults["hosted database unreachable"];
    moveHosted(root_ / "hosted", root_ / "away");
    hosted_away_ = true;
    for (int i = 0; i < 2; ++i)
      for (Site& site : sites_) {
        ++f_.cycles;
        auto r = halvyn::e2e::runService(o_.service, site, "--once");
        stderr_ += r.stderr_text;
        if (r.status == 0) {
          std::cerr << "a cycle without the hosted database reported success\n";
          ++f_.mismatches;
        }
      }
    restoreHosted();
  }

  void restoreHosted() {
    if (!hosted_away_) return;
    moveHosted(root_ / "away", root_ / "hosted");
    hosted_away_ = false;
  }

  static void moveHosted(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const fs::path file = from / (std::string("Hosted.db") + suffix);
      if (fs::exists(file)) fs::rename(file, to / file.filename());
    }
  }

  // ---- Settling and checks ----------------------------------------------------------------
  long pending() {
    long n = 0;
    for (Site& site : sites_) {
      Connection c = local(site);
      for (const std::string& table : c.tableNames()) {
        bool flagged = false;
        for (const std::string& column : c.columnNames(table))
          flagged = flagged || column == "ASPProcessed";
        if (flagged)
          n += number(c, "SELECT count(*) FROM \"" + table + "\" WHERE ASPProcessed = 0");
      }
    }
    Connection w = web();
    return n + number(w, "SELECT count(*) FROM Outbox WHERE Processed = 0");
  }

  void settle() {
    for (int i = 0; i < 8 && pending() > 0; ++i)
      for (Site& site : sites_) {
        ++f_.cycles;
        plainCycle(site);
      }
    if (const long n = pending()) {
      std::cerr << "still pending after settling: " << n << " rows\n";
      f_.mismatches += n;
    }
  }

  void mismatch(const std::string& where, const std::string& what) {
    ++f_.mismatches;
    if (f_.mismatches <= 40) std::cerr << where << ": " << what << "\n";
  }

  void check() {
    std::vector<std::pair<std::string, std::unique_ptr<Connection>>> dbs;
    const std::string hosted_dir = (root_ / "hosted").string();
    dbs.emplace_back("hosted", std::make_unique<Connection>("Data Source=sqlite:" + hosted_dir +
                                                            ";Initial Catalog=Hosted"));
    for (Site& site : sites_)
      dbs.emplace_back(site.computer,
                       std::make_unique<Connection>("Data Source=sqlite:" + site.home +
                                                    ";Initial Catalog=Crib"));
    for (auto& [name, conn] : dbs) {
      Connection& c = *conn;
      checkRows(name, c, "SELECT Code, Description FROM Item WHERE Code GLOB '[SW][12I]*'",
                expected_.items, "item");
      checkRows(name, c, "SELECT MyNo, Name FROM Emp WHERE MyNo GLOB '[SW][12E]*'", expected_.emps,
                "employee");
      std::map<std::string, std::string> bins;
      for (const std::string& b : expected_.bins) bins[b] = "";
      checkRows(name, c, "SELECT Station || '/' || MyNo, '' FROM Bin WHERE MyNo GLOB '[S][12]*'",
                bins, "bin");
      checkTransactions(name, c);
      checkQuantities(name, c);
    }
  }

  void checkRows(const std::string& db, Connection& c, const std::string& sql,
                 const std::map<std::string, std::string>& expected, const std::string& what) {
    std::map<std::string, std::string> found;
    for (const auto& row : c.query(sql).rows) found[row[0].asString()] = row[1].asString();
    for (const auto& [key, value] : expected) {
      auto it = found.find(key);
      if (it == found.end()) {
        ++f_.lost;
        mismatch(db, what + " " + key + " missing");
      } else if (it->second != value) {
        mismatch(db, what + " " + key + " reads '" + it->second + "', expected '" + value + "'");
      }
    }
    for (const auto& [key, value] : found)
      if (!expected.count(key)) mismatch(db, what + " " + key + " should not be there");
  }

  void checkTransactions(const std::string& db, Connection& c) {
    std::map<std::string, long> count;
    for (const auto& row :
         c.query("SELECT Job, count(*) FROM MyTran WHERE Job GLOB '[SW][12T]*' GROUP BY Job").rows)
      count[row[0].asString()] = row[1].asInteger();
    for (const std::string& marker : expected_.transactions) {
      const long n = count[marker];
      if (n == 0) {
        ++f_.lost;
        mismatch(db, "transaction " + marker + " missing");
        continue;
      }
      // A crib's own transaction can reach the hosted database twice (a hosted write that
      // succeeded before the local mark, then the process died): an upload duplicate, which
      // the other crib then receives as often as the hosted side holds it. Anything beyond
      // that came twice through the download.
      const bool crib_origin = marker[0] == 'S';
      const bool own = crib_origin && db != "hosted" && db.back() == marker[1];
      const long hosted = crib_origin ? hostedCount(marker) : 1;
      const long allowed = own ? 1 : (db == "hosted" ? n : hosted);
      if (db == "hosted" && crib_origin) f_.upload_duplicates += n - 1;
      if (n > allowed) {
        f_.download_duplicates += n - allowed;
        mismatch(db, "transaction " + marker + " recorded " + std::to_string(n) + " times");
      }
    }
  }

  long hostedCount(const std::string& marker) {
    Connection w = web();
    return number(w, "SELECT count(*) FROM MyTran WHERE Job = ?", {marker});
  }

  // Each bin holds its starting quantity moved by the transactions that database recorded.
  void checkQuantities(const std::string& db, Connection& c) {
    for (const auto& [station, bin] : kBins) {
      const long on_hand =
          number(c, "SELECT OnHand FROM Bin WHERE Station = ? AND MyNo = ?", {station, bin});
      const long moved = number(c,
                                "SELECT coalesce(sum(Quantity), 0) FROM MyTran WHERE Station = ? "
                                "AND Bin = ? AND Job GLOB '[SW][12T]*'",
                                {station, bin});
      const long want = initial_[station + "/" + bin] + moved;
      if (on_hand != want)
        mismatch(db, "bin " + station + "/" + bin + " holds " + std::to_string(on_hand) +
                         ", its transactions imply " + std::to_string(want));
    }
  }

  void report() {
    std::printf("changes made:          %ld (%zu transactions)\n", f_.changes,
                expected_.transactions.size());
    std::printf("cycles run:            %ld\n", f_.cycles);
    for (const auto& [kind, n] : f_.faults) std::printf("fault %-24s %ld\n", kind.c_str(), n);
    std::printf("rows lost:             %ld\n", f_.lost);
    std::printf("download duplicates:   %ld\n", f_.download_duplicates);
    std::printf(
        "upload duplicates:     %ld (a hosted write that succeeded before a local mark "
        "that did not: killed, or the local database locked past the wait)\n",
        f_.upload_duplicates);
    std::printf("other mismatches:      %ld\n", f_.mismatches);
    std::printf("failed runs (no fault): %ld\n", failed_runs_);
  }

  Options o_;
  std::mt19937 rng_;
  fs::path root_;
  std::vector<Site> sites_;
  Expected expected_;
  std::map<std::string, std::vector<std::string>> owned_items_, owned_emps_, owned_bins_;
  std::map<std::string, long> initial_;
  long serial_ = 0, failed_runs_ = 0;
  int last_run_ms_ = 500;
  bool hosted_away_ = false;
  std::string stderr_;
  Figures f_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--service")
      o.service = value();
    else if (a == "--seed")
      o.seed = std::stoul(value());
    else if (a == "--rounds")
      o.rounds = std::stoi(value());
    else if (a == "--changes")
      o.changes = std::stoi(value());
    else if (a == "--faults")
      o.faults = true;
    else if (a == "--long-locks")
      o.long_locks = true;
    else if (a == "--keep")
      o.keep = true;
    else {
      std::cerr << "usage: halvyn-converge --service PATH [--seed N] [--rounds N] "
                   "[--changes N] [--faults] [--long-locks] [--keep]\n";
      return 2;
    }
  }
  if (o.service.empty()) o.service = halvyn::e2e::serviceBinary();
  try {
    return Harness(o).run();
  } catch (const std::exception& e) {
    std::cerr << "halvyn-converge: " << e.what() << "\n";
    return 1;
  }
}
