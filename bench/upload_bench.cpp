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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "common/db/connection.h"
#include "common/exception_log.h"
#include "common/host_environment.h"
#include "common/machine_settings.h"
#include "schema/embedded_databases.h"
#include "service/Main.h"
#include "service/manual_service_host.h"

namespace {

using namespace halvyn;
namespace fs = std::filesystem;

// HALVYN_BENCH_ROWS overrides the row count (quick runs, profiling).
const int kRows =
    std::getenv("HALVYN_BENCH_ROWS") ? std::atoi(std::getenv("HALVYN_BENCH_ROWS")) : 10000;

std::map<std::string, double> g_rates;  // rows per second by benchmark name

// A site folder like the demo's, without sample rows, and a started service module.
class Site {
 public:
  explicit Site(bool hosted_indexes) {
    char pattern[] = "/tmp/halvyn-upload-bench-XXXXXX";
    dir_ = mkdtemp(pattern);
    schema::LocalOptions local;
    local.sample_data = false;
    schema::createLocalDatabase(dir_ + "/Crib.db", local);
    schema::HostedOptions hosted;
    hosted.sample_data = false;
    schema::createHostedDatabase(dir_ + "/Hosted.db", hosted);
    setenv("HALVYN_MACHINE_SETTINGS", (dir_ + "/paths.conf").c_str(), 1);
    setenv("HALVYN_COMPUTERNAME", "CRIB1", 1);
    setHomeFolderOverride(dir_);
    auto settings = openMachineSettings();
    const std::string source = "sqlite:" + dir_;
    settings->write("SERVER", source);
    settings->write("DATABASENAME", "Crib");
    settings->write("WinAuth", "1");
    settings->write("IPADDRESS", source);
    settings->write("PortNo", "0");
    local_ = std::make_unique<db::Connection>("Data Source=" + source + ";Initial Catalog=Crib");
    hosted_ = std::make_unique<db::Connection>("Data Source=" + source +
                                               ";Initial Catalog=Hosted;Workstation ID=WEB");
    if (hosted_indexes) {
      hosted_->execute("CREATE INDEX ix_item_code ON Item (Code)");
      hosted_->execute("CREATE INDEX ix_bin_key ON Bin (MyNo, Station)");
    }
    service_ = std::make_unique<THalvyn>(host_);
    service_->ServiceExecute();
    host_.advance(std::chrono::milliseconds(3000));
    if (service_->exitCode() != 0 || service_->idle()) {
      std::fprintf(stderr, "start-up failed; see %s/ExcMagic.Log\n", dir_.c_str());
      std::exit(1);
    }
    ExceptionLog::configure("HalvynService", dir_, true);
    local_->execute("Update Company set ASPProcessed = 1");
    service_->LocalConnection.close();
    service_->AssignConnection();
  }
  ~Site() {
    service_.reset();
    local_.reset();
    hosted_.reset();
    fs::remove_all(dir_);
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

 private:
  static void fill(db::Connection& c, const std::string& insert_from_numbers) {
    c.execute("CREATE TEMP TABLE numbers (n INTEGER PRIMARY KEY)");
    c.execute("INSERT INTO numbers VALUES (0)");
    for (int have = 1; have < kRows; have *= 2) {
      c.execute("INSERT INTO numbers SELECT n + " + std::to_string(have) + " FROM numbers");
    }
    c.execute("DELETE FROM numbers WHERE n >= " + std::to_string(kRows));
    c.execute(insert_from_numbers);
    c.execute("DROP TABLE temp.numbers");
  }

  std::string dir_;
  ManualServiceHost host_;
  std::unique_ptr<db::Connection> local_, hosted_;
  std::unique_ptr<THalvyn> service_;
};

void Report(benchmark::State& state, double seconds, const std::string& name) {
  const double rate = kRows / seconds;
  state.counters["rows_per_s"] = rate;
  g_rates[name] = rate;
}

void BM_UploadItems(benchmark::State& state) {
  const bool twins = state.range(0) != 0;
  const bool indexes = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    Site site(indexes);
    site.addItems(twins);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    site.upload();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (site.pending("Item") != "0") state.SkipWithError("rows left pending");
    Report(state, seconds, std::string(twins ? "update" : "insert") + (indexes ? "" : "/noindex"));
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UploadItems)
    ->ArgNames({"twins", "index"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_UploadTransactions(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Site site(true);
    site.addTransactions();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    site.upload();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (site.pending("MyTran") != "0") state.SkipWithError("transactions left pending");
    Report(state, seconds, "mytran");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UploadTransactions)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BulkCopyBaseline(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Site site(true);
    site.addItems(false);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    site.bulkCopyItems();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    Report(state, seconds, "bulk");
    state.ResumeTiming();
  }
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
