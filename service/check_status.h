#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace halvyn {

// The operator's two commands. Both read the settings as the service does (machine settings
// file, else paths.ini [Paths]; the Company row's hosted credentials) and change nothing in
// either database.

// One line of `HalvynService --check`.
struct CheckResult {
  enum class Outcome { Ok, Warning, Failed };
  std::string name;
  Outcome outcome = Outcome::Ok;
  std::string detail;  // what was found, or what is wrong and how to fix it
};

// Runs every check in order; a check that needs an earlier one's result is skipped (Failed,
// naming what it waits for) when that one failed.
std::vector<CheckResult> runChecks();

// `--check`: prints one line per check (with `json`, one JSON document) and returns 0 only
// when the service would sync (warnings do not count), else 1.
int printChecks(std::ostream& out, bool json = false);

// The Outbox row that holds the download up: the first waiting one that the exception log
// reports a failure for.
struct DownloadBlockage {
  std::string record_id, table, type, id, key1, key2;
  std::string log_line;  // the latest exception log line about it, secrets masked
};

// What `--status` shows: rows waiting in each direction per table, the last sync time and the
// blockage. An unreadable side keeps its error text (no secret in it).
struct StatusReport {
  std::string computer;
  bool local_readable = false, hosted_readable = false;
  std::string local_error, hosted_error;
  std::map<std::string, long> upload;    // local rows still to upload, per table
  std::map<std::string, long> download;  // hosted Outbox rows still to apply, per table
  std::string last_sync;                 // hosted Control.LastSyncTime; empty: never
  std::optional<DownloadBlockage> blockage;

  static long total(const std::map<std::string, long>& counts) {
    long n = 0;
    for (const auto& entry : counts) n += entry.second;
    return n;
  }
};

StatusReport readStatus();

// `--status`: the report as text (or one JSON document). Returns 0 when both databases could
// be read.
int printStatus(std::ostream& out, bool json = false);

// The JSON documents of `--check --json` and `--status --json` (schema in the README).
std::string checksJson(const std::vector<CheckResult>& results, bool would_sync);
std::string statusJson(const StatusReport& report);

}  // namespace halvyn
