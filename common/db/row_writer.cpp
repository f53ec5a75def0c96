/*
 * Turns edits to a result row into INSERT, UPDATE and DELETE statements on the single table the
 * result came from. resolve runs lazily before each write: it settles the table from the driver's
 * base-table reports or else from the SELECT text, maps result columns to that table's columns,
 * and chooses the row key as the identity column, else the full primary key, else every comparable
 * value. where builds the row-finding clause from the original values. Without a key, expectOneRow
 * first counts the matching rows, and checkChanged turns zero affected rows into an error.
 */
#include "common/db/row_writer.h"

#include <algorithm>

#include "common/db/database_error.h"
#include "common/db/text_util.h"

namespace halvyn::db {
namespace {

// Memo and Blob columns are left out of a keyless WHERE clause.
bool comparable(FieldType t) { return t != FieldType::Memo && t != FieldType::Blob; }

// The next word of `text` from `pos` on: an identifier, possibly [bracketed] or dotted.
std::string tableNameAt(const std::string& text, std::size_t pos) {
  while (pos < text.size() && detail::isBlank(text[pos])) ++pos;
  std::string name;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '[') {
      const auto end = text.find(']', pos);
      // An unclosed bracket gives no name.
      if (end == std::string::npos) return {};
      name = text.substr(pos + 1, end - pos - 1);
      pos = end + 1;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#') {
      const auto start = pos;
      while (pos < text.size() && (std::isalnum(static_cast<unsigned char>(text[pos])) ||
                                   text[pos] == '_' || text[pos] == '#'))
        ++pos;
      name = text.substr(start, pos - start);
    } else {
      return {};
    }
    // Each dotted part replaces the one before it: "dbo.[Orders] o" yields "Orders".
    if (pos < text.size() && text[pos] == '.') {
      ++pos;  // "dbo.Table": the part after the owner is the table
      continue;
    }
    return name;
  }
  return name;
}

}  // namespace

RowWriter::RowWriter(Connection& connection, std::vector<ColumnInfo> columns,
                     std::string select_text)
    : connection_(connection), columns_(std::move(columns)), select_text_(std::move(select_text)) {}

// A plain "SELECT ... FROM table ..." without joins: used when the driver does not say which
// table a column comes from.
std::string RowWriter::baseTableFromSelect() const {
  const std::string lower = detail::lowerAscii(select_text_);
  // Any join makes the table ambiguous, so no name is given.
  if (lower.find(" join ") != std::string::npos) return {};
  std::size_t from = lower.find("from");
  // Only a standalone "from" counts, at the start or after a blank and followed by a blank; "from"
  // inside a word such as "fromdate" is passed over.
  while (from != std::string::npos &&
         ((from > 0 && !detail::isBlank(lower[from - 1])) || from + 4 >= lower.size() ||
          !detail::isBlank(lower[from + 4])))
    from = lower.find("from", from + 4);
  // A second "from" anywhere after the first, even inside a word, gives up rather than guess.
  if (from == std::string::npos || lower.find("from", from + 4) != std::string::npos) return {};
  return tableNameAt(select_text_, from + 4);
}

void RowWriter::resolve() {
  if (resolved_) return;
  for (const ColumnInfo& c : columns_) {
    if (c.base_table.empty()) continue;
    // Every column that reports a base table must name the same table, compared without regard to
    // case.
    if (table_.empty())
      table_ = c.base_table;
    else if (!detail::equalsNoCase(table_, c.base_table))
      throw DatabaseError("The result comes from more than one table and cannot be updated");
  }
  const bool reported = !table_.empty();
  // The SELECT text is parsed only when no column reports a table.
  if (!reported) table_ = baseTableFromSelect();
  if (table_.empty()) throw DatabaseError("The result does not come from a table it can update");

  const std::vector<ColumnInfo> table_columns = connection_.tableColumns(table_);
  std::vector<std::string> primary;
  for (const ColumnInfo& t : table_columns)
    if (t.primary_key) primary.push_back(t.name);
  for (int i = 0; i < static_cast<int>(columns_.size()); ++i) {
    ColumnInfo& c = columns_[i];
    // When tables are reported, columns without one, such as computed values, are not writable.
    if (reported && !detail::equalsNoCase(c.base_table, table_)) continue;
    const std::string& name = c.base_column.empty() ? c.name : c.base_column;
    const auto t =
        std::find_if(table_columns.begin(), table_columns.end(),
                     [&](const ColumnInfo& x) { return detail::equalsNoCase(x.name, name); });
    // A result column whose name matches no table column stays read-only.
    if (t == table_columns.end()) continue;
    c.base_column = t->name;
    writable_.push_back(i);
    // The first auto-increment column, by the driver's or the table's report, becomes the
    // identity.
    if ((c.auto_increment || t->auto_increment) && identity_ < 0) identity_ = i;
  }
  if (identity_ >= 0) {
    // An identity column alone identifies the row.
    key_ = {identity_};
  } else if (!primary.empty()) {
    // Key indexes follow the table's primary-key order.
    for (const std::string& p : primary)
      for (int i : writable_)
        if (detail::equalsNoCase(columns_[i].base_column, p)) key_.push_back(i);
    if (key_.size() != primary.size()) key_.clear();  // not every key column was selected
  }
  resolved_ = true;
}

