// The layer suite on Windows: the ODBC route only (this target has no embedded engine).
#include <windows.h>

#include <filesystem>
#include <stdexcept>

#include "common/db/connection.h"
#include "tests/support/db_fixture.h"

namespace halvyn::testing {

const std::vector<DbEngineEntry>& dbEngines() {
  static const std::vector<DbEngineEntry> engines = {
      {"odbc-sqlite", odbcSqliteConnectionString},
  };
  return engines;
}

// Without the SQLite library here, the SQLite3 driver writes the first page into an empty file.
void createDatabaseFile(const std::string& path) {
  const std::filesystem::path file(path);
  HANDLE h = CreateFileW(file.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + path);
  CloseHandle(h);
  db::Connection conn(
      odbcSqliteConnectionString(file.parent_path().generic_string(), file.stem().string()));
  conn.execute("PRAGMA user_version=1");
}

}  // namespace halvyn::testing
