// A page of Outbox rows worked in one go: few hosted round trips and one local commit for the
// whole page. Any row that would not apply cleanly sends the page back to the per-row path,
// which then gives exactly the results and log lines of working each row alone.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/exception_log.h"
#include "common/text.h"
#include "service/Main.h"
#include "service/download/download_internal.h"
#include "service/table_catalogue.h"

namespace halvyn::download {
namespace {

// Which hosted rows an Outbox row points at, as the per-row path would select them.
enum class Kind { EmployeeItems, Rename, InsertOrUpdate, Delete, Waits };

struct PageRow {
  OutboxRow row;
  Kind kind = Kind::Delete;
  std::string hosted_table;    // the hosted list's spelling; "Emp" for item lists
  std::int64_t hosted_id = 0;  // the hosted data row's RecordID (ID), for fetched kinds
};

// The hosted rows one selection gave for the page, found by RecordID.
struct Fetch {
  Kind kind;
  std::string table;
  std::set<std::int64_t> ids;
  std::unique_ptr<db::Dataset> rows;
  // Where each RecordID's first row stands in `rows`, by its text form.
  std::unordered_map<std::string, std::size_t> positions;

  // Moves `rows` to the row of the RecordID, as locating it by its text would.
  bool find(const std::string& record_id) {
    const auto it = positions.find(record_id);
    return it != positions.end() && rows->moveTo(it->second);
  }
};

// The position of every RecordID of the fetched rows, read once instead of one search per row.
void IndexRows(Fetch& f) {
  const int column = f.rows->fieldByName("RecordID").index();
  std::size_t position = 0;
  for (f.rows->first(); !f.rows->eof(); f.rows->next()) {
    f.positions.emplace(f.rows->field(column).asString(), position++);
  }
}

// The hosted connection the page's queries and marks go through: the one the hosted row query
// of the per-row path uses.
db::Connection& HostedConnection(THalvyn& m) { return m.qryASPFindRec->connection(); }

bool IsPlainNumber(const std::string& text) {
  return !text.empty() && text.size() <= 18 &&
         text.find_first_not_of("0123456789") == std::string::npos &&
         (text == "0" || text[0] != '0');
}

// The page as rows to work in one go; nothing when a row needs the per-row path's care (a
// value it refuses with a reason, a number it would read differently).
std::optional<std::vector<PageRow>> ReadPage(THalvyn& m, const CycleSettings& s,
                                             db::Dataset& outbox) {
  const bool crib_filter_waits = s.synchcurrentcrib && THalvyn::cribListNamesNoCrib(s.currentcrib);
  std::vector<PageRow> page;
  for (outbox.first(); !outbox.eof(); outbox.next()) {
    PageRow p;
    p.row = ReadOutboxRow(outbox);
    if (!IsPlainNumber(p.row.RecordIDText)) return std::nullopt;
    p.row.RecordID = std::stoll(p.row.RecordIDText);
    if (p.row.TableName == "AC") {
      p.kind = Kind::EmployeeItems;
      p.hosted_table = "Emp";
    } else if (p.row.Type == "D") {
      p.kind = Kind::Delete;
    } else {
      p.kind = p.row.Type == "C" ? Kind::Rename : Kind::InsertOrUpdate;
      auto table = TableInList(m.ListBox1, p.row.TableName);
      if (!table) return std::nullopt;
      p.hosted_table = *table;
      // Without a crib list a crib-filtered row would be found in no crib and marked unapplied.
      if (p.kind == Kind::InsertOrUpdate && crib_filter_waits && !CribColumn(*table).empty()) {
        p.kind = Kind::Waits;
      }
    }
    if (p.kind != Kind::Delete && p.kind != Kind::Waits) {
      if (!IsPlainNumber(p.row.ID)) return std::nullopt;
      p.hosted_id = std::stoll(p.row.ID);
    }
    page.push_back(std::move(p));
  }
  return page;
}

// "in (:k0, :k1, ...)" for a dataset's named parameters, "in (?, ?, ...)" for a statement.
std::string Placeholders(std::size_t count, bool named = true) {
  std::string list = "in (";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) list += ", ";
    list += named ? ":k" + std::to_string(i) : "?";
  }
  return list + ")";
}

