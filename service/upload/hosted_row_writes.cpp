/*
 * Turns the row copy's column rules into two fixed write plans, one for updates and one for
 * inserts, built once in the constructor from the hosted columns and the open local page.
 * addUpdate and addInsert read the current local row through those plans, convert each value to
 * its hosted column's type, and queue the values. insertedKey reads the same insert plan to
 * recognise an inserted copy later. send turns the queued rows into parameterised UPDATE and
 * INSERT batches on the hosted connection, so the plans, the queued values and the SQL column
 * lists all share one target order.
 */
#include "service/upload/hosted_row_writes.h"

#include "common/text.h"
#include "service/upload/column_rules.h"

namespace halvyn {

// Either the column's flag or the AutoInc field type is enough, the same pair of tests the
// row-at-a-time copy makes on its hosted fields.
bool IsAutoIncrement(const db::ColumnInfo& column) {
  return column.auto_increment || column.type == db::FieldType::AutoInc;
}

// Both plans are resolved here against the local dataset's columns as they stand now, so every row
// passed in later must come from a dataset with the same columns; columns_ holds its own copy of
// the hosted list, which Target.hosted indexes.
HostedRowWrites::HostedRowWrites(std::string table,
                                 const std::vector<db::ColumnInfo>& hosted_columns,
                                 const TableRules& rules, const CycleSettings& settings,
                                 db::Dataset& local, std::string identity)
    : table_(std::move(table)),
      identity_(std::move(identity)),
      columns_(hosted_columns),
      update_(plan(false, hosted_columns, rules, settings, local)),
      insert_(plan(true, hosted_columns, rules, settings, local)) {}

// The column rules in the order the row copy applies them; a later rule replaces an earlier
// one for the same column, as a later assignment to the same field does.
std::vector<HostedRowWrites::Target> HostedRowWrites::plan(
    bool inserting, const std::vector<db::ColumnInfo>& hosted_columns, const TableRules& rules,
    const CycleSettings& settings, db::Dataset& local) const {
  // One slot per hosted column, so a later assignment to the same index replaces an earlier one,
  // and the result stays in hosted-column order.
  std::vector<std::optional<Target>> by_column(hosted_columns.size());
  const ColumnContext context{inserting, settings.IsZelbicVersion, settings.EmpExcludeCrib};
  for (std::size_t i = 0; i < hosted_columns.size(); ++i) {
    const db::ColumnInfo& column = hosted_columns[i];
    if (IsAutoIncrement(column)) continue;
    // SourceColumnFor may map the hosted name to a differently named local column; a hosted column
    // with no local source is skipped here, though the second loop may still give it a constant.
    const db::Field* source = local.findField(SourceColumnFor(rules.columns, column.name));
    if (source == nullptr) continue;
    const int hosted = static_cast<int>(i);
    // Date-times bypass the table's policy and are always copied, as CopyDateTime does in the
    // row-at-a-time copy.
    if (column.type == db::FieldType::DateTime) {
      by_column[i] = Target{hosted, source->index()};
      continue;
    }
    switch (ColumnRuleFor(rules.columns, column.name, context)) {
      case ColumnAction::Copy:
        by_column[i] = Target{hosted, source->index()};
        break;
      case ColumnAction::SetToOne:
        // A local index of -1 marks a constant target, so valuesOf uses the constant instead of
        // reading the row.
        by_column[i] = Target{hosted, -1, db::Value(1)};
        break;
      case ColumnAction::LeaveAlone:
        break;
    }
  }
  // Runs after the rules, so the Processed and ComputerName constants override whatever the policy
  // chose for those columns.
  for (std::size_t i = 0; i < hosted_columns.size(); ++i) {
    const std::string& name = hosted_columns[i].name;
    const int hosted = static_cast<int>(i);
    // An update sets the column named exactly Processed, an insert any case of it.
    if (inserting ? equalsNoCase(name, "Processed") : name == "Processed") {
      by_column[i] = Target{hosted, -1, db::Value(true)};
    }
    // The flag depends only on whether this is the insert plan or the update plan, not on the
    // column.
    const bool computer_name = rules.has(inserting ? kComputerNameOnInsert : kComputerNameOnUpdate);
    if (computer_name && equalsNoCase(name, "ComputerName")) {
      by_column[i] = Target{hosted, -1, db::Value(settings.ComputerName)};
    }
  }
  // Dropping empty slots leaves only columns that get a value; e.g. hosted columns [ID identity,
  // Name copied, Processed] give two targets, with hosted indices 1 and 2.
  std::vector<Target> targets;
  for (std::optional<Target>& target : by_column) {
    if (target) targets.push_back(std::move(*target));
  }
  return targets;
}

std::vector<db::Value> HostedRowWrites::valuesOf(const std::vector<Target>& targets,
                                                 db::Dataset& row) const {
  std::vector<db::Value> values;
  values.reserve(targets.size() + 1);
  for (const Target& target : targets) {
    // E.g. Target{2, -1, true} yields true for every row, while Target{1, 4} reads the current
    // row's fifth field.
    const db::Value& value = target.local >= 0 ? row.field(target.local).value() : target.constant;
    // The conversion uses the hosted column's type from the probe, not the local field's type.
    values.push_back(db::convertForColumn(columns_[target.hosted].type, value));
  }
  return values;
}

std::string HostedRowWrites::column(int hosted) const {
  return quotedIdentifier(columns_[hosted].name);
}

void HostedRowWrites::addUpdate(db::Dataset& row, const db::Value& twin) {
  if (update_.empty()) return;  // nothing of the row reaches the twin
  std::vector<db::Value> values = valuesOf(update_, row);
  // Each queued update holds one value per update_ target followed by the twin's identity,
  // matching the SET list and the WHERE parameter that send builds.
  values.push_back(twin);
  updates_.push_back(std::move(values));
}

void HostedRowWrites::addInsert(db::Dataset& row) {
  const std::vector<db::Value> values = valuesOf(insert_, row);
  Insert insert;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // NULL values are left out so the database default applies; filled holds positions in insert_,
    // which send maps back to hosted columns.
    if (values[i].isNull()) continue;
    insert.filled.push_back(static_cast<int>(i));
    insert.values.push_back(values[i]);
  }
  inserts_.push_back(std::move(insert));
}

