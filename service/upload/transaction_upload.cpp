// Transactions reach the hosted database through its transaction procedure, which records them
// and moves the hosted bin quantities; they are never copied column by column.
#include "service/upload/transaction_upload.h"

#include <algorithm>
#include <array>

#include "common/db/transaction.h"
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

// The local mark and the removal of the row's intent commit together.
void MarkTransactionSent(THalvyn& m, std::int64_t record_id) {
  db::Transaction transaction(m.LocalConnection);
  m.updTranProc1.paramByName("RecordID").value = db::Value(record_id);
  m.updTranProc1.execute();
  m.UploadIntents.Remove("MyTran", UploadIntent::kTransaction, {record_id});
  transaction.commit();
  ++m.cycleCounts.rows_up;
}

enum class Settled { Recorded, NotRecorded, Unknown };

// After a failed call: a copy found on the hosted side means the procedure committed anyway
// (and the row is marked); none means it did not (and the intent goes). Unknown when the
// look-up fails: the intent stays and the table must end.
Settled SettleFailedCall(THalvyn& m, db::Dataset& row, std::int64_t record_id,
                         std::optional<std::int64_t> baseline) {
  try {
    const auto conditions = TransactionCopyConditions(
        [&](const std::string& c) { return row.fieldByName(c).value(); }, m.TransactionComputer);
    if (UploadIntent::CountCopies(TransactionHostedConnection(m), "MyTran", conditions, baseline) >
        0) {
      MarkTransactionSent(m, record_id);
      return Settled::Recorded;
    }
    m.UploadIntents.Remove("MyTran", UploadIntent::kTransaction, {record_id});
    return Settled::NotRecorded;
  } catch (...) {
    UploadFailed(m, "transaction RecordID " + std::to_string(record_id),
                 "whether the hosted side recorded it is not known (" + CurrentErrorMessage() +
                     "); it is looked up again in the next pass",
                 false);
    return Settled::Unknown;
  }
}

// Calls the procedure under an intent; the outcome of the call as the table goes on with it.
TransactionOutcome SendUnderIntent(THalvyn& m, db::Dataset& row, bool bin_transaction) {
  const std::int64_t record_id = row.fieldByName("RecordID").asInteger();
  const std::optional<std::int64_t> baseline =
      m.UploadIntents.Baseline(TransactionHostedConnection(m), "MyTran");
  m.UploadIntents.Record(
      {UploadIntent::Entry{"MyTran", UploadIntent::kTransaction, record_id, baseline, {}}});
  bool exception = false;
  if (m.MakeLocaltoServerTrans(row, exception)) {
    MarkTransactionSent(m, record_id);
    return TransactionOutcome::Sent;
  }
  const Settled settled = SettleFailedCall(m, row, record_id, baseline);
  if (settled == Settled::Recorded) return TransactionOutcome::Sent;
  if (settled == Settled::NotRecorded && !bin_transaction) return TransactionOutcome::Skipped;
  // Later transactions of the same bins must not overtake this one, and none may follow an
  // unresolved intent.
  if (exception && bin_transaction) m.ResetCon();
  return TransactionOutcome::EndTable;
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

std::vector<std::pair<std::string, db::Value>> TransactionArguments(const ColumnValue& column,
                                                                    const CycleSettings& settings) {
  std::vector<std::pair<std::string, db::Value>> arguments;
  auto pass = [&](std::string_view name) {
    arguments.emplace_back("@" + std::string(name), column(std::string(name)));
  };
  for (std::string_view name : kColumnParameters) pass(name);
  arguments.emplace_back("@Emp", db::Value(column("Emp").asString()));
  if (settings.IsZelbicVersion) {
    pass("DiscrepantQty");
    pass("OGTranNo");
  }
  if (settings.IsRightVersion) arguments.emplace_back("@ComputerName", settings.ComputerName);
  pass("ExternalPO");
  return arguments;
}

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
    const auto arguments = TransactionArguments(
        [&](const std::string& c) { return AccessTran.fieldByName(c).value(); }, cycleSettings());
    for (const auto& [name, value] : arguments) updASPTran->paramByName(name).value = value;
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

db::Connection& TransactionHostedConnection(THalvyn& m) { return m.WebConnection; }

TransactionOutcome UploadTransaction(THalvyn& m, db::Dataset& row) {
  const std::string station = row.fieldByName("Station").asString();
  const std::string type = row.fieldByName("Type").asString();
  const bool bin_transaction = m.CheckForBinTransact(type, station);
  // A bin transaction waits, without holding back the others, until the hosted bin exists.
  if (bin_transaction && !HostedBinExists(m, station, row.fieldByName("Bin").asString())) {
    return TransactionOutcome::Skipped;
  }
  return SendUnderIntent(m, row, bin_transaction);
}

}  // namespace halvyn
