// The download benches' site: hosted rows queued in Outbox for this computer, and the
// bulk-copy baseline.
#pragma once

#include <string>

#include "bench/bench_site.h"

namespace halvyn::bench {

// A site without hosted triggers, its local key columns indexed when asked.
class DownloadSite : public BenchSite {
 public:
  DownloadSite(bool local_indexes, int rows) : BenchSite("download", false, rows) {
    if (local_indexes) IndexKeyColumns(*local_);
    startService();
  }

  // Hosted Item rows I0..I<rows-1> and their Outbox rows; with twins the local side has them.
  void addItems(bool twins) {
    fill(*hosted_,
         "INSERT INTO Item (Code, Description, ItemType, UnitPrice, PackQty) SELECT "
         "'I' || n, 'item ' || n, 1, 2.5, 10 FROM numbers");
    if (twins) {
      fill(*local_,
           "INSERT INTO Item (Code, Description, ASPProcessed) SELECT 'I' || n, 'old', 1 "
           "FROM numbers");
    }
    queue("Item");
  }

  // Hosted issues from bin A1 of crib 01, which both sides have.
  void addTransactions() {
    local_->execute(
        "INSERT INTO Bin (Station, MyNo, Item, OnHand, ASPProcessed) VALUES "
        "('01', 'A1', 'I1', 1000000, 1)");
    fill(*hosted_,
         "INSERT INTO MyTran (TranNo, MyDate, MyTime, Station, Bin, Type, Item, "
         "Quantity, BurnQty, Emp, ServerDateTime) SELECT n, '2026-01-01T00:00:00', "
         "'1899-12-30T10:00:00', '01', 'A1', 'I', 'I1', -1, 0, 'E1', "
         "'2026-01-01T10:00:00' FROM numbers");
    queue("MyTran");
  }

  void download() {
    service_->resetado();
    service_->ServerToLocal();
  }

  std::string hostedScalar(const std::string& sql) {
    return hosted_->query(sql).rows.at(0).at(0).asString();
  }
  std::string localScalar(const std::string& sql) {
    return local_->query(sql).rows.at(0).at(0).asString();
  }
  // "" when every local Item row came down and nothing waits, else what is wrong.
  std::string itemsArrived() {
    if (localScalar("select count(*) from Item where Description like 'item %'") !=
        std::to_string(rows_))
      return "local items wrong";
    return nothingPending();
  }
  // "" when the local bin took every transaction once and nothing waits, else what is wrong.
  std::string transactionsApplied() {
    if (localScalar("select OnHand from Bin") != std::to_string(1000000 - rows_))
      return "bin quantity wrong";
    return nothingPending();
  }
  std::string nothingPending() {
    return hostedScalar("select count(*) from Outbox where Processed = 0") == "0"
               ? ""
               : "Outbox rows left pending";
  }

  // The baseline: one statement copies every row between the attached files.
  void bulkCopyItems() {
    local_->execute("ATTACH DATABASE '" + dir_ + "/Hosted.db' AS h");
    local_->execute(
        "INSERT INTO main.Item (Code, Description, ItemType, UnitPrice, PackQty, "
        "ASPProcessed) SELECT Code, Description, ItemType, UnitPrice, PackQty, 1 FROM "
        "h.Item WHERE Processed = 0");
    local_->execute("DETACH DATABASE h");
  }

 protected:
  void queue(const std::string& table) {
    hosted_->execute(
        "INSERT INTO Outbox (ComputerName, TableName, Type, ID, Processed) SELECT "
        "'CRIB1', '" +
        table + "', 'U', RecordID, 0 FROM " + table + " ORDER BY RecordID");
  }
};

}  // namespace halvyn::bench
