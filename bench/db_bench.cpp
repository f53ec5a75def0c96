// Reads and inserts 100,000 rows through the data-access layer and through the raw sqlite3 C
// API on the same database file, and prints both rates and their ratio.
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "common/db/command.h"
#include "common/db/connection.h"
#include "common/db/dataset.h"

namespace {

using halvyn::db::Command;
using halvyn::db::Connection;
using halvyn::db::Dataset;
using halvyn::db::DateTime;
using halvyn::db::Money;
using halvyn::db::Value;

// Each run inserts or reads this many rows, and report() divides it by the best seconds to get
// rows per second.
constexpr int kRows = 100'000;
constexpr int kRounds = 5;  // best of, as the machine is shared

// Column list appended to both CREATE TABLE statements, so the layer and raw runs write to tables
// with the same declared types.
const char* const kTable =
    " (RecordID INTEGER PRIMARY KEY AUTOINCREMENT, ItemNo varchar(20), Qty int, Price money, "
    "Changed datetime, Active bit)";

// Accepts SQLITE_DONE and SQLITE_ROW as well as SQLITE_OK, so a finished step passes. Any other
// code throws with the handle's latest error text.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
}

std::string itemNo(int i) { return "ITEM-" + std::to_string(i); }

// Both fields start far above any real time, so the first measure() replaces them through
// std::min.
struct Timing {
  double wall = 1e30;  // seconds
  double cpu = 1e30;   // this thread's processor time, less disturbed by a busy machine
};

// Processor time of the calling thread in seconds; for example 2 s plus 500,000,000 ns gives 2.5.
double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Keeps the minimum of wall and CPU time separately, so the best wall time and the best CPU time
// may come from different rounds.
void measure(const std::function<void()>& work, Timing& best) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpuNow();
  work();
  best.cpu = std::min(best.cpu, cpuNow() - cpu_start);
  best.wall = std::min(
      best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Best time of each, the two taking turns so that both see the same load.
std::pair<Timing, Timing> bestOf(const std::function<void()>& layer,
                                 const std::function<void()>& raw) {
  // Alternating layer and raw within each round spreads any passing machine load over both.
  Timing best_layer, best_raw;
  for (int round = 0; round < kRounds; ++round) {
    measure(layer, best_layer);
    measure(raw, best_raw);
  }
  return {best_layer, best_raw};
}

class Bench {
 public:
  // Opens or creates the file through the raw handle, switches it to WAL and creates both tables
  // before the layer connection opens.
  explicit Bench(const std::string& folder) : folder_(folder), file_(folder + "/Bench.db") {
    check(
        sqlite3_open_v2(file_.c_str(), &raw_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        raw_);
    exec("PRAGMA journal_mode=WAL");
    exec(std::string("CREATE TABLE LayerRows") + kTable);
    exec(std::string("CREATE TABLE RawRows") + kTable);
    layer_.setConnectionString("Data Source=sqlite:" + folder + ";Initial Catalog=Bench");
    layer_.open();
  }
  ~Bench() { sqlite3_close(raw_); }

  void insertLayer() {
    // Emptying the table restarts the row count, but AUTOINCREMENT does not reuse ids. The
    // RecordID sums read later match only because both tables were filled the same number of
    // times.
    exec("DELETE FROM LayerRows");
    Command cmd(layer_);
    cmd.setCommandText(
        "INSERT INTO LayerRows (ItemNo, Qty, Price, Changed, Active) "
        "VALUES (:ItemNo, :Qty, :Price, :Changed, :Active)");
    const DateTime when{2024, 3, 1, 8, 30, 0, 0};
    // All kRows inserts share one transaction, so the timing holds a single commit.
    layer_.beginTransaction();
    for (int i = 0; i < kRows; ++i) {
      cmd.paramByName("ItemNo").value = Value(itemNo(i));
      cmd.paramByName("Qty").value = Value(i);
      // Money in ten-thousandths: for i = 4, 500 ten-thousandths is 0.05. This is the same value
      // insertRaw binds as 4 × 0.0125.
      cmd.paramByName("Price").value = Value(Money{i * 125LL});
      cmd.paramByName("Changed").value = Value(when);
      cmd.paramByName("Active").value = Value(i % 2 == 0);
      cmd.execute();
    }
    layer_.commit();
  }

  void insertRaw() {
    exec("DELETE FROM RawRows");
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(raw_,
                             "INSERT INTO RawRows (ItemNo, Qty, Price, Changed, Active) "
                             "VALUES (?, ?, ?, ?, ?)",
                             -1, &stmt, nullptr),
          raw_);
    const DateTime when{2024, 3, 1, 8, 30, 0, 0};
    // One write transaction around every row, matching the layer run's single commit.
    exec("BEGIN IMMEDIATE");
    for (int i = 0; i < kRows; ++i) {
      const std::string item = itemNo(i);
      const std::string changed = when.toIso();
      // SQLITE_STATIC needs item and changed to stay alive until the step. Both live until the end
      // of the iteration, after step and reset.
      sqlite3_bind_text(stmt, 1, item.c_str(), static_cast<int>(item.size()), SQLITE_STATIC);
      sqlite3_bind_int(stmt, 2, i);
      sqlite3_bind_double(stmt, 3, i * 0.0125);
      sqlite3_bind_text(stmt, 4, changed.c_str(), static_cast<int>(changed.size()), SQLITE_STATIC);
      sqlite3_bind_int(stmt, 5, i % 2 == 0);
      check(sqlite3_step(stmt), raw_);
      // Reset lets the same prepared statement run again for the next row. Each row rebinds all
      // five parameters.
      sqlite3_reset(stmt);
    }
    exec("COMMIT");
    sqlite3_finalize(stmt);
  }

  // Every value of every row, as a program reads them: identity, text, integer, money,
  // date-time, flag.
  std::int64_t readLayer() {
    Dataset ds(layer_);
    ds.setCommandText("SELECT * FROM LayerRows");
    ds.open();
    std::int64_t sum = 0;
    auto& id = ds.fieldByName("RecordID");
    auto& item = ds.fieldByName("ItemNo");
    auto& qty = ds.fieldByName("Qty");
    auto& price = ds.fieldByName("Price");
    auto& changed = ds.fieldByName("Changed");
    auto& active = ds.fieldByName("Active");
    for (ds.first(); !ds.eof(); ds.next()) {
      // Folds every column of every row into one sum, so each value is really read. main() then
      // compares the sum with readRaw's.
      sum += id.asInteger() + static_cast<std::int64_t>(item.asString().size()) + qty.asInteger() +
             price.value().asMoney().ten_thousandths + changed.asDateTime().day +
             active.asBoolean();
    }
    return sum;
  }

  std::int64_t readRaw() {
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(raw_, "SELECT * FROM RawRows", -1, &stmt, nullptr), raw_);
    std::int64_t sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const std::int64_t id = sqlite3_column_int64(stmt, 0);
      const std::string item(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
      const std::int64_t qty = sqlite3_column_int64(stmt, 2);
      // Turns the stored double back into ten-thousandths: 0.05 × 10000 rounds to 500, the layer's
      // Money value.
      const std::int64_t price = std::llround(sqlite3_column_double(stmt, 3) * 10000);
      const auto changed =
          DateTime::parse(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 4)));
      const bool active = sqlite3_column_int(stmt, 5) != 0;
      sum += id + static_cast<std::int64_t>(item.size()) + qty + price + changed->day + active;
    }
    sqlite3_finalize(stmt);
    return sum;
  }

 private:
  void exec(const std::string& sql) {
    check(sqlite3_exec(raw_, sql.c_str(), nullptr, nullptr, nullptr), raw_);
  }

  std::string folder_;
  std::string file_;
  sqlite3* raw_ = nullptr;
  Connection layer_;
};

