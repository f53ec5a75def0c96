// Upload throughput between two embedded databases: 10,000 pending rows of an ordinary table
// (Item: every row inserted, or every row updating its hosted twin) and 10,000 MyTran rows
// (bin transactions through the hosted procedure), beside the bulk-copy baseline, the same
// Item rows copied with one INSERT ... SELECT between the attached files. Each upload costs
// one hosted lookup and one hosted write per row plus the local mark; transactions add the
// parameter refresh and the hosted bin lookup.
//
// The hosted key columns get the indexes a hosted database has; "noindex" runs show the
// lookups scanning the table instead.
//
//   halvyn_upload_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bench/upload_site.h"
#include "common/db/connection.h"

namespace {

using namespace halvyn;

// HALVYN_BENCH_ROWS overrides the row count (quick runs, profiling).
const int kRows =
    std::getenv("HALVYN_BENCH_ROWS") ? std::atoi(std::getenv("HALVYN_BENCH_ROWS")) : 10000;

std::map<std::string, double> g_rates;  // rows per second by benchmark name

// A site with the company row already uploaded, its hosted key columns indexed when asked.
class Site : public bench::UploadSite {
 public:
  explicit Site(bool hosted_indexes, int rows) : UploadSite(hosted_indexes, rows) {}
};

std::string NonePending(Site& site, const std::string& table, const std::string& problem) {
  return site.pending(table) == "0" ? "" : problem;
}

void BM_UploadItems(benchmark::State& state) {
  const bool twins = state.range(0) != 0;
  const bool indexes = state.range(1) != 0;
  bench::MeasureRows<Site>(
      state, kRows, g_rates, std::string(twins ? "update" : "insert") + (indexes ? "" : "/noindex"),
      indexes, [twins](Site& s) { s.addItems(twins); }, [](Site& s) { s.upload(); },
      [](Site& s) { return NonePending(s, "Item", "rows left pending"); });
}
BENCHMARK(BM_UploadItems)->Apply(bench::ItemRuns);

void BM_UploadTransactions(benchmark::State& state) {
  bench::MeasureRows<Site>(
      state, kRows, g_rates, "mytran", true, [](Site& s) { s.addTransactions(); },
      [](Site& s) { s.upload(); },
      [](Site& s) { return NonePending(s, "MyTran", "transactions left pending"); });
}
BENCHMARK(BM_UploadTransactions)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BulkCopyBaseline(benchmark::State& state) {
  bench::MeasureRows<Site>(
      state, kRows, g_rates, "bulk", true, [](Site& s) { s.addItems(false); },
      [](Site& s) { s.bulkCopyItems(); }, [](Site&) { return std::string(); });
}
BENCHMARK(BM_BulkCopyBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto bulk = g_rates.find("bulk");
  std::printf("\n%-16s %12s %14s\n", "upload", "rows/s", "bulk copy / it");
  for (const auto& [name, rate] : g_rates) {
    if (name == "bulk") continue;
    if (bulk != g_rates.end()) {
      std::printf("%-16s %12.0f %13.0fx\n", name.c_str(), rate, bulk->second / rate);
    } else {
      std::printf("%-16s %12.0f\n", name.c_str(), rate);
    }
  }
  if (bulk != g_rates.end()) std::printf("%-16s %12.0f\n", "bulk copy", bulk->second);
  return 0;
}
