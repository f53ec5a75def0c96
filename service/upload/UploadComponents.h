#pragma once

#include "common/db/command.h"
#include "common/db/connection.h"
#include "common/db/dataset.h"
#include "service/upload/upload_intent.h"

namespace halvyn {

// Local components of the upload, bound to the service's local connection. The statements that
// never change are set here; the others are set by the upload before each use.
struct UploadComponents {
  explicit UploadComponents(db::Connection& local);

  // The pending rows of the table being uploaded; updatable (rows are marked through it).
  db::Dataset AccessQry1;
  // Marks the pending rows of cribs outside the crib list as sent.
  db::Command QryProcess;
  // Marks one uploaded transaction: parameter RecordID.
  db::Command updTranProc1;
  // The pending deletion records; updatable.
  db::Dataset DeleteHst1;

  // Whether the hosted copy of the table being uploaded has a ComputerName column, as its
  // probe showed; a lookup by this machine's name needs one.
  bool HostedHasComputerName = true;

  // The rows about to be written upward, committed before each hosted write.
  UploadIntent UploadIntents;
  // The computer that this site's hosted MyTran rows carry (empty: none), learnt each pass.
  std::string TransactionComputer;
};

}  // namespace halvyn
