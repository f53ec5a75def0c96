#pragma once

// A site for the download's tests: the sample cribs on both sides, a hosted database that does
// not queue Outbox rows by itself, and helpers to write hosted rows and the Outbox rows that
// point at them, run a cycle and read either side.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/text.h"
#include "tests/support/service_fixture.h"

namespace halvyn::testing {

class DownloadTest : public ::testing::Test {
 protected:
  static ServiceSite::Options QuietHosted() {
    ServiceSite::Options options;
    options.hosted_triggers = false;
    return options;
  }

  DownloadTest() : site(QuietHosted()) {}

  // The start-up pass reads the table lists: tables a test adds must exist before.
  void Start() {
    site.start();
    ASSERT_TRUE(site.host().enabled(ServiceHost::TimerId::Timer1)) << site.log();
  }
  bool Cycle() { return site.runCycle(); }
  THalvyn& Service() { return site.service(); }

  // Runs a statement on the hosted side as the web product; returns the new row's RecordID.
  std::int64_t Hosted(const std::string& sql) {
    auto connection = site.hosted();
    connection->execute(sql);
    return connection->lastInsertId();
  }
  void Local(const std::string& sql) { site.local()->execute(sql); }
  std::string H(const std::string& sql) { return site.hostedScalar(sql); }
  std::string L(const std::string& sql) { return site.localScalar(sql); }

  // Queues an Outbox row for a computer (this one unless named); returns its RecordID.
  std::int64_t Outbox(const std::string& table, const std::string& type, const std::string& id,
                      const std::string& key1 = "", const std::string& key2 = "",
                      const std::string& key3 = "", const std::string& computer = "CRIB1") {
    return Hosted(
        "Insert into Outbox (ComputerName, TableName, Type, ID, Key1, Key2, Key3, "
        "Processed) values (" +
        quotedStr(computer) + ", " + quotedStr(table) + ", " + quotedStr(type) + ", " +
        quotedStr(id) + ", " + quotedStr(key1) + ", " + quotedStr(key2) + ", " + quotedStr(key3) +
        ", 0)");
  }
  std::int64_t Outbox(const std::string& table, const std::string& type, std::int64_t id) {
    return Outbox(table, type, std::to_string(id));
  }
  // "1" once the Outbox row was marked processed.
  std::string OutboxProcessed(std::int64_t record_id) {
    return H("Select Processed + 0 from Outbox where RecordID = " + std::to_string(record_id));
  }

  ServiceSite site;
};

}  // namespace halvyn::testing