std::vector<std::pair<std::string, db::Value>> HostedRowWrites::insertedKey(
    db::Dataset& row) const {
  // The key is built from the same plan an insert uses, so it holds exactly the values such an
  // insert would have sent.
  const std::vector<db::Value> values = valuesOf(insert_, row);
  std::vector<std::pair<std::string, db::Value>> key;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const db::ColumnInfo& column = columns_[insert_[i].hosted];
    switch (column.type) {
      case db::FieldType::DateTime:
      case db::FieldType::Float:
      case db::FieldType::Currency:
      case db::FieldType::Decimal:
        continue;
      default:
        if (!values[i].isNull()) key.emplace_back(column.name, values[i]);
    }
  }
  return key;
}

void HostedRowWrites::send(db::Connection& hosted) const {
  const std::string table = quotedIdentifier(table_);
  if (!updates_.empty()) {
    std::string set;
    // The SET list follows update_ order, the same order valuesOf produced for each queued update,
    // and the twin value fills the final placeholder.
    for (const Target& target : update_) {
      set += (set.empty() ? "" : ", ") + column(target.hosted) + " = ?";
    }
    hosted.executeBatch(
        "UPDATE " + table + " SET " + set + " WHERE " + quotedIdentifier(identity_) + " = ?",
        updates_);
  }
  // Consecutive inserts with identical filled lists share a batch: e.g. rows filling {0,1,2},
  // {0,1,2} and {0,2} go out as two batches, the first with two parameter sets.
  for (std::size_t begin = 0; begin < inserts_.size();) {
    const std::vector<int>& filled = inserts_[begin].filled;
    std::vector<std::vector<db::Value>> sets;
    std::size_t end = begin;
    for (; end < inserts_.size() && inserts_[end].filled == filled; ++end) {
      sets.push_back(inserts_[end].values);
    }
    std::string names, marks;
    for (int i : filled) {
      names += (names.empty() ? "" : ", ") + column(insert_[i].hosted);
      marks += marks.empty() ? "?" : ", ?";
    }
    // A row whose values are all NULL has an empty filled list, so its group is sent as DEFAULT
    // VALUES, with an empty parameter set per row.
    hosted.executeBatch(names.empty()
                            ? "INSERT INTO " + table + " DEFAULT VALUES"
                            : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")",
                        sets);
    begin = end;
  }
}

}  // namespace halvyn
