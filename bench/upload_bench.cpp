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

#include "bench/bench_site.h"
#include "common/db/connection.h"

namespace {

using namespace halvyn;

// HALVYN_BENCH_ROWS overrides the row count (quick runs, profiling).
const int kRows =
    std::getenv("HALVYN_BENCH_ROWS") ? std::atoi(std::getenv("HALVYN_BENCH_ROWS")) : 10000;

std::map<std::string, double> g_rates;  // rows per second by benchmark name

// A site with the company row already uploaded, its hosted key columns indexed when asked.
class Site : public bench::BenchSite {
 public:
  explicit Site(bool hosted_indexes) : BenchSite("upload", true, kRows) {
    if (hosted_indexes) bench::IndexKeyColumns(*hosted_);
    startService([this] { local_->execute("Update Company set ASPProcessed = 1"); });
  }

  // Pending Item rows I0..I9999; when twins is true the hosted database has them already.
  void addItems(bool twins) {
    fill(*local_,
         "INSERT INTO Item (Code, Description, ItemType, UnitPrice, PackQty) SELECT "
         "'I' || n, 'item ' || n, 1, 2.5, 10 FROM numbers");
    if (twins) {
      fill(*hosted_,
           "INSERT INTO Item (Code, Description, Processed) SELECT 'I' || n, 'old', 1 "
           "FROM numbers");
    }
  }

  // Pending issues from bin A1 of crib 01, one second apart.
  void addTransactions() {
    hosted_->execute(
        "INSERT INTO Bin (Station, MyNo, Item, OnHand) VALUES ('01', 'A1', 'I1', "
        "1000000)");
    fill(*local_,
         "INSERT INTO MyTran (TranNo, MyDate, MyTime, Station, Bin, Type, Item, "
         "Quantity, Emp, ServerDateTime) SELECT n, '2026-01-01T00:00:00', "
         "'1899-12-30T10:00:00', '01', 'A1', 'I', 'I1', -1, 'E1', "
         "strftime('%Y-%m-%dT%H:%M:%S', '2026-01-01', '+' || n || ' seconds') FROM numbers");
  }

  void upload() {
    service_->resetado();
    service_->LocalToServer();
  }

  std::string pending(const std::string& table) {
    db::ResultSet rs = local_->query("select count(*) from " + table + " where ASPProcessed = 0");
    return rs.rows.at(0).at(0).asString();
  }

  // The baseline: one statement copies every row between the attached files.
  void bulkCopyItems() {
    local_->execute("ATTACH DATABASE '" + dir_ + "/Hosted.db' AS h");
    local_->execute(
        "INSERT INTO h.Item (Code, Description, ItemType, UnitPrice, PackQty, "
        "Processed) SELECT Code, Description, ItemType, UnitPrice, PackQty, 1 FROM "
        "main.Item WHERE ASPProcessed = 0");
    local_->execute("DETACH DATABASE h");
  }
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
