#pragma once

#include "common/db/dataset.h"
#include "service/Main.h"

namespace halvyn {

enum class TransactionOutcome {
  Sent,      // the hosted procedure recorded it and the local row is marked
  Skipped,   // left pending; the next rows go on
  EndTable,  // left pending with every later transaction (the reset is done where it is due)
};

// Sends the current MyTran row of `row` through the hosted transaction procedure and marks it.
// A failure of the marking statement is thrown to the row loop.
TransactionOutcome UploadTransaction(THalvyn& module, db::Dataset& row);

}  // namespace halvyn
