#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/db/field_type.h"
#include "common/db/value.h"

namespace halvyn::db {

// A fully read result (the layer's result sets are static: read whole when they open).
struct ResultSet {
  std::vector<ColumnInfo> columns;
  std::vector<std::vector<Value>> rows;
};

// Declared parameter of a stored procedure, as the database lists it.
struct ProcedureParameter {
  enum class Direction { Input, InputOutput, Output, ReturnValue };
  std::string name;  // with its '@', e.g. "@TranNo"; "@RETURN_VALUE" for the return value
  FieldType type = FieldType::Unknown;
  int size = 0;
  Direction direction = Direction::Input;
};

// One database engine below the layer: SQLite through its C API, or a server through ODBC.
// An engine speaks its own SQL; T-SQL adaptation is the Dialect's job (dialect.h).
// Statements take positional '?' parameters. Every failure throws DatabaseError carrying the
// engine's message.
class Engine {
 public:
  virtual ~Engine() = default;

  virtual void open() = 0;
  // Closing a closed engine does nothing; never throws.
  virtual void close() noexcept = 0;
  virtual bool isOpen() const = 0;

  // Runs one statement and reads its whole result. Columns are described even when no row
  // comes back (base table, key and auto-increment flags where the engine can tell).
  virtual ResultSet query(const std::string& sql, const std::vector<Value>& args) = 0;
  // Runs one statement that returns no rows; returns the number of rows it changed (-1 unknown).
  virtual std::int64_t execute(const std::string& sql, const std::vector<Value>& args) = 0;
  // Runs several statements separated by ';' without parameters.
  virtual void executeScript(const std::string& sql) = 0;
  // Identity value of the last row this connection inserted.
  virtual std::int64_t lastInsertId() = 0;

  // User tables and views, no system tables, in the engine's enumeration order.
  virtual std::vector<std::string> tableNames() = 0;
  // Columns of one table, in table order; empty when the table does not exist.
  virtual std::vector<ColumnInfo> tableColumns(const std::string& table) = 0;

  // Native stored procedures (servers that have them). Engines without them throw.
  virtual std::vector<ProcedureParameter> procedureParameters(const std::string& name) = 0;
  // Calls a procedure with the given arguments matched by name (names with '@'); returns the
  // procedure's return value.
  virtual int callProcedure(const std::string& name,
                            const std::vector<std::pair<std::string, Value>>& args) = 0;

  // One statement (or one procedure) over many parameter sets, in order, in one request where
  // the engine can; the first failure throws and the sets after it do not run. The defaults run
  // the sets one by one. executeBatch returns the rows changed in all; callProcedureBatch each
  // call's return value.
  virtual std::int64_t executeBatch(const std::string& sql,
                                    const std::vector<std::vector<Value>>& sets) {
    std::int64_t changed = 0;
    for (const std::vector<Value>& args : sets)
      if (const std::int64_t n = execute(sql, args); n > 0) changed += n;
    return changed;
  }
  virtual std::vector<int> callProcedureBatch(
      const std::string& name,
      const std::vector<std::vector<std::pair<std::string, Value>>>& calls) {
    std::vector<int> results;
    results.reserve(calls.size());
    for (const auto& args : calls) results.push_back(callProcedure(name, args));
    return results;
  }

  virtual void begin() = 0;
  virtual void commit() = 0;
  virtual void rollback() noexcept = 0;

  // Name of the database product behind the engine ("SQLite", "Microsoft SQL Server", ...).
  virtual std::string dbmsName() = 0;
};

}  // namespace halvyn::db
