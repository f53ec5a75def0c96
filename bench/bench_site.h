// What the upload and download benchmarks share: a site folder like the demo's, without sample
// rows, whose service module is started on a manual host, and a timed run on a fresh site.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

namespace halvyn::bench {

// Makes this process computer CRIB1 with its home and machine settings in `dir`, the settings
// naming the embedded Crib database there as local and the folder as the hosted server.
inline void PointSettingsAt(const std::string& dir) {
  setenv("HALVYN_MACHINE_SETTINGS", (dir + "/paths.conf").c_str(), 1);
  setenv("HALVYN_COMPUTERNAME", "CRIB1", 1);
  setHomeFolderOverride(dir);
  auto settings = openMachineSettings();
  const std::string source = "sqlite:" + dir;
  settings->write("SERVER", source);
  settings->write("DATABASENAME", "Crib");
  settings->write("WinAuth", "1");
  settings->write("IPADDRESS", source);
  settings->write("PortNo", "0");
}

// Creates the two key indexes a hosted database has (Item code, bin number and crib) on `c`.
inline void IndexKeyColumns(db::Connection& c) {
  c.execute("CREATE INDEX ix_item_code ON Item (Code)");
  c.execute("CREATE INDEX ix_bin_key ON Bin (MyNo, Station)");
}

// The local (Crib) and hosted databases in a temporary folder, the machine settings pointing
// at both, and open connections to each. startService() then starts the service module.
class BenchSite {
 public:
  // `name` goes into the folder's name; hosted web triggers are left out when asked; fill()
  // makes `rows` rows.
  BenchSite(const std::string& name, bool hosted_web_triggers, int rows) : rows_(rows) {
    std::string pattern = "/tmp/halvyn-" + name + "-bench-XXXXXX";
    dir_ = mkdtemp(pattern.data());
    schema::LocalOptions local;
    local.sample_data = false;
    schema::createLocalDatabase(dir_ + "/Crib.db", local);
    schema::HostedOptions hosted;
    hosted.sample_data = false;
    hosted.web_triggers = hosted_web_triggers;
    schema::createHostedDatabase(dir_ + "/Hosted.db", hosted);
    PointSettingsAt(dir_);
    const std::string source = "sqlite:" + dir_;
    hosted_connection_ = "Data Source=" + source + ";Initial Catalog=Hosted;Workstation ID=WEB";
    local_ = std::make_unique<db::Connection>("Data Source=" + source + ";Initial Catalog=Crib");
    hosted_ = std::make_unique<db::Connection>(hosted_connection_);
  }
  ~BenchSite() {
    service_.reset();
    local_.reset();
    hosted_.reset();
    std::filesystem::remove_all(dir_);
  }
  BenchSite(const BenchSite&) = delete;
  BenchSite& operator=(const BenchSite&) = delete;

  // Starts the service module as the daemon would and ends the program when start-up fails.
  // The module's local connection is made again, so it sees what the benchmark changed.
  void startService(const std::function<void()>& after_start = {}) {
    service_ = std::make_unique<THalvyn>(host_);
    service_->ServiceExecute();
    host_.advance(std::chrono::milliseconds(3000));
    if (service_->exitCode() != 0 || service_->idle()) {
      std::fprintf(stderr, "start-up failed; see %s/ExcMagic.Log\n", dir_.c_str());
      std::exit(1);
    }
    ExceptionLog::configure("HalvynService", dir_, true);
    if (after_start) after_start();
    service_->LocalConnection.close();
    service_->AssignConnection();
  }

  THalvyn& service() { return *service_; }
  const std::string& dir() const { return dir_; }

  // Runs `insert_from_numbers` on `c` beside a temporary table `numbers` holding 0..rows-1.
  void fill(db::Connection& c, const std::string& insert_from_numbers) {
    c.execute("CREATE TEMP TABLE numbers (n INTEGER PRIMARY KEY)");
    c.execute("INSERT INTO numbers VALUES (0)");
    for (int have = 1; have < rows_; have *= 2) {
      c.execute("INSERT INTO numbers SELECT n + " + std::to_string(have) + " FROM numbers");
    }
    c.execute("DELETE FROM numbers WHERE n >= " + std::to_string(rows_));
    c.execute(insert_from_numbers);
    c.execute("DROP TABLE temp.numbers");
  }

 protected:
  const int rows_;
  std::string dir_;
  std::string hosted_connection_;
  ManualServiceHost host_;
  std::unique_ptr<db::Connection> local_, hosted_;
  std::unique_ptr<THalvyn> service_;
};

// Times `run` on a fresh Site(indexes, rows) readied by `prepare`, for each iteration; a non-empty
// text from `check` marks the run failed. The rate goes to the "rows_per_s" counter and to
// `rates` under `name`.
template <typename Site>
void MeasureRows(benchmark::State& state, int rows, std::map<std::string, double>& rates,
                 const std::string& name, bool indexes, const std::function<void(Site&)>& prepare,
                 const std::function<void(Site&)>& run,
                 const std::function<std::string(Site&)>& check) {
  for (auto _ : state) {
    state.PauseTiming();
    Site site(indexes, rows);
    prepare(site);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    run(site);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    const std::string problem = check(site);
    if (!problem.empty()) state.SkipWithError(problem.c_str());
    state.counters["rows_per_s"] = rows / seconds;
    rates[name] = rows / seconds;
    state.ResumeTiming();
  }
}

// The item runs of both benches: new rows, rows with twins, and rows with twins but without
// the key indexes.
inline void ItemRuns(benchmark::internal::Benchmark* b) {
  b->ArgNames({"twins", "index"})
      ->Args({0, 1})
      ->Args({1, 1})
      ->Args({1, 0})
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace halvyn::bench
