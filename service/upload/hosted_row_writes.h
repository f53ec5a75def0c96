#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/db/connection.h"
#include "common/db/dataset.h"
#include "common/db/field_type.h"
#include "common/db/value.h"
#include "service/cycle_settings.h"
#include "service/table_catalogue.h"

namespace halvyn {

// Whether the database fills the column itself (an identity): no write sends it.
bool IsAutoIncrement(const db::ColumnInfo& column);

// The hosted writes of a page of pending rows: for each local row, the statement and the values
// that the row copy's column rules give it (date-times, the table's policy, Processed and this
// computer's name), gathered so that the page goes out as a few parameterised batches.
class HostedRowWrites {
 public:
  // `hosted_columns` as the hosted table's probe lists them; `local` open on the page (its
  // columns decide the sources); `identity` the hosted identity column that updates go by.
  HostedRowWrites(std::string table, const std::vector<db::ColumnInfo>& hosted_columns,
                  const TableRules& rules, const CycleSettings& settings, db::Dataset& local,
                  std::string identity);

  // The current local row as an update of the twin with this identity, or as a new hosted row.
  // Throws DatabaseError where the per-row copy would fail to assign a value.
  void addUpdate(db::Dataset& row, const db::Value& twin);
  void addInsert(db::Dataset& row);

  // The hosted columns an insert of the current local row fills and their values, leaving out
  // those a database may store other than sent (date-times, floating and money columns): what
  // recognises the inserted row on the hosted side again.
  std::vector<std::pair<std::string, db::Value>> insertedKey(db::Dataset& row) const;

  // Sends the updates, then the inserts in their order (consecutive rows that fill the same
  // columns share one batch). Runs inside the caller's transaction; throws on the first failure.
  void send(db::Connection& hosted) const;

 private:
  // One hosted column a write fills: from a local column (by index) or a constant.
  struct Target {
    int hosted = 0;
    int local = -1;
    db::Value constant;
  };
  std::vector<Target> plan(bool inserting, const std::vector<db::ColumnInfo>& hosted_columns,
                           const TableRules& rules, const CycleSettings& settings,
                           db::Dataset& local) const;
  std::vector<db::Value> valuesOf(const std::vector<Target>& targets, db::Dataset& row) const;
  std::string column(int hosted) const;

  std::string table_, identity_;
  std::vector<db::ColumnInfo> columns_;
  std::vector<Target> update_, insert_;
  std::vector<std::vector<db::Value>> updates_;
  // Inserts: the targets each row fills (those with a value: a NULL is left to the database's
  // default, as a single insert leaves it) and their values.
  struct Insert {
    std::vector<int> filled;
    std::vector<db::Value> values;
  };
  std::vector<Insert> inserts_;
};

}  // namespace halvyn
