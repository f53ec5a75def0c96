// The Windows target carries no SQLite library: embedded databases are reached through the
// SQLite ODBC driver instead ("odbc-sqlite:<folder>").
#include "common/db/database_error.h"
#include "common/db/sqlite/sqlite_engine.h"

namespace halvyn::db {

std::unique_ptr<Engine> makeSqliteEngine(const std::string&, const std::string&) {
  throw DatabaseError(
      "The embedded database engine is not part of this build: use \"odbc-sqlite:<folder>\" "
      "as the Data Source to reach the database through the SQLite3 ODBC driver");
}

}  // namespace halvyn::db
