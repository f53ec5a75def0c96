#pragma once

// Helpers shared by the download's files; not part of the service's interface.

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/db/dataset.h"
#include "common/db/parameters.h"

namespace halvyn {

class THalvyn;

namespace download {

// A value from the hosted side that may not enter an SQL text (a table name outside the
// database's table list, or a value placed unquoted that does not read as a number). The row
// stays pending; nothing is reset.
class UnsafeValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

// True for the time-of-day columns (compared without regard to case).
bool IsTimeOfDayColumn(const std::string& name);

}  // namespace download
}  // namespace halvyn
