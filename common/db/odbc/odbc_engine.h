#pragma once

#include <memory>
#include <string>

#include "common/db/connection_string.h"
#include "common/db/engine.h"

namespace halvyn::db {

// An engine over ODBC (unixODBC, or Windows ODBC) for a connection string whose Data Source is a
// server. `driver` is the ODBC driver name (defaultOdbcDriver() unless set). The ADO keywords map
// to the driver's own.
std::unique_ptr<Engine> makeOdbcEngine(const ConnectionString& cs, const std::string& driver);

// The driver used when [ODBC] Driver names none: FreeTDS on Linux, Microsoft's current ODBC
// driver for SQL Server on Windows.
std::string defaultOdbcDriver();

}  // namespace halvyn::db
