/*
 * Defers the statement-end test to SQLite's own sqlite3_complete function.
 */
#include <sqlite3.h>

#include "common/db/odbc/sqlite_complete.h"

namespace halvyn::db::odbc {

bool sqliteStatementComplete(const std::string& sql) { return sqlite3_complete(sql.c_str()) != 0; }

}  // namespace halvyn::db::odbc
