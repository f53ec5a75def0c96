/*
 * Builds the engine-parameterised database fixture. The two connection-string builders differ only
 * in the Data Source prefix. dbEngines(), defined per platform, lists the engines. DbTest::SetUp
 * creates Test.db in the temporary folder and then opens a Connection to it through the engine
 * named by the test parameter.
 */
#include "tests/support/db_fixture.h"

#include <stdexcept>

#include "common/db/connection_string.h"

namespace halvyn::db {

// The name is picked by the kind's integer value, so this table must list the kinds in the enum's
// order and cover every kind.
void PrintTo(const Value& v, std::ostream* os) {
  static const char* const kKinds[] = {"Null",  "Bool", "Int",      "Float",
                                       "Money", "Text", "DateTime", "Blob"};
  *os << kKinds[static_cast<int>(v.kind())] << "(" << v.asString() << ")";
}

}  // namespace halvyn::db

namespace halvyn::testing {

std::string sqliteConnectionString(const std::string& folder, const std::string& catalog) {
  using db::ConnectionString;
  // The folder and the catalogue each go through ConnectionString::quote, so each is read as a
  // single value.
  return "Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=" +
         ConnectionString::quote("sqlite:" + folder) +
         ";Initial Catalog=" + ConnectionString::quote(catalog) + ";Workstation ID=TESTPC";
}

std::string odbcSqliteConnectionString(const std::string& folder, const std::string& catalog) {
  using db::ConnectionString;
  return "Provider=SQLOLEDB.1;Persist Security Info=False;Data Source=" +
         ConnectionString::quote("odbc-sqlite:" + folder) +
         ";Initial Catalog=" + ConnectionString::quote(catalog) + ";Workstation ID=TESTPC";
}

std::vector<std::string> dbEngineNames() {
  std::vector<std::string> names;
  for (const DbEngineEntry& e : dbEngines()) names.emplace_back(e.name);
  return names;
}

// Searches linearly by name. An unknown name throws invalid_argument; there is no default engine.
const DbEngineEntry& dbEngine(const std::string& name) {
  for (const DbEngineEntry& e : dbEngines())
    if (name == e.name) return e;
  throw std::invalid_argument("unknown database engine " + name);
}

void DbTest::SetUp() {
  // The file must exist before open(), since the layer never creates one. The default catalogue
  // "Test" matches this file.
  createDatabaseFile(dir.file("Test.db"));
  conn = std::make_unique<db::Connection>(connectionString());
  conn->open();
}

void DbTest::TearDown() {
  // conn stays null if SetUp threw before make_unique, hence the check.
  if (conn) conn->close();
}

std::string DbTest::connectionString(const std::string& catalog) const {
  return dbEngine(GetParam()).connection_string(dir.path(), catalog);
}

// gtest accepts only letters, digits and underscores in parameter names, so "odbc-sqlite" becomes
// "odbc_sqlite".
std::string dbEngineTestName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace halvyn::testing
