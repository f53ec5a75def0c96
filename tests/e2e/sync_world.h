#pragma once

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/db/connection.h"
#include "tests/e2e/e2e_site.h"

namespace halvyn::e2e {

// What a check found, and what happened on the way.
struct Figures {
  long changes = 0, cycles = 0, failed_runs = 0;
  std::map<std::string, long> faults;
  long lost = 0, upload_duplicates = 0, download_duplicates = 0, mismatches = 0;
  // Nothing lost, nothing recorded twice in either direction, every figure right.
  bool sound() const {
    return lost == 0 && upload_duplicates == 0 && download_duplicates == 0 && mismatches == 0;
  }
};

// Two sites (CRIB1, CRIB2) with their own embedded local databases and one embedded hosted
// database in a folder, the changes a crib and the web make to them, and the check of every
// database against what those changes should have left. The convergence harness makes the
// changes at random between runs; the kill harness makes a fixed set and kills one run.
//
// Every change records what the final state must show; check() compares all three databases
// with it once nothing waits: each row everywhere (nothing lost, nothing extra), each
// transaction and each always-inserted record once in each database, and each bin at its
// starting quantity plus each transaction on it once.
class SyncWorld {
 public:
  SyncWorld(std::string service, unsigned seed, std::filesystem::path root);

  // Creates the hosted database, both cribs and their settings, and runs each crib's first
  // cycle (schema upkeep, registration with the hosted side).
  void build();

  std::vector<Site>& sites() { return sites_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path hostedDir() const { return root_ / "hosted"; }
  db::Connection local(const Site& site) const;
  db::Connection web() const;  // the web product's own connection (workstation WEB)
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // A crib's changes, made as the crib program makes them. Those that need an earlier row of
  // the crib's own return false when there is none.
  void newItem(Site& s);
  bool changeItem(Site& s);
  void newEmp(Site& s);
  bool deleteEmp(Site& s);  // with the deletion record the upload sends
  void newBin(Site& s);
  bool renumberBin(Site& s);  // the local procedure and the record the upload sends
  void transaction(Site& s);  // a receipt or an issue that moves the crib's own bin
  void adminRecord(Site& s);  // a row of a table whose hosted look-up never matches

  // The web's changes, made on the hosted database.
  void webNewItem();
  bool webChangeItem();
  bool webRenameItem();
  void webNewEmp();
  bool webDeleteEmp();
  void webNewBin();
  bool webRenameBin();
  void webReceipt();  // a receipt that moves the hosted bin

  // Runs `HalvynService --once` for the site; the run's standard error is kept. Extra
  // environment variables go to the service only.
  RunResult runCycle(Site& site, int kill_after_ms = -1, const Environment& env = {});
  // Rows waiting at either crib (ASPProcessed = 0) or in the hosted Outbox.
  long pending();
  // Cycles of both cribs until nothing waits (at most `rounds` of each); what still waits
  // then counts as a mismatch.
  void settle(int rounds = 8);
  // Compares every database with the changes made; adds to figures().
  void check();
  Figures& figures() { return f_; }
  void report() const;
  const std::string& serviceErrors() const { return stderr_; }

  // The figures of a check start again at zero; what the changes made is kept.
  void resetFigures() {
    f_ = Figures{};
    printed_ = 0;
  }

 private:
  struct Transaction {
    std::string bin;  // "station/bin"
    long quantity = 0;
  };
  // What the changes did: the final state every database must show.
  struct Expected {
    std::map<std::string, std::string> items;  // code -> description
    std::map<std::string, std::string> emps;   // number -> name
    std::set<std::string> bins;                // "station/bin" of the cribs' and web's own bins
    std::map<std::string, Transaction> transactions;  // by Job marker
    std::set<std::string> admin_records;              // by Comment marker
  };

  std::string prefix(const Site& s) const { return s.computer == "CRIB1" ? "S1" : "S2"; }
  std::string nextId() { return std::to_string(++serial_); }
  std::string takeOne(std::vector<std::string>& list);
  // Adds n to a figure and tells where and what (the first few only).
  void record(long& figure, long n, const std::string& where, const std::string& what);
  void mismatch(const std::string& where, const std::string& what) {
    record(f_.mismatches, 1, where, what);
  }
  void checkRows(const std::string& db, db::Connection& c, const std::string& sql,
                 const std::map<std::string, std::string>& expected, const std::string& what);
  void checkRecordedOnce(const std::string& db, db::Connection& c, const std::string& sql,
                         const std::set<std::string>& markers, const std::string& what);
  void duplicates(const std::string& db, const std::string& row, long n, const std::string& verb);
  void checkQuantities(const std::string& db, db::Connection& c);

  std::string service_;
  std::mt19937 rng_;
  std::filesystem::path root_;
  std::vector<Site> sites_;
  Expected expected_;
  std::map<std::string, std::vector<std::string>> owned_items_, owned_emps_, owned_bins_;
  std::map<std::string, long> initial_;  // "station/bin" -> hosted OnHand at the start
  long serial_ = 0, printed_ = 0;
  std::map<std::string, long> hosted_copies_;  // of the last check, by row
  std::string stderr_;
  Figures f_;
};

}  // namespace halvyn::e2e
