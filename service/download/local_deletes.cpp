// A hosted delete carried out on the local database.
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"
#include "service/Main.h"
#include "service/download/download_internal.h"

namespace halvyn {

namespace {

// The local column at a position (from 1), as a bracketed name.
std::string Column(const std::vector<std::string>& columns, std::size_t position) {
  // DeleteQueryText asks only for positions 2 to 4, matching the keys to the second, third and
  // fourth columns; a table with fewer columns throws out_of_range, which DeleteLocalRecord
  // handles as a failed local step.
  if (position > columns.size()) {
    throw std::out_of_range("the local table has no column " + std::to_string(position));
  }
  return quotedIdentifier(columns[position - 1]);
}

bool IsImageTable(const std::string& table) {
  return equalsNoCase(table, "ItemImage") || equalsNoCase(table, "ClassImage") ||
         equalsNoCase(table, "EmpImage");
}

// The text that selects the local row to delete; empty when the row is not this computer's
// to delete.
std::string DeleteQueryText(const THalvyn& m, const std::string& table,
                            const std::vector<std::string>& columns, const std::string& Key1,
                            const std::string& Key2, const std::string& Key3) {
  const std::string upper = upperAscii(table);
  auto q = [](const std::string& s) { return quotedStr(s); };
  // Issue rows are keyed by TranNo and MyLineNo, and a non-empty Key3 names the computer: another
  // computer's row yields empty text, which the caller settles without deleting, and an empty Key3
  // lets any computer's row go.
  if (upper == "ISSUE") {
    if (!Key3.empty() && !equalsNoCase(Key3, m.ComputerName)) return {};
    return "Select * from Issue with (NOLOCK) where (TranNo = " + q(Key1) +
           ") AND (MyLineNo = " + q(Key2) + ")";
  }
  if (upper == "REGRIND") return "Select * from regrind with (NOLOCK) where RegrindID = " + q(Key1);
  if (upper == "CALHISTORY") {
    return "Select * from CalHistory with (NOLOCK) where CalibrateID = " + q(Key1);
  }
  if (upper == "ROBOMINMAX") {
    return "Select * from ROBOMINMAX with (NOLOCK) where ( Station = " + q(Key1) +
           " ) AND ( Item = " + q(Key2) + " ) AND (PkgQty = " + q(Key3) + " )";
  }
  const std::string from = "Select * from " + table + " with (NOLOCK) where ";
  // Elsewhere the last non-empty key picks the form: Key1 "7" with Key2 and Key3 empty selects on
  // the second column = '7' alone, while a non-empty Key3 compares all three columns, an empty
  // Key2 then as ''.
  if (!Key3.empty()) {
    return from + "( " + Column(columns, 2) + " = " + q(Key1) + " ) AND ( " + Column(columns, 3) +
           " = " + q(Key2) + " ) AND ( " + Column(columns, 4) + " = " + q(Key3) + " )";
  }
  if (!Key2.empty()) {
    return from + "( " + Column(columns, 2) + " = " + q(Key1) + " ) AND ( " + Column(columns, 3) +
           " = " + q(Key2) + " )";
  }
  return from + Column(columns, 2) + " = " + q(Key1);
}

}  // namespace

bool THalvyn::DeleteLocalRecord(const std::string& ASPTblName, const std::string& Key1,
                                const std::string& Key2, const std::string& Key3) {
  // Deletes of the image tables are settled without touching the local database.
  if (IsImageTable(ASPTblName)) return true;
  const auto table = download::TableInList(ListBox2, ASPTblName);
  // A name outside ListBox2 leaves the row pending without the rollback and connection reset of a
  // failed step.
  if (!table) {
    download::Log(*this, "DeleteLocalRecord",
                  "table name '" + ASPTblName + "' is not a local table; the row waits");
    return false;
  }
  try {
    qryDeleteColumns.close();
    // TOP 0 brings no rows, only the column list the key columns are picked from by position.
    qryDeleteColumns.setCommandText("Select TOP 0 * FROM " + *table + " with (NOLOCK) ");
    qryDeleteColumns.open();
    const std::string text =
        DeleteQueryText(*this, *table, qryDeleteColumns.fieldNames(), Key1, Key2, Key3);
    qryDeleteColumns.close();
    if (text.empty()) return true;
    qryDeleteRow.close();
    qryDeleteRow.setCommandText(text);
    qryDeleteRow.open();
  } catch (const std::exception& e) {
    // LocalStepFailed logs, rolls back the row's transaction and resets the connection; false
    // keeps the row pending.
    download::LocalStepFailed(*this, "DeleteLocalRecord", *table + ": " + e.what());
    return false;
  }
  // No matching row means the row is already gone, which counts as done.
  if (qryDeleteRow.isEmpty()) {
    qryDeleteRow.close();
    return true;
  }
  try {
    // Only the first matching row is removed.
    qryDeleteRow.first();
    qryDeleteRow.remove();
  } catch (const std::exception& e) {
    // The local database refuses the delete (rows refer to it): settled, not tried again.
    download::CancelQuietly(qryDeleteRow);
    download::LocalStepFailed(*this, "DeleteLocalRecord",
                              *table + ": delete refused, the local row stays: " + e.what());
    // True with the connection reset is what ApplyRow in the page path detects, so a page holding
    // such a delete is worked again row by row.
    return true;
  }
  qryDeleteRow.close();
  return true;
}

}  // namespace halvyn
