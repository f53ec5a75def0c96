#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/db/connection.h"
#include "service/Main.h"

namespace halvyn {

// Rows of tables whose lookup never matches (AdminTran, Poll, ...) are always inserted, so a
// page sent again after a kill between the hosted commit and the local marks would double.
// Their intents (upload_intent.h, kind kInsert) are committed before the page's hosted insert
// and removed with its marks.

// Records the intents of the page's rows (local RecordIDs) with the hosted table's baseline.
// Throws DatabaseError; then nothing is recorded.
void RecordInsertIntents(THalvyn& m, db::Connection& hosted, const std::string& local_table,
                         const std::string& hosted_table, const std::vector<std::int64_t>& ids);

// Resolves the insert intents left by an earlier pass, before anything goes up: a row whose
// inserted copy is found on the hosted side above its baseline is only marked sent; a row
// without one is pending as before. Throws DatabaseError (the pass must not go on).
void SettleInsertIntents(THalvyn& m);

}  // namespace halvyn
