// The download pass: the hosted Outbox rows of this computer, in RecordID order, each applied to
// the local database once and then marked processed on the hosted side.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "service/Main.h"
#include "service/download/download_internal.h"
#include "service/table_catalogue.h"

namespace halvyn {

using download::LocalStepFailed;
using download::Log;
using download::OutboxRow;
using download::RollbackRow;
using download::TableInList;
using download::UnsafeValue;

namespace {

enum class RowEnd { Next, EndPass };

// A RecordID as the ledger keys it; nothing when it is not a whole number.
std::optional<std::int64_t> RecordIdOf(const std::string& text) {
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoll(text);
}

void MarkProcessed(db::Dataset& dataset) {
  dataset.edit();
  dataset.fieldByName("Processed").setValue(true);
  dataset.post();
}

// Ends the pass after a failed step of the row: the operator sees which row blocks the
// download and why.
RowEnd EndPass(THalvyn& m, const OutboxRow& row, const std::string& step,
               const std::string& error) {
  LocalStepFailed(m, step, "ends the download; table '" + row.TableName + "': " + error);
  return RowEnd::EndPass;
}

RowEnd MarkOutbox(THalvyn& m, const OutboxRow& row) {
  try {
    MarkProcessed(*m.qryASPOutbox);
  } catch (const std::exception& e) {
    download::CancelQuietly(*m.qryASPOutbox);
    return EndPass(m, row, "ServerToLocal: mark Outbox", e.what());
  }
  return RowEnd::Next;
}

RowEnd MarkBoth(THalvyn& m, const OutboxRow& row) {
  try {
    MarkProcessed(*m.qryASPFindRec);
  } catch (const std::exception& e) {
    download::CancelQuietly(*m.qryASPFindRec);
    return EndPass(m, row, "ServerToLocal: mark hosted row", e.what());
  }
  return MarkOutbox(m, row);
}

// Opens the hosted data row; false (the pass ends) when it fails.
bool OpenHostedRow(THalvyn& m, const OutboxRow& row, const std::string& text) {
  try {
    m.qryASPFindRec->close();
    m.qryASPFindRec->setCommandText(text);
    m.qryASPFindRec->open();
    return true;
  } catch (const std::exception& e) {
    m.qryASPFindRec->close();
    EndPass(m, row, "ServerToLocal: hosted row", e.what());
    return false;
  }
}

// Runs a row's local effects once: in one local transaction with the row's ledger entry. A row
// already in the ledger committed in an earlier pass whose hosted marks failed; it is not
// applied again. `apply` returns false when the row must stay pending; its exceptions end the
// pass (caller).
bool ApplyOnce(THalvyn& m, const OutboxRow& row, const std::function<bool()>& apply) {
  if (m.AppliedLedger.Contains(row)) return true;
  m.LocalConnection.beginTransaction();
  try {
    if (!apply()) {
      RollbackRow(m);
      m.AppliedLedger.Reload();
      return false;
    }
    // An operation that settled the row after resetting the connection (a refused delete)
    // left nothing to commit.
    if (m.LocalConnection.inTransaction()) {
      m.AppliedLedger.Add(row, m.host().now());
      m.LocalConnection.commit();
      ++m.cycleCounts.rows_down;
    }
  } catch (...) {
    RollbackRow(m);
    m.AppliedLedger.Reload();
    throw;
  }
  return true;
}

// The row's marks are confirmed: its ledger entry has done its job.
void ForgetApplied(THalvyn& m, const OutboxRow& row) {
  try {
    m.AppliedLedger.Remove({row});
  } catch (const std::exception& e) {
    // The entry stays until a whole pass finds its row no longer pending.
    Log(m, "ServerToLocal: ledger", e.what());
  }
}

// Applies the row, then marks it (both when `mark_both`); a pending row is left as it is.
RowEnd ApplyAndMark(THalvyn& m, const OutboxRow& row, const std::function<bool()>& apply,
                    bool mark_both) {
  bool applied = false;
  try {
    applied = ApplyOnce(m, row, apply);
  } catch (const std::exception& e) {
    return EndPass(m, row, "ServerToLocal: apply", e.what());
  }
  if (!applied) return RowEnd::Next;
  const RowEnd end = mark_both ? MarkBoth(m, row) : MarkOutbox(m, row);
  if (end == RowEnd::Next) ForgetApplied(m, row);
  return end;
}

// A: the employee's item list, copied from the hosted Emp row.
RowEnd EmployeeItemsRow(THalvyn& m, const OutboxRow& row) {
  if (!OpenHostedRow(
          m, row, "Select * from Emp with (NOLOCK) where (RecordID = " + quotedStr(row.ID) + ")")) {
    return RowEnd::EndPass;
  }
  if (m.qryASPFindRec->isEmpty()) return MarkOutbox(m, row);
  return ApplyAndMark(
      m, row, [&m] { return download::ApplyEmployeeItems(m, *m.qryASPFindRec); }, true);
}

// B: a bin or item code change.
RowEnd RenameRow(THalvyn& m, const OutboxRow& row, const std::string& hosted_table) {
  if (!OpenHostedRow(m, row,
                     "Select * from " + hosted_table +
                         " as T with (NOLOCK) where (T.RecordID = " + quotedStr(row.ID) + ")")) {
    return RowEnd::EndPass;
  }
  if (m.qryASPFindRec->isEmpty()) return MarkOutbox(m, row);
  return ApplyAndMark(
      m, row, [&m, &row] { return download::ApplyRename(m, row, *m.qryASPFindRec); }, true);
}

// C: an inserted or changed hosted row.
RowEnd InsertOrUpdateRow(THalvyn& m, const OutboxRow& row, const std::string& hosted_table) {
  // Without a crib list a crib-filtered row would be found in no crib and marked done unapplied.
  if (m.cribFilterWaits() && !CribColumn(hosted_table).empty()) return RowEnd::Next;
  if (!OpenHostedRow(m, row, m.MakeServerQuery(hosted_table, row.ID))) return RowEnd::EndPass;
  if (m.qryASPFindRec->isEmpty()) return MarkOutbox(m, row);
  return ApplyAndMark(
      m, row, [&m, &row] { return m.ProcessServertoLocal(row.TableName); }, true);
}

// D: a hosted delete.
RowEnd DeleteRow(THalvyn& m, const OutboxRow& row) {
  return ApplyAndMark(
      m, row,
      [&m, &row] { return m.DeleteLocalRecord(row.TableName, row.Key1, row.Key2, row.Key3); },
      false);
}

// The hosted table named by the row, in the hosted list's spelling.
std::string HostedTable(const THalvyn& m, const OutboxRow& row) {
  auto table = TableInList(m.ListBox1, row.TableName);
  if (!table) throw UnsafeValue("table name '" + row.TableName + "' is not a hosted table");
  return *table;
}

RowEnd DispatchRow(THalvyn& m, const OutboxRow& row) {
  if (row.TableName == "AC") {
    download::SqlNumber(row.ID, "ID");
    return EmployeeItemsRow(m, row);
  }
  if (row.Type == "C") {
    download::SqlNumber(row.ID, "ID");
    return RenameRow(m, row, HostedTable(m, row));
  }
  if (row.Type != "D") {
    download::SqlNumber(row.ID, "ID");
    return InsertOrUpdateRow(m, row, HostedTable(m, row));
  }
  return DeleteRow(m, row);
}

RowEnd VisitRow(THalvyn& m) {
  OutboxRow row;
  try {
    row = download::ReadOutboxRow(*m.qryASPOutbox);
  } catch (const std::exception& e) {
    LocalStepFailed(m, "ServerToLocal: read Outbox", e.what());
    return RowEnd::EndPass;
  }
  m.CurrentOutboxID = row.RecordIDText;
  auto id = RecordIdOf(row.RecordIDText);
  if (!id) {
    Log(m, "ServerToLocal", "RecordID '" + row.RecordIDText + "' is not a number; the row waits");
    return RowEnd::Next;
  }
  row.RecordID = *id;
  try {
    return DispatchRow(m, row);
  } catch (const UnsafeValue& e) {
    Log(m, "ServerToLocal", std::string(e.what()) + "; the row waits");
    return RowEnd::Next;
  }
}

// The page after RecordID `after`: this computer's pending rows in RecordID order.
void OpenOutboxPage(db::Dataset& outbox, const CycleSettings& s, std::int64_t after) {
  outbox.close();
  outbox.sql().clear();
  outbox.sql().add("Select TOP " + std::to_string(s.PageSize) + " * from Outbox");
  outbox.sql().add(
      "where (Processed = 0) and (ComputerName =  :ComputerName) and (RecordID > :After)");
  outbox.sql().add("Order By RecordID");
  download::SetParam(outbox.parameters(), "ComputerName", s.ComputerName, db::FieldType::String,
                     100);
  download::SetParam(outbox.parameters(), "After", after, db::FieldType::Integer);
  outbox.open();
}

// The page's rows one by one, as the per-row path works them; false when the pass ends.
bool WorkRowByRow(THalvyn& m, db::Dataset& outbox) {
  for (outbox.first(); !outbox.eof(); outbox.next()) {
    if (VisitRow(m) == RowEnd::EndPass) return false;
  }
  return true;
}

// The RecordID of the page's last row, from which the next page starts.
std::int64_t LastRecordId(db::Dataset& outbox) {
  std::int64_t last = 0;
  for (outbox.first(); !outbox.eof(); outbox.next()) {
    last = std::max(last, outbox.fieldByName("RecordID").asInteger());
  }
  return last;
}

}  // namespace

void THalvyn::ServerToLocal() { ServerToLocal(cycleSettings()); }

void THalvyn::ServerToLocal(CycleSettings settings) {
  // A page's hosted look-ups bind one value per row; 1000 stays well inside what the servers
  // take in one statement.
  settings.PageSize = std::clamp<std::size_t>(settings.PageSize, 1, 1000);
  CurrentOutboxID.clear();
  std::int64_t after = 0;
  try {
    if (!qryASPOutbox || !qryASPFindRec) throw std::runtime_error("hosted queries not prepared");
    OpenOutboxPage(*qryASPOutbox, settings, after);
    qryDedLock.setCommandText("SET DEADLOCK_PRIORITY LOW");
    qryDedLock.execute();
    AppliedLedger.Load(AppliedOutbox::SourceOf(HostedConnectionString));
  } catch (const std::exception& e) {
    LocalStepFailed(*this, "ServerToLocal", e.what());
    return;
  }
  for (;;) {
    db::Dataset& page = *qryASPOutbox;
    if (page.isEmpty()) break;
    const bool full = page.recordCount() >= settings.PageSize;
    const std::int64_t last = LastRecordId(page);
    download::PageEnd end;
    try {
      end = download::WorkPageAtOnce(*this, settings, page);
    } catch (const std::exception& e) {
      // The ledger could not be read back after a rolled-back page: nothing more is applied.
      LocalStepFailed(*this, "ServerToLocal: ledger", e.what());
      CurrentOutboxID.clear();
      return;
    }
    if (end == download::PageEnd::RowByRow && !WorkRowByRow(*this, page)) {
      CurrentOutboxID.clear();
      return;
    }
    CurrentOutboxID.clear();
    if (!full) break;
    after = last;
    try {
      OpenOutboxPage(page, settings, after);
    } catch (const std::exception& e) {
      LocalStepFailed(*this, "ServerToLocal", e.what());
      return;
    }
  }
  try {
    // Every pending row was seen: entries no row matched belong to rows marked since.
    AppliedLedger.RemoveUntouched();
  } catch (const std::exception& e) {
    Log(*this, "ServerToLocal: ledger", e.what());
  }
}

}  // namespace halvyn

