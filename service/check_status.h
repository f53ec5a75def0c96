#pragma once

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

// `--check`: prints one line per check and returns 0 only when the service would sync
// (warnings do not count), else 1.
int printChecks(std::ostream& out);

// `--status`: rows waiting in each direction per table, the last sync times and the Outbox row
// that currently holds the download up, if any. Returns 0 when both databases could be read.
int printStatus(std::ostream& out);

}  // namespace halvyn
