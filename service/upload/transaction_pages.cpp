// Transactions a page at a time: one hosted bin check, the page's procedure calls as one batch
// in one hosted transaction, the page's marks in one local transaction, all under upload intents.
#include <algorithm>
#include <set>
#include <unordered_map>

#include "common/db/database_error.h"
#include "common/db/transaction.h"
#include "common/exception_log.h"
#include "common/text.h"
#include "service/upload/transaction_upload.h"
#include "service/upload/upload_failure.h"

namespace halvyn {
namespace {

// SQL Server takes at most 2,100 parameters in one statement.
constexpr std::size_t kBinChecksPerQuery = 600;

// One page of pending transactions as the local database returned it.
class Page {
 public:
  explicit Page(db::ResultSet rows) : rows_(std::move(rows)) {
    for (std::size_t c = 0; c < rows_.columns.size(); ++c) {
      index_.emplace(upperAscii(rows_.columns[c].name), c);
    }
  }

  std::size_t size() const { return rows_.rows.size(); }
  // A column of row i; throws for a column the local MyTran lacks, as the row-by-row path does.
  const db::Value& at(std::size_t i, const std::string& column) const {
    const auto found = index_.find(upperAscii(column));
    if (found == index_.end()) throw db::DatabaseError("MyTran has no column " + column);
    return rows_.rows[i][found->second];
  }
  ColumnValue row(std::size_t i) const {
    return [this, i](const std::string& column) { return at(i, column); };
  }
  std::int64_t id(std::size_t i) const { return at(i, "RecordID").asInteger(); }

 private:
  db::ResultSet rows_;
  std::unordered_map<std::string, std::size_t> index_;  // upper-cased column name -> position
};

// The rows whose hosted bin exists, among the bin transactions of the page (one query per
// kBinChecksPerQuery rows; the hosted database compares the keys itself).
std::set<std::size_t> RowsWithHostedBin(db::Connection& hosted, const Page& page,
                                        const std::vector<std::size_t>& rows) {
  std::set<std::size_t> found;
  for (std::size_t begin = 0; begin < rows.size(); begin += kBinChecksPerQuery) {
    const std::size_t end = std::min(rows.size(), begin + kBinChecksPerQuery);
    std::string values;
    std::vector<db::Value> args;
    for (std::size_t r = begin; r < end; ++r) {
      values += (r == begin ? "(?, ?, ?)" : ", (?, ?, ?)");
      args.emplace_back(static_cast<std::int64_t>(rows[r]));
      args.emplace_back(page.at(rows[r], "Bin").asString());
      args.emplace_back(page.at(rows[r], "Station").asString());
    }
    const db::ResultSet result = hosted.query(
        "Select k.HalvynRow from (VALUES " + values +
            ") AS k(HalvynRow, HalvynBin, HalvynCrib) INNER JOIN Bin b with (NOLOCK) ON "
            "(b.[MyNo] = k.HalvynBin) AND (b.Station = k.HalvynCrib)",
        args);
    for (const auto& row : result.rows) found.insert(row.at(0).asInteger());
  }
  return found;
}

// The rows of the page that go to the hosted procedure, in page order: every transaction that
// is not a bin transaction, and the bin transactions whose hosted bin exists.
std::vector<std::size_t> RowsToSend(THalvyn& m, db::Connection& hosted, const Page& page) {
  std::vector<bool> bin(page.size());
  std::vector<std::size_t> bins;
  for (std::size_t i = 0; i < page.size(); ++i) {
    bin[i] = m.CheckForBinTransact(page.at(i, "Type").asString(), page.at(i, "Station").asString());
    if (bin[i]) bins.push_back(i);
  }
  const std::set<std::size_t> with_bin = RowsWithHostedBin(hosted, page, bins);
  std::vector<std::size_t> send;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (!bin[i] || with_bin.count(i)) send.push_back(i);
  }
  return send;
}

enum class PageResult { Sent, Failed, Unknown };

// The calls of the page in one hosted transaction; Failed when it was rolled back (a call
// failed or returned non-zero), Unknown when the commit itself failed.
PageResult CallInOneTransaction(THalvyn& m, db::Connection& hosted, const CycleSettings& settings,
                                const Page& page, const std::vector<std::size_t>& send) {
  std::vector<std::vector<std::pair<std::string, db::Value>>> calls;
  std::optional<db::Transaction> transaction;
  try {
    for (std::size_t i : send) {
      calls.push_back(TransactionArguments(page.row(i), settings));
      // A parameter the hosted procedure does not declare fails here, as it does row by row.
      for (const auto& argument : calls.back()) m.updASPTran->paramByName(argument.first);
    }
    transaction.emplace(hosted);
    const std::vector<int> results = hosted.callProcedureBatch("sp_HalvynTran", calls);
    if (std::any_of(results.begin(), results.end(), [](int r) { return r != 0; })) {
      return PageResult::Failed;
    }
  } catch (...) {
    // The per-row path logs each row that fails alone; this line keeps the batch's own reason.
    ExceptionLog::write("Upload page of MYTRAN",
                        CurrentErrorMessage() + " (worked again row by row)");
    return PageResult::Failed;
  }
  try {
    transaction->commit();
    return PageResult::Sent;
  } catch (...) {
    UploadFailed(m, "transactions, page from RecordID " + std::to_string(page.id(send.front())),
                 "the hosted commit failed (" + CurrentErrorMessage() +
                     "); the page is looked up in the next pass");
    return PageResult::Unknown;
  }
}

// The marks of the sent rows and the removal of their intents, in one local transaction.
void MarkPageSent(THalvyn& m, const std::vector<std::int64_t>& ids) {
  std::vector<std::vector<db::Value>> marks;
  for (std::int64_t id : ids) marks.push_back({id});
  db::Transaction transaction(m.LocalConnection);
  m.LocalConnection.executeBatch(kMarkTransactionSent, marks);
  m.UploadIntents.Remove("MyTran", UploadIntent::kTransaction, ids);
  transaction.commit();
  m.cycleCounts.rows_up += static_cast<long>(ids.size());
  m.host().keepAlive();  // a long backlog must not look like a hung service
}

// The page again, row by row through the reference path; false when that ended the table.
bool PageRowByRow(THalvyn& m, const Page& page) {
  std::string ids;
  for (std::size_t i = 0; i < page.size(); ++i) {
    ids += (i == 0 ? "" : ", ") + std::to_string(page.id(i));
  }
  m.AccessQry1.close();
  m.AccessQry1.setCommandText("Select * from MyTran with (NOLOCK) Where RecordID in (" + ids +
                              ") Order By ServerDateTime, RecordID");
  m.AccessQry1.open();
  m.ProcessLocalToServer(m.AccessQry1, "MYTRAN");
  return m.AccessQry1.active() && m.AccessQry1.eof() && m.LocalConnection.connected();
}

// One page; false when the table ends here.
bool UploadPage(THalvyn& m, const CycleSettings& settings, const Page& page) {
  db::Connection& hosted = TransactionHostedConnection(m);
  const std::vector<std::size_t> send = RowsToSend(m, hosted, page);
  if (send.empty()) return true;
  std::vector<UploadIntent::Entry> intents;
  std::vector<std::int64_t> ids;
  const std::optional<std::int64_t> baseline = m.UploadIntents.Baseline(hosted, "MyTran");
  for (std::size_t i : send) {
    ids.push_back(page.id(i));
    intents.push_back({"MyTran", UploadIntent::kTransaction, ids.back(), baseline, {}});
  }
  m.UploadIntents.Record(intents);
  switch (CallInOneTransaction(m, hosted, settings, page, send)) {
    case PageResult::Sent:
      MarkPageSent(m, ids);
      return true;
    case PageResult::Failed:
      // Rolled back: nothing of the page was recorded.
      m.UploadIntents.Remove("MyTran", UploadIntent::kTransaction, ids);
      return PageRowByRow(m, page);
    case PageResult::Unknown:
      break;
  }
  return false;
}

}  // namespace

