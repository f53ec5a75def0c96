#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/db/connection_seam.h"
#include "common/db/dialect.h"
#include "common/db/engine.h"

namespace halvyn::db {

// A database connection from an ADO-style connection string. The engine is chosen from the
// Data Source: "sqlite:<folder>" opens <folder>/<Initial Catalog>.db with the embedded engine
// (a ",port" suffix is ignored); anything else is a SQL Server reached through ODBC (driver
// defaultOdbcDriver() unless setOdbcDriver names another). A database file that does not exist is
// an error, and nothing is created.
//
// Every public call that reaches the database is one round trip for an installed ConnectionSeam
// (connection_seam.h) that watches this connection.
class Connection {
 public:
  Connection() = default;
  explicit Connection(std::string connection_string);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void setConnectionString(std::string text);  // closes the connection first
  const std::string& connectionString() const { return connection_string_; }

  // The ODBC driver name for server connections (the [ODBC] Driver setting); process-wide.
  static void setOdbcDriver(std::string driver);
  static std::string odbcDriver();

  // Throws DatabaseError when server, database or login is wrong.
  void open();
  // Closing a closed connection does nothing; never throws.
  void close() noexcept;
  bool connected() const;

  // Every table and view name, no system tables. Opens the connection when closed.
  std::vector<std::string> tableNames();
  // One entry per column of the table.
  std::vector<std::string> columnNames(const std::string& table);
  // The table's columns as the engine describes them; empty when the table does not exist.
  std::vector<ColumnInfo> tableColumns(const std::string& table);

  // With the cache on, catalogue reads (table names, columns, procedure declarations) are read
  // once and kept until forgetCatalogue(), a close or a new connection string. Off by default:
  // only an owner that knows when the schema may change (once per sync cycle) turns it on.
  void setCatalogueCached(bool on);
  bool catalogueCached() const { return catalogue_cached_; }
  void forgetCatalogue();

  // Statements in T-SQL with positional parameters, through the dialect. Open on use.
  ResultSet query(const std::string& tsql, const std::vector<Value>& args = {});
  std::int64_t execute(const std::string& tsql, const std::vector<Value>& args = {});
  std::vector<ProcedureParameter> procedureParameters(const std::string& name);
  int callProcedure(const std::string& name,
                    const std::vector<std::pair<std::string, Value>>& args);
  std::int64_t lastInsertId();

  // Batches: one statement (or one procedure) run once per parameter set, in order, sent in as
  // few round trips as the engine allows. The first failure throws DatabaseError and the sets
  // after it do not run; the caller's transaction decides what stays. executeBatch returns the
  // rows changed in all; callProcedureBatch the return value of each call.
  std::int64_t executeBatch(const std::string& tsql, const std::vector<std::vector<Value>>& sets);
  std::vector<int> callProcedureBatch(
      const std::string& name,
      const std::vector<std::vector<std::pair<std::string, Value>>>& calls);

  // Local database transactions (used where effects must commit together).
  void beginTransaction();
  void commit();
  void rollback() noexcept;
  bool inTransaction() const { return in_transaction_; }

  // The engine and dialect in use (opens when closed). For the layer's own classes.
  Engine& engine();
  Dialect& dialect();

 private:
  // Catalogue reads kept while the cache is on; keys are lower-cased names.
  struct Catalogue {
    std::optional<std::vector<std::string>> tables;
    std::map<std::string, std::vector<ColumnInfo>> columns;
    std::map<std::string, std::vector<ProcedureParameter>> procedures;
  };

  // Opens when closed and reports one round trip to a watching seam.
  Engine& roundTrip();

  std::string connection_string_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<Dialect> dialect_;
  std::shared_ptr<ConnectionSeam> seam_;  // the seam watching this connection since it opened
  bool in_transaction_ = false;
  bool catalogue_cached_ = false;
  Catalogue catalogue_;
};

}  // namespace halvyn::db
