#pragma once

#include <memory>
#include <string>

#include "common/db/engine.h"

namespace halvyn::db {

// The embedded engine over an SQLite file. open() fails when the file does not exist (nothing
// is created), as a wrong Initial Catalog fails on a server. `workstation` is what the
// database's host_name() returns on this connection (the connection string's Workstation ID).
std::unique_ptr<Engine> makeSqliteEngine(const std::string& file, const std::string& workstation);

}  // namespace halvyn::db
