// Transactions reach the hosted database through its transaction procedure, which records them
// and moves the hosted bin quantities; they are never copied column by column.
#include "service/upload/transaction_upload.h"

#include <algorithm>
#include <array>

#include "common/text.h"
#include "service/upload/upload_failure.h"

namespace halvyn {
namespace {

// Type codes of transactions that move a bin's stock (compared exactly, letter case included).
constexpr std::array<std::string_view, 13> kBinTransactionTypes = {
    "A", "AB", "B", "I", "P", "R", "T", "RG", "GI", "GO", "RR", "S", "G"};

// The procedure's parameters taken unchanged from the local columns of the same names, in the
// order of its reference definition (@Emp is handled apart).
constexpr std::array<std::string_view, 37> kColumnParameters = {
    "TranNo",       "MyDate",     "MyTime",       "Station",  "Bin",       "Type",
    "Item",         "ItemType",   "Quantity",     "PackQty",  "IssueCost", "UnitPrice",
    "UnitCost",     "Department", "Job",          "Machine",  "Reason",    "Operation",
    "Supplier",     "PoNo",       "TagNo",        "Comment",  "Red",       "Compleat",
    "BurnQty",      "Lot",        "SpotTranCode", "Serial",   "CurOnHand", "CurBurn",
    "PickTicketNo", "PSlip",      "CurOnHand2",   "CurBurn2", "MAvgPrice", "MAvgCost",
    "AdjQty"};

void PassColumn(db::StoredProc& proc, db::Dataset& row, std::string_view column) {
  const std::string name(column);
  proc.paramByName("@" + name).value = row.fieldByName(name).value();
}

void MarkTransactionSent(THalvyn& m, db::Dataset& row) {
  m.updTranProc1.paramByName("RecordID").value = db::Value(row.fieldByName("RecordID").asInteger());
  m.updTranProc1.execute();
}

bool HostedBinExists(THalvyn& m, const std::string& station, const std::string& bin) {
  db::Dataset& find = *m.FindASPBin;
  find.close();
  find.paramByName("crib").value = station;
  find.paramByName("bin").value = bin;
  find.open();
  return !find.isEmpty();
}

}  // namespace

bool THalvyn::CheckForBinTransact(const std::string& TranType, const std::string& Station) {
  const bool bin_type = std::find(kBinTransactionTypes.begin(), kBinTransactionTypes.end(),
                                  TranType) != kBinTransactionTypes.end();
  return bin_type && upperAscii(Station) != "SPOT";
}

bool THalvyn::MakeLocaltoServerTrans(db::Dataset& AccessTran, bool& exception) {
  exception = false;
  try {
    updASPTran->setProcedureName("sp_HalvynTran");
    updASPTran->refreshParameters();
    for (std::string_view column : kColumnParameters) PassColumn(*updASPTran, AccessTran, column);
    updASPTran->paramByName("@Emp").value = AccessTran.fieldByName("Emp").asString();
    if (IsZelbicVersion) {
      PassColumn(*updASPTran, AccessTran, "DiscrepantQty");
      PassColumn(*updASPTran, AccessTran, "OGTranNo");
    }
    if (IsRightVersion) updASPTran->paramByName("@ComputerName").value = ComputerName;
    PassColumn(*updASPTran, AccessTran, "ExternalPO");
    updASPTran->execProc();
    const int result = updASPTran->returnValue();
    if (result != 0) {
      UploadFailed(*this, "transaction RecordID " + CurrentRecordId(AccessTran),
                   "sp_HalvynTran returned " + std::to_string(result), false);
    }
    return result == 0;
  } catch (...) {
    exception = true;
    UploadFailed(*this, "transaction RecordID " + CurrentRecordId(AccessTran),
                 CurrentErrorMessage(), false);
    return false;
  }
}

TransactionOutcome UploadTransaction(THalvyn& m, db::Dataset& row) {
  const std::string station = row.fieldByName("Station").asString();
  const std::string type = row.fieldByName("Type").asString();
  bool exception = false;
  if (!m.CheckForBinTransact(type, station)) {
    if (!m.MakeLocaltoServerTrans(row, exception)) return TransactionOutcome::Skipped;
    MarkTransactionSent(m, row);
    return TransactionOutcome::Sent;
  }
  // A bin transaction waits, without holding back the others, until the hosted bin exists.
  if (!HostedBinExists(m, station, row.fieldByName("Bin").asString())) {
    return TransactionOutcome::Skipped;
  }
  if (m.MakeLocaltoServerTrans(row, exception)) {
    MarkTransactionSent(m, row);
    return TransactionOutcome::Sent;
  }
  // Later transactions of the same bins must not overtake this one.
  if (exception) m.ResetCon();
  return TransactionOutcome::EndTable;
}

}  // namespace halvyn
