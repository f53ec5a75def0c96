#pragma once

#include "common/db/connection.h"

namespace halvyn::db {

// A transaction opened and closed in one scope: begun by the constructor, committed only by
// commit(), rolled back by the destructor otherwise (an exception, an early return). Never
// throws from the destructor.
class Transaction {
 public:
  explicit Transaction(Connection& connection) : connection_(connection) {
    connection_.beginTransaction();
  }
  ~Transaction() {
    if (!done_) connection_.rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Throws DatabaseError when the commit fails; the destructor then rolls back.
  void commit() {
    connection_.commit();
    done_ = true;
  }

 private:
  Connection& connection_;
  bool done_ = false;
};

}  // namespace halvyn::db
