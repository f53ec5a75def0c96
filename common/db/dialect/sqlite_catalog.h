#pragma once

#include <optional>
#include <string>

#include "common/db/dialect/tsql_adapter.h"
#include "common/db/engine.h"

namespace halvyn::db::tsql {

// SQL Server's sysobjects and syscolumns built from sqlite_master, pragma_table_info and the
// procedure table, in plain SQL so it works over ODBC too. Built once per batch when first used.
class SqliteCatalog : public Catalog {
 public:
  explicit SqliteCatalog(Engine& engine) : engine_(engine) {}
  std::string objects() override;
  std::string columns() override;
  // Builds the catalogue anew at its next use (after procedures changed).
  void forget();

 private:
  bool procedures();
  Engine& engine_;
  std::optional<bool> has_procedures_;
  std::string objects_, columns_;
};

}  // namespace halvyn::db::tsql
