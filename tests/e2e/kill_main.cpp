// The kill harness: one mixed cycle of CRIB1 (upload of items, employees and bins, of
// transactions through sp_HalvynTran, of always-inserted admin records, of deletions and bin
// renumberings; download of the web's and CRIB2's rows, transactions, deletes and renames) is
// run with the real `HalvynService --once`, killed with SIGKILL just before its database call
// N. The calls are counted by a preloaded library (kill_at_call) in the service's process
// alone. After each kill, cycles of both cribs run until nothing waits, and the hosted database
// and both cribs are checked: nothing lost, no duplicate in either direction, every bin at its
// start plus each transaction once. Each kill point starts again from the same saved folder.
//
//   halvyn-kill --service PATH --preload PATH [--points N | --every] [--writes] [--from N]
//               [--to N] [--seed N] [--keep]
//
// A dry run first counts the cycle's calls (C), lists them (calls.log, kept with --keep) and
// checks the uninterrupted cycle. Then
// --points N kills at N calls spread evenly over 1..C (the default, 24); --every kills at every
// call; --writes keeps only the calls after which the databases can differ from the call
// before (the first call, and each call right after one that can change a database or end a
// transaction). Exit status 0 when every kill point converged soundly.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness_options.h"
#include "tests/e2e/sync_world.h"

namespace fs = std::filesystem;
using halvyn::e2e::Environment;
using halvyn::e2e::Figures;
using halvyn::e2e::Site;
using halvyn::e2e::SyncWorld;

namespace {

struct Options {
  std::string service;
  std::string preload;
  unsigned seed = 1;
  long points = 24;
  bool every = false;
  bool writes = false;
  long from = 1, to = 0;  // 0: up to the last call
  bool keep = false;
};

struct Outcome {
  long call = 0;
  bool killed = false;
  Figures figures;
  std::string note;  // the database and statement the kill came before
};

class KillHarness {
 public:
  explicit KillHarness(Options o)
      : o_(std::move(o)),
        base_(fs::temp_directory_path() / ("halvyn-kill-" + std::to_string(::getpid()))),
        world_(o_.service, o_.seed, base_ / "work") {}

