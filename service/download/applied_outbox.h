#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/db/connection.h"
#include "common/db/date_time.h"

namespace halvyn {

// The local ledger that makes the download apply each Outbox row once. A row's local effects
// and its ledger entry commit in one local transaction; the hosted marks follow. When a mark
// fails, the row comes back pending in the next pass, is found here, and is only marked.
//
// Entries are keyed by the hosted database (its address and name, never its login) and the
// Outbox RecordID, which is unique within one hosted Outbox. An entry whose Outbox row is no
// longer pending has done its job and is removed at the start of the next pass, so the table
// holds only the rows of the last pass.
class AppliedOutbox {
 public:
  static constexpr const char* kTableName = "HalvynAppliedOutbox";

  explicit AppliedOutbox(db::Connection& local) : local_(local) {}

  // Creates the table when the local database lacks it, reads the entries of `source` and
  // removes those not in `pending` (the Outbox RecordIDs of this pass). Throws DatabaseError.
  void Load(const std::string& source, const std::vector<std::int64_t>& pending);

  // True when the row's local effects already committed.
  bool Contains(std::int64_t record_id) const { return applied_.count(record_id) != 0; }

  // Writes the entry of a row whose local effects are about to commit; the caller has the
  // local transaction open and commits it. Throws DatabaseError.
  void Add(std::int64_t record_id, const db::DateTime& applied_at);

  // The hosted database as the ledger names it: "<Data Source>/<Initial Catalog>" of a
  // connection string.
  static std::string SourceOf(const std::string& connection_string);

 private:
  void EnsureTable();
  void RemoveSettled(const std::vector<std::int64_t>& pending);

  db::Connection& local_;
  bool table_checked_ = false;
  std::string source_;
  std::set<std::int64_t> applied_;
};

}  // namespace halvyn
