#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/connection.h"
#include "common/db/dataset.h"
#include "common/db/value.h"
#include "service/cycle_settings.h"
#include "service/table_catalogue.h"

namespace halvyn {

// The lookup template of a table for this cycle: the Issue form naming this computer when the
// hosted Issue has ComputerName (IsIssueVersion) and the hosted table has the column.
std::string_view LookupTemplate(const TableRules& rules, bool issue_version,
                                bool hosted_has_computer_name);

// Whether a lookup template finds no row whatever the keys ("Select Top 0 ..."): its table's
// rows are always inserted.
bool LookupNeverMatches(std::string_view lookup_template);

// The value of a local column that a lookup places unquoted: a number, normalised; throws
// DatabaseError naming the table, the row and the column when it does not read as one.
std::string LookupNumber(db::Dataset& row, const std::string& table, const std::string& column);

// A table's lookup run for a whole page of pending rows at once: the page's key values are
// bound as a derived table and joined to the hosted table under the lookup's own condition, so
// the database decides each match (collation, null keys, this computer's name) as it does for
// one row, and any byte of a key (a quote, a NUL) is matched as it is.
class PageLookup {
 public:
  // `table` as the row copy names it (upper case); `field2` and `field3` the names of local
  // columns 2 and 3; `identity` the hosted identity column the twins are reported by.
  PageLookup(std::string_view lookup_template, const CycleSettings& settings, std::string table,
             std::string field2, std::string field3, std::string identity);

  // The lookup finds no row whatever the keys (Top 0): every row of the table is new.
  bool neverMatches() const { return never_matches_; }
  // The lookup can run for a page: it has a join condition and the hosted table an identity
  // (first-row lookups such as Company's go row by row).
  bool pageWide() const { return page_wide_; }

  // The values the lookup reads from the current local row, in the order of the template;
  // throws where the per-row lookup does (a missing column, an unquoted value not a number).
  std::vector<db::Value> keysOf(db::Dataset& row) const;

  // The hosted identity of each row's twin (the first one the database returns), or nothing.
  std::vector<std::optional<db::Value>> findTwins(
      db::Connection& hosted, const std::vector<std::vector<db::Value>>& keys) const;

 private:
  struct Slot {
    enum class Kind { ComputerName, Position, Quoted, Number, NullableNumber };
    Kind kind;
    int position = 0;
    std::string column;
  };
  std::string joinSql(std::size_t rows) const;

  std::string table_, computer_name_, identity_;
  std::vector<Slot> slots_;
  std::string from_, alias_, condition_;
  bool never_matches_ = false;
  bool page_wide_ = false;
};

}  // namespace halvyn
