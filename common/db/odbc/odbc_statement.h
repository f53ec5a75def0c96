#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/db/engine.h"
#include "common/db/odbc/odbc_handle.h"
#include "common/db/odbc/odbc_values.h"

namespace halvyn::db::odbc {

// One statement handle on a connection, with the buffers of its parameters. Runs one SQL text
// or one catalog function and walks its results. Every failure throws DatabaseError.
class Statement {
 public:
  // `query_timeout` in seconds (0 = none); `secret` is masked out of error texts.
  Statement(const Handle& dbc, int query_timeout, std::string secret);

  // Binds `args` to the '?' markers and runs `sql` directly, so a batch's
  // SET options stay in force for the session.
  void execute(const std::string& sql, const std::vector<Value>& args);
  // Runs `sql` with the parameters bound through parameters() beforehand.
  void run(const std::string& sql);
  ParameterBuffers& parameters() { return parameters_; }

  // Catalog functions; their results are read like any other.
  void tables(const std::string& types);
  void columns(const std::string& table);
  void primaryKeys(const std::string& table);
  void procedureColumns(const std::string& procedure);

  // Number of columns of the current result (0: it reports a row count instead).
  int columnCount();
  // Describes the current result's columns; fetchAll() then reads them.
  std::vector<ColumnInfo> describe(ValueStyle style);
  std::vector<std::vector<Value>> fetchAll();
  // Rows changed by the current result, -1 when unknown.
  std::int64_t rowCount();
  // Moves to the next result of a batch; false when there is none.
  bool nextResult();
  // Reads through every remaining result, so errors raised late in a batch are reported.
  void drain();

  const Handle& handle() const { return stmt_; }

 private:
  ColumnInfo describeColumn(SQLUSMALLINT column, ValueStyle style);
  std::string textAttribute(SQLUSMALLINT column, SQLUSMALLINT field);
  SQLLEN numericAttribute(SQLUSMALLINT column, SQLUSMALLINT field);

  Handle stmt_;
  std::string secret_;
  ParameterBuffers parameters_;
  std::vector<ReadAs> read_as_;
  bool no_data_ = false;  // the statement ran but produced nothing (e.g. an UPDATE of no row)
};

}  // namespace halvyn::db::odbc
