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
// Exit status 0 when every check holds (nothing lost, no duplicate in either direction, every
// bin right); the figures go to standard output.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "tests/e2e/harness_options.h"
#include "tests/e2e/sync_world.h"

namespace fs = std::filesystem;
using halvyn::e2e::Site;
using halvyn::e2e::SyncWorld;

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

class Harness {
 public:
  explicit Harness(Options o)
      : o_(std::move(o)),
        world_(o_.service, o_.seed,
               fs::temp_directory_path() / ("halvyn-converge-" + std::to_string(::getpid()))) {}

  int run() {
    world_.build();
    for (int round = 1; round <= o_.rounds; ++round) {
      for (Site& site : world_.sites()) {
        for (int i = 0; i < o_.changes / o_.rounds; ++i) cribChange(site);
        if (!hosted_away_)
          for (int i = 0; i < o_.changes / o_.rounds / 2; ++i) webChange();
        cycle(site, o_.faults);
      }
      if (o_.faults) hostedOutage();
    }
    restoreHosted();
    world_.settle();
    world_.check();
    world_.report();
    if (!o_.keep) fs::remove_all(world_.root());
    return world_.figures().sound() ? 0 : 1;
  }

 private:
  int pick(int n) { return world_.pick(n); }

  // A crib change of a kind drawn at random; a kind that needs an earlier row the crib does
  // not have yet draws again.
  void cribChange(Site& s) {
    switch (pick(8)) {
      case 0:
        return world_.newItem(s);
      case 1:
        if (!world_.changeItem(s)) cribChange(s);
        return;
      case 2:
        return world_.newEmp(s);
      case 3:
        if (!world_.deleteEmp(s)) cribChange(s);
        return;
      case 4:
        return world_.newBin(s);
      case 5:
        if (!world_.renumberBin(s)) cribChange(s);
        return;
      case 6:
        return world_.adminRecord(s);
      default:
        return world_.transaction(s);
    }
  }

  void webChange() {
    switch (pick(8)) {
      case 0:
        return world_.webNewItem();
      case 1:
        if (!world_.webChangeItem()) webChange();
        return;
      case 2:
        return world_.webNewEmp();
      case 3:
        if (!world_.webDeleteEmp()) webChange();
        return;
      case 4:
        return world_.webNewBin();
      case 5:
        if (!world_.webRenameBin()) webChange();
        return;
      default:
        return world_.webReceipt();
    }
  }

  // ---- Cycles and faults ------------------------------------------------------------------
  void cycle(Site& site, bool faults) {
    if (!faults || hosted_away_) return plainCycle(site);
    auto& fault = world_.figures().faults;
    if (o_.long_locks && pick(8) == 0) {
      ++fault["local database locked past the wait"];
      return withLock(
          site.home + "/Crib.db", [&] { plainCycle(site); }, 11000);
    }
    switch (pick(4)) {
      case 0: {
        // A moment inside the run, judged by how long the last whole run took.
        auto r = world_.runCycle(site, 5 + pick(last_run_ms_ * 3 / 4));
        ++fault[r.killed ? "SIGKILL inside a cycle" : "SIGKILL too late (run had ended)"];
        break;
      }
      case 1:
        ++fault["local database locked"];
        withLock(site.home + "/Crib.db", [&] { plainCycle(site); });
        break;
      case 2:
        ++fault["hosted database locked"];
        withLock((world_.hostedDir() / "Hosted.db").string(), [&] { plainCycle(site); });
        break;
      default:
        plainCycle(site);
    }
  }

  void plainCycle(Site& site) {
    const auto start = std::chrono::steady_clock::now();
    auto r = world_.runCycle(site);
    last_run_ms_ =
        std::max(20, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count()));
    if (r.status != 0 && !hosted_away_) ++world_.figures().failed_runs;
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
    ++world_.figures().faults["hosted database unreachable"];
    moveHosted(world_.hostedDir(), world_.root() / "away");
    hosted_away_ = true;
    for (int i = 0; i < 2; ++i)
      for (Site& site : world_.sites())
        if (world_.runCycle(site).status == 0) {
          std::cerr << "a cycle without the hosted database reported success\n";
          ++world_.figures().mismatches;
        }
    restoreHosted();
  }

  void restoreHosted() {
    if (!hosted_away_) return;
    moveHosted(world_.root() / "away", world_.hostedDir());
    hosted_away_ = false;
  }

  static void moveHosted(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const fs::path file = from / (std::string("Hosted.db") + suffix);
      if (fs::exists(file)) fs::rename(file, to / file.filename());
    }
  }

  Options o_;
  SyncWorld world_;
  int last_run_ms_ = 500;
  bool hosted_away_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  auto number = [](const std::string& v) { return std::stoi(v); };
  const bool parsed = halvyn::e2e::parseHarnessOptions(
      argc, argv,
      {{"--service", true, [&](const std::string& v) { o.service = v; }},
       {"--seed", true, [&](const std::string& v) { o.seed = std::stoul(v); }},
       {"--rounds", true, [&](const std::string& v) { o.rounds = number(v); }},
       {"--changes", true, [&](const std::string& v) { o.changes = number(v); }},
       {"--faults", false, [&](const std::string&) { o.faults = true; }},
       {"--long-locks", false, [&](const std::string&) { o.long_locks = true; }},
       {"--keep", false, [&](const std::string&) { o.keep = true; }}},
      "halvyn-converge --service PATH [--seed N] [--rounds N] [--changes N] [--faults] "
      "[--long-locks] [--keep]");
  if (!parsed) return 2;
  if (o.service.empty()) o.service = halvyn::e2e::serviceBinary();
  return halvyn::e2e::runHarness("halvyn-converge", [&] { return Harness(o).run(); });
}
