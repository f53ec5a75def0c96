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

// Stores every embedded procedure file under `folder` ("procedures/local/"), named after the
// file without ".sql".
void installProcedures(SqliteFile& db, std::string_view folder);

}  // namespace halvyn::schema
