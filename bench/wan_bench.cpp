// The sync engine over a slow link: every hosted round trip (one call of the data-access layer
// on the service's hosted connection) and every hosted sign-in delayed at the connection seam,
// as a hosted database across a WAN would be. Prints, in one run, rows/s of each kind at 0 ms
// and at the set delay beside the bulk-copy baseline of its direction, the hosted round trips
// and sign-ins each kind cost, and the hosted sign-ins and round trips of a first and an idle
// cycle. With --rss it prints instead the peak RSS of one cycle with N pending rows in each
// direction.
//
//   halvyn_wan_bench [--delay=20] [--rows=10000] [--delayed-rows=2000] [--only=TEXT]
//   halvyn_wan_bench --rss=100000
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/download_site.h"
#include "bench/upload_site.h"
#include "tests/support/wan_link.h"

namespace {

using namespace halvyn;
using std::chrono::milliseconds;
using testing::ScopedWanLink;
using testing::WanLink;

struct Options {
  int delay_ms = 20;
  int rows = 10000;
  int delayed_rows = 2000;
  std::string only;
  int rss_rows = 0;
};

bool ReadOption(const std::string& arg, const std::string& name, std::string& value) {
  if (arg.rfind("--" + name + "=", 0) != 0) return false;
  value = arg.substr(name.size() + 3);
  return true;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string v;
    if (ReadOption(arg, "delay", v)) {
      o.delay_ms = std::stoi(v);
    } else if (ReadOption(arg, "rows", v)) {
      o.rows = std::stoi(v);
    } else if (ReadOption(arg, "delayed-rows", v)) {
      o.delayed_rows = std::stoi(v);
    } else if (ReadOption(arg, "only", v)) {
      o.only = v;
    } else if (ReadOption(arg, "rss", v)) {
      o.rss_rows = std::stoi(v);
    } else {
      std::fprintf(stderr,
                   "usage: halvyn_wan_bench [--delay=MS] [--rows=N] [--delayed-rows=N] "
                   "[--only=TEXT] | --rss=N\n");
      std::exit(2);
    }
  }
  return o;
}

// The link watches the hosted catalogue; connections the bench itself opened before it is
// installed (to fill and check the databases) stay unwatched.
std::shared_ptr<WanLink> HostedLink(int delay_ms) {
  return std::make_shared<WanLink>(WanLink::catalog("Hosted"), milliseconds(delay_ms));
}

struct Outcome {
  double rows_per_s = 0;
  long opens = 0, round_trips = 0;
  std::string problem;
};

// Readies a fresh site, then times `run` through the link; the service's hosted connection
// is closed first, so the run signs in through the link as a cycle does.
template <typename Site>
Outcome Measure(int rows, int delay_ms, const std::function<void(Site&)>& prepare,
                const std::function<void(Site&)>& run,
                const std::function<std::string(Site&)>& check) {
  Site site(true, rows);
  prepare(site);
  site.service().WebConnection.close();
  Outcome out;
  {
    ScopedWanLink link(HostedLink(delay_ms));
    const auto start = std::chrono::steady_clock::now();
    run(site);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.rows_per_s = rows / seconds;
    out.opens = link->opens();
    out.round_trips = link->roundTrips();
  }
  out.problem = check(site);
  return out;
}

struct Kind {
  std::string name;
  bool upward;
  std::function<Outcome(int rows, int delay_ms)> measure;
};

Outcome MeasureUpload(int rows, int delay_ms, const std::function<void(bench::UploadSite&)>& add,
                      const std::string& table) {
  using Site = bench::UploadSite;
  return Measure<Site>(
      rows, delay_ms, add, [](Site& s) { s.upload(); },
      [table](Site& s) {
        return s.pending(table) == "0" ? std::string() : table + " rows left pending";
      });
}

std::vector<Kind> Kinds() {
  using Up = bench::UploadSite;
  using Down = bench::DownloadSite;
  return {
      {"upload rows", true,
       [](int rows, int delay) {
         return MeasureUpload(
             rows, delay, [](Up& s) { s.addItems(false); }, "Item");
       }},
      {"upload MyTran", true,
       [](int rows, int delay) {
         return MeasureUpload(
             rows, delay, [](Up& s) { s.addTransactions(); }, "MyTran");
       }},
      {"deletions", true,
       [](int rows, int delay) {
         return Measure<Up>(
             rows, delay, [](Up& s) { s.addDeletions(); }, [](Up& s) { s.upload(); },
             [](Up& s) {
               if (s.pending("DeleteHst") != "0") return std::string("deletions left pending");
               return s.hostedCount("Item") == "0" ? std::string() : "hosted rows left";
             });
       }},
      {"download rows", false,
       [](int rows, int delay) {
         return Measure<Down>(
             rows, delay, [](Down& s) { s.addItems(false); }, [](Down& s) { s.download(); },
             [](Down& s) { return s.itemsArrived(); });
       }},
      {"download MyTran", false,
       [](int rows, int delay) {
         return Measure<Down>(
             rows, delay, [](Down& s) { s.addTransactions(); }, [](Down& s) { s.download(); },
             [](Down& s) { return s.transactionsApplied(); });
       }},
  };
}