std::string SelectionText(const CycleSettings& s, const Fetch& f) {
  const std::string in = Placeholders(f.ids.size());
  switch (f.kind) {
    case Kind::EmployeeItems:
      return "Select * from Emp with (NOLOCK) where (RecordID " + in + ")";
    case Kind::Rename:
      return "Select * from " + f.table + " as T with (NOLOCK) where (T.RecordID " + in + ")";
    default:
      return HostedRowsText(s, f.table, in, in);
  }
}

// One hosted query per table and kind for the rows the page points at. Throws DatabaseError.
std::map<std::pair<Kind, std::string>, Fetch> FetchHostedRows(THalvyn& m, const CycleSettings& s,
                                                              const std::vector<PageRow>& page) {
  std::map<std::pair<Kind, std::string>, Fetch> fetches;
  for (const PageRow& p : page) {
    if (p.kind == Kind::Delete || p.kind == Kind::Waits) continue;
    Fetch& f = fetches[{p.kind, p.hosted_table}];
    f.kind = p.kind;
    f.table = p.hosted_table;
    f.ids.insert(p.hosted_id);
  }
  for (auto& [key, f] : fetches) {
    f.rows = std::make_unique<db::Dataset>(HostedConnection(m));
    f.rows->setCommandText(SelectionText(s, f));
    // The parameters stand in the order of the text (k0 first): each is set where it stands
    // instead of being searched for by name among the page's hundreds.
    db::Parameters& params = f.rows->parameters();
    std::size_t i = 0;
    for (std::int64_t id : f.ids) {
      const std::string name = "k" + std::to_string(i);
      if (i < params.size() && params.at(i).name == name) {
        params.at(i).value = id;
      } else {
        SetParam(params, name, id, db::FieldType::Integer);
      }
      ++i;
    }
    f.rows->open();
    IndexRows(f);
  }
  return fetches;
}

// What became of a row in the page's local transaction.
enum class Outcome { Applied, MarkOutboxOnly, Waits, Failed };

Outcome ApplyRow(THalvyn& m, const PageRow& p, Fetch* fetch) {
  if (p.kind == Kind::Waits) return Outcome::Waits;
  db::Dataset* hosted = nullptr;
  if (p.kind != Kind::Delete) {
    // A row gone, or kept out by the crib filter, is only marked.
    if (!fetch->find(p.row.ID)) return Outcome::MarkOutboxOnly;
    hosted = fetch->rows.get();
  }
  if (m.AppliedLedger.Contains(p.row)) return Outcome::Applied;
  bool ok = false;
  switch (p.kind) {
    case Kind::EmployeeItems:
      ok = ApplyEmployeeItems(m, *hosted);
      break;
    case Kind::Rename:
      ok = ApplyRename(m, p.row, *hosted);
      break;
    case Kind::InsertOrUpdate:
      ok = ApplyHostedRow(m, p.row.TableName, *hosted);
      break;
    case Kind::Delete:
      ok = m.DeleteLocalRecord(p.row.TableName, p.row.Key1, p.row.Key2, p.row.Key3);
      break;
  }
  // A row that reset the connection (a refused delete) or asked for a log line is the
  // per-row path's to settle.
  if (!ok || !m.LocalConnection.inTransaction()) return Outcome::Failed;
  m.AppliedLedger.Add(p.row, m.host().now());
  return Outcome::Applied;
}

// While a page is applied the local schema stays as it is: each table's column list is read
// once for the page instead of once per row.
class PageCatalogue {
 public:
  explicit PageCatalogue(db::Connection& local) : local_(local), was_on_(local.catalogueCached()) {
    if (!was_on_) local_.setCatalogueCached(true);
  }
  ~PageCatalogue() {
    if (!was_on_) local_.setCatalogueCached(false);
  }
  PageCatalogue(const PageCatalogue&) = delete;
  PageCatalogue& operator=(const PageCatalogue&) = delete;

 private:
  db::Connection& local_;
  bool was_on_;
};

