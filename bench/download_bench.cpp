// Download throughput between two embedded databases: 10,000 Outbox rows of an ordinary table
// (Item: every row inserted locally, or every row updating its local twin) and 10,000 MyTran
// rows (bin transactions), beside the bulk-copy baseline, the same Item rows copied with one
// INSERT ... SELECT between the attached files.
//
// Each row costs what the download does for it: one hosted query for the data row, the local
// column list, the local lookup and write (for MyTran the bin look-up, the quantity change, its
// clamps and the bin read-back), the row's ledger entry and local commit, and the two hosted
// marks. The "part:" runs time those pieces alone over 10,000 rows, to show where the time goes.
//
//   halvyn_download_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bench/download_site.h"
#include "common/db/connection.h"
#include "common/db/dataset.h"

namespace {

using namespace halvyn;

constexpr int kRows = 10000;

std::map<std::string, double> g_rates;  // rows per second by run name

// A site without hosted triggers, its local key columns indexed when asked, and the pieces of
// the per-row cost.
class Site : public bench::DownloadSite {
 public:
  Site(bool local_indexes, int rows) : DownloadSite(local_indexes, rows) {}

  // The pieces of the per-row cost, each over every hosted Item row.
  void hostedRowQueries() {
    db::Dataset row;
    row.setConnectionString(hosted_connection_);
    for (int id = 1; id <= kRows; ++id) {
      row.close();
      row.setCommandText(
          "Select * from [Item] with (NOLOCK) where (RecordID = " + std::to_string(id) + ")");
      row.open();
    }
  }
  void hostedMarks() {
    db::Dataset outbox;
    outbox.setConnectionString(hosted_connection_);
    outbox.setCommandText("Select * from Outbox where Processed = 0 Order By RecordID");
    outbox.open();
    for (outbox.first(); !outbox.eof(); outbox.next()) {
      outbox.edit();
      outbox.fieldByName("Processed").setValue(true);
      outbox.post();
    }
  }
  void localCommits() {
    db::Connection& c = service_->LocalConnection;
    c.execute("CREATE TABLE bench_ledger (id int PRIMARY KEY)");
    for (int id = 1; id <= kRows; ++id) {
      c.beginTransaction();
      c.execute("INSERT INTO bench_ledger (id) VALUES (?)", {id});
      c.commit();
    }
  }
};

void BM_DownloadItems(benchmark::State& state) {
  const bool twins = state.range(0) != 0;
  const bool indexes = state.range(1) != 0;
  bench::MeasureRows<Site>(
      state, kRows, g_rates, std::string(twins ? "update" : "insert") + (indexes ? "" : "/noindex"),
      indexes, [twins](Site& s) { s.addItems(twins); }, [](Site& s) { s.download(); },
      [](Site& s) { return s.itemsArrived(); });
}
BENCHMARK(BM_DownloadItems)->Apply(bench::ItemRuns);

void BM_DownloadTransactions(benchmark::State& state) {
  bench::MeasureRows<Site>(
      state, kRows, g_rates, "mytran", true, [](Site& s) { s.addTransactions(); },
      [](Site& s) { s.download(); }, [](Site& s) { return s.transactionsApplied(); });
}
BENCHMARK(BM_DownloadTransactions)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BulkCopyBaseline(benchmark::State& state) {
  bench::MeasureRows<Site>(
      state, kRows, g_rates, "bulk", true, [](Site& s) { s.addItems(false); },
      [](Site& s) { s.bulkCopyItems(); }, [](Site&) { return std::string(); });
}
BENCHMARK(BM_BulkCopyBaseline)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Part(benchmark::State& state) {
  const int part = static_cast<int>(state.range(0));
  const char* names[] = {"part:hosted query", "part:hosted mark", "part:local commit"};
  bench::MeasureRows<Site>(
      state, kRows, g_rates, names[part], true, [](Site& s) { s.addItems(false); },
      [part](Site& s) {
        if (part == 0) s.hostedRowQueries();
        if (part == 1) s.hostedMarks();
        if (part == 2) s.localCommits();
      },
      [](Site&) { return std::string(); });
}
BENCHMARK(BM_Part)->ArgName("part")->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto bulk = g_rates.find("bulk");
  std::printf("\n%-18s %12s %14s %14s\n", "download", "rows/s", "ms per row", "bulk copy / it");
  for (const auto& [name, rate] : g_rates) {
    if (name == "bulk") continue;
    std::printf("%-18s %12.0f %14.3f", name.c_str(), rate, 1000.0 / rate);
    if (bulk != g_rates.end()) std::printf(" %13.0fx", bulk->second / rate);
    std::printf("\n");
  }
  if (bulk != g_rates.end()) std::printf("%-18s %12.0f\n", "bulk copy", bulk->second);
  return 0;
}
