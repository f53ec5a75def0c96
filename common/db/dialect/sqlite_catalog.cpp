#include "common/db/dialect/sqlite_catalog.h"

#include "common/db/dialect/procedures.h"
#include "common/db/text_util.h"

namespace halvyn::db::tsql {
namespace {

// User objects only: SQLite's own tables and the procedure table are system objects here.
const std::string kUserObject =
    " AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\' AND lower(m.name) <> '" +
    std::string(kProcedureTable) + "'";

// Turns text into a quoted SQL string literal via the lexer's string token, so the parameter names
// and types are embedded as literals.
std::string literal(const std::string& text) { return stringToken(text, "").text; }

}  // namespace

void SqliteCatalog::forget() {
  has_procedures_.reset();
  objects_.clear();
  columns_.clear();
}

bool SqliteCatalog::procedures() {
  // The probe for the procedure table runs once; later calls reuse the answer until forget resets
  // it.
  if (!has_procedures_) has_procedures_ = hasProcedureTable(engine_);
  return *has_procedures_;
}

// Names compare without regard to case, as with SQL Server's default collation.
std::string SqliteCatalog::objects() {
  if (!objects_.empty()) return objects_;
  // Tables map to 'U', views to 'V' and triggers to 'TR'; procedures, added below, get 'P'.
  const std::string xtype = "CASE m.type WHEN 'table' THEN 'U' WHEN 'view' THEN 'V' ELSE 'TR' END";
  objects_ = "SELECT lower(m.name) AS id, m.name COLLATE NOCASE AS name, " + xtype + " AS xtype, " +
             xtype + " AS type FROM sqlite_master m WHERE m.type IN ('table', 'view', 'trigger')" +
             kUserObject;
  if (procedures())
    objects_ +=
        std::string(" UNION ALL SELECT lower(name), name, 'P', 'P' FROM ") + kProcedureTable;
  return objects_;
}

std::string SqliteCatalog::columns() {
  if (!columns_.empty()) return columns_;
  columns_ =
      "SELECT lower(m.name) AS id, p.name COLLATE NOCASE AS name, p.cid + 1 AS colid,"
      " p.type AS type"
      " FROM sqlite_master m, pragma_table_info(m.name) p WHERE m.type IN ('table', 'view')" +
      kUserObject;
  if (!procedures()) return columns_;
  std::string values;
  for (const StoredProcedure& p : allProcedures(engine_)) {
    // The id is lowercased to match the lower(m.name) ids of tables. Each parameter becomes one
    // row whose colid counts from 1, like p.cid + 1.
    const std::string id = literal(detail::lowerAscii(p.name));
    for (std::size_t i = 0; i < p.parameters.size(); ++i)
      values += (values.empty() ? "" : ", ") + std::string("(") + id + ", " +
                literal(p.parameters[i].name) + ", " + std::to_string(i + 1) + ", " +
                literal(p.parameters[i].type) + ")";
  }
  // The VALUES clause is added only when some procedure has parameters.
  if (!values.empty()) columns_ += " UNION ALL VALUES " + values;
  return columns_;
}

}  // namespace halvyn::db::tsql
