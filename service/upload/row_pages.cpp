// The row copy in pages: the same results as copying the rows one by one, with a handful of
// hosted round trips per page instead of two per row, and never more than a page in memory.
#include "service/upload/row_pages.h"

#include <algorithm>
#include <set>

#include "common/db/transaction.h"
#include "common/exception_log.h"
#include "common/text.h"
#include "service/upload/hosted_row_writes.h"
#include "service/upload/insert_intents.h"
#include "service/upload/row_copy.h"
#include "service/upload/twin_lookup.h"
#include "service/upload/upload_failure.h"

namespace halvyn {
namespace {

// What the hosted probe tells about the table, read once per table.
struct HostedTable {
  std::vector<db::ColumnInfo> columns;
  std::string identity;
  bool has_computer_name = true;
};

HostedTable DescribeHosted(db::Dataset& probe) {
  HostedTable table;
  if (!probe.active()) return table;
  for (int i = 0; i < probe.fieldCount(); ++i) {
    const db::ColumnInfo& column = probe.field(i).info();
    table.columns.push_back(column);
    if (table.identity.empty() && IsAutoIncrement(column)) table.identity = column.name;
  }
  table.has_computer_name = probe.findField("ComputerName") != nullptr;
  return table;
}

// Two pending rows whose keys may name the same hosted row must not both be inserted in one
// page: the second has to find the first's insert. Text is folded as a case-insensitive
// collation that ignores trailing blanks would see it, so the test errs towards a new page.
std::string FoldedKey(const std::vector<db::Value>& keys) {
  std::string folded;
  for (const db::Value& key : keys) {
    std::string text = key.isNull() ? std::string("\x01N", 2) : upperAscii(key.asString());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    folded += std::to_string(text.size()) + ":" + text;
  }
  return folded;
}

struct Table {
  THalvyn& m;
  const CycleSettings& settings;
  std::string name;    // upper case, as the row copy names it
  std::string hosted;  // the hosted table's own name
  std::string local;   // the local table's own name
  const TableRules& rules;
  HostedTable hosted_table;
};

// The rows of the open page that go up together, from the first: it stops before a row whose
// key repeats an earlier one. Throws where the row's lookup would.
struct PageRows {
  std::vector<std::int64_t> ids;
  std::vector<std::vector<db::Value>> keys;
};

PageRows TakeRows(db::Dataset& page, const PageLookup& lookup) {
  PageRows rows;
  std::set<std::string> seen;
  for (page.first(); !page.eof(); page.next()) {
    std::vector<db::Value> keys;
    if (!lookup.neverMatches()) {
      keys = lookup.keysOf(page);
      if (!seen.insert(FoldedKey(keys)).second) break;
    }
    rows.ids.push_back(page.fieldByName("RecordID").asInteger());
    rows.keys.push_back(std::move(keys));
  }
  return rows;
}

// The page's hosted writes, ready to send: its twins found, each row an update or an insert.
HostedRowWrites PrepareWrites(Table& t, const PageLookup& lookup, const PageRows& rows) {
  db::Dataset& page = t.m.AccessQry1;
  const std::vector<std::optional<db::Value>> twins =
      lookup.neverMatches() ? std::vector<std::optional<db::Value>>(rows.ids.size())
                            : lookup.findTwins(t.m.WebConnection, rows.keys);
  HostedRowWrites writes(t.hosted, t.hosted_table.columns, t.rules, t.settings, page,
                         t.hosted_table.identity);
  page.first();
  for (std::size_t r = 0; r < rows.ids.size(); ++r, page.next()) {
    if (twins[r]) {
      writes.addUpdate(page, *twins[r]);
    } else if (!t.rules.has(kNeverInserted)) {
      writes.addInsert(page);
    }
  }
  return writes;
}

// A hosted commit that failed: whether it took effect is not known.
struct CommitFailed {
  std::string message;
};

// The page's local marks, committed together; false (after the reset) when they fail.
bool MarkPage(Table& t, const std::vector<std::int64_t>& ids, bool intents) {
  if (t.rules.has(kNeverMarked)) return true;
  try {
    std::vector<std::vector<db::Value>> sets;
    sets.reserve(ids.size());
    for (std::int64_t id : ids) sets.push_back({db::Value(id)});
    db::Transaction transaction(t.m.LocalConnection);
    t.m.LocalConnection.executeBatch(
        "Update " + quotedIdentifier(t.local) + " set ASPProcessed = 1 where RecordID = ?", sets);
    if (intents) t.m.UploadIntents.Remove(t.local, UploadIntent::kInsert, ids);
    transaction.commit();
    t.m.cycleCounts.rows_up += static_cast<long>(ids.size());
    t.m.host().keepAlive();  // a long backlog must not look like a hung service
    return true;
  } catch (...) {
    UploadFailed(t.m,
                 "row copy of " + t.name + ", marking RecordID " + std::to_string(ids.front()) +
                     " to " + std::to_string(ids.back()),
                 CurrentErrorMessage());
    return false;
  }
}

// Drops the intents of rows whose insert certainly did not happen; false (after the reset)
// when that fails: the table ends, and the next pass resolves them.
bool DropIntents(Table& t, const std::vector<std::int64_t>& ids) {
  try {
    t.m.UploadIntents.Remove(t.local, UploadIntent::kInsert, ids);
    return true;
  } catch (...) {
    UploadFailed(t.m, "row copy of " + t.name + ", dropping intents", CurrentErrorMessage());
    return false;
  }
}

std::int64_t LastRecordId(db::Dataset& page) {
  std::int64_t last = 0;
  for (page.first(); !page.eof(); page.next()) last = page.fieldByName("RecordID").asInteger();
  return last;
}

// Works the open page; the RecordID the next page starts after, nothing when the table ends.
std::optional<std::int64_t> UploadPage(Table& t, const PageLookup& lookup) {
  db::Dataset& page = t.m.AccessQry1;
  if (lookup.neverMatches() || lookup.pageWide()) {
    db::Connection& hosted = t.m.WebConnection;
    PageRows rows;
    bool intents = false;
    try {
      rows = TakeRows(page, lookup);
      const HostedRowWrites writes = PrepareWrites(t, lookup, rows);
      if (lookup.neverMatches()) {
        RecordInsertIntents(t.m, hosted, t.local, t.hosted, rows.ids);
        intents = true;
      }
      db::Transaction transaction(hosted);
      writes.send(hosted);
      try {
        transaction.commit();
      } catch (...) {
        throw CommitFailed{CurrentErrorMessage()};
      }
    } catch (const CommitFailed& failed) {
      // The intents stay: the next pass looks for the rows on the hosted side.
      UploadFailed(t.m, "row copy of " + t.name + ", committing a page", failed.message);
      return std::nullopt;
    } catch (...) {
      ExceptionLog::write("Upload page of " + t.name,
                          CurrentErrorMessage() + " (worked again row by row)");
      // Rolled back: the page's inserts certainly did not happen.
      if (intents && !DropIntents(t, rows.ids)) return std::nullopt;
      rows.ids.clear();
    }
    if (!rows.ids.empty()) {
      if (!MarkPage(t, rows.ids, intents)) return std::nullopt;
      return rows.ids.back();
    }
  }
  const std::int64_t last = LastRecordId(page);
  if (!CopyRowsOneByOne(t.m, page, t.name)) return std::nullopt;
  return last;
}

// Opens the page after `after`; false when there is none or it cannot be read (logged).
bool OpenPage(Table& t, const std::string& selection, std::int64_t after) {
  db::Dataset& page = t.m.AccessQry1;
  page.close();
  page.setCommandText(PageSelection(selection, t.settings.PageSize, after));
  try {
    page.open();
  } catch (...) {
    page.cancel();
    UploadFailed(t.m, "pending rows of " + t.hosted, CurrentErrorMessage());
    return false;
  }
  return !page.isEmpty();
}

}  // namespace

bool UploadsInPages(const TableRules& rules, const std::string& selection,
                    const std::vector<std::string>& local_columns) {
  if (rules.has(kTransactions) || rules.has(kNotUploaded)) return false;
  const std::string upper = upperAscii(selection);
  const bool has_record_id =
      std::any_of(local_columns.begin(), local_columns.end(),
                  [](const std::string& c) { return equalsNoCase(c, "RecordID"); });
  return has_record_id && upper.rfind("SELECT * FROM ", 0) == 0 &&
         upper.find(" ORDER BY ") == std::string::npos;
}

std::string PageSelection(const std::string& selection, std::size_t page_size,
                          std::optional<std::int64_t> after) {
  std::string text = "Select TOP " + std::to_string(std::max<std::size_t>(1, page_size)) +
                     selection.substr(std::string_view("Select").size());
  if (after) text += " and RecordID > " + std::to_string(*after);
  return text + " Order By RecordID";
}

void UploadRowPages(THalvyn& m, const CycleSettings& settings, const std::string& hosted,
                    const std::string& local, const std::string& selection) {
  db::Dataset& page = m.AccessQry1;
  if (!page.active() || page.isEmpty()) return;
  Table t{m, settings, upperAscii(hosted), hosted, local, FindTableRules(hosted), {}};
  std::optional<PageLookup> lookup;
  try {
    m.qryDedLock.setCommandText("SET DEADLOCK_PRIORITY LOW");
    m.qryDedLock.execute();
    t.hosted_table = DescribeHosted(*m.ASPQuery);
    page.first();
    lookup.emplace(
        LookupTemplate(t.rules, settings.IsIssueVersion, t.hosted_table.has_computer_name),
        settings, t.name, page.field(1).name(), page.field(2).name(), t.hosted_table.identity);
  } catch (...) {
    UploadFailed(m, "row copy of " + t.name, CurrentErrorMessage());
    return;
  }
  for (;;) {
    const std::size_t rows = page.recordCount();
    const std::optional<std::int64_t> last = UploadPage(t, *lookup);
    if (!last) return;
    if (rows < settings.PageSize && *last == LastRecordId(page)) return;
    if (!OpenPage(t, selection, *last)) return;
  }
}

}  // namespace halvyn