// Applies the page in one local transaction; false (nothing kept) when any row fails.
bool ApplyPage(THalvyn& m, const std::vector<PageRow>& page,
               std::map<std::pair<Kind, std::string>, Fetch>& fetches,
               std::vector<Outcome>& outcomes) {
  m.HoldBackLog = true;
  TakeHeldBackLog(m);
  bool ok = true;
  try {
    const PageCatalogue catalogue(m.LocalConnection);
    m.LocalConnection.beginTransaction();
    for (const PageRow& p : page) {
      m.CurrentOutboxID = p.row.RecordIDText;
      const bool fetched = p.kind != Kind::Delete && p.kind != Kind::Waits;
      Fetch* fetch = fetched ? &fetches.at({p.kind, p.hosted_table}) : nullptr;
      const Outcome outcome = ApplyRow(m, p, fetch);
      if (outcome == Outcome::Failed || TakeHeldBackLog(m)) {
        ok = false;
        break;
      }
      outcomes.push_back(outcome);
    }
    if (ok) {
      m.LocalConnection.commit();
      m.cycleCounts.rows_down +=
          static_cast<long>(std::count(outcomes.begin(), outcomes.end(), Outcome::Applied));
      m.host().keepAlive();  // a long backlog must not look like a hung service
    }
  } catch (...) {
    // The per-row path meets the same error and logs it at its row.
    ok = false;
  }
  m.HoldBackLog = false;
  TakeHeldBackLog(m);
  if (!ok) {
    RollbackRow(m);
    m.AppliedLedger.Reload();
  }
  return ok;
}

std::string MarkText(const std::string& table, std::size_t count) {
  return "Update " + quotedIdentifier(table) + " set Processed = 1 where RecordID " +
         Placeholders(count, false);
}

// Every row's Outbox mark and the marks of the hosted rows applied, one statement per table,
// in one hosted transaction. Throws DatabaseError.
void MarkPage(THalvyn& m, const std::vector<PageRow>& page, const std::vector<Outcome>& outcomes) {
  std::map<std::string, std::set<std::int64_t>> data_marks;
  std::set<std::int64_t> outbox_marks;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (outcomes[i] == Outcome::Waits) continue;
    outbox_marks.insert(page[i].row.RecordID);
    if (outcomes[i] == Outcome::Applied && page[i].kind != Kind::Delete) {
      data_marks[page[i].hosted_table].insert(page[i].hosted_id);
    }
  }
  if (outbox_marks.empty()) return;
  const auto mark = [&](db::Connection& hosted, const std::string& table,
                        const std::set<std::int64_t>& ids) {
    hosted.execute(MarkText(table, ids.size()), std::vector<db::Value>(ids.begin(), ids.end()));
  };
  db::Connection& hosted = HostedConnection(m);
  hosted.beginTransaction();
  try {
    // The data rows first, as the per-row path marks them.
    for (const auto& [table, ids] : data_marks) mark(hosted, table, ids);
    mark(hosted, "Outbox", outbox_marks);
    hosted.commit();
  } catch (...) {
    hosted.rollback();
    throw;
  }
}

}  // namespace

PageEnd WorkPageAtOnce(THalvyn& m, const CycleSettings& s, db::Dataset& outbox) {
  std::optional<std::vector<PageRow>> page;
  std::map<std::pair<Kind, std::string>, Fetch> fetches;
  try {
    page = ReadPage(m, s, outbox);
    if (!page) return PageEnd::RowByRow;
    fetches = FetchHostedRows(m, s, *page);
  } catch (const std::exception& e) {
    // The per-row path meets a row's own error again and logs it there; this line keeps an
    // error of the page's own queries (its bound lists), which row by row never sends.
    ExceptionLog::write("Download page", std::string(e.what()) + " (worked again row by row)");
    return PageEnd::RowByRow;
  }
  std::vector<Outcome> outcomes;
  if (!ApplyPage(m, *page, fetches, outcomes)) return PageEnd::RowByRow;
  m.CurrentOutboxID = page->front().row.RecordIDText;
  try {
    MarkPage(m, *page, outcomes);
  } catch (const std::exception& e) {
    // The ledger holds the page's changes: row by row they are only marked, and the row whose
    // mark fails ends the pass with its own line.
    Log(m, "ServerToLocal: marks of the page", e.what());
    return PageEnd::RowByRow;
  }
  std::vector<OutboxChange> applied;
  for (std::size_t i = 0; i < page->size(); ++i) {
    if (outcomes[i] == Outcome::Applied) applied.push_back((*page)[i].row);
  }
  try {
    m.AppliedLedger.Remove(applied);
  } catch (const std::exception& e) {
    // The entries stay until a whole pass finds their rows no longer pending.
    Log(m, "ServerToLocal: ledger", e.what());
  }
  return PageEnd::Done;
}

}  // namespace halvyn::download
