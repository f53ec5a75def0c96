#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/db/engine.h"

namespace halvyn::db {

// The SQL the system sends is T-SQL. A Dialect runs it on an engine: SQL Server takes it as it
// is; SQLite needs it adapted (table hints, TOP, getdate(), system catalogue look-ups, IF EXISTS
// batches, EXEC, UPDATE ... FROM) and has its stored procedures emulated from a table in the
// database itself. The same Dialect serves the embedded engine and ODBC to a SQLite server.
class Dialect {
 public:
  virtual ~Dialect() = default;

  // Called once after the engine opened (e.g. to create helper views).
  virtual void prepare(Engine& engine) = 0;

  // T-SQL with positional '?' parameters in, engine SQL out.
  virtual ResultSet query(Engine& engine, const std::string& tsql,
                          const std::vector<Value>& args) = 0;
  virtual std::int64_t execute(Engine& engine, const std::string& tsql,
                               const std::vector<Value>& args) = 0;

  virtual std::vector<ProcedureParameter> procedureParameters(Engine& engine,
                                                              const std::string& name) = 0;
  virtual int callProcedure(Engine& engine, const std::string& name,
                            const std::vector<std::pair<std::string, Value>>& args) = 0;

  // One statement or procedure over many parameter sets (Engine::executeBatch). The sets arrive
  // in chunks small enough for one request to the engine.
  virtual std::int64_t executeBatch(Engine& engine, const std::string& tsql,
                                    const std::vector<std::vector<Value>>& sets) = 0;
  virtual std::vector<int> callProcedureBatch(
      Engine& engine, const std::string& name,
      const std::vector<std::vector<std::pair<std::string, Value>>>& calls) = 0;
};

// T-SQL sent unchanged; procedures are the engine's own.
std::unique_ptr<Dialect> makeSqlServerDialect();
// T-SQL adapted for SQLite; procedures read from the database's procedure table.
std::unique_ptr<Dialect> makeSqliteDialect();

}  // namespace halvyn::db
