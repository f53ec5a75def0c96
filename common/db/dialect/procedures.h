#pragma once

// Stored procedures of the embedded databases. SQLite has none, so a database keeps its
// procedures as rows of one table:
//
//   CREATE TABLE halvyn_procedures (name TEXT PRIMARY KEY COLLATE NOCASE,
//                                   parameters TEXT NOT NULL, body TEXT NOT NULL)
//
// - `name`: the procedure's name without owner or number ("sp_HalvynTran", "BinChange").
// - `parameters`: the T-SQL declaration list, e.g. "@TranNo int, @MyDate datetime,
//   @Station varchar(12), @Key3 varchar(150) = null, @Out int OUTPUT". A default is a literal
//   (number, 'text', NULL) or an SQLite expression.
// - `body`: SQLite statements separated by ';' (no trigger bodies inside) that refer to the
//   parameters as @Name in any letter case.
//
// A call binds every @Name of the body as a positional parameter, so it runs the same over the
// SQLite C API and over ODBC. All statements run inside one SAVEPOINT: on an error everything is
// rolled back and the error raised. The return value is the first column of the first row of the
// last statement when that statement returns rows, else 0. Missing arguments take their declared
// default, or NULL.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/db/dialect/tsql_lexer.h"
#include "common/db/engine.h"

namespace halvyn::db {

inline constexpr char kProcedureTable[] = "halvyn_procedures";

// Creates the procedure table when missing and stores (or replaces) one procedure. The name may
// carry an owner or brackets ("[dbo].[sp_LocalSyncOutBox]"); they are not stored. Throws
// DatabaseError when the declarations cannot be read.
void installProcedure(Engine& engine, const std::string& name, const std::string& parameters,
                      const std::string& body);

namespace tsql {

struct DeclaredParameter {
  std::string name;  // with its '@'
  std::string type;  // "varchar(150)"
  bool output = false;
  bool has_default = false;
  Tokens default_value;
};

// Reads a declaration list. Throws DatabaseError naming the part it cannot read.
std::vector<DeclaredParameter> parseDeclarations(const std::string& text);

struct StoredProcedure {
  std::string name;
  std::vector<DeclaredParameter> parameters;
  std::string body;
};

// Whether the database has the procedure table (plain SQL, so it works over ODBC too).
bool hasProcedureTable(Engine& engine);
// The procedure of that name ("[dbo].[x];1" finds x); nothing when there is none.
std::optional<StoredProcedure> findProcedure(Engine& engine, const std::string& name);
// Every procedure, for the system catalogue look-ups.
std::vector<StoredProcedure> allProcedures(Engine& engine);

// The declared parameters as SQL Server lists them: "@RETURN_VALUE" first.
std::vector<ProcedureParameter> listParameters(const StoredProcedure& p);

struct CallResult {
  int return_value = 0;
  ResultSet last;  // rows of the last statement, when it returned rows
};
// Runs the procedure with arguments by name ('@' optional, any case). Throws DatabaseError for
// an argument the procedure does not declare, or the engine's error after rolling back.
CallResult runProcedure(Engine& engine, const StoredProcedure& p,
                        const std::vector<std::pair<std::string, Value>>& args);

// The value of an argument or default: a literal, a '?' (taken from `args`), or any other
// expression, which the engine evaluates.
Value evaluateExpression(Engine& engine, const Tokens& expression, const std::vector<Value>& args);

[[noreturn]] void throwNoSuchProcedure(const std::string& name);

}  // namespace tsql
}  // namespace halvyn::db
