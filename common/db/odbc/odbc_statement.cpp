/*
 * Drives one ODBC statement handle through its sequence: run a SQL text (with parameters bound
 * first) or a catalog function, then describe the result, fetch its rows, read its row count, and
 * step to further results. describe() must come before fetchAll(). It rebuilds read_as_, the
 * per-column read plan that fetchAll hands to readCell; without it rows come back with no cells.
 * no_data_ records that the last execution returned SQL_NO_DATA, so columnCount and rowCount
 * answer 0 without asking the driver; nextResult clears it. Every driver failure goes through
 * check, with the connection's secret masked.
 */
#include "common/db/odbc/odbc_statement.h"

#include <cstdint>

#include "common/db/odbc/odbc_platform.h"

namespace halvyn::db::odbc {

Statement::Statement(const Handle& dbc, int query_timeout, std::string secret)
    : stmt_(SQL_HANDLE_STMT, dbc.get()), secret_(std::move(secret)) {
  // A timeout of zero or less leaves the driver's default in place.
  if (query_timeout <= 0) return;
  // ODBC passes integer attributes in the pointer argument itself, hence the cast through
  // intptr_t.
  check(SQLSetStmtAttr(stmt_.get(), SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(query_timeout)), 0),
        stmt_, "set command timeout");
}

void Statement::execute(const std::string& sql, const std::vector<Value>& args) {
  // Binding comes first because the driver reads the values through the bound pointers when the
  // statement runs.
  parameters_.bind(stmt_, args);
  run(sql);
}

void Statement::run(const std::string& sql) {
  const SQLRETURN rc = api::execDirect(stmt_.get(), sql);
  // SQL_NO_DATA is accepted because it reports a statement that affected nothing, such as an
  // UPDATE that matched no row.
  check(rc, stmt_, "execute", secret_, true);
  no_data_ = rc == SQL_NO_DATA;
}

void Statement::tables(const std::string& types) {
  check(api::tables(stmt_.get(), types), stmt_, "list tables", secret_);
}

void Statement::columns(const std::string& table) {
  check(api::columns(stmt_.get(), table), stmt_, "list columns of " + table, secret_);
}

void Statement::primaryKeys(const std::string& table) {
  check(api::primaryKeys(stmt_.get(), table), stmt_, "list primary key of " + table, secret_);
}

void Statement::procedureColumns(const std::string& procedure) {
  check(api::procedureColumns(stmt_.get(), procedure), stmt_, "list parameters of " + procedure,
        secret_);
}

int Statement::columnCount() {
  if (no_data_) return 0;
  SQLSMALLINT count = 0;
  check(SQLNumResultCols(stmt_.get(), &count), stmt_, "count columns", secret_);
  return count;
}

std::vector<ColumnInfo> Statement::describe(ValueStyle style) {
  const int count = columnCount();
  std::vector<ColumnInfo> columns;
  // The plan is rebuilt from scratch for this result. describeColumn appends one entry per column
  // in order 1..count, so read_as_[c] serves column c+1.
  read_as_.clear();
  for (int c = 1; c <= count; ++c) columns.push_back(describeColumn(c, style));
  return columns;
}

ColumnInfo Statement::describeColumn(SQLUSMALLINT column, ValueStyle style) {
  std::string name;
  SQLSMALLINT sql_type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  check(api::describeColumn(stmt_.get(), column, name, &sql_type, &size, &digits, &nullable), stmt_,
        "describe column " + std::to_string(column), secret_);
  ColumnInfo info;
  info.name = name;
  // The declared type name is tried first inside fieldTypeOf; the SQL type code is only its
  // fallback.
  info.type = fieldTypeOf(sql_type, textAttribute(column, SQL_DESC_TYPE_NAME), size);
  info.auto_increment = numericAttribute(column, SQL_DESC_AUTO_UNIQUE_VALUE) == SQL_TRUE;
  // An auto-unique column is reported as AutoInc whatever its declared type.
  if (info.auto_increment) info.type = FieldType::AutoInc;
  // Only String carries a size. fieldTypeOf has already turned zero or over-8000 sizes into Memo.
  if (info.type == FieldType::String) info.size = static_cast<int>(size);
  info.base_table = textAttribute(column, SQL_DESC_BASE_TABLE_NAME);
  // Some drivers fill only the table name, so it serves when the base table is empty.
  if (info.base_table.empty()) info.base_table = textAttribute(column, SQL_DESC_TABLE_NAME);
  info.base_column = textAttribute(column, SQL_DESC_BASE_COLUMN_NAME);
  // The result name stands in for the base column only when a table is known.
  if (info.base_column.empty() && !info.base_table.empty()) info.base_column = info.name;
  read_as_.push_back(readAsFor(info.type, sql_type, style));
  return info;
}

std::string Statement::textAttribute(SQLUSMALLINT column, SQLUSMALLINT field) {
  std::string value;
  // An attribute the driver does not keep simply stays empty.
  if (!SQL_SUCCEEDED(api::columnAttribute(stmt_.get(), column, field, value))) return {};
  return value;
}

SQLLEN Statement::numericAttribute(SQLUSMALLINT column, SQLUSMALLINT field) {
  SQLLEN value = 0;
  // A numeric attribute comes back through the last argument. A failure yields 0, so the column is
  // then not treated as auto-increment.
  if (!SQL_SUCCEEDED(SQLColAttribute(stmt_.get(), column, field, nullptr, 0, nullptr, &value)))
    return 0;
  return value;
}

std::vector<std::vector<Value>> Statement::fetchAll() {
  std::vector<std::vector<Value>> rows;
  for (;;) {
    // SQL_NO_DATA ends the rows, and any other failing code throws.
    const SQLRETURN rc = SQLFetch(stmt_.get());
    if (rc == SQL_NO_DATA) break;
    check(rc, stmt_, "fetch", secret_);
    std::vector<Value>& row = rows.emplace_back();
    row.reserve(read_as_.size());
    for (std::size_t c = 0; c < read_as_.size(); ++c)
      row.push_back(readCell(stmt_, static_cast<SQLUSMALLINT>(c + 1), read_as_[c]));
  }
  return rows;
}

std::int64_t Statement::rowCount() {
  if (no_data_) return 0;
  // The -1 preset is what is returned if the driver leaves the count unknown.
  SQLLEN count = -1;
  check(SQLRowCount(stmt_.get(), &count), stmt_, "count rows", secret_);
  return count;
}

bool Statement::nextResult() {
  // The flag is cleared so the next result's counts are asked of the driver.
  no_data_ = false;
  const SQLRETURN rc = SQLMoreResults(stmt_.get());
  // SQL_NO_DATA means the batch has no more results, so false is returned.
  check(rc, stmt_, "next result", secret_, true);
  return rc != SQL_NO_DATA;
}

void Statement::drain() {
  // Each step is checked, so an error from a later statement of the batch throws here.
  while (nextResult()) {
  }
}

}  // namespace halvyn::db::odbc
