#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/db/connection.h"
#include "tests/support/temp_dir.h"

namespace halvyn::db {
// Values in test failure messages: kind and text.
void PrintTo(const Value& v, std::ostream* os);
}  // namespace halvyn::db

namespace halvyn::testing {

// One way of reaching a database file from the layer, by name ("sqlite", "odbc-sqlite", ...).
struct DbEngineEntry {
  const char* name;
  // The connection string for the SQLite file <folder>/<catalog>.db.
  std::string (*connection_string)(const std::string& folder, const std::string& catalog);
};

const std::vector<DbEngineEntry>& dbEngines();
std::vector<std::string> dbEngineNames();
const DbEngineEntry& dbEngine(const std::string& name);

// "Data Source=sqlite:<folder>;Initial Catalog=<catalog>;Workstation ID=TESTPC".
std::string sqliteConnectionString(const std::string& folder, const std::string& catalog);

// The same file through ODBC and the SQLite3 driver (the ODBC engine's test form).
std::string odbcSqliteConnectionString(const std::string& folder, const std::string& catalog);

// Every engine the layer suite runs against, and how a test makes an empty database file: per
// platform (db_engines_posix.cpp, db_engines_windows.cpp).

// Creates an empty SQLite database file (the layer never creates one).
void createDatabaseFile(const std::string& path);

// The layer suite's fixture: for the engine named by the parameter, a fresh database file
// "Test.db" in a temporary folder and an open Connection to it.
class DbTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The connection string of <catalog>.db in this test's folder (need not exist).
  std::string connectionString(const std::string& catalog = "Test") const;
  // Runs DDL or DML on the test database through the layer.
  void exec(const std::string& sql) { conn->execute(sql); }

  TempDir dir;
  std::unique_ptr<db::Connection> conn;
};

// Test names "sqlite", "odbc_sqlite" for INSTANTIATE_TEST_SUITE_P.
std::string dbEngineTestName(const ::testing::TestParamInfo<std::string>& info);

}  // namespace halvyn::testing

// Runs a DbTest-derived suite against every engine.
#define HALVYN_DB_SUITE(Suite)                                                      \
  INSTANTIATE_TEST_SUITE_P(Engines, Suite,                                          \
                           ::testing::ValuesIn(::halvyn::testing::dbEngineNames()), \
                           ::halvyn::testing::dbEngineTestName)
