// Catalogue look-ups and stored procedures of the ODBC engine.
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

bool sameName(const std::string& a, const std::string& b) { return lowerAscii(a) == lowerAscii(b); }

// "[dbo].[Bin]", "dbo.Bin", "\"Bin\"" -> "Bin": catalogue functions take bare names.
std::string bareName(std::string name) {
  bool quoted = false;
  for (std::size_t i = name.size(); i-- > 0;) {
    const char c = name[i];
    if (c == ']' || c == '[' || c == '"') quoted = !quoted;
    if (c == '.' && !quoted) {
      name = name.substr(i + 1);
      break;
    }
  }
  const bool bracketed = name.size() >= 2 && name.front() == '[' && name.back() == ']';
  const bool double_quoted = name.size() >= 2 && name.front() == '"' && name.back() == '"';
  return bracketed || double_quoted ? name.substr(1, name.size() - 2) : name;
}

// "BinChange;1" -> "BinChange": the catalogue lists numbered procedures by their base name.
std::string procedureBaseName(const std::string& name) { return name.substr(0, name.find(';')); }

std::string textAt(const std::vector<Value>& row, int i) { return row.at(i).asString(); }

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

std::string callText(const std::string& name, std::size_t argument_count) {
  std::string text = "{? = call " + name;
  for (std::size_t i = 0; i < argument_count; ++i) text += i == 0 ? "(?" : ", ?";
  return text + (argument_count ? ")}" : "}");
}

// Names the parameter markers, so a driver that supports it matches them by name. The call
// lists them in declaration order as well, so a driver that ignores names still gets them right;
// that is why a refusal here is not an error.
void nameMarkers(const Handle& stmt, const std::vector<std::string>& names) {
  SQLHDESC ipd = SQL_NULL_HDESC;
  if (!SQL_SUCCEEDED(SQLGetStmtAttr(stmt.get(), SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr))) return;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto marker = static_cast<SQLSMALLINT>(i + 2);
    std::string name = names[i];
    SQLSetDescField(ipd, marker, SQL_DESC_NAME, name.data(), SQL_NTS);
    SQLSetDescField(ipd, marker, SQL_DESC_UNNAMED, reinterpret_cast<SQLPOINTER>(SQL_NAMED), 0);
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
      if (sameName(schema, "sys") || sameName(schema, "INFORMATION_SCHEMA")) continue;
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
    const auto& keys = primaryKeyOf(name);
    std::vector<ColumnInfo> columns;
    for (const auto& row : st.fetchAll()) {
      if (!sameName(textAt(row, kTableName), name)) continue;  // '_' is a pattern character
      ColumnInfo c;
      c.name = textAt(row, kColumnName);
      const std::string type_name = textAt(row, kColumnTypeName);
      c.type = fieldTypeOf(SQL_UNKNOWN_TYPE, type_name, row.at(kColumnSize).asInteger());
      c.primary_key = keys.count(lowerAscii(c.name)) > 0;
      // SQLite: a lone INTEGER primary key is the rowid, numbered by the database.
      c.auto_increment =
          c.type == FieldType::AutoInc ||
          (sqlite() && c.primary_key && keys.size() == 1 && sameName(type_name, "integer"));
      if (c.auto_increment) c.type = FieldType::AutoInc;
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
    if (c.base_table.empty()) continue;
    const std::string column = c.base_column.empty() ? c.name : c.base_column;
    c.primary_key = primaryKeyOf(c.base_table).count(lowerAscii(column)) > 0;
  }
}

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
    procedures_.erase(lowerAscii(name));  // fetched afresh, as a refresh from the server
    return fetchProcedureParameters(name);
  });
}

std::vector<ProcedureParameter> OdbcConnection::fetchProcedureParameters(const std::string& name) {
  if (sqlite()) throw DatabaseError("SQLite has no stored procedures: " + name);
  if (auto it = procedures_.find(lowerAscii(name)); it != procedures_.end()) return it->second;
  const std::string base = procedureBaseName(bareName(name));
  Statement st = statement();
  st.procedureColumns(base);
  st.describe(style_);
  std::vector<ProcedureParameter> parameters;
  for (const auto& row : st.fetchAll()) {
    if (!sameName(procedureBaseName(textAt(row, kProcName)), base)) continue;
    const std::int64_t column_type = row.at(kProcColumnType).asInteger();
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

int OdbcConnection::callProcedure(const std::string& name,
                                  const std::vector<std::pair<std::string, Value>>& args) {
  return guarded([&] {
    const auto declared = fetchProcedureParameters(name);
    std::vector<std::string> names;
    std::vector<Value> values;
    for (const ProcedureParameter& p : declared) {
      if (p.direction == ProcedureParameter::Direction::ReturnValue) continue;
      for (const auto& [arg_name, value] : args) {
        if (!sameName(arg_name, p.name)) continue;
        names.push_back(p.name);
        values.push_back(value);
        break;
      }
    }
    if (values.size() != args.size())
      for (const auto& [arg_name, value] : args) {
        bool known = false;
        for (const std::string& n : names) known = known || sameName(n, arg_name);
        if (!known) throw DatabaseError("procedure " + name + " has no parameter " + arg_name);
      }
    Statement st = statement();
    st.parameters().bindReturnValue(st.handle());
    st.parameters().bind(st.handle(), values, style_, 2);
    nameMarkers(st.handle(), names);
    st.run(callText(name, values.size()));
    st.drain();  // output values arrive after the last result
    return st.parameters().returnValue();
  });
}

}  // namespace halvyn::db::odbc
