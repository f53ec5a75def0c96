#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/db/dialect/tsql_lexer.h"

namespace halvyn::db::tsql {

// The database's objects as SQL Server's system catalogue shows them, written as SQLite SELECTs
// that a rewritten statement embeds as derived tables. An object's id is its name in lower case.
class Catalog {
 public:
  virtual ~Catalog() = default;
  // Columns id, name, xtype ('U' table, 'V' view, 'TR' trigger, 'P' procedure), type.
  virtual std::string objects() = 0;
  // Columns id, name, colid, type: every column of every table and view, and every parameter of
  // every procedure (with its '@', as SQL Server lists them).
  virtual std::string columns() = 0;
};

// EXEC of a procedure: arguments by position (empty name) or by "@name".
struct ProcedureCall {
  struct Arg {
    std::string name;
    Tokens value;  // an expression; DEFAULT takes the declared default
  };
  std::string procedure;
  std::vector<Arg> args;
};

// One T-SQL statement made ready for SQLite.
struct Adapted {
  enum class Action {
    Run,            // run `statements` in order
    Nothing,        // accepted with no effect (SET DEADLOCK_PRIORITY LOW, ...)
    Call,           // run the emulated procedure `call`
    DropProcedure,  // remove the procedures named in `procedures`
  };
  Action action = Action::Run;
  std::vector<Tokens> statements;
  bool returns_rows = false;  // Run: the last statement returns rows
  ProcedureCall call;
  std::vector<std::string> procedures;
  bool if_exists = false;     // DropProcedure: a missing procedure is no error
  bool uses_catalog = false;  // the SQL embeds the catalogue as it is now (do not cache)
};

// Adapts one statement of a batch (see tsql_batch.h):
// - anywhere: [dbo]./dbo. prefixes dropped; WITH (NOLOCK) and other table hints dropped;
//   getdate() -> local time as 'YYYY-MM-DDThh:mm:ss'; N'...' -> '...'; object_id('x') -> the
//   object's id or NULL; OBJECTPROPERTY(id, 'IsTrigger'|'IsProcedure'|'IsUserTable'|'IsView');
//   FROM syscolumns / sysobjects -> derived tables from the Catalog; SELECT [DISTINCT] TOP n /
//   TOP (n) / TOP ? -> LIMIT at the end of that SELECT; (VALUES ...) AS k(a, b) -> a
//   SELECT naming the VALUES columns; string literals, [names], comments and
//   '?' are never rewritten;
// - by statement: SET options -> Nothing; EXEC [dbo].[p];1 args -> Call; DROP PROCEDURE ->
//   DropProcedure; ALTER TABLE X ADD col type, ... -> ALTER TABLE X ADD COLUMN per column (text
//   columns COLLATE NOCASE); UPDATE T SET ... FROM T A, ... -> SQLite's UPDATE ... FROM.
// Throws DatabaseError for T-SQL that the embedded engine cannot run (variables, loops, CREATE
// PROCEDURE text, TOP ... PERCENT).
Adapted adaptStatement(Tokens statement, Catalog& catalog);

// Adapts the condition of an IF into an SQLite expression.
Tokens adaptCondition(Tokens condition, Catalog& catalog, bool* uses_catalog = nullptr);

// The bare name of an object: "[dbo].[sp_HalvynTran];1" -> "sp_HalvynTran", "dbo.X" -> "X".
std::string objectName(std::string_view text);

}  // namespace halvyn::db::tsql
