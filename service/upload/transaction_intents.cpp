// Transactions that still carry an upload intent from an earlier pass: the hosted side decides
// whether their procedure call committed.
#include <algorithm>
#include <array>
#include <map>

#include "common/db/transaction.h"
#include "common/exception_log.h"
#include "common/text.h"
#include "service/upload/transaction_upload.h"

namespace halvyn {
namespace {

// Stored by the hosted procedure exactly as passed (its quantities are not: a GI transaction's
// become positive, and the bin's counts replace CurOnHand2 and CurBurn2).
constexpr std::array<std::string_view, 7> kCopyColumns = {"TranNo", "MyDate", "MyTime", "Station",
                                                          "Bin",    "Type",   "Item"};

constexpr const char* kSelectRow = "Select * from MyTran where RecordID = ?";

// The values of a pending row by column name, from a one-row result.
ColumnValue ColumnsOf(const db::ResultSet& result) {
  return [&result](const std::string& name) -> db::Value {
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
      if (equalsNoCase(result.columns[i].name, name)) return result.rows.front().at(i);
    }
    return db::Value();
  };
}

// Rows with the same values (and intents recorded together) share their hosted copies.
std::string GroupKey(const std::vector<UploadIntent::Condition>& conditions,
                     std::optional<std::int64_t> baseline) {
  std::string key = baseline ? std::to_string(*baseline) : "-";
  for (const UploadIntent::Condition& c : conditions) {
    key += '\0';
    key += c.value.isNull() ? "N" : "V" + c.value.asString();
  }
  return key;
}

struct Group {
  std::vector<UploadIntent::Condition> conditions;
  std::optional<std::int64_t> baseline;
  std::vector<std::int64_t> rows;  // local RecordIDs, oldest intent first
};

}  // namespace

std::vector<UploadIntent::Condition> TransactionCopyConditions(const ColumnValue& column,
                                                               const std::string& computer) {
  std::vector<UploadIntent::Condition> conditions;
  for (std::string_view name : kCopyColumns) {
    conditions.push_back({std::string(name), column(std::string(name)), false});
  }
  if (!computer.empty()) conditions.push_back({"ComputerName", db::Value(computer), true});
  return conditions;
}

std::string HostedTransactionComputer(THalvyn& m) {
  if (!m.IsRightVersion) return {};
  const auto columns = TransactionHostedConnection(m).columnNames("MyTran");
  const bool has = std::any_of(columns.begin(), columns.end(), [](const std::string& c) {
    return equalsNoCase(c, "ComputerName");
  });
  return has ? m.ComputerName : std::string();
}

void SettleTransactionIntents(THalvyn& m) {
  const std::vector<UploadIntent::Entry> left =
      m.UploadIntents.Left("MyTran", UploadIntent::kTransaction);
  if (left.empty()) return;
  std::map<std::string, Group> groups;
  std::vector<std::int64_t> settled;  // every row whose intent goes
  for (const UploadIntent::Entry& entry : left) {
    settled.push_back(entry.local_id);
    const db::ResultSet row = m.LocalConnection.query(kSelectRow, {entry.local_id});
    // A row deleted or marked since has nothing left to decide.
    if (row.rows.empty() || ColumnsOf(row)("ASPProcessed").asBoolean()) continue;
    auto conditions = TransactionCopyConditions(ColumnsOf(row), m.TransactionComputer);
    Group& group = groups[GroupKey(conditions, entry.baseline)];
    group.conditions = std::move(conditions);
    group.baseline = entry.baseline;
    group.rows.push_back(entry.local_id);
  }
  std::vector<std::vector<db::Value>> marks;
  for (const auto& [key, group] : groups) {
    const std::int64_t copies = UploadIntent::CountCopies(TransactionHostedConnection(m), "MyTran",
                                                          group.conditions, group.baseline);
    const std::size_t recorded = std::min<std::size_t>(copies, group.rows.size());
    for (std::size_t i = 0; i < recorded; ++i) marks.push_back({group.rows[i]});
  }
  db::Transaction transaction(m.LocalConnection);
  if (!marks.empty()) m.LocalConnection.executeBatch(kMarkTransactionSent, marks);
  m.UploadIntents.Remove("MyTran", UploadIntent::kTransaction, settled);
  transaction.commit();
  ExceptionLog::write("Upload transactions",
                      std::to_string(left.size()) +
                          " left unfinished by an earlier pass: " + std::to_string(marks.size()) +
                          " found recorded on the hosted side and marked sent, the others stay "
                          "pending");
}

}  // namespace halvyn
