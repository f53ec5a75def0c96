// Catalogue look-ups and stored procedures of the ODBC engine.
#include <algorithm>
#include <optional>

#include "common/db/database_error.h"
#include "common/db/odbc/odbc_connection.h"

namespace halvyn::db::odbc {
namespace {

// Result columns of the catalogue functions (ODBC 3, 0-based here).
constexpr int kTableSchema = 1, kTableName = 2;
constexpr int kColumnName = 3, kColumnTypeName = 5, kColumnSize = 6;
constexpr int kKeyColumnName = 3;
constexpr int kProcName = 2, kProcColumnName = 3, kProcColumnType = 4, kProcTypeName = 6,
              kProcColumnSize = 7;

// Both sides are lower-cased with lowerAscii, which folds only A to Z, so "SYS" matches "sys" but
// accented letters must match exactly.
bool sameName(const std::string& a, const std::string& b) { return lowerAscii(a) == lowerAscii(b); }

// "[dbo].[Bin]", "dbo.Bin", "\"Bin\"" -> "Bin": catalogue functions take bare names.
std::string bareName(std::string name) {
  bool quoted = false;
  // Scanning from the end, each bracket or double quote toggles `quoted`, so only the last dot
  // outside quotes splits off the schema. For "[dbo].[Bin]", the dot is met after "[Bin]" has
  // closed, leaving "[Bin]". For "[a.b]", the dot is inside quotes, so nothing is cut.
  for (std::size_t i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (c == ']' || c == '[' || c == '"') quoted = !quoted;
    if (c == '.' && !quoted) {
      name = name.substr(i + 1);
      break;
    }
  }
  // Only one matching outer pair is removed; "[Bin" is returned unchanged.
  const bool bracketed = name.size() >= 2 && name.front() == '[' && name.back() == ']';
  const bool double_quoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
  return bracketed || double_quoted ? name.substr(1, name.size() - 2) : name;
}

// "BinChange;1" -> "BinChange": the catalogue lists numbered procedures by their base name.
std::string procedureBaseName(const std::string& name) { return name.substr(0, name.find(';')); }

// row.at throws std::out_of_range when a driver returns fewer columns than the index.
std::string textAt(const std::vector<Value>& row, int i) { return row.at(i).asString(); }

// Every code other than input-output, output and return value becomes Input, including
// SQL_PARAM_INPUT and unknown codes. Result-set columns are dropped by the caller before this.
ProcedureParameter::Direction directionOf(std::int64_t column_type) {
  switch (column_type) {
    case SQL_PARAM_INPUT_OUTPUT:
      return ProcedureParameter::Direction::InputOutput;
    case SQL_PARAM_OUTPUT:
      return ProcedureParameter::Direction::Output;
    case SQL_RETURN_VALUE:
      return ProcedureParameter::Direction::ReturnValue;
    default:
      return ProcedureParameter::Direction::Input;
  }
}

}  // namespace

std::vector<std::string> OdbcConnection::tableNames() {
  return guarded([&] {
    Statement st = statement();
    st.tables("'TABLE','VIEW'");
    st.describe(style_);
    std::vector<std::string> names;
    for (const auto& row : st.fetchAll()) {
      const std::string schema = textAt(row, kTableSchema);
      const std::string name = textAt(row, kTableName);
      // The schemas are compared case-insensitively, so "Sys" is skipped too.
      if (sameName(schema, "sys") || sameName(schema, "INFORMATION_SCHEMA")) continue;
      // rfind with position 0 is a prefix test, so SQLite's own "sqlite_..." tables are skipped in
      // any case.
      if (lowerAscii(name).rfind("sqlite_", 0) == 0) continue;
      names.push_back(name);
    }
    return names;
  });
}

std::vector<ColumnInfo> OdbcConnection::tableColumns(const std::string& table) {
  return guarded([&] {
    const std::string name = bareName(table);
    Statement st = statement();
    st.columns(name);
    st.describe(style_);
    // The reference stays valid while `columns` is built, because std::map entries do not move on
    // later insertions.
    const auto& keys = primaryKeyOf(name);
    std::vector<ColumnInfo> columns;
    for (const auto& row : st.fetchAll()) {
      // Rows are kept only when the reported table name equals `name` case-insensitively, which
      // removes tables that merely match the name as a pattern.
      if (!sameName(textAt(row, kTableName), name)) continue;  // '_' is a pattern character
      ColumnInfo c;
      c.name = textAt(row, kColumnName);
      const std::string type_name = textAt(row, kColumnTypeName);
      // The type is chosen from the declared type name alone; the column size is passed through as
      // well.
      c.type = fieldTypeOf(SQL_UNKNOWN_TYPE, type_name, row.at(kColumnSize).asInteger());
      c.primary_key = keys.count(lowerAscii(c.name)) > 0;
      // SQLite: a lone INTEGER primary key is the rowid, numbered by the database.
      c.auto_increment =
          c.type == FieldType::AutoInc ||
          (sqlite() && c.primary_key && keys.size() == 1 && sameName(type_name, "integer"));
      // With "id INTEGER PRIMARY KEY" as the only key, the column becomes AutoInc. A composite key
      // (a, b) has keys.size() == 2, so its columns keep their type.
      if (c.auto_increment) c.type = FieldType::AutoInc;
      // Only String columns carry a size; other types leave it at its default.
      if (c.type == FieldType::String) c.size = static_cast<int>(row.at(kColumnSize).asInteger());
      c.base_table = textAt(row, kTableName);
      c.base_column = c.name;
      columns.push_back(std::move(c));
    }
    return columns;
  });
}

void OdbcConnection::markPrimaryKeys(std::vector<ColumnInfo>& columns) {
  for (ColumnInfo& c : columns) {
    // Columns without a base table, such as computed expressions, keep their primary_key flag
    // untouched. A column's label is used when its base column name is unknown.
    if (c.base_table.empty()) continue;
    const std::string column = c.base_column.empty() ? c.name : c.base_column;
    c.primary_key = primaryKeyOf(c.base_table).count(lowerAscii(column)) > 0;
  }
}

// This is not guarded itself; every caller shown runs it inside guarded. An empty set is cached
// too, so a keyless table is not asked again until close() or a create, alter or drop statement
// clears the cache.
const std::set<std::string>& OdbcConnection::primaryKeyOf(const std::string& table) {
  const std::string key = lowerAscii(table);
  if (auto it = primary_keys_.find(key); it != primary_keys_.end()) return it->second;
  Statement st = statement();
  st.primaryKeys(table);
  st.describe(style_);
  std::set<std::string> columns;
  for (const auto& row : st.fetchAll()) columns.insert(lowerAscii(textAt(row, kKeyColumnName)));
  return primary_keys_[key] = std::move(columns);
}

std::vector<ProcedureParameter> OdbcConnection::procedureParameters(const std::string& name) {
  return guarded([&] {
    // Erasing the entry makes fetchProcedureParameters query the catalogue; callProcedure
    // otherwise reuses the cached list.
    procedures_.erase(lowerAscii(name));  // fetched afresh, as a refresh from the server
    return fetchProcedureParameters(name);
  });
}

std::vector<ProcedureParameter> OdbcConnection::fetchProcedureParameters(const std::string& name) {
  if (sqlite()) throw DatabaseError("SQLite has no stored procedures: " + name);
  // The key is the name as given, lower-cased, so "dbo.P" and "P" are cached separately.
  if (auto it = procedures_.find(lowerAscii(name)); it != procedures_.end()) return it->second;
  // For example, "dbo.BinChange;1" becomes "BinChange;1" after bareName and "BinChange" after
  // procedureBaseName.
  const std::string base = procedureBaseName(bareName(name));
  Statement st = statement();
  st.procedureColumns(base);
  st.describe(style_);
  std::vector<ProcedureParameter> parameters;
  for (const auto& row : st.fetchAll()) {
    // Names the driver reports with a ";n" suffix are compared by their base name.
    if (!sameName(procedureBaseName(textAt(row, kProcName)), base)) continue;
    const std::int64_t column_type = row.at(kProcColumnType).asInteger();
    // Result-set columns describe returned rows, not parameters.
    if (column_type == SQL_RESULT_COL) continue;
    ProcedureParameter p;
    p.name = textAt(row, kProcColumnName);
    p.type = fieldTypeFromDeclaredType(textAt(row, kProcTypeName));
    p.size = static_cast<int>(row.at(kProcColumnSize).asInteger());
    p.direction = directionOf(column_type);
    parameters.push_back(std::move(p));
  }
  return procedures_[lowerAscii(name)] = parameters;
}

// The call is a T-SQL batch: EXEC with named arguments matches them by name on the server and
// leaves the others to their defaults, and the return value comes back as the last result.
// (The ODBC call escape would send FreeTDS's arguments by position only.)
std::string OdbcConnection::procedureCall(const std::string& name,
                                          const std::vector<std::pair<std::string, Value>>& args,
                                          std::vector<Value>& values) {
  // The return-value entry is excluded from matching, so it cannot be passed as an argument.
  const auto declared = fetchProcedureParameters(name);
  std::string sql = "EXEC @halvyn_return = " + name;
  bool first = true;
  for (const auto& [arg_name, value] : args) {
    const auto p = std::find_if(declared.begin(), declared.end(), [&](const auto& d) {
      return sameName(d.name, arg_name) &&
             d.direction != ProcedureParameter::Direction::ReturnValue;
    });
    if (p == declared.end())
      throw DatabaseError("procedure " + name + " has no parameter " + arg_name);
    // The declared spelling is written, not the caller's. For args (@a=1, @b=2), the text becomes
    // "EXEC @halvyn_return = P @A = ?, @B = ?", and `values` gains [1, 2].
    sql += (first ? " " : ", ") + p->name + " = ?";
    first = false;
    values.push_back(value);
  }
  return sql;
}

int OdbcConnection::callProcedure(const std::string& name,
                                  const std::vector<std::pair<std::string, Value>>& args) {
  return guarded([&] {
    std::vector<Value> values;
    // The return value lands in an int variable that the final SELECT returns as the last result.
    const std::string sql = "DECLARE @halvyn_return int;\n" + procedureCall(name, args, values) +
                            ";\nSELECT @halvyn_return";
    Statement st = statement();
    st.execute(sql, values);
    const std::vector<std::vector<Value>> rows = lastRows(st);
    // No result, no row or a NULL return value all give 0.
    return rows.empty() || rows[0].empty() || rows[0][0].isNull()
               ? 0
               : static_cast<int>(rows[0][0].asInteger());
  });
}

// The rows of the last result that has columns (a procedure's own results come first).
std::vector<std::vector<Value>> OdbcConnection::lastRows(Statement& st) {
  std::vector<std::vector<Value>> last;
  do {
    // `continue` in a do-while jumps to nextResult(), so row-count results are skipped. Each later
    // result with columns replaces `last`, which makes the trailing SELECT of the return value win
    // over the procedure's own rows.
    if (st.columnCount() == 0) continue;
    st.describe(style_);
    last = st.fetchAll();
  } while (st.nextResult());
  return last;
}

}  // namespace halvyn::db::odbc
