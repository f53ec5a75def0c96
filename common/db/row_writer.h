#pragma once

// Private to Dataset: writes a dataset's row changes back to the table the result came from.

#include <string>
#include <vector>

#include "common/db/connection.h"
#include "common/db/field_type.h"
#include "common/db/value.h"

namespace halvyn::db {

class RowWriter {
 public:
  // `columns` describe the result; `select_text` is the statement that produced it (used to
  // find the table when the engine does not report base tables).
  RowWriter(Connection& connection, std::vector<ColumnInfo> columns, std::string select_text);

  // Inserts the row; an identity column left NULL receives the value the database gave it.
  void insert(std::vector<Value>& values);
  // Updates the columns that differ from `original` in the row that `original` identifies.
  void update(const std::vector<Value>& original, const std::vector<Value>& values);
  void remove(const std::vector<Value>& original);

 private:
  void resolve();
  std::string baseTableFromSelect() const;
  std::string column(int index) const;
  // " WHERE ..." identifying the row; appends the values it binds to `args`.
  std::string where(const std::vector<Value>& original, std::vector<Value>& args) const;
  void expectOneRow(const std::string& where_clause, const std::vector<Value>& args);
  void checkChanged(std::int64_t rows) const;

  Connection& connection_;
  std::vector<ColumnInfo> columns_;
  std::string select_text_;
  bool resolved_ = false;
  std::string table_;
  std::vector<int> writable_;  // result columns that belong to the table
  std::vector<int> key_;       // identity or primary key; empty: the row's every value
  int identity_ = -1;
};

}  // namespace halvyn::db
