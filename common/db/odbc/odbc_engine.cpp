#include "common/db/odbc/odbc_engine.h"

#include "common/db/database_error.h"

namespace halvyn::db {

// Placeholder until the ODBC engine lands.
std::unique_ptr<Engine> makeOdbcEngine(const ConnectionString&, const std::string&) {
  throw DatabaseError("ODBC engine not available");
}

}  // namespace halvyn::db