  int run() {
    prepare();
    const long calls = dryRun();
    if (calls <= 0) return 1;
    const long last = o_.to > 0 ? std::min(o_.to, calls) : calls;
    const auto points = killPoints(o_.from, last);
    std::printf("mixed cycle of CRIB1: %ld database calls; killing at %zu of them (%ld..%ld%s)\n",
                calls, points.size(), o_.from, last,
                o_.writes ? ", after calls that can change a database" : "");
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    std::vector<Outcome> unsound;
    Figures total;
    long killed = 0;
    for (long call : points) {
      Outcome outcome = killAt(call);
      killed += outcome.killed;
      add(total, outcome.figures);
      if (!outcome.killed || !outcome.figures.sound()) unsound.push_back(outcome);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    report(points.size(), killed, total, unsound, seconds);
    if (!o_.keep) fs::remove_all(base_);
    return unsound.empty() ? 0 : 1;
  }

 private:
  // The sites in sync, then the mixed work of one CRIB1 cycle waiting on every side, saved.
  void prepare() {
    world_.build();
    Site& crib1 = world_.sites()[0];
    Site& crib2 = world_.sites()[1];
    world_.newItem(crib1);
    world_.newEmp(crib1);
    world_.newBin(crib1);
    world_.webNewItem();
    world_.webNewEmp();
    world_.webNewBin();
    world_.settle();

    // CRIB2's work reaches CRIB1 through the hosted side.
    world_.transaction(crib2);
    world_.transaction(crib2);
    world_.newItem(crib2);
    world_.adminRecord(crib2);
    world_.runCycle(crib2);
    // The web's.
    world_.webNewItem();
    world_.webChangeItem();
    world_.webRenameItem();
    world_.webNewEmp();
    world_.webDeleteEmp();
    world_.webRenameBin();
    for (int i = 0; i < 3; ++i) world_.webReceipt();
    // CRIB1's own.
    world_.newItem(crib1);
    world_.changeItem(crib1);
    world_.newEmp(crib1);
    world_.deleteEmp(crib1);
    world_.newBin(crib1);
    world_.renumberBin(crib1);
    for (int i = 0; i < 4; ++i) world_.transaction(crib1);
    for (int i = 0; i < 2; ++i) world_.adminRecord(crib1);
    fs::copy(world_.root(), base_ / "saved", fs::copy_options::recursive);
  }

  void restore() {
    fs::remove_all(world_.root());
    fs::copy(base_ / "saved", world_.root(), fs::copy_options::recursive);
    world_.resetFigures();
  }

  // The uninterrupted cycle: its count of calls, and a check that it converges.
  long dryRun() {
    restore();
    const std::string count_file = (base_ / "calls").string();
    auto r = world_.runCycle(world_.sites()[0], -1,
                             {{"LD_PRELOAD", o_.preload},
                              {"HALVYN_CALL_COUNT_FILE", count_file},
                              {"HALVYN_CALL_LOG_FILE", (base_ / "calls.log").string()}});
    const long calls = std::atol(halvyn::e2e::readFile(count_file).c_str());
    if (r.status != 0 || calls <= 0) {
      std::cerr << "the dry run failed (status " << r.status << ", " << calls
                << " calls counted):\n"
                << r.stderr_text;
      return 0;
    }
    world_.settle();
    world_.check();
    if (!world_.figures().sound()) {
      std::cerr << "the uninterrupted cycle does not converge\n";
      world_.report();
      return 0;
    }
    return calls;
  }

  // The calls to kill at, within first..last: every call, or with --writes the first call and
  // each call right after one that can change a database or end a transaction (a kill
  // anywhere else leaves the same databases as the one before it). --points spreads that
  // many evenly over them.
  std::vector<long> killPoints(long first, long last) const {
    std::vector<long> candidates;
    if (o_.writes) {
      std::istringstream log(halvyn::e2e::readFile((base_ / "calls.log").string()));
      std::string line;
      candidates.push_back(1);
      while (std::getline(log, line)) {
        long n = 0;
        char kind = 0;
        if (std::sscanf(line.c_str(), "%ld %c", &n, &kind) == 2 && kind == 'w')
          candidates.push_back(n + 1);
      }
    } else {
      for (long n = 1; n <= last; ++n) candidates.push_back(n);
    }
    std::erase_if(candidates, [&](long n) { return n < first || n > last; });
    if (o_.every || o_.points >= long(candidates.size())) return candidates;
    std::vector<long> points;
    const double step = double(candidates.size() - 1) / double(std::max(1L, o_.points - 1));
    for (long i = 0; i < o_.points; ++i) points.push_back(candidates[std::size_t(i * step + 0.5)]);
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
  }

  Outcome killAt(long call) {
    restore();
    Outcome outcome;
    outcome.call = call;
    const std::string note_file = (base_ / "note").string();
    fs::remove(note_file);
    auto r = world_.runCycle(world_.sites()[0], -1,
                             {{"LD_PRELOAD", o_.preload},
                              {"HALVYN_KILL_AT_CALL", std::to_string(call)},
                              {"HALVYN_KILL_NOTE_FILE", note_file}});
    outcome.killed = r.killed;
    outcome.note = halvyn::e2e::readFile(note_file);
    if (!outcome.note.empty() && outcome.note.back() == '\n') outcome.note.pop_back();
    const std::string root = world_.root().string() + "/";
    if (outcome.note.rfind(root, 0) == 0) outcome.note.erase(0, root.size());
    world_.settle();
    world_.check();
    outcome.figures = world_.figures();
    if (!outcome.figures.sound())
      std::fprintf(stderr, "  ^ after the kill at call %ld (%s)\n", call, outcome.note.c_str());
    return outcome;
  }

  static void add(Figures& total, const Figures& f) {
    total.cycles += f.cycles;
    total.failed_runs += f.failed_runs;
    total.lost += f.lost;
    total.upload_duplicates += f.upload_duplicates;
    total.download_duplicates += f.download_duplicates;
    total.mismatches += f.mismatches;
  }

  void report(std::size_t points, long killed, const Figures& total,
              const std::vector<Outcome>& unsound, double seconds) const {
    std::printf("kill points run:       %zu (%ld killed as planned) in %.0f s\n", points, killed,
                seconds);
    std::printf("cycles run after them: %ld\n", total.cycles);
    std::printf("rows lost:             %ld\n", total.lost);
    std::printf("upload duplicates:     %ld\n", total.upload_duplicates);
    std::printf("download duplicates:   %ld\n", total.download_duplicates);
    std::printf("other mismatches:      %ld\n", total.mismatches);
    for (const Outcome& o : unsound)
      std::printf(
          "  call %ld%s: lost %ld, upload duplicates %ld, download duplicates %ld, "
          "mismatches %ld; killed before %s\n",
          o.call, o.killed ? "" : " (not killed)", o.figures.lost, o.figures.upload_duplicates,
          o.figures.download_duplicates, o.figures.mismatches, o.note.c_str());
  }

  Options o_;
  fs::path base_;
  SyncWorld world_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  auto number = [](const std::string& v) { return std::stol(v); };
  const bool parsed = halvyn::e2e::parseHarnessOptions(
      argc, argv,
      {{"--service", true, [&](const std::string& v) { o.service = v; }},
       {"--preload", true, [&](const std::string& v) { o.preload = v; }},
       {"--seed", true, [&](const std::string& v) { o.seed = std::stoul(v); }},
       {"--points", true, [&](const std::string& v) { o.points = std::max(1L, number(v)); }},
       {"--every", false, [&](const std::string&) { o.every = true; }},
       {"--writes", false, [&](const std::string&) { o.writes = true; }},
       {"--from", true, [&](const std::string& v) { o.from = std::max(1L, number(v)); }},
       {"--to", true, [&](const std::string& v) { o.to = number(v); }},
       {"--keep", false, [&](const std::string&) { o.keep = true; }}},
      "halvyn-kill --service PATH --preload PATH [--points N | --every] [--writes] [--from N] "
      "[--to N] [--seed N] [--keep]");
  if (!parsed) return 2;
  if (o.service.empty()) o.service = halvyn::e2e::serviceBinary();
  if (o.preload.empty()) {
    std::cerr << "halvyn-kill: --preload names the kill_at_call library\n";
    return 2;
  }
  return halvyn::e2e::runHarness("halvyn-kill", [&] { return KillHarness(o).run(); });
}
