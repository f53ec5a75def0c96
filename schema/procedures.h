#pragma once

#include <string>
#include <string_view>

namespace halvyn::schema {

class SqliteFile;

// A stored procedure as the embedded engine keeps it in halvyn_procedures.
struct ProcedureText {
  std::string name;
  std::string parameters;  // T-SQL declarations: "@Station varchar(50), @Change bit"
  std::string body;        // SQLite statements separated by ';', parameters named @Name
};

// Reads a procedure file: the parameter declarations, a line holding only "AS", then the
// body. Lines that are only a '--' comment are dropped from the body, so that a ';' inside a
// comment cannot split a statement. Throws std::runtime_error when the "AS" line is missing.
ProcedureText parseProcedureFile(std::string name, std::string_view text);

// The body without the statements that call host_name() (they queue Outbox rows for the other
// computers, the web product's part, which needs the embedded engine's function).
std::string withoutHostName(const std::string& body);

// Stores every embedded procedure file under `folder` ("procedures/local/"), named after the
// file without ".sql". Without `web_part` the bodies lose their host_name() statements, so the
// procedures also run where the function does not exist (through ODBC).
void installProcedures(SqliteFile& db, std::string_view folder, bool web_part = true);

}  // namespace halvyn::schema
