#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/db/connection.h"
#include "common/db/date_time.h"

namespace halvyn {

// What identifies one change in the hosted Outbox: its row number and the change it carries.
// A renumbered or restored Outbox can give a RecordID to another change; the rest tells them
// apart.
struct OutboxChange {
  std::int64_t RecordID = 0;
  std::string TableName, Type, ID, Key1, Key2, Key3;

  bool operator==(const OutboxChange&) const = default;
};

// The local ledger that makes the download apply each Outbox change once. A change's local
// effects and its ledger entry commit in one local transaction; the hosted marks follow, and
// once they are confirmed the entry is removed. An entry therefore only outlives its pass when
// the marks failed or the process stopped in between: the change then comes back pending, is
// found here, and is only marked.
//
// Entries belong to one hosted database (its address and name, never its login).
class AppliedOutbox {
 public:
  static constexpr const char* kTableName = "HalvynAppliedOutbox";

  explicit AppliedOutbox(db::Connection& local) : local_(local) {}

  // Creates or extends the table when the local database lacks it and reads the entries of
  // `source`. Throws DatabaseError.
  void Load(const std::string& source);

  // Reads the entries again after the local transaction that added some was rolled back.
  void Reload();

  // True when this very change already committed locally (every identifying value equal).
  bool Contains(const OutboxChange& change);

  // Writes the entry of a change whose local effects are about to commit; the caller has the
  // local transaction open and commits it. Throws DatabaseError.
  void Add(const OutboxChange& change, const db::DateTime& applied_at);

  // The hosted marks of these changes are confirmed: their entries go, in one local
  // transaction. Throws DatabaseError (the entries then stay until a whole pass settles them).
  void Remove(const std::vector<OutboxChange>& changes);

  // After a pass that saw every pending Outbox row: an entry that no pending row matched has
  // been marked in the meantime (or its row is gone) and goes.
  void RemoveUntouched();

  std::size_t size() const { return entries_.size(); }

  // The hosted database as the ledger names it: "<Data Source>/<Initial Catalog>" of a
  // connection string.
  static std::string SourceOf(const std::string& connection_string);

 private:
  struct Entry {
    OutboxChange change;
    bool touched = false;  // added or matched in this pass
  };
  void EnsureTable();
  void Delete(const std::vector<std::int64_t>& record_ids);

  db::Connection& local_;
  bool table_checked_ = false;
  std::string source_;
  // Only entries in flight: at most a page, plus those whose marks failed.
  std::vector<Entry> entries_;
};

}  // namespace halvyn
