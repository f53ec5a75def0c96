#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/db/dataset.h"
#include "service/Main.h"
#include "service/cycle_settings.h"
#include "service/upload/upload_intent.h"

namespace halvyn {

enum class TransactionOutcome {
  Sent,      // the hosted procedure recorded it and the local row is marked
  Skipped,   // left pending; the next rows go on
  EndTable,  // left pending with every later transaction (the reset is done where it is due)
};

// Sends the current MyTran row of `row` through the hosted transaction procedure and marks it,
// under an upload intent (upload_intent.h). A failure of the marking is thrown to the row loop;
// the row's intent then stays for the next pass to resolve.
TransactionOutcome UploadTransaction(THalvyn& module, db::Dataset& row);

// Marks one local MyTran row sent; bound to its RecordID.
inline constexpr const char* kMarkTransactionSent =
    "Update Mytran SET ASPProcessed = 1 where RecordID = ?";

// The hosted connection that transactions are sent and looked up on: the cycle's one.
db::Connection& TransactionHostedConnection(THalvyn& module);

// A column of a local MyTran row by name.
using ColumnValue = std::function<db::Value(const std::string&)>;

// The arguments of sp_HalvynTran for one local row, by name; the column getter throws for a
// column the local MyTran lacks.
std::vector<std::pair<std::string, db::Value>> TransactionArguments(const ColumnValue& column,
                                                                    const CycleSettings& settings);

// The pending-row selection of MyTran a page at a time, in ServerDateTime order: the page of at
// most settings.PageSize rows after the row `after` (a local RecordID; from the start when none),
// with the crib filter when it is on. `after_has_time`: whether that row has a ServerDateTime.
std::string TransactionPageSelection(const CycleSettings& settings,
                                     std::optional<std::int64_t> after, bool after_has_time);

// The transactions of the pass, a page at a time, with the first page open in m.AccessQry1
// (opened from TransactionPageSelection) and the hosted MyTran probed. A page's hosted bins are
// checked with one query, its calls go in ServerDateTime order as one batch in one hosted
// transaction, and its marks and intents' removal commit in one local transaction. A page that
// fails is rolled back and worked again row by row (ProcessLocalToServer), so exactly the rows
// that fail alone stay pending; what ends the table row by row ends it here too. Never throws.
void UploadTransactionPages(THalvyn& module, const CycleSettings& settings);

// What finds a transaction's hosted copy: the columns that the hosted procedure stores as it
// receives them, and this computer when the hosted MyTran records one (`computer` empty when
// it does not; a hosted row without a computer matches as well).
std::vector<UploadIntent::Condition> TransactionCopyConditions(const ColumnValue& column,
                                                               const std::string& computer);

// The computer that the hosted MyTran rows of this site carry, empty when they carry none
// (the hosted MyTran has no ComputerName column, or sp_HalvynTran takes none).
std::string HostedTransactionComputer(THalvyn& module);

// Resolves the MyTran rows that still carry an intent from an earlier pass: a row with a hosted
// copy above its baseline is marked sent, the others lose their intent and stay pending.
// Throws DatabaseError; the intents then stay.
void SettleTransactionIntents(THalvyn& module);

}  // namespace halvyn