namespace halvyn {

std::string THalvyn::MakeServerQuery(const std::string& tbName, const std::string& RecordID) {
  // The RecordID stands unquoted; a value that is not a number gives an empty text, which
  // fails to open.
  const auto number = asSqlNumber(RecordID);
  if (!number) return {};
  return download::HostedRowsText(cycleSettings(), tbName, "= " + *number,
                                  "= " + quotedStr(RecordID));
}

namespace download {

OutboxRow ReadOutboxRow(db::Dataset& outbox) {
  static const std::pair<const char*, std::string OutboxRow::*> kColumns[] = {
      {"RecordID", &OutboxRow::RecordIDText},
      {"TableName", &OutboxRow::TableName},
      {"Type", &OutboxRow::Type},
      {"ID", &OutboxRow::ID},
      {"Key1", &OutboxRow::Key1},
      {"Key2", &OutboxRow::Key2},
      {"Key3", &OutboxRow::Key3}};
  OutboxRow row;
  for (const auto& [name, member] : kColumns) row.*member = outbox.fieldByName(name).asString();
  return row;
}

bool ApplyEmployeeItems(THalvyn& m, db::Dataset& hosted) {
  m.toTable1.close();
  m.toTable1.sql().clear();
  m.toTable1.setCommandText("Select * from Emp with (NOLOCK) where MyNo = " +
                            quotedStr(hosted.fieldByName("MyNo").asString()));
  m.toTable1.open();
  if (m.toTable1.isEmpty()) {
    Log(m, "ServerToLocal: employee items",
        "no local employee '" + hosted.fieldByName("MyNo").asString() + "'; the row waits");
    return false;
  }
  try {
    m.toTable1.edit();
    m.toTable1.fieldByName("Items").setValue(hosted.fieldByName("Items").asString());
    m.toTable1.fieldByName("ASPProcessed").setValue(true);
    m.toTable1.post();
  } catch (const std::exception& e) {
    CancelQuietly(m.toTable1);
    Log(m, "ServerToLocal: employee items", e.what());
    return false;
  }
  return true;
}

bool ApplyRename(THalvyn& m, const OutboxRow& row, db::Dataset& hosted) {
  // The hosted row carries its latest number. Renamed again before this crib synced, it is
  // renamed straight to that number, so the changed row that follows finds it; the later
  // rename rows then find nothing under their old number and change nothing.
  const bool item = upperAscii(row.TableName) == "ITEM";
  const db::Field* current = hosted.findField(item ? "Code" : "MyNo");
  const std::string target =
      current && !current->asString().empty() ? current->asString() : row.Key2;
  if (item) return m.ApplyItemChange(row.Key1, target);
  return m.ApplyBinChange(hosted.fieldByName("Station").asString(), row.Key1, target);
}

std::string HostedRowsText(const CycleSettings& s, const std::string& tbName,
                           const std::string& unquoted, const std::string& quoted) {
  const std::string issue_text = "Select * from Issue with (NOLOCK) where (RecordID " + quoted +
                                 ") AND (ComputerName = " + quotedStr(s.ComputerName) + ")";
  const std::string generic = "Select * from " + quotedIdentifier(tbName) +
                              " with (NOLOCK) where (RecordID " + unquoted + ")";
  const bool issue = s.IsIssueVersion && upperAscii(tbName) == "ISSUE";
  if (!s.synchcurrentcrib) return issue ? issue_text : generic;
  if (issue) return issue_text + " and (Crib in (" + s.currentcrib + "))";
  const TableRules& rules = FindTableRules(tbName);
  if (rules.selectName.empty()) return generic;
  std::string text = "Select * from " + std::string(rules.selectName) +
                     " with (NOLOCK) Where RecordID " + unquoted;
  if (!rules.cribColumn.empty()) {
    const std::string_view closing =
        rules.selectClosing.substr(0, rules.selectClosing.find(" Order By"));
    text +=
        " and (" + std::string(rules.cribColumn) + " in (" + s.currentcrib + std::string(closing);
  }
  return text;
}

}  // namespace download

}  // namespace halvyn