std::string RowWriter::column(int index) const {
  return detail::bracketed(columns_[index].base_column);
}

std::string RowWriter::where(const std::vector<Value>& original, std::vector<Value>& args) const {
  std::string out;
  // Example: with key {0} and an original id of 7, the clause is " WHERE [id] = ?" and 7 is
  // appended; a NULL original gives " WHERE [id] IS NULL" and binds nothing.
  for (int i : key_.empty() ? writable_ : key_) {
    if (key_.empty() && !comparable(columns_[i].type)) continue;
    out += out.empty() ? " WHERE " : " AND ";
    if (original[i].isNull()) {
      out += column(i) + " IS NULL";
    } else {
      out += column(i) + " = ?";
      args.push_back(original[i]);
    }
  }
  // Reached, for example, when a keyless table's writable columns are all Memo or Blob.
  if (out.empty()) throw DatabaseError("No column of " + table_ + " identifies the row");
  return out;
}

// Without a key the row is found by its values; more than one match would change rows the
// caller never saw.
void RowWriter::expectOneRow(const std::string& where_clause, const std::vector<Value>& args) {
  const ResultSet rs =
      connection_.query("SELECT COUNT(*) FROM " + detail::bracketed(table_) + where_clause, args);
  // Only the first cell of the first row is read; no rows counts as zero.
  const std::int64_t count = rs.rows.empty() ? 0 : rs.rows[0][0].asInteger();
  if (count > 1)
    throw DatabaseError("Insufficient key column information for updating: " +
                        std::to_string(count) + " rows of " + table_ + " match the row");
}

void RowWriter::checkChanged(std::int64_t rows) const {
  // Zero rows means the WHERE clause matched nothing, so the row has changed or gone since it was
  // read.
  if (rows == 0)
    throw DatabaseError(
        "Row cannot be located for updating. Some values may have been changed "
        "since it was last read (" +
        table_ + ")");
}

void RowWriter::insert(std::vector<Value>& values) {
  resolve();
  std::string names, marks;
  std::vector<Value> args;
  for (int i : writable_) {
    // NULL values are left out so the database applies its defaults; with none left, the DEFAULT
    // VALUES form is used.
    if (values[i].isNull()) continue;
    names += (names.empty() ? "" : ", ") + column(i);
    marks += marks.empty() ? "?" : ", ?";
    args.push_back(values[i]);
  }
  const std::string table = detail::bracketed(table_);
  connection_.execute(names.empty()
                          ? "INSERT INTO " + table + " DEFAULT VALUES"
                          : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")",
                      args);
  // lastInsertId is read right after the insert, before any other statement on the connection.
  if (identity_ >= 0 && values[identity_].isNull())
    values[identity_] = Value(connection_.lastInsertId());
}

void RowWriter::update(const std::vector<Value>& original, const std::vector<Value>& values) {
  resolve();
  std::string set;
  std::vector<Value> args;
  for (int i : writable_) {
    // The identity column is never set, and unchanged values are not rewritten; when nothing
    // changed, no statement runs.
    if (i == identity_ || values[i] == original[i]) continue;
    set += (set.empty() ? "" : ", ") + column(i) + " = ?";
    args.push_back(values[i]);
  }
  if (set.empty()) return;
  std::vector<Value> key_args;
  const std::string where_clause = where(original, key_args);
  if (key_.empty()) expectOneRow(where_clause, key_args);
  // SET values come first in `args`, then the WHERE values, matching the order of the '?' markers
  // in the text.
  args.insert(args.end(), key_args.begin(), key_args.end());
  checkChanged(connection_.execute(
      "UPDATE " + detail::bracketed(table_) + " SET " + set + where_clause, args));
}

void RowWriter::remove(const std::vector<Value>& original) {
  resolve();
  std::vector<Value> args;
  const std::string where_clause = where(original, args);
  if (key_.empty()) expectOneRow(where_clause, args);
  checkChanged(
      connection_.execute("DELETE FROM " + detail::bracketed(table_) + where_clause, args));
}

}  // namespace halvyn::db
