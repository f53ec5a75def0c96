// The upload pass: deletions first, then every table that both databases have and whose local
// copy carries ASPProcessed, its pending rows handed to the row copy.
#include <algorithm>
#include <optional>

#include "common/exception_log.h"
#include "common/text.h"
#include "service/Main.h"
#include "service/table_catalogue.h"
#include "service/upload/intent_recovery.h"
#include "service/upload/row_pages.h"
#include "service/upload/transaction_upload.h"
#include "service/upload/upload_failure.h"

namespace halvyn {
namespace {

// With the crib filter on, every pending photo is selected: those whose PortalLog row lies in
// another crib have been marked sent just before, so they drop out.
constexpr const char* kPortalPhotosSelection =
    "Select * from PortalPhotos with (NOLOCK) Where ASPProcessed = 0";

bool SkippedByName(const std::string& hosted) {
  return equalsNoCase(hosted, "MyUser") || equalsNoCase(hosted, "DeleteHst") ||
         hosted.find("vw_") != std::string::npos;
}

std::optional<std::string> LocalTwin(const std::vector<std::string>& local_tables,
                                     const std::string& hosted) {
  for (const std::string& local : local_tables) {
    if (equalsNoCase(local, hosted)) return local;
  }
  return std::nullopt;
}

bool HasColumn(const std::vector<std::string>& columns, const std::string& name) {
  return std::any_of(columns.begin(), columns.end(),
                     [&](const std::string& c) { return equalsNoCase(c, name); });
}

// Opens the hosted probe of table H; false (after the reset) when both forms fail.
bool ProbeHostedTable(THalvyn& m, const std::string& hosted) {
  db::Dataset& probe = *m.ASPQuery;
  probe.close();
  const bool images = FindTableRules(hosted).has(kProbeUnprocessed);
  probe.setCommandText("Select * FROM " + hosted + " with (NOLOCK) where " +
                       (images ? "Processed = 0" : "RecordId = 0"));
  try {
    probe.open();
    return true;
  } catch (const std::exception& first) {
    probe.cancel();
    probe.close();
    ExceptionLog::write("Upload probe " + hosted,
                        std::string(first.what()) + " (trying the unfiltered probe)");
  }
  try {
    probe.setCommandText("Select * FROM " + hosted + " with (NOLOCK)");
    probe.open();
    return true;
  } catch (...) {
    UploadFailed(m, "probe " + hosted, CurrentErrorMessage());
    return false;
  }
}

// Opens the pending rows of H (`selection`) in AccessQry1; false when the table is to be
// skipped.
bool OpenPendingRows(THalvyn& m, const std::string& hosted, const std::string& selection) {
  m.AccessQry1.close();
  m.AccessQry1.setCommandText(selection);
  try {
    m.AccessQry1.open();
  } catch (const std::exception& e) {
    m.AccessQry1.cancel();
    const std::string message = e.what();
    // A missing ASPProcessed column only means the table does not take part.
    const bool reset = message.find("ASPProcessed") == std::string::npos;
    UploadFailed(m, "pending rows of " + hosted, message, reset);
    return false;
  }
  if (m.AccessQry1.isEmpty()) {
    m.AccessQry1.close();
    return false;
  }
  return true;
}

// One hosted table of the pass; false when the pass must end.
bool UploadTable(THalvyn& m, const CycleSettings& settings, const std::string& hosted) {
  if (SkippedByName(hosted)) return true;
  const std::optional<std::string> local = LocalTwin(m.ListBox2, hosted);
  if (!local) return true;
  m.LBRestructure = m.LocalConnection.columnNames(*local);
  if (!HasColumn(m.LBRestructure, "ASPProcessed")) return true;
  const std::string selection = m.MakeLocalQuery(hosted);
  const TableRules& rules = FindTableRules(hosted);
  const bool transactions = rules.has(kTransactions);
  const bool pages = UploadsInPages(rules, selection, m.LBRestructure);
  if (!OpenPendingRows(m, hosted,
                       transactions ? TransactionPageSelection(settings, std::nullopt, false)
                       : pages      ? PageSelection(selection, settings.PageSize, std::nullopt)
                                    : selection)) {
    return true;
  }
  if (!ProbeHostedTable(m, hosted)) return false;
  if (transactions) {
    UploadTransactionPages(m, settings);
  } else if (pages) {
    UploadRowPages(m, settings, hosted, *local, selection);
  } else {
    m.ProcessLocalToServer(m.AccessQry1, upperAscii(hosted));
  }
  return true;
}

bool HostedObjectsBuilt(const THalvyn& m) {
  return m.ASPQuery && m.qryASPFindRec && m.qryNETEmp && m.FindASPBin && m.updASPTran &&
         m.updBinChange && m.updItemChange && m.insDelHist1;
}

}  // namespace

void THalvyn::LocalToServer() {
  if (!HostedObjectsBuilt(*this)) {
    UploadFailed(*this, "pass", "the hosted working objects are not built");
    return;
  }
  if (!SettleUploadIntents(*this)) return;
  LocalToServerDelete();
  const CycleSettings settings = cycleSettings();
  std::string current;
  try {
    for (const std::string& hosted : ListBox1) {
      current = hosted;
      if (!UploadTable(*this, settings, hosted)) return;
    }
  } catch (...) {
    UploadFailed(*this, "of table " + current, CurrentErrorMessage());
  }
}

std::string THalvyn::MakeLocalQuery(const std::string& tbName) {
  const TableRules& rules = FindTableRules(tbName);
  const std::string generic =
      "Select * from " + quotedIdentifier(tbName) + " with (NOLOCK) where (ASPProcessed = 0)";
  if (!synchcurrentcrib) {
    return rules.pendingRows.empty() ? generic : std::string(rules.pendingRows);
  }
  std::string selection = generic;
  if (cribFilterWaits() && (!rules.cribColumn.empty() || rules.has(kMarkedViaPortalLog))) {
    // Without a crib list nothing can be told apart: the rows wait, none is marked.
    return "Select * from " + quotedIdentifier(tbName) + " with (NOLOCK) where (1 = 0)";
  }
  try {
    QryProcess.setConnection(LocalConnection);
    QryProcess.sql().clear();
    if (!rules.cribColumn.empty()) {
      const std::string table(rules.selectName), crib(rules.cribColumn);
      selection = "Select * from " + table + " with (NOLOCK) Where ASPProcessed = 0 and (" + crib +
                  " in (" + currentcrib + std::string(rules.selectClosing);
      QryProcess.sql().add("Update " + table + " set ASPProcessed=1 Where ASPProcessed = 0 and (" +
                           crib + " not in (" + currentcrib + "))");
    } else if (rules.has(kMarkedViaPortalLog)) {
      selection = kPortalPhotosSelection;
      QryProcess.sql().add("Update PortalPhotos set ASPProcessed=1");
      QryProcess.sql().add(
          "From PortalPhotos A, ( Select PhotoID from PortalLog Where (Crib not in (" +
          currentcrib + "))) B");
      QryProcess.sql().add("Where  A.ASPProcessed = 0 and A.PhotoID = B.PhotoID");
    }
    if (!QryProcess.sql().empty()) QryProcess.execute();
  } catch (...) {
    // The rows of other cribs stay pending and unselected; the selection runs as usual.
    UploadFailed(*this, "marking other cribs of " + tbName, CurrentErrorMessage(), false);
  }
  return selection;
}

}  // namespace halvyn
