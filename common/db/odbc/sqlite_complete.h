#pragma once

#include <string>

namespace halvyn::db::odbc {

// True when `sql` ends with a complete SQLite statement: a ';' outside literals, quoted names
// and comments, and for CREATE TRIGGER only the ';' after the body's END. Where the SQLite
// library is linked in (Linux), SQLite answers itself; the Windows target carries no SQLite and
// uses its own scanner.
bool sqliteStatementComplete(const std::string& sql);

}  // namespace halvyn::db::odbc
