/*
 * Renders a table's lookup template once and runs it for many local rows at a time. The
 * constructor replaces each key token with a k.HalvynKn column and records a Slot for it. It then
 * splits the rendered "Select * from X with (nolock) where C" into its from part, its alias and
 * the condition C. keysOf reads one local row's values in slot order. findTwins binds many rows'
 * keys as a VALUES table, joins it to the from part under C, and splits the work so no statement
 * exceeds the parameter cap. A template that never matches, has another shape, or a table with no
 * identity leaves page_wide_ false.
 */
#include "service/upload/twin_lookup.h"

#include <algorithm>

#include "common/db/database_error.h"
#include "common/text.h"
#include "service/upload/sql_template.h"
#include "service/upload/upload_failure.h"

namespace halvyn {
namespace {

// SQL Server takes at most 2,100 parameters in one statement; a page's look-up is split below.
constexpr std::size_t kMaxParameters = 2000;

// Only A to Z change; bytes from 0x80 up pass through untouched, so the result does not depend on
// the locale, and the length never changes.
std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Slots count from 0 and key columns from 1: slot 0 becomes "k.HalvynK1", the same name joinSql
// gives the first key column of the VALUES table.
std::string KeyColumn(std::size_t slot) { return "k.HalvynK" + std::to_string(slot + 1); }

}  // namespace

// Falls back to rules.lookup when any of the three conditions fails, an empty Issue form included.
std::string_view LookupTemplate(const TableRules& rules, bool issue_version,
                                bool hosted_has_computer_name) {
  return issue_version && hosted_has_computer_name && !rules.lookupIssueVersion.empty()
             ? rules.lookupIssueVersion
             : rules.lookup;
}

bool LookupNeverMatches(std::string_view lookup_template) {
  // rfind with position 0 acts as a starts-with test: "SELECT TOP 0 x" matches, but a template
  // with a leading space, or with "top 0" not followed by a space, does not.
  return LowerAscii(std::string(lookup_template)).rfind("select top 0 ", 0) == 0;
}

std::string LookupNumber(db::Dataset& row, const std::string& table, const std::string& column) {
  // asSqlNumber gives nothing for text that is not a number; the error then carries the RecordID,
  // or "?" when the row has none.
  const std::optional<std::string> number = asSqlNumber(row.fieldByName(column).asString());
  if (!number) {
    throw db::DatabaseError("table " + table + ", RecordID " + CurrentRecordId(row) + ": " +
                            column + " does not read as a number");
  }
  return *number;
}

PageLookup::PageLookup(std::string_view lookup_template, const CycleSettings& settings,
                       std::string table, std::string field2, std::string field3,
                       std::string identity)
    : table_(std::move(table)),
      computer_name_(settings.ComputerName),
      identity_(std::move(identity)) {
  // The callback runs once per token in template order, so slots_ lists the placeholders in the
  // order they appear in the text, which is the order keysOf and joinSql bind them.
  const std::string text = RenderSqlTemplate(lookup_template, [&](std::string_view token) {
    if (token == "T") return table_;
    if (token == "F2") return field2;
    if (token == "F3") return field3;
    // The name is taken before the push, so the new slot's index equals its number minus one; T,
    // F2 and F3 return earlier and take no slot.
    const std::string key = KeyColumn(slots_.size());
    if (token == "CN") {
      slots_.push_back({Slot::Kind::ComputerName});
    } else if (token.size() == 2 && token[0] == 'q') {
      // A one-digit column position, 1-based: "q3" reads local column 3.
      slots_.push_back({Slot::Kind::Position, token[1] - '0'});
    } else {
      // Tokens read kind:column, e.g. "n:TranNo" gives kind n and column TranNo; any kind other
      // than q, n or isn throws out of the constructor.
      const std::size_t colon = token.find(':');
      const std::string kind(token.substr(0, colon)), column(token.substr(colon + 1));
      if (kind == "q") {
        slots_.push_back({Slot::Kind::Quoted, 0, column});
      } else if (kind == "n") {
        slots_.push_back({Slot::Kind::Number, 0, column});
      } else if (kind == "isn") {
        // "(TranNo {isn:TranNo})": a null local value finds the hosted rows whose value is null.
        slots_.push_back({Slot::Kind::NullableNumber, 0, column});
        // With the key in slot 2 this renders "(TranNo = k.HalvynK2 OR (k.HalvynK2 IS NULL AND
        // TranNo IS NULL))": one slot is bound, but its column appears twice.
        return "= " + key + " OR (" + key + " IS NULL AND " + column + " IS NULL)";
      } else {
        throw db::DatabaseError("unknown lookup token {" + std::string(token) + "}");
      }
    }
    return key;
  });
  // The lowered copy only finds positions; lowering keeps the length, so the pieces are cut from
  // the original text with identifiers and literals unchanged.
  const std::string lower = LowerAscii(text);
  never_matches_ = LookupNeverMatches(lookup_template);
  constexpr std::string_view kSelect = "select * from ", kHint = " with (nolock) where ";
  const std::size_t hint = lower.find(kHint);
  // Any of these leaves from_ and condition_ empty and page_wide_ false.
  if (never_matches_ || lower.rfind(kSelect, 0) != 0 || hint == std::string::npos ||
      identity_.empty()) {
    return;
  }
  // E.g. "Select * from Bin AS b with (nolock) where b.X = k.HalvynK1" gives from_ "Bin AS b",
  // condition_ "b.X = k.HalvynK1", and alias "b" below.
  from_ = text.substr(kSelect.size(), hint - kSelect.size());
  condition_ = text.substr(hint + kHint.size());
  const std::size_t as = LowerAscii(from_).find(" as ");
  // With no " as ", the table name itself qualifies the identity column, e.g. "Bin".
  alias_ = as == std::string::npos ? from_ : from_.substr(as + 4);
  page_wide_ = true;
}

std::vector<db::Value> PageLookup::keysOf(db::Dataset& row) const {
  std::vector<db::Value> keys;
  keys.reserve(slots_.size());
  for (const Slot& slot : slots_) {
    switch (slot.kind) {
      case Slot::Kind::ComputerName:
        keys.emplace_back(computer_name_);
        break;
      case Slot::Kind::Position:
        // Slot positions count from 1 and dataset fields from 0.
        keys.emplace_back(row.field(slot.position - 1).asString());
        break;
      case Slot::Kind::Quoted:
        keys.emplace_back(row.fieldByName(slot.column).asString());
        break;
      case Slot::Kind::Number:
        // Unlike Quoted, which passes the text as it is, a Number slot is normalised and throws
        // when the value does not read as a number.
        keys.emplace_back(LookupNumber(row, table_, slot.column));
        break;
      case Slot::Kind::NullableNumber:
        keys.push_back(row.fieldByName(slot.column).isNull()
                           ? db::Value::null()
                           : db::Value(LookupNumber(row, table_, slot.column)));
        break;
    }
  }
  return keys;
}

std::string PageLookup::joinSql(std::size_t rows) const {
  // One mark for HalvynRow plus one per slot: with 2 slots each tuple is "(?, ?, ?)", and 3 rows
  // bind 9 parameters.
  std::string marks = "(?";
  for (std::size_t i = 0; i < slots_.size(); ++i) marks += ", ?";
  marks += ")";
  std::string values;
  for (std::size_t r = 0; r < rows; ++r) values += (r == 0 ? "" : ", ") + marks;
  std::string columns = "HalvynRow";
  for (std::size_t i = 0; i < slots_.size(); ++i) columns += ", HalvynK" + std::to_string(i + 1);
  // The inner join returns only the rows that have a twin, each as its row index and the twin's
  // identity.
  return "Select k.HalvynRow, " + alias_ + "." + quotedIdentifier(identity_) + " from (VALUES " +
         values + ") AS k(" + columns + ") INNER JOIN " + from_ + " with (NOLOCK) ON " + condition_;
}

std::vector<std::optional<db::Value>> PageLookup::findTwins(
    db::Connection& hosted, const std::vector<std::vector<db::Value>>& keys) const {
  std::vector<std::optional<db::Value>> twins(keys.size());
  // Rows per statement: with 3 slots, 2000 / 4 = 500 rows, binding 2000 parameters; at least one
  // row even when the slots alone pass the cap.
  const std::size_t per_query = std::max<std::size_t>(1, kMaxParameters / (slots_.size() + 1));
  for (std::size_t begin = 0; begin < keys.size(); begin += per_query) {
    const std::size_t end = std::min(keys.size(), begin + per_query);
    std::vector<db::Value> args;
    for (std::size_t r = begin; r < end; ++r) {
      // The row index is the position in the whole keys vector, not in this chunk, so a result
      // maps straight back into twins.
      args.emplace_back(static_cast<std::int64_t>(r));
      args.insert(args.end(), keys[r].begin(), keys[r].end());
    }
    const db::ResultSet found = hosted.query(joinSql(end - begin), args);
    for (const std::vector<db::Value>& row : found.rows) {
      const std::int64_t index = row.at(0).asInteger();
      if (index < 0 || static_cast<std::size_t>(index) >= twins.size()) continue;
      // When the database returns several twins for one row, the first one returned is kept.
      if (!twins[index]) twins[index] = row.at(1);
    }
  }
  return twins;
}

}  // namespace halvyn
