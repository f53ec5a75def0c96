#pragma once

#include <memory>
#include <string>

#include "common/db/connection_string.h"
#include "common/db/engine.h"

namespace halvyn::db {

// An engine over unixODBC for a connection string whose Data Source is a server. `driver` is the
// ODBC driver name ("FreeTDS" by default). The ADO keywords map to the driver's own.
std::unique_ptr<Engine> makeOdbcEngine(const ConnectionString& cs, const std::string& driver);

}  // namespace halvyn::db
