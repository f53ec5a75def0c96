#pragma once

#include <string>

#include "common/db/command.h"
#include "common/db/connection.h"
#include "common/db/dataset.h"
#include "service/download/applied_outbox.h"

namespace halvyn {

// Local components of the download, bound to the service's local connection. Their statements
// are set once here; the methods of THalvyn (service/download/*.cpp) bind values and run them.
struct DownloadComponents {
  explicit DownloadComponents(db::Connection& local);

  // Row apply: "Select  TOP 0 * from <table>", the local column list and the insert target.
  db::Dataset qryLocalColumns;
  // The local bin of a transaction: Select * from Bin where (MyNo = :bin) AND (Station = :crib).
  db::Dataset FindAccessBin1;

  // Transaction apply: the quantity change, the three clamps, the station and employee look-ups
  // and the employee item-list write.
  db::Command updAccessBin1;
  db::Command updAccOnHand1;
  db::Command updAccBurn1;
  db::Command updAccOnorder1;
  db::Dataset qryFindStation;
  db::Dataset qryFindEmp;
  db::Command qryUpdEmp;

  // Local deletes: the table's column list, then the row to delete.
  db::Dataset qryDeleteColumns;
  db::Dataset qryDeleteRow;

  // Renames: the local procedures, the item attribute statement and every employee.
  db::StoredProc spBinChange;
  db::StoredProc spItemChange;
  db::Command qryUpdateItemAttr1;
  db::Dataset qryEmp1;

  // Outbox rows whose local effects committed but whose hosted marks may not have.
  AppliedOutbox AppliedLedger;
  // RecordID of the Outbox row being applied, for log lines; empty outside a download pass.
  std::string CurrentOutboxID;
  // While a page is worked in one go, log lines are held back (the page is then worked again
  // row by row, which writes them); LogHeldBack records that one was asked for.
  bool HoldBackLog = false;
  mutable bool LogHeldBack = false;
};

}  // namespace halvyn
