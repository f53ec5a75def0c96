// The upload benches' site: pending local rows of each upload kind and the bulk-copy baseline.
#pragma once

#include <string>

#include "bench/bench_site.h"

namespace halvyn::bench {

// A site with the company row already uploaded, its hosted key columns indexed when asked.
class UploadSite : public BenchSite {
 public:
  UploadSite(bool hosted_indexes, int rows) : BenchSite("upload", true, rows) {
    if (hosted_indexes) IndexKeyColumns(*hosted_);
    startService([this] { local_->execute("Update Company set ASPProcessed = 1"); });
  }

  // Pending Item rows I0..I<rows-1>; when twins is true the hosted database has them already.
  void addItems(bool twins) {
    fill(*local_,
         "INSERT INTO Item (Code, Description, ItemType, UnitPrice, PackQty) SELECT "
         "'I' || n, 'item ' || n, 1, 2.5, 10 FROM numbers");
    if (twins) addHostedItems();
  }

  // Pending issues from bin A1 of crib 01, one second apart.
  void addTransactions() {
    hosted_->execute(
        "INSERT INTO Bin (Station, MyNo, Item, OnHand) VALUES ('01', 'A1', 'I1', "
        "1000000)");
    fill(*local_,
         "INSERT INTO MyTran (TranNo, MyDate, MyTime, Station, Bin, Type, Item, "
         "Quantity, Emp, ServerDateTime) SELECT n, '2026-01-01T00:00:00', "
         "'1899-12-30T10:00:00', '01', 'A1', 'I', 'I1', -1, 'E1', "
         "strftime('%Y-%m-%dT%H:%M:%S', '2026-01-01', '+' || n || ' seconds') FROM numbers");
  }

  // Hosted Item rows I0..I<rows-1> and a pending local deletion record for each.
  void addDeletions() {
    addHostedItems();
    fill(*local_,
         "INSERT INTO DeleteHst (TableName, Key1, Key2, LastUpdate, ComputerName) SELECT "
         "'Item', 'I' || n, '', '2026-01-01T00:00:00', 'CRIB1' FROM numbers");
  }

  // The upload steps of a cycle: rows, transactions and deletions.
  void upload() {
    service_->resetado();
    service_->LocalToServer();
  }

  std::string pending(const std::string& table) {
    db::ResultSet rs = local_->query("select count(*) from " + table + " where ASPProcessed = 0");
    return rs.rows.at(0).at(0).asString();
  }
  std::string hostedCount(const std::string& table) {
    return hosted_->query("select count(*) from " + table).rows.at(0).at(0).asString();
  }

  // The baseline: one statement copies every row between the attached files.
  void bulkCopyItems() {
    local_->execute("ATTACH DATABASE '" + dir_ + "/Hosted.db' AS h");
    local_->execute(
        "INSERT INTO h.Item (Code, Description, ItemType, UnitPrice, PackQty, "
        "Processed) SELECT Code, Description, ItemType, UnitPrice, PackQty, 1 FROM "
        "main.Item WHERE ASPProcessed = 0");
    local_->execute("DETACH DATABASE h");
  }

 private:
  void addHostedItems() {
    fill(*hosted_,
         "INSERT INTO Item (Code, Description, Processed) SELECT 'I' || n, 'old', 1 "
         "FROM numbers");
  }
};

}  // namespace halvyn::bench
