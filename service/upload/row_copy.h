#pragma once

#include <string>

#include "common/db/dataset.h"
#include "service/Main.h"

namespace halvyn {

// The row copy one row at a time (ProcessLocalToServer): every row of `fromtable` from the
// first finds its twin with its own lookup, is written and marked. Returns false when the
// table ended early (a failure, logged and followed by the connection reset, or the transaction
// upload ending the table); the row it stopped at and those after it stay pending.
bool CopyRowsOneByOne(THalvyn& m, db::Dataset& fromtable, const std::string& totable);

}  // namespace halvyn
