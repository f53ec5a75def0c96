// The download's local components and the helpers its files share.
#include <exception>

#include "common/exception_log.h"
#include "common/text.h"
#include "service/Main.h"
#include "service/download/download_internal.h"

namespace halvyn {

namespace {

// Clears first, so the statement holds only these lines, however often it is called.
void Lines(db::SqlLines& sql, std::initializer_list<const char*> lines) {
  sql.clear();
  for (const char* line : lines) sql.add(line);
}

}  // namespace

// Every component shares the one local connection. Only statement texts and procedure names are
// set here; the parameters are bound where each statement is run.
DownloadComponents::DownloadComponents(db::Connection& local)
    : qryLocalColumns(local),
      FindAccessBin1(local),
      updAccessBin1(local),
      updAccOnHand1(local),
      updAccBurn1(local),
      updAccOnorder1(local),
      qryFindStation(local),
      qryFindEmp(local),
      qryUpdEmp(local),
      qryDeleteColumns(local),
      qryDeleteRow(local),
      spBinChange(local),
      spItemChange(local),
      qryUpdateItemAttr1(local),
      qryEmp1(local),
      AppliedLedger(local) {
  Lines(FindAccessBin1.sql(),
        {"Select * from Bin", "where", "(MyNo = :bin) AND", "(Station = :crib)"});
  // Adds the deltas to the stored quantities. OnHand 5 with :onhand -8 gives -3, which
  // updAccOnHand1 then sets to 0, since each clamp touches a row only when its column is below
  // zero.
  Lines(updAccessBin1.sql(),
        {"Update Bin", "SET ", "OnHand = OnHand + :onhand ,", "BurnQty = BurnQty + :burn ,",
         "OnOrder = OnOrder + :onorder", "where", "(MyNo = :bin) AND", "(Station = :crib)"});
  Lines(updAccOnHand1.sql(), {"Update Bin", "SET ", "OnHand = 0", "where", "(MyNo = :bin) AND",
                              "(Station = :crib) AND", "(OnHand < 0)"});
  Lines(updAccBurn1.sql(), {"Update Bin", "SET ", "BurnQty = 0", "where", "(MyNo = :bin) AND",
                            "(Station = :crib) AND", "(BurnQty < 0)"});
  Lines(updAccOnorder1.sql(), {"Update Bin", "SET ", "OnOrder = 0", "where", "(MyNo = :bin) AND",
                               "(Station = :crib) AND", "(OnOrder < 0)"});
  Lines(qryFindStation.sql(), {"Select * from Station", "where", "(MyNo = :crib)"});
  Lines(qryFindEmp.sql(), {"Select * from Emp", "where", "(MyNo = :emp)"});
  Lines(qryUpdEmp.sql(),
        {"Update Emp set Items = :Items, ASPProcessed = 1", "where [MyNo] = :emp"});
  spBinChange.setProcedureName("BinChange;1");
  spItemChange.setProcedureName("ItemChange;1");
  Lines(qryUpdateItemAttr1.sql(),
        {"  Update ItemAttrib1 Set Code = :NewItem Where (Code = :Item)"});
  Lines(qryEmp1.sql(), {"Select * from Emp"});
}

namespace download {

// The match ignores case and returns the spelling from the list: list {"Bin"} and name "BIN" give
// "Bin". The optional is empty when no entry matches.
std::optional<std::string> TableInList(const std::vector<std::string>& list,
                                       const std::string& name) {
  for (const std::string& entry : list) {
    if (equalsNoCase(entry, name)) return entry;
  }
  return std::nullopt;
}

// When asSqlNumber gives nothing, this throws UnsafeValue naming both `what` and the text.
std::string SqlNumber(const std::string& text, const std::string& what) {
  auto number = asSqlNumber(text);
  if (!number) throw UnsafeValue(what + " '" + text + "' is not a number");
  return *number;
}

// Dates come out as ISO text and booleans as "1"/"0"; everything else is read as a string. A null
// DateTime skips the first branch.
std::string TextForm(const db::Field& field) {
  if (!field.isNull() && field.type() == db::FieldType::DateTime) {
    return field.asDateTime().toIso();
  }
  if (field.value().kind() == db::Value::Kind::Bool) return field.asBoolean() ? "1" : "0";
  return field.asString();
}

// Unlike declareParam, this sets only the value. Type and size apply only when the parameter is
// new, so an existing one keeps its own.
void SetParam(db::Parameters& params, const std::string& name, const db::Value& value,
              db::FieldType type, int size) {
  db::Parameter* p = params.find(name);
  if (!p) p = &params.add(name, type, size);
  p->value = value;
}

// While logs are held back, the message is dropped and only the flag is set. Otherwise, with
// CurrentOutboxID "42", the message is prefixed "Outbox row 42: ".
void Log(const THalvyn& module, const std::string& step, const std::string& message) {
  if (module.HoldBackLog) {
    module.LogHeldBack = true;
    return;
  }
  const std::string row =
      module.CurrentOutboxID.empty() ? "" : "Outbox row " + module.CurrentOutboxID + ": ";
  ExceptionLog::write(step, row + message);
}

// Reads and clears the flag, so each held-back page is reported once.
bool TakeHeldBackLog(THalvyn& m) {
  const bool held = m.LogHeldBack;
  m.LogHeldBack = false;
  return held;
}

// Cancels only a pending edit or insert, and never throws: every error is written to the exception
// log instead.
void CancelQuietly(db::Dataset& dataset) noexcept {
  try {
    const auto state = dataset.state();
    if (state == db::Dataset::State::Edit || state == db::Dataset::State::Insert) dataset.cancel();
  } catch (const std::exception& e) {
    // A dataset that cannot even cancel is closed by the connection reset that follows.
    ExceptionLog::write("Download: cancel the pending edit", e.what());
  } catch (...) {
    ExceptionLog::write("Download: cancel the pending edit", "unknown error");
  }
}

void RollbackRow(THalvyn& module) noexcept {
  // Rolls back only when a local transaction is open.
  if (module.LocalConnection.inTransaction()) module.LocalConnection.rollback();
}

// The rollback comes before ResetCon closes the local connection, so the row's partial changes are
// undone on the connection that made them.
void LocalStepFailed(THalvyn& module, const std::string& step, const std::string& message) {
  Log(module, step, message);
  RollbackRow(module);
  module.ResetCon();
}

// Compares the upper-case ASCII form against five names, so "StartTime" is true and "TimeStamp" is
// false.
bool IsTimeOfDayColumn(const std::string& name) {
  const std::string upper = upperAscii(name);
  return upper == "TIME" || upper == "STARTTIME" || upper == "START" || upper == "ENDTIME" ||
         upper == "STOP";
}

}  // namespace download

// Delegates to download::IsTimeOfDayColumn, which gives the same answer.
bool THalvyn::chekforTime(const std::string& FieldName) {
  return download::IsTimeOfDayColumn(FieldName);
}

}  // namespace halvyn
