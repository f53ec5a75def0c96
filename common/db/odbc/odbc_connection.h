#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/db/database_error.h"
#include "common/db/engine.h"
#include "common/db/odbc/odbc_connection_string.h"
#include "common/db/odbc/odbc_handle.h"
#include "common/db/odbc/odbc_statement.h"

namespace halvyn::db::odbc {

// The Engine over one ODBC connection. Talks to SQL Server (FreeTDS or another driver) or, in
// tests, to a SQLite file through the SQLite3 driver; the dialect above adapts the SQL.
// A connection the server dropped (SQLSTATE class 08) is closed, so the next use reopens it.
class OdbcConnection : public Engine {
 public:
  explicit OdbcConnection(ConnectTarget target) : target_(std::move(target)) {}
  ~OdbcConnection() override { close(); }

  void open() override;
  void close() noexcept override;
  bool isOpen() const override { return static_cast<bool>(dbc_); }

  ResultSet query(const std::string& sql, const std::vector<Value>& args) override;
  std::int64_t execute(const std::string& sql, const std::vector<Value>& args) override;
  void executeScript(const std::string& sql) override;
  std::int64_t lastInsertId() override;

  std::vector<std::string> tableNames() override;
  std::vector<ColumnInfo> tableColumns(const std::string& table) override;
  std::vector<ProcedureParameter> procedureParameters(const std::string& name) override;
  int callProcedure(const std::string& name,
                    const std::vector<std::pair<std::string, Value>>& args) override;

  // SQL Server: each chunk of sets as one T-SQL batch (one request). SQLite: one by one.
  std::int64_t executeBatch(const std::string& sql,
                            const std::vector<std::vector<Value>>& sets) override;
  std::vector<int> callProcedureBatch(
      const std::string& name,
      const std::vector<std::vector<std::pair<std::string, Value>>>& calls) override;

  void begin() override;
  void commit() override;
  void rollback() noexcept override;

  std::string dbmsName() override;

 private:
  bool sqlite() const { return style_.iso_text_dates; }
  Statement statement();
  // Runs `step`; a lost connection closes the engine before the error goes on.
  template <typename Step>
  auto guarded(Step step) -> decltype(step());

  ResultSet queryStatement(const std::string& sql, const std::vector<Value>& args);
  std::int64_t executeStatement(const std::string& sql, const std::vector<Value>& args);
  void forEachStatement(
      const std::string& sql, const std::vector<Value>& args,
      const std::function<void(const std::string&, const std::vector<Value>&)>& run);
  void markPrimaryKeys(std::vector<ColumnInfo>& columns);
  const std::set<std::string>& primaryKeyOf(const std::string& table);
  std::vector<ProcedureParameter> fetchProcedureParameters(const std::string& name);
  // "EXEC @halvyn_return = name @A = ?, ..." with the arguments matched to the declared names
  // (their values appended to `values`). Throws for an argument the procedure does not declare.
  std::string procedureCall(const std::string& name,
                            const std::vector<std::pair<std::string, Value>>& args,
                            std::vector<Value>& values);
  std::vector<std::vector<Value>> lastRows(Statement& st);
  void setAutocommit(bool on);
  void logDisconnectFailure() noexcept;

  ConnectTarget target_;
  Handle env_;
  Handle dbc_;
  ValueStyle style_;
  std::string dbms_;
  bool in_transaction_ = false;
  std::optional<std::int64_t> scope_identity_;  // SQL Server: of the last INSERT we ran
  std::map<std::string, std::set<std::string>> primary_keys_;          // lower-cased names
  std::map<std::string, std::vector<ProcedureParameter>> procedures_;  // lower-cased names
};

template <typename Step>
auto OdbcConnection::guarded(Step step) -> decltype(step()) {
  try {
    open();
    return step();
  } catch (const DatabaseError& e) {
    if (e.sqlstate().rfind("08", 0) == 0) close();
    throw;
  }
}

// Lower-cases ASCII letters only, as the system's own name comparisons do.
std::string lowerAscii(std::string s);

}  // namespace halvyn::db::odbc
