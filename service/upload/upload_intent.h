#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/db/connection.h"
#include "common/db/value.h"

namespace halvyn {

// The local record of rows about to be written upward; what makes the upload exactly once for
// writes that the hosted side cannot recognise again (transactions, always-inserted rows,
// deletions).
//
// The protocol, for every kind of row that uses it:
//  1. Read the hosted table's Baseline, then Record the rows' intents: they commit locally
//     before the hosted write is sent.
//  2. After the hosted write committed, the rows' local marks and Remove of their intents
//     commit in ONE local transaction.
//  3. A row whose hosted write certainly did not commit (the call failed before the hosted
//     commit, the hosted transaction was rolled back, or a look-up found no copy) loses its
//     intent at once and is pending as before.
//  4. When neither is known (a failed commit, a failed look-up, a failed local mark), the
//     intent stays and the table ends for this pass: no later row of the table is written
//     while an intent is unresolved, so the hosted rows written after an intent's baseline are
//     that intent's own (and those of the other intents recorded with it).
//  5. At the start of the next pass, the rows still carrying an intent are looked up on the
//     hosted side (CountCopies above their baseline): a copy found means the write committed,
//     and the row is only marked; none found, the intent goes and the row is sent as usual.
// Entries are kept per hosted database (as AppliedOutbox names it); those about another one are
// dropped when a pass begins, and their rows are sent to the database now configured.
class UploadIntent {
 public:
  static constexpr const char* kTableName = "HalvynUploadIntent";

  // Kinds of intent.
  static constexpr const char* kTransaction = "T";  // a MyTran row through sp_HalvynTran
  static constexpr const char* kInsert = "I";       // a row of an always-inserted table
  static constexpr const char* kDeletion = "D";     // a DeleteHst record

  struct Entry {
    std::string table;      // the local table of the row ("MyTran", "DeleteHst", ...)
    std::string kind;       // one of the kinds above
    std::int64_t local_id;  // the row's local RecordID
    // The hosted table's highest RecordID just before the write; none when it has no RecordID.
    std::optional<std::int64_t> baseline;
    // The hosted row a deletion removes (its RecordID), when it removes one.
    std::optional<std::int64_t> target;
  };

  // One condition of a hosted look-up: column = value, a NULL value matched by IS NULL.
  // With or_null, a hosted NULL in the column matches too (a column the hosted side may leave
  // empty).
  struct Condition {
    std::string column;
    db::Value value;
    bool or_null = false;
  };

  explicit UploadIntent(db::Connection& local) : local_(local) {}

  // Starts a pass against the hosted database `source`: creates the table when the local
  // database lacks it and drops the entries about another hosted database. Throws
  // DatabaseError.
  void Begin(const std::string& source);

  // Commits the entries in a local transaction of their own (an entry already present for the
  // same row is replaced). Throws DatabaseError; then nothing is recorded.
  void Record(const std::vector<Entry>& entries);

  // Removes the entries of these rows; inside the caller's local transaction when one is open.
  // Throws DatabaseError.
  void Remove(const std::string& table, const std::string& kind,
              const std::vector<std::int64_t>& local_ids);

  // The entries of `table` and `kind` left by an earlier pass, in local RecordID order.
  std::vector<Entry> Left(const std::string& table, const std::string& kind);

  // The hosted table's highest RecordID now (0 when empty); none when the hosted table has no
  // RecordID column (then look-ups go by the values alone). Throws DatabaseError.
  std::optional<std::int64_t> Baseline(db::Connection& hosted, const std::string& table);

  // The hosted rows of `table` that satisfy every condition and lie above `baseline`.
  // Throws DatabaseError.
  static std::int64_t CountCopies(db::Connection& hosted, const std::string& table,
                                  const std::vector<Condition>& conditions,
                                  std::optional<std::int64_t> baseline);

 private:
  void EnsureTable();

  db::Connection& local_;
  bool table_checked_ = false;
  std::string source_;
  // Whether each hosted table has a RecordID column, learnt once per pass.
  std::map<std::string, bool> has_record_id_;
};

}  // namespace halvyn
