#pragma once

#include <string>

struct sqlite3;

namespace halvyn::schema {

// Gives a raw SQLite connection the SQL function host_name(), returning `workstation`, as the
// embedded engine does from the connection string's Workstation ID. The hosted triggers and
// procedures call it to tell which computer made a change. For tools and tests that open the
// hosted database without the data-access layer.
void registerHostName(sqlite3* db, const std::string& workstation);

}  // namespace halvyn::schema
