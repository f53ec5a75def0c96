#pragma once

// Private to the embedded engine: RAII over sqlite3 handles, value binding and reading.

#include <sqlite3.h>

#include <string>
#include <vector>

#include "common/db/database_error.h"
#include "common/db/field_type.h"
#include "common/db/value.h"

namespace halvyn::db::sqlite {

[[noreturn]] void throwError(sqlite3* db, const std::string& context = {});

// One prepared statement, finalised by its destructor.
class Statement {
 public:
  // Prepares the first statement of `sql`; `tail` receives the offset of the rest.
  Statement(sqlite3* db, const char* sql, int length, const char** tail);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  sqlite3_stmt* get() const { return stmt_; }
  bool empty() const { return stmt_ == nullptr; }
  int parameterCount() const { return sqlite3_bind_parameter_count(stmt_); }
  int columnCount() const { return sqlite3_column_count(stmt_); }
  // Binds args[first .. first + parameterCount()) to ?1 ... The values must outlive the step.
  void bind(const std::vector<Value>& args, std::size_t first);
  // One step; true while a row is available. Throws DatabaseError on failure.
  bool step();
  // Makes the statement ready for its next use and releases its locks.
  void reset() noexcept;
  // How often SQLite re-prepared it after a schema change.
  int reprepareCount() const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Appends a column's value to `row`, read according to the column's declared kind, whatever
// SQLite stored.
void appendColumn(std::vector<Value>& row, sqlite3_stmt* stmt, int index, FieldType type);

}  // namespace halvyn::db::sqlite
