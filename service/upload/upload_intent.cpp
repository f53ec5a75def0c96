/*
 * Keeps upload intents in a local table and answers the hosted-side questions the protocol asks.
 * Begin sets the hosted source that keys every later statement and clears the per-pass RecordID
 * cache, so Record, Remove and Left come after it. Record replaces entries inside one local
 * transaction. Baseline reads the hosted max(RecordID) before a write; CountCopies later counts
 * the rows above that baseline that match a copy's conditions.
 */
#include "service/upload/upload_intent.h"

#include <algorithm>

#include "common/db/transaction.h"
#include "common/text.h"

namespace halvyn {
namespace {

// The column types read the same on SQL Server and on the embedded engine.
constexpr const char* kCreateTable =
    "CREATE TABLE HalvynUploadIntent (HostedSource varchar(300) NOT NULL, "
    "TableName varchar(50) NOT NULL, Kind varchar(2) NOT NULL, LocalID int NOT NULL, "
    "HostedBaseline int NULL, HostedTarget int NULL, RecordedAt datetime NULL, "
    "PRIMARY KEY (HostedSource, TableName, Kind, LocalID))";
// Runs at each Begin, so once another hosted database is configured, the intents about the
// previous one are gone.
constexpr const char* kDropOtherSourcesIntents =
    "Delete from HalvynUploadIntent where HostedSource <> ?";
constexpr const char* kDeleteIntent =
    "Delete from HalvynUploadIntent where HostedSource = ? and TableName = ? and Kind = ? and "
    "LocalID = ?";
// RecordedAt comes from the local engine's getdate(), not from a bound value.
constexpr const char* kInsertIntent =
    "Insert into HalvynUploadIntent (HostedSource, TableName, Kind, LocalID, HostedBaseline, "
    "HostedTarget, RecordedAt) values (?, ?, ?, ?, ?, ?, getdate())";
// The order by gives Left its RecordID order.
constexpr const char* kSelectIntents =
    "Select LocalID, HostedBaseline, HostedTarget from HalvynUploadIntent where HostedSource = ? "
    "and TableName = ? and Kind = ? order by LocalID";

// These two overloads convert between std::optional and a nullable db::Value, one in each
// direction.
db::Value Optional(const std::optional<std::int64_t>& v) { return v ? db::Value(*v) : db::Value(); }

std::optional<std::int64_t> Optional(const db::Value& v) {
  if (v.isNull()) return std::nullopt;
  return v.asInteger();
}

}  // namespace

void UploadIntent::EnsureTable() {
  // The flag lives as long as the object, so the table list is read once, not once per pass; the
  // name comparison ignores case.
  if (table_checked_) return;
  const auto names = local_.tableNames();
  const bool present = std::any_of(names.begin(), names.end(), [](const std::string& name) {
    return equalsNoCase(name, kTableName);
  });
  if (!present) local_.execute(kCreateTable);
  table_checked_ = true;
}

void UploadIntent::Begin(const std::string& source) {
  source_ = source;
  // Cleared on each pass, so a RecordID column added or dropped on the hosted side between passes
  // is noticed.
  has_record_id_.clear();
  EnsureTable();
  local_.execute(kDropOtherSourcesIntents, {source_});
}

void UploadIntent::Record(const std::vector<Entry>& entries) {
  if (entries.empty()) return;
  std::vector<std::vector<db::Value>> keys, rows;
  keys.reserve(entries.size());
  rows.reserve(entries.size());
  for (const Entry& e : entries) {
    keys.push_back({source_, e.table, e.kind, e.local_id});
    rows.push_back(
        {source_, e.table, e.kind, e.local_id, Optional(e.baseline), Optional(e.target)});
  }
  db::Transaction transaction(local_);
  // Deleting first lets an entry with the same key be replaced instead of violating the primary
  // key; the commit comes only after both batches succeed.
  local_.executeBatch(kDeleteIntent, keys);
  local_.executeBatch(kInsertIntent, rows);
  transaction.commit();
}

void UploadIntent::Remove(const std::string& table, const std::string& kind,
                          const std::vector<std::int64_t>& local_ids) {
  if (local_ids.empty()) return;
  std::vector<std::vector<db::Value>> keys;
  keys.reserve(local_ids.size());
  for (std::int64_t id : local_ids) keys.push_back({source_, table, kind, id});
  local_.executeBatch(kDeleteIntent, keys);
}

std::vector<UploadIntent::Entry> UploadIntent::Left(const std::string& table,
                                                    const std::string& kind) {
  std::vector<Entry> entries;
  for (const auto& row : local_.query(kSelectIntents, {source_, table, kind}).rows) {
    entries.push_back(
        Entry{table, kind, row.at(0).asInteger(), Optional(row.at(1)), Optional(row.at(2))});
  }
  return entries;
}

std::optional<std::int64_t> UploadIntent::Baseline(db::Connection& hosted,
                                                   const std::string& table) {
  // Keyed by the upper-cased name, so "mytran" and "MyTran" share one cached answer.
  auto known = has_record_id_.find(upperAscii(table));
  if (known == has_record_id_.end()) {
    const auto columns = hosted.columnNames(table);
    const bool has = std::any_of(columns.begin(), columns.end(),
                                 [](const std::string& c) { return equalsNoCase(c, "RecordID"); });
    known = has_record_id_.emplace(upperAscii(table), has).first;
  }
  if (!known->second) return std::nullopt;
  const db::ResultSet max =
      hosted.query("Select max(RecordID) from " + quotedIdentifier(table) + " with (NOLOCK)");
  // An empty table gives NULL, read as 0, so any row inserted afterwards lies above the baseline.
  if (max.rows.empty() || max.rows.front().empty() || max.rows.front().front().isNull()) return 0;
  return max.rows.front().front().asInteger();
}

std::int64_t UploadIntent::CountCopies(db::Connection& hosted, const std::string& table,
                                       const std::vector<Condition>& conditions,
                                       std::optional<std::int64_t> baseline) {
  std::string sql =
      "Select count(*) from " + quotedIdentifier(table) + " with (NOLOCK) where 1 = 1";
  std::vector<db::Value> args;
  if (baseline) {
    // Without a baseline, rows are matched by their values alone.
    sql += " and RecordID > ?";
    args.emplace_back(*baseline);
  }
  for (const Condition& c : conditions) {
    const std::string column = quotedIdentifier(c.column);
    // A null value needs no parameter and ignores or_null.
    if (c.value.isNull()) {
      sql += " and " + column + " is null";
      continue;
    }
    // E.g. column TranNo, value 7, or_null set: "(TranNo = ? or TranNo is null)" with 7 bound, so
    // a hosted row that left TranNo empty counts too.
    sql += c.or_null ? " and (" + column + " = ? or " + column + " is null)"
                     : " and " + column + " = ?";
    args.push_back(c.value);
  }
  const db::ResultSet count = hosted.query(sql, args);
  if (count.rows.empty() || count.rows.front().empty()) return 0;
  return count.rows.front().front().asInteger();
}

}  // namespace halvyn
