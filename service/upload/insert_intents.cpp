/*
 * Keeps insert intents for tables whose lookup never matches, so a page sent twice does not double
 * its rows. RecordInsertIntents stores one entry per local RecordID together with the hosted
 * table's current baseline. SettleInsertIntents later checks each leftover entry by rebuilding the
 * row's insert key with HostedRowWrites and counting matching hosted rows above that baseline. A
 * found copy gets the local row marked sent and its intent removed in one local transaction;
 * otherwise only the intent is removed and the row stays pending.
 */
#include "service/upload/insert_intents.h"

#include <optional>

#include "common/db/dataset.h"
#include "common/db/transaction.h"
#include "common/text.h"
#include "service/table_catalogue.h"
#include "service/upload/hosted_row_writes.h"
#include "service/upload/twin_lookup.h"

namespace halvyn {
namespace {

// The comparison ignores case, and the hosted list's own spelling is returned for use in the SQL
// sent to the hosted side.
std::optional<std::string> HostedTwin(const THalvyn& m, const std::string& local) {
  for (const std::string& hosted : m.ListBox1) {
    if (equalsNoCase(hosted, local)) return hosted;
  }
  return std::nullopt;
}

// Marks the row sent and drops its intent, together.
void MarkSent(THalvyn& m, const std::string& local, std::int64_t id) {
  // The mark and the intent removal share one local transaction, so they commit together.
  db::Transaction transaction(m.LocalConnection);
  m.LocalConnection.execute(
      "Update " + quotedIdentifier(local) + " set ASPProcessed = 1 where RecordID = ?", {id});
  m.UploadIntents.Remove(local, UploadIntent::kInsert, {id});
  transaction.commit();
}

// Whether the row's insert reached the hosted table: a hosted row above the baseline that holds
// the row's values. Nothing when the local row is gone.
std::optional<bool> CopyFound(THalvyn& m, db::Connection& hosted, const std::string& local,
                              const std::string& hosted_table,
                              const std::vector<db::ColumnInfo>& columns,
                              const UploadIntent::Entry& entry) {
  db::Dataset row(m.LocalConnection);
  row.setCommandText("Select * from " + quotedIdentifier(local) +
                     " with (NOLOCK) where RecordID = " + std::to_string(entry.local_id));
  row.open();
  // A deleted local row yields nothing, which the caller treats as not found, so only the intent
  // is dropped.
  if (row.isEmpty()) return std::nullopt;
  // The identity is passed empty because only the insert plan and insertedKey are used; the
  // single-row dataset supplies the source columns.
  const HostedRowWrites writes(hosted_table, columns, FindTableRules(local), m.cycleSettings(), row,
                               "");
  std::vector<UploadIntent::Condition> conditions;
  for (auto& [column, value] : writes.insertedKey(row)) conditions.push_back({column, value});
  // Only rows added after the baseline count, so an older hosted row holding the same values does
  // not make this one look sent.
  return UploadIntent::CountCopies(hosted, hosted_table, conditions, entry.baseline) > 0;
}

}  // namespace

void RecordInsertIntents(THalvyn& m, db::Connection& hosted, const std::string& local_table,
                         const std::string& hosted_table, const std::vector<std::int64_t>& ids) {
  // One baseline is read for the whole page and shared by every entry in it.
  const std::optional<std::int64_t> baseline = m.UploadIntents.Baseline(hosted, hosted_table);
  std::vector<UploadIntent::Entry> entries;
  entries.reserve(ids.size());
  for (std::int64_t id : ids) {
    entries.push_back({local_table, UploadIntent::kInsert, id, baseline, std::nullopt});
  }
  m.UploadIntents.Record(entries);
}

void SettleInsertIntents(THalvyn& m) {
  db::Connection& hosted = m.WebConnection;
  for (const std::string& local : m.ListBox2) {
    // Only tables whose lookup never matches record insert intents, so all other tables are
    // skipped.
    if (!LookupNeverMatches(FindTableRules(local).lookup)) continue;
    const std::vector<UploadIntent::Entry> left =
        m.UploadIntents.Left(local, UploadIntent::kInsert);
    if (left.empty()) continue;
    const std::optional<std::string> hosted_table = HostedTwin(m, local);
    std::vector<db::ColumnInfo> columns;
    if (hosted_table) {
      // The probe's where 1 = 0 returns no rows but still gives the hosted column list that the
      // insert plan needs.
      db::Dataset probe(hosted);
      probe.setCommandText("Select * from " + quotedIdentifier(*hosted_table) +
                           " with (NOLOCK) where 1 = 0");
      probe.open();
      for (int i = 0; i < probe.fieldCount(); ++i) columns.push_back(probe.field(i).info());
    }
    for (const UploadIntent::Entry& entry : left) {
      const std::optional<bool> found =
          hosted_table ? CopyFound(m, hosted, local, *hosted_table, columns, entry) : false;
      if (found && *found) {
        MarkSent(m, local, entry.local_id);
      } else {
        m.UploadIntents.Remove(local, UploadIntent::kInsert, {entry.local_id});
      }
    }
  }
}

}  // namespace halvyn