std::string TransactionPageSelection(const CycleSettings& settings,
                                     std::optional<std::int64_t> after, bool after_has_time) {
  std::string sql = "Select top(" + std::to_string(std::max<std::size_t>(1, settings.PageSize)) +
                    ") * from MyTran with (NOLOCK) Where ASPProcessed = 0";
  if (settings.synchcurrentcrib) sql += " and (Station in (" + settings.currentcrib + "))";
  if (after) {
    // Compared with the stored value of the last row, so no date form travels through the text.
    const std::string id = std::to_string(*after);
    const std::string last =
        "(Select s.ServerDateTime from MyTran s with (NOLOCK) where s.RecordID = " + id + ")";
    sql += after_has_time ? " and ((ServerDateTime > " + last + ") or (ServerDateTime = " + last +
                                " and RecordID > " + id + "))"
                          : " and ((ServerDateTime is not null) or (RecordID > " + id + "))";
  }
  return sql + " Order By ServerDateTime, RecordID";
}

void UploadTransactionPages(THalvyn& m, const CycleSettings& settings) {
  std::optional<std::int64_t> after;
  bool after_has_time = false;
  std::string current = "?";  // the first row of the page being worked, for the log
  try {
    while (true) {
      const Page page(
          m.LocalConnection.query(TransactionPageSelection(settings, after, after_has_time)));
      if (page.size() == 0) return;
      current = std::to_string(page.id(0));
      if (!UploadPage(m, settings, page)) return;
      after = page.id(page.size() - 1);
      after_has_time = !page.at(page.size() - 1, "ServerDateTime").isNull();
      if (page.size() < settings.PageSize) return;
    }
  } catch (...) {
    UploadFailed(m, "row copy of MYTRAN, RecordID " + current, CurrentErrorMessage());
  }
}

}  // namespace halvyn
