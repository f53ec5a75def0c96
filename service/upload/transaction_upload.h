#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/db/dataset.h"
#include "service/Main.h"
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

// The hosted connection that transactions are sent and looked up on.
db::Connection& TransactionHostedConnection(THalvyn& module);

// A column of a local MyTran row by name.
using ColumnValue = std::function<db::Value(const std::string&)>;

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