// Rows per second of one INSERT ... SELECT between the attached files, in each direction.
double BulkCopy(bool upward, int rows) {
  const auto timed = [rows](auto& site) {
    site.addItems(false);
    const auto start = std::chrono::steady_clock::now();
    site.bulkCopyItems();
    return rows / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  if (upward) {
    bench::UploadSite site(true, rows);
    return timed(site);
  }
  bench::DownloadSite site(true, rows);
  return timed(site);
}

void PrintRates(const Options& o) {
  const double bulk_up = BulkCopy(true, o.rows), bulk_down = BulkCopy(false, o.rows);
  std::printf("%-16s %10s %10s %10s | %10s %9s %12s\n", "kind", "rows/s", "bulk/3", "0 ms ok",
              "rows/s", "ok >=2000", "trips/row");
  std::printf("%-16s %10s %10s %10s | %10s %9s %12s\n", "", "0 ms", "", "",
              (std::to_string(o.delay_ms) + " ms").c_str(), "", "(opens)");
  for (const Kind& kind : Kinds()) {
    if (!o.only.empty() && kind.name.find(o.only) == std::string::npos) continue;
    const Outcome fast = kind.measure(o.rows, 0);
    const Outcome slow = kind.measure(o.delayed_rows, o.delay_ms);
    const double third = (kind.upward ? bulk_up : bulk_down) / 3;
    std::printf("%-16s %10.0f %10.0f %10s | %10.0f %9s %8.3f (%ld)\n", kind.name.c_str(),
                fast.rows_per_s, third, fast.rows_per_s >= third ? "yes" : "NO", slow.rows_per_s,
                slow.rows_per_s >= 2000 ? "yes" : "NO",
                static_cast<double>(slow.round_trips) / o.delayed_rows, slow.opens);
    for (const std::string& problem : {fast.problem, slow.problem})
      if (!problem.empty()) std::printf("  %s: %s\n", kind.name.c_str(), problem.c_str());
    std::fflush(stdout);
  }
  std::printf("%-16s %10.0f (upward)  %10.0f (downward)\n", "bulk copy", bulk_up, bulk_down);
}

// Whole cycles of a site with nothing to send: the first (which also reads the hosted schema
// version) and the next, idle one.
void PrintIdleCycle(int delay_ms) {
  bench::UploadSite site(true, 0);
  ScopedWanLink link(HostedLink(delay_ms));
  site.service().WebConnection.close();
  for (const char* name : {"first cycle", "idle cycle"}) {
    link->resetCounts();
    const auto start = std::chrono::steady_clock::now();
    site.service().Timer1Timer();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-16s hosted sign-ins %ld, hosted round trips %ld, %.0f ms at %d ms%s\n", name,
                link->opens(), link->roundTrips(), ms, delay_ms,
                std::string(name) == "idle cycle"
                    ? (link->opens() <= 1 && link->roundTrips() <= 6 ? " (target met)"
                                                                     : " (target: 1 and <= 6)")
                    : "");
  }
}

// Peak resident set of this process (kB), and its reset, from /proc.
long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct CyclePeak {
  long set_up_kb = -1, cycle_kb = -1;
  std::string problem;
};

// One whole cycle on a site with pending Item rows; the peak is taken from the cycle's start.
template <typename Site>
CyclePeak MeasureCycle(int rows, const std::function<std::string(Site&)>& check) {
  Site site(true, rows);
  site.addItems(false);
  CyclePeak out;
  out.set_up_kb = PeakRssKb();
  ResetPeakRss();
  site.service().Timer1Timer();
  out.cycle_kb = PeakRssKb();
  out.problem = check(site);
  return out;
}

// In a child process of its own, so neither direction's heap is counted for the other.
void PrintCycleRss(bool upward, int rows) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const CyclePeak p =
        upward ? MeasureCycle<bench::UploadSite>(
                     rows,
                     [](auto& s) {
                       return s.pending("Item") == "0" ? "" : std::string("rows left pending");
                     })
               : MeasureCycle<bench::DownloadSite>(rows, [](auto& s) { return s.itemsArrived(); });
    std::printf("%-9s %d pending rows: peak RSS of the cycle %.1f MB (set-up peak %.1f MB)%s%s\n",
                upward ? "upload" : "download", rows, p.cycle_kb / 1024.0, p.set_up_kb / 1024.0,
                p.problem.empty() ? "" : ", ", p.problem.c_str());
    std::fflush(stdout);
    std::_Exit(p.problem.empty() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  if (o.rss_rows > 0) {
    PrintCycleRss(true, o.rss_rows);
    PrintCycleRss(false, o.rss_rows);
    return 0;
  }
  std::printf("hosted round trip %d ms; %d rows at 0 ms, %d rows at %d ms\n\n", o.delay_ms, o.rows,
              o.delayed_rows, o.delay_ms);
  PrintRates(o);
  std::printf("\n");
  PrintIdleCycle(o.delay_ms);
  return 0;
}