// The ratio is raw time over layer time: raw 0.5 s against layer 2 s prints 0.25, so the layer
// runs at a quarter of raw speed.
void report(const char* what, const Timing& layer, const Timing& raw) {
  std::printf("%-7s wall: layer %9.0f rows/s  raw %9.0f rows/s  ratio %.2f\n", what,
              kRows / layer.wall, kRows / raw.wall, raw.wall / layer.wall);
  std::printf("%-7s cpu:  layer %9.0f rows/s  raw %9.0f rows/s  ratio %.2f\n", what,
              kRows / layer.cpu, kRows / raw.cpu, raw.cpu / layer.cpu);
}

}  // namespace

// "db_bench read" or "db_bench insert" measures only that (the inserts still run once to
// fill the tables), for a profiler.
int main(int argc, char** argv) {
  // "read" or "insert" limits what is timed; any other argument, or none, times both.
  const std::string only = argc > 1 ? argv[1] : "";
  char pattern[] = "/tmp/halvyn-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string folder = pattern;
  int rc = 0;
  try {
    Bench bench(folder);
    std::printf("%d rows, best of %d rounds, one SQLite file\n", kRows, kRounds);
    // In read mode the tables are still filled once, untimed, so the reads have rows to return.
    if (only == "read") {
      bench.insertLayer();
      bench.insertRaw();
    } else {
      const auto [layer_s, raw_s] =
          bestOf([&] { bench.insertLayer(); }, [&] { bench.insertRaw(); });
      report("insert", layer_s, raw_s);
    }
    std::int64_t layer_sum = 0, raw_sum = 0;
    // With "insert" no read runs, so both sums stay 0 and the comparison below passes.
    if (only != "insert") {
      const auto [layer_s, raw_s] =
          bestOf([&] { layer_sum = bench.readLayer(); }, [&] { raw_sum = bench.readRaw(); });
      report("read", layer_s, raw_s);
    }
    if (layer_sum != raw_sum) {
      std::printf("the two reads disagree: %lld vs %lld\n", static_cast<long long>(layer_sum),
                  static_cast<long long>(raw_sum));
      rc = 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "db_bench: %s\n", e.what());
    rc = 1;
  }
  // The try block has ended, so bench and its handles are already closed, even after an exception,
  // before the folder is removed.
  std::filesystem::remove_all(folder);
  return rc;
}
