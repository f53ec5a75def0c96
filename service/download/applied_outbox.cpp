/*
 * Records in a local table each hosted Outbox change whose local effects committed, keyed by the
 * hosted source and RecordID and told apart by all seven OutboxChange values. Load creates or
 * widens the table and reads one source's entries into memory. During a pass, Contains marks
 * matching entries as touched and Add writes an entry inside the caller's transaction. Remove and
 * RemoveUntouched delete entries in transactions of their own, and Reload reads the table again
 * after a rollback while keeping the touched marks. The in-memory list mirrors the table for the
 * current source only.
 */
#include "service/download/applied_outbox.h"

#include <algorithm>

#include "common/db/connection_string.h"
#include "common/db/transaction.h"
#include "common/text.h"

namespace halvyn {
namespace {

// The column types read the same on SQL Server and on the embedded engine. The identifying
// columns hold the Outbox values as text; they were added after the first version of the
// table and so allow NULL (an entry of that version matches no change).
constexpr const char* kCreateTable =
    "CREATE TABLE HalvynAppliedOutbox (HostedSource varchar(300) NOT NULL, "
    "OutboxRecordID int NOT NULL, AppliedAt datetime NULL, "
    "PRIMARY KEY (HostedSource, OutboxRecordID))";
// EnsureTable adds each of these as varchar(150) NULL when it is missing. Load reads them by
// position, in this order, after OutboxRecordID.
constexpr const char* kIdentityColumns[] = {"OutboxTableName", "OutboxType", "OutboxID",
                                            "OutboxKey1",      "OutboxKey2", "OutboxKey3"};
constexpr const char* kSelectEntries =
    "Select OutboxRecordID, OutboxTableName, OutboxType, OutboxID, OutboxKey1, OutboxKey2, "
    "OutboxKey3 from HalvynAppliedOutbox where HostedSource = ?";
constexpr const char* kDeleteOne =
    "Delete from HalvynAppliedOutbox where HostedSource = ? and OutboxRecordID = ?";
constexpr const char* kInsert =
    "Insert into HalvynAppliedOutbox (HostedSource, OutboxRecordID, AppliedAt, OutboxTableName, "
    "OutboxType, OutboxID, OutboxKey1, OutboxKey2, OutboxKey3) values (?, ?, ?, ?, ?, ?, ?, ?, ?)";

// Matches the varchar(300) of HostedSource. For a 350-character source, SourceOf keeps characters
// 50 to 349.
constexpr std::size_t kSourceLength = 300;

}  // namespace

std::string AppliedOutbox::SourceOf(const std::string& connection_string) {
  auto cs = db::ConnectionString::parse(connection_string);
  // A missing key becomes empty, so "Data Source=srv;Initial Catalog=db" gives "srv/db". The login
  // never enters the name.
  std::string source = cs.getOr("Data Source", "") + "/" + cs.getOr("Initial Catalog", "");
  // Long folder paths keep their distinctive end.
  if (source.size() > kSourceLength) source = source.substr(source.size() - kSourceLength);
  return source;
}

void AppliedOutbox::EnsureTable() {
  // The catalogue is read once per object; later Loads skip it.
  if (table_checked_) return;
  const auto names = local_.tableNames();
  bool present = std::any_of(names.begin(), names.end(), [](const std::string& name) {
    return equalsNoCase(name, kTableName);
  });
  if (!present) local_.execute(kCreateTable);
  const auto columns = local_.columnNames(kTableName);
  for (const char* column : kIdentityColumns) {
    const bool has = std::any_of(columns.begin(), columns.end(),
                                 [&](const std::string& c) { return equalsNoCase(c, column); });
    if (!has) {
      local_.execute(std::string("ALTER TABLE HalvynAppliedOutbox ADD ") + column +
                     " varchar(150) NULL");
    }
  }
  table_checked_ = true;
}

void AppliedOutbox::Load(const std::string& source) {
  source_ = source;
  entries_.clear();
  EnsureTable();
  // Each row becomes an entry that is not yet touched; only the rows of the current source are
  // read.
  for (const auto& row : local_.query(kSelectEntries, {source_}).rows) {
    Entry entry;
    entry.change = {row.at(0).asInteger(), row.at(1).asString(), row.at(2).asString(),
                    row.at(3).asString(),  row.at(4).asString(), row.at(5).asString(),
                    row.at(6).asString()};
    entries_.push_back(std::move(entry));
  }
}

void AppliedOutbox::Reload() {
  // Entries that the rolled-back transaction added are gone from the table and so drop out. A
  // reread entry is touched again only if an equal touched entry existed before.
  std::vector<Entry> before = std::move(entries_);
  Load(source_);
  for (Entry& entry : entries_) {
    entry.touched = std::any_of(before.begin(), before.end(), [&](const Entry& b) {
      return b.touched && b.change == entry.change;
    });
  }
}

// Uses the defaulted ==, so all seven values must match. It marks the first equal entry as
// touched, which spares it from RemoveUntouched.
bool AppliedOutbox::Contains(const OutboxChange& change) {
  for (Entry& entry : entries_) {
    if (entry.change == change) {
      entry.touched = true;
      return true;
    }
  }
  return false;
}

void AppliedOutbox::Add(const OutboxChange& change, const db::DateTime& applied_at) {
  // An entry under the same number for another change is stale: the Outbox was renumbered.
  Delete({change.RecordID});
  local_.execute(kInsert, {source_, change.RecordID, applied_at, change.TableName, change.Type,
                           change.ID, change.Key1, change.Key2, change.Key3});
  // The new entry counts as touched, so RemoveUntouched spares it in the same pass.
  entries_.push_back({change, true});
}

void AppliedOutbox::Delete(const std::vector<std::int64_t>& record_ids) {
  std::vector<std::vector<db::Value>> sets;
  for (std::int64_t id : record_ids) {
    const bool held = std::any_of(entries_.begin(), entries_.end(),
                                  [id](const Entry& e) { return e.change.RecordID == id; });
    // Ids that no entry holds are skipped, so no delete is sent for them.
    if (held) sets.push_back({source_, id});
  }
  if (sets.empty()) return;
  // If the batch throws, erase_if is not reached, and the memory list still matches the table.
  local_.executeBatch(kDeleteOne, sets);
  std::erase_if(entries_, [&](const Entry& e) {
    return std::find(record_ids.begin(), record_ids.end(), e.change.RecordID) != record_ids.end();
  });
}

void AppliedOutbox::Remove(const std::vector<OutboxChange>& changes) {
  std::vector<std::int64_t> ids;
  for (const OutboxChange& c : changes) ids.push_back(c.RecordID);
  // If Delete throws, commit is never reached.
  db::Transaction transaction(local_);
  Delete(ids);
  transaction.commit();
}

void AppliedOutbox::RemoveUntouched() {
  std::vector<std::int64_t> ids;
  for (const Entry& e : entries_) {
    if (!e.touched) ids.push_back(e.change.RecordID);
  }
  // With nothing to delete, no transaction is opened.
  if (ids.empty()) return;
  db::Transaction transaction(local_);
  Delete(ids);
  transaction.commit();
}

}  // namespace halvyn
