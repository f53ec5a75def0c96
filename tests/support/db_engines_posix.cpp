// The layer suite on Linux: the embedded engine and unixODBC with the SQLite3 driver.
#include <sqlite3.h>

#include <stdexcept>

#include "tests/support/db_fixture.h"

namespace halvyn::testing {

// One line per engine.
const std::vector<DbEngineEntry>& dbEngines() {
  static const std::vector<DbEngineEntry> engines = {
      {"sqlite", sqliteConnectionString},
      {"odbc-sqlite", odbcSqliteConnectionString},
  };
  return engines;
}

void createDatabaseFile(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // An empty file is not yet a database for every client: give it a first page.
  const int rc2 =
      rc == SQLITE_OK ? sqlite3_exec(db, "PRAGMA user_version=1", nullptr, nullptr, nullptr) : rc;
  sqlite3_close(db);
  if (rc2 != SQLITE_OK) throw std::runtime_error("cannot create " + path);
}

}  // namespace halvyn::testing
