// The row copy: each pending local row finds its hosted twin through its table's lookup, then
// the twin is updated column by column or a hosted row is inserted, and the local row is marked.
#include "service/upload/row_copy.h"

#include "common/db/database_error.h"
#include "common/text.h"
#include "service/Main.h"
#include "service/table_catalogue.h"
#include "service/upload/column_rules.h"
#include "service/upload/sql_template.h"
#include "service/upload/transaction_upload.h"
#include "service/upload/twin_lookup.h"
#include "service/upload/upload_failure.h"

namespace halvyn {
namespace {

// The value is quoted as text whatever the field's type, and only the one digit after q is read,
// so at most the first nine columns can be named this way.
std::string ColumnAt(db::Dataset& row, std::string_view token) {
  return quotedStr(row.field(token[1] - '1').asString());  // "q2" is the second column
}

// A date-time column gets the local date-time; a value the column will not take as it is
// goes through its date-time form (which throws when there is none: a write failure).
void CopyDateTime(db::Field& hosted, const db::Field& local) {
  // A NULL source clears the hosted field instead of passing a null value to setValue.
  if (local.isNull()) {
    hosted.clear();
    return;
  }
  // Only a DatabaseError triggers the fallback; any other exception reaches the catch in
  // CopyRowsOneByOne and ends the table.
  try {
    hosted.setValue(local.value());
  } catch (const db::DatabaseError&) {
    hosted.setValue(local.asDateTime());
  }
}

// Each hosted field gets at most one assignment here; UpdateHostedRow and InsertHostedRow then set
// Processed and ComputerName afterwards. HostedRowWrites::plan repeats this same walk for the
// paged copy.
void ApplyColumnRules(db::Dataset& hosted, db::Dataset& local, const TableRules& rules,
                      const ColumnContext& context) {
  for (int i = 0; i < hosted.fieldCount(); ++i) {
    db::Field& column = hosted.field(i);
    if (column.isAutoIncrement() || column.type() == db::FieldType::AutoInc) continue;
    // A hosted column without a local source keeps the twin's current value on an update, or the
    // insert's default.
    const db::Field* source = local.findField(SourceColumnFor(rules.columns, column.name()));
    if (source == nullptr) continue;
    if (column.type() == db::FieldType::DateTime) {
      CopyDateTime(column, *source);
      continue;
    }
    switch (ColumnRuleFor(rules.columns, column.name(), context)) {
      case ColumnAction::Copy:
        column.setValue(source->value());
        break;
      case ColumnAction::SetToOne:
        column.setValue(db::Value(1));
        break;
      case ColumnAction::LeaveAlone:
        break;
    }
  }
}

void SetComputerName(THalvyn& m, db::Dataset& hosted) {
  if (db::Field* column = hosted.findField("ComputerName")) column->setValue(m.ComputerName);
}

void UpdateHostedRow(THalvyn& m, db::Dataset& local, const TableRules& rules) {
  db::Dataset& hosted = *m.ASPQuery;
  // The lookup may return several rows, and only the first of them is edited.
  hosted.first();
  hosted.edit();
  ApplyColumnRules(hosted, local, rules, {false, m.IsZelbicVersion, m.EmpExcludeCrib});
  for (int i = 0; i < hosted.fieldCount(); ++i) {
    // This test is case-sensitive, while the insert path finds Processed with findField.
    if (hosted.field(i).name() == "Processed") hosted.field(i).setValue(true);
  }
  // Set after the column rules, so the computer name wins over any value copied into that column.
  if (rules.has(kComputerNameOnUpdate)) SetComputerName(m, hosted);
  hosted.post();
  // In batch mode, updateBatch follows the post so the change goes out before the next row's
  // CopyRow closes the dataset.
  if (rules.has(kBatchUpdate)) hosted.updateBatch();
}

void InsertHostedRow(THalvyn& m, db::Dataset& local, const TableRules& rules) {
  db::Dataset& hosted = *m.ASPQuery;
  hosted.insert();
  ApplyColumnRules(hosted, local, rules, {true, m.IsZelbicVersion, m.EmpExcludeCrib});
  if (rules.has(kComputerNameOnInsert)) SetComputerName(m, hosted);
  if (db::Field* processed = hosted.findField("Processed")) processed->setValue(true);
  hosted.post();
  // A batch-mode insert is sent at once too, so an empty hosted table receives the row.
  if (rules.has(kBatchUpdate)) hosted.updateBatch();
}

void MarkSent(db::Dataset& local) {
  // A local dataset without ASPProcessed gets no mark, yet CopyRow still counts the row as sent.
  if (local.findField("ASPProcessed") == nullptr) return;
  local.edit();
  local.fieldByName("ASPProcessed").setValue(true);
  local.post();
}

// One pending row; false when the table ends here.
bool CopyRow(THalvyn& m, db::Dataset& local, const std::string& table, const TableRules& rules,
             const std::string& field2, const std::string& field3) {
  db::Dataset& hosted = *m.ASPQuery;
  // The dataset is reopened for each row because each row renders its own lookup text; the lock
  // type is set before open so this row's query uses it.
  hosted.close();
  hosted.setLockType(rules.has(kBatchUpdate) ? db::Dataset::LockType::BatchOptimistic
                                             : db::Dataset::LockType::Optimistic);
  hosted.setCommandText(m.SetUpQuery(table, field2, field3, local));
  hosted.open();
  // A found twin is updated. Otherwise a transaction table hands the row to UploadTransaction and
  // returns before the marking below, and a kNeverInserted table only has its local row marked.
  if (!hosted.isEmpty()) {
    UpdateHostedRow(m, local, rules);
  } else if (rules.has(kTransactions)) {
    return UploadTransaction(m, local) != TransactionOutcome::EndTable;
  } else if (!rules.has(kNeverInserted)) {
    InsertHostedRow(m, local, rules);
  }
  // Updates, inserts and rows skipped as never inserted are all marked and counted here.
  if (!rules.has(kNeverMarked)) {
    MarkSent(local);
    ++m.cycleCounts.rows_up;
  }
  return true;
}

}  // namespace

bool CopyRowsOneByOne(THalvyn& m, db::Dataset& fromtable, const std::string& totable) {
  // An inactive or empty dataset counts as success, so the caller goes on to the next table.
  if (!fromtable.active() || fromtable.isEmpty()) return true;
  std::string field2, field3;
  try {
    // Lowers this session's deadlock priority, so SQL Server prefers to choose it as the victim
    // when a deadlock arises.
    m.qryDedLock.setCommandText("SET DEADLOCK_PRIORITY LOW");
    m.qryDedLock.execute();
    fromtable.first();
    // The second and third local column names fill the F2 and F3 tokens in every row's lookup.
    field2 = fromtable.field(1).name();
    field3 = fromtable.field(2).name();
  } catch (...) {
    UploadFailed(m, "row copy of " + totable, CurrentErrorMessage());
    return false;
  }
  const TableRules& rules = FindTableRules(totable);
  // True unless an open probe lacks ComputerName, so with no probe open the lookup template
  // assumes the column exists.
  m.HostedHasComputerName =
      !m.ASPQuery || !m.ASPQuery->active() || m.ASPQuery->findField("ComputerName");
  try {
    // Stops at the first false from CopyRow, leaving that row and every row after it unmarked.
    while (!fromtable.eof()) {
      if (!CopyRow(m, fromtable, totable, rules, field2, field3)) return false;
      fromtable.next();
    }
  } catch (...) {
    UploadFailed(m, "row copy of " + totable + ", RecordID " + CurrentRecordId(fromtable),
                 CurrentErrorMessage());
    return false;
  }
  return true;
}

void THalvyn::ProcessLocalToServer(db::Dataset& fromtable, const std::string& totable) {
  // The result is dropped here, since CopyRowsOneByOne has already logged any failure.
  CopyRowsOneByOne(*this, fromtable, totable);
}

std::string THalvyn::SetUpQuery(const std::string& totable, const std::string& ToFieldName,
                                const std::string& ToFieldName2, db::Dataset& fromtable) {
  const TableRules& rules = FindTableRules(totable);
  // The template depends on the table's rules, the issue-version setting and the ComputerName flag
  // that CopyRowsOneByOne set.
  const std::string_view text = LookupTemplate(rules, IsIssueVersion, HostedHasComputerName);
  return RenderSqlTemplate(text, [&](std::string_view token) -> std::string {
    if (token == "T") return totable;
    if (token == "F2") return ToFieldName;
    if (token == "F3") return ToFieldName2;
    if (token == "CN") return quotedStr(ComputerName);
    // A two-character token starting with q takes a column by position; longer tokens are
    // kind:column pairs.
    if (token.size() == 2 && token[0] == 'q') return ColumnAt(fromtable, token);
    // Without a colon, find returns npos and npos + 1 wraps to 0, so both kind and column become
    // the whole token; e.g. n gives kind n and column n.
    const std::size_t colon = token.find(':');
    const std::string kind(token.substr(0, colon)), column(token.substr(colon + 1));
    if (kind == "q") return quotedStr(fromtable.fieldByName(column).asString());
    if (kind == "n") return LookupNumber(fromtable, totable, column);
    if (kind == "isn") {
      // isn renders a whole comparison, so a NULL local value becomes is null, since = NULL would
      // match no row.
      return fromtable.fieldByName(column).isNull()
                 ? "is null"
                 : "= " + LookupNumber(fromtable, totable, column);
    }
    // An unknown token aborts the row through the caller's catch, which logs it with the current
    // RecordID.
    throw db::DatabaseError("unknown lookup token {" + std::string(token) + "}");
  });
}

}  // namespace halvyn
