// HalvynService --status --json and --check --json: one JSON document each, read back with a
// JSON parser as a monitoring tool would.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "service/check_status.h"
#include "tests/e2e/e2e_site.h"
#include "tests/e2e/waiting_rows.h"
#include "tests/support/service_fixture.h"

namespace halvyn {
namespace {

using nlohmann::json;
using testing::ServiceSite;

// status is -1 unless the program exited normally. document is its standard output, parsed.
struct JsonRun {
  int status = -1;
  json document;
};

// Runs the real program on the site and parses its standard output as one document.
JsonRun runJson(const ServiceSite& site, const std::string& args) {
  // The settings path and computer name go in through the environment. Standard error is discarded
  // so only standard output reaches the parser.
  const std::string command = "HALVYN_MACHINE_SETTINGS=" + site.file("paths.conf") +
                              " HALVYN_COMPUTERNAME=CRIB1 " + e2e::serviceBinary() + " --home " +
                              site.home() + " " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  // Appends each chunk until fread returns 0, which happens at end of output or on a read error.
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int rc = pclose(pipe);
  JsonRun r;
  // pclose returns a wait status. A run ended by a signal counts as -1.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.document = json::parse(out);  // throws (and fails the test) unless it is one document
  return r;
}

TEST(StatusJson, CountsLastSyncAndBlockageOfAWorkingSite) {
  ServiceSite site;
  site.start();
  ASSERT_TRUE(site.runCycle());
  // Leaves rows waiting on both sides, so the counts below are not zero.
  testing::LeaveRowsWaitingBothWays(site);

  const JsonRun r = runJson(site, "--status --json");
  EXPECT_EQ(r.status, 0);
  const json& d = r.document;
  EXPECT_EQ(d["computer"], "CRIB1");
  EXPECT_EQ(d["local"]["readable"], true);
  EXPECT_TRUE(d["local"]["error"].is_null());
  // waiting maps each table to its count of waiting rows, and waiting_total is their sum, here 1 +
  // 1 = 2.
  EXPECT_EQ(d["local"]["waiting"], json({{"DeleteHst", 1}, {"Item", 1}}));
  EXPECT_EQ(d["local"]["waiting_total"], 2);
  EXPECT_EQ(d["hosted"]["waiting"], json({{"Emp", 2}}));
  EXPECT_EQ(d["hosted"]["waiting_total"], 2);
  EXPECT_TRUE(d["hosted"]["last_sync"].is_string()) << d.dump();
  // Nothing blocks the download in a working site.
  EXPECT_TRUE(d["download_blocked"].is_null());
}

TEST(StatusJson, UnreadableHostedSideIsNullsAndAnError) {
  ServiceSite site;
  std::filesystem::remove(site.hostedPath());
  // The flags in reverse order must give the same kind of document.
  const JsonRun r = runJson(site, "--json --status");  // either order
  // Exits with status 1 but still prints one document, with the hosted fields null and an error
  // text.
  EXPECT_EQ(r.status, 1);
  const json& hosted = r.document["hosted"];
  EXPECT_EQ(hosted["readable"], false);
  EXPECT_TRUE(hosted["error"].is_string());
  EXPECT_TRUE(hosted["waiting"].is_null());
  EXPECT_TRUE(hosted["last_sync"].is_null());
  EXPECT_EQ(r.document["local"]["readable"], true);
}

TEST(CheckJson, EveryCheckWithItsOutcomeAndTheVerdict) {
  ServiceSite site;
  site.start();
  JsonRun r = runJson(site, "--check --json");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.document["would_synchronise"], true);
  const json& checks = r.document["checks"];
  ASSERT_TRUE(checks.is_array());
  // There is one entry for each check that runChecks returns.
  ASSERT_EQ(checks.size(), runChecks().size());
  EXPECT_EQ(checks[0]["name"], "settings");
  for (const json& c : checks) {
    EXPECT_EQ(c["outcome"], "ok") << c.dump();
    EXPECT_TRUE(c["detail"].is_string());
  }

  // With the hosted file gone, the verdict turns false, the exit status becomes 1, and the hosted
  // database check must be among the failures.
  std::filesystem::remove(site.hostedPath());
  r = runJson(site, "--check --json");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.document["would_synchronise"], false);
  bool hosted_failed = false;
  for (const json& c : r.document["checks"])
    hosted_failed = hosted_failed || (c["name"] == "hosted database" && c["outcome"] == "failed");
  EXPECT_TRUE(hosted_failed) << r.document.dump();
}

// Database texts in a legacy code page are not UTF-8: the document stays valid.
TEST(StatusJson, BlockageAndBytesThatAreNotUtf8) {
  // Built directly, without a site, so statusJson gets the bytes 0xE9 and 0xFF, which are not
  // valid UTF-8 in these positions.
  StatusReport report;
  report.computer = "CRIB\xE9";
  report.local_readable = report.hosted_readable = true;
  report.upload = {{"It\xE9m", 3}};
  report.blockage = DownloadBlockage{"17", "Emp", "U", "5", "E1\xFF", "", "refused"};
  const json d = json::parse(statusJson(report));
  // The single upload entry's count of 3 becomes the local total.
  EXPECT_EQ(d["local"]["waiting_total"], 3);
  EXPECT_EQ(d["download_blocked"]["record_id"], "17");
  // The record's keys come back as an array of two.
  EXPECT_EQ(d["download_blocked"]["keys"].size(), 2u);
  EXPECT_EQ(d["download_blocked"]["last_error"], "refused");
}

}  // namespace
}  // namespace halvyn
