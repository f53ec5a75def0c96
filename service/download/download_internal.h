#pragma once

// Helpers shared by the download's files; not part of the service's interface.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/db/dataset.h"
#include "common/db/parameters.h"
#include "service/download/applied_outbox.h"

namespace halvyn {

class THalvyn;
struct CycleSettings;

namespace download {

// A value from the hosted side that may not enter an SQL text (a table name outside the
// database's table list, or a value placed unquoted that does not read as a number). The row
// stays pending; nothing is reset.
class UnsafeValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An Outbox row: what identifies its change, and its RecordID as the hosted side wrote it.
struct OutboxRow : OutboxChange {
  std::string RecordIDText;
};

// Reads the Outbox row at the dataset's current row (every value as text); the numeric
// RecordID is left 0. Throws DatabaseError.
OutboxRow ReadOutboxRow(db::Dataset& outbox);

// An employee item-list row ("AC"): the hosted Emp row's Items copied to the local employee.
// False when the row must stay pending.
bool ApplyEmployeeItems(THalvyn& m, db::Dataset& hosted);

// A rename row ("C") whose hosted row is `hosted`. False when the row must stay pending.
bool ApplyRename(THalvyn& m, const OutboxRow& row, db::Dataset& hosted);

// The text that selects hosted data rows of insert-or-update Outbox rows for this site (crib
// filter, ComputerName for Issue). `unquoted` and `quoted` complete "RecordID" in the places
// that write the number plainly and as a literal: "= 12" and "= '12'", or one "in (...)" list.
std::string HostedRowsText(const CycleSettings& s, const std::string& table,
                           const std::string& unquoted, const std::string& quoted);

// How a page of Outbox rows worked in one go ended: done (applied and marked), or to be worked
// again row by row (nothing of it committed locally, or its local part committed with the
// ledger and only its marks failed).
enum class PageEnd { Done, RowByRow };

// Works the Outbox page held by `outbox` (all its rows) in one go: the hosted data rows fetched
// with one query per table, the rows applied in one local transaction with their ledger
// entries, the marks sent in one hosted transaction with one statement per table.
PageEnd WorkPageAtOnce(THalvyn& m, const CycleSettings& s, db::Dataset& outbox);

// The list's own spelling of `name` (compared without regard to case), or nothing.
std::optional<std::string> TableInList(const std::vector<std::string>& list,
                                       const std::string& name);

// `text` as a number for an unquoted place in SQL; throws UnsafeValue naming `what`.
std::string SqlNumber(const std::string& text, const std::string& what);

// The text form of a hosted value for a lookup: date-times in the ISO form, NULL as "".
std::string TextForm(const db::Field& field);

// Finds or declares a named parameter and gives it a value.
void SetParam(db::Parameters& params, const std::string& name, const db::Value& value,
              db::FieldType type = db::FieldType::Unknown, int size = 0);

// One line in the exception log for the download, naming the Outbox row being applied.
void Log(const THalvyn& module, const std::string& step, const std::string& message);

// A failed local database step: the log line, the rollback of the row's local transaction and
// the connection reset (which closes the local connection and re-arms the cycle).
void LocalStepFailed(THalvyn& module, const std::string& step, const std::string& message);

// Discards a pending edit or insert, if any; never throws.
void CancelQuietly(db::Dataset& dataset) noexcept;

// The row's local transaction is undone (nothing else).
void RollbackRow(THalvyn& module) noexcept;

// Writes the hosted row at the dataset's current row into the local table (the row apply);
// false when the Outbox row must stay pending.
bool ApplyHostedRow(THalvyn& m, const std::string& ASPTblName, db::Dataset& hosted);

// True when a log line was asked for since the last call, and clears the mark. A page worked
// in one go runs with logging held back: a page that would log anything is worked again row by
// row, which writes the lines.
bool TakeHeldBackLog(THalvyn& m);

// True for the time-of-day columns (compared without regard to case).
bool IsTimeOfDayColumn(const std::string& name);

}  // namespace download
}  // namespace halvyn
