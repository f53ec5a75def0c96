// Local deletions (DeleteHst records) reach the hosted database: the hosted twin is deleted, or
// a bin or item renumbering is handed to the hosted procedures.
#include <optional>

#include "common/db/database_error.h"
#include "common/exception_log.h"
#include "common/text.h"
#include "service/Main.h"
#include "service/download/employee_items.h"
#include "service/table_catalogue.h"
#include "service/upload/sql_template.h"
#include "service/upload/upload_failure.h"

namespace halvyn {
namespace {

struct DeletionRecord {
  std::string table, key1, key2, key3, computer;
};

std::string KeyText(db::Dataset& records, const char* column) {
  return records.fieldByName(column).asString();
}

// Only names from the hosted database's own table list enter the statements.
std::optional<std::string> HostedTableName(const THalvyn& m, std::string_view table) {
  for (const std::string& hosted : m.ListBox1) {
    if (equalsNoCase(hosted, std::string(table))) return hosted;
  }
  return std::nullopt;
}

bool ChangeBinNumber(THalvyn& m, const DeletionRecord& r) {
  try {
    db::Command& call = *m.updBinChange;
    call.paramByName("Station").value = r.key1;
    call.paramByName("MyNo").value = r.key2;
    call.paramByName("NewBin").value = r.key3;
    call.paramByName("Contact").value = "LocalBinChange";
    call.execute();
    return true;
  } catch (...) {
    UploadFailed(m, "bin renumbering " + r.key1 + "/" + r.key2, CurrentErrorMessage(), false);
    return false;
  }
}

// The hosted procedure refuses, changing nothing and reporting nothing, a new code that is empty
// or held by another item. It happened when the new code is not blank and no hosted item keeps
// the old code (a retry after failed lists finds the old code already gone).
bool ItemRenumberingHappened(THalvyn& m, const DeletionRecord& r) {
  if (r.key2.find_first_not_of(" \t") == std::string::npos) return false;
  db::Dataset& find = *m.qryASPFindRec;
  find.close();
  find.setCommandText(
      "Select Code from Item with (NOLOCK) where (Code = :OldItem) and (Code <> :NewItem)");
  find.paramByName("OldItem").value = r.key1;
  find.paramByName("NewItem").value = r.key2;
  find.open();
  const bool kept = !find.isEmpty();
  find.close();
  return !kept;
}

// A refused renumbering stays waiting: the crib holds the new code and the hosted side the old
// one, which only somebody can settle (free the code on the web, or correct the record); the
// next cycle after that completes it. Until then no employee list is touched.
bool ChangeItemCode(THalvyn& m, const DeletionRecord& r) {
  const std::string step = "item renumbering " + r.key1 + " to '" + r.key2 + "'";
  try {
    db::Command& call = *m.updItemChange;
    call.paramByName("OldItem").value = r.key1;
    call.paramByName("NewItem").value = r.key2;
    call.paramByName("Contact").value = "LocalItemChange";
    call.execute();
    if (!ItemRenumberingHappened(m, r)) {
      UploadFailed(m, step + " (DeleteHst RecordID " + CurrentRecordId(m.DeleteHst1) + ")",
                   "refused by the hosted database (the new code is empty or another item has "
                   "it); the record waits and no employee item list is changed",
                   false);
      return false;
    }
  } catch (...) {
    UploadFailed(m, step, CurrentErrorMessage(), false);
    return false;
  }
  return m.Netcheckempitems(r.key1, r.key2);
}

// Tables keyed by one key when Key2 is empty (Release) use the generic one-key lookup then.
bool TwoKeyForm(const TableRules& rules, const DeletionRecord& r) {
  return !rules.has(kDeletionNeedsKey2) || !r.key2.empty();
}

// The lookup is restricted to hosted rows outside the crib list.
bool CribConditionApplies(const THalvyn& m, const TableRules& rules, const DeletionRecord& r) {
  return m.synchcurrentcrib && TwoKeyForm(rules, r) && !rules.deletionCribColumn.empty();
}

// The lookup text of the hosted twin; hosted columns 2 and 3 come from the probe's columns.
std::string TwinLookup(const THalvyn& m, const DeletionRecord& r, const std::string& hosted,
                       const std::vector<std::string>& columns) {
  const TableRules& rules = FindTableRules(hosted);
  const bool two_keys = TwoKeyForm(rules, r);
  std::string_view text = two_keys && !rules.deletion.empty() ? rules.deletion : kGenericDeletion;
  if (two_keys && m.IsIssueVersion && !rules.deletionIssueVersion.empty()) {
    text = rules.deletionIssueVersion;
  }
  std::string sql = RenderSqlTemplate(text, [&](std::string_view token) -> std::string {
    if (token == "T") return quotedIdentifier(hosted);
    if (token == "H2" || token == "H3") {
      const std::size_t index = token == "H2" ? 1 : 2;
      if (columns.size() <= index) throw db::DatabaseError(hosted + " has too few columns");
      return quotedIdentifier(columns[index]);
    }
    if (token == "k1") return quotedStr(r.key1);
    if (token == "k2") return quotedStr(r.key2);
    if (token == "k3") return quotedStr(r.key3);
    if (token == "CN") return quotedStr(m.ComputerName);
    throw db::DatabaseError("unknown deletion token {" + std::string(token) + "}");
  });
  if (CribConditionApplies(m, rules, r)) {
    sql += " and (" + std::string(rules.deletionCribColumn) + " not in (" + m.currentcrib + "))";
  }
  return sql;
}

// The hosted record of a deleted bin; its failure does not keep the deletion back.
void RecordBinDeletion(THalvyn& m, const DeletionRecord& r) {
  try {
    db::Command& insert = *m.insDelHist1;
    insert.paramByName("TableName").value = "Bin";
    insert.paramByName("Key1").value = r.key1;
    insert.paramByName("Key2").value = r.key2;
    insert.paramByName("Key3").value = r.key3;
    insert.paramByName("LastUpdate").value = m.host().now().dateOnly();
    insert.paramByName("ComputerName").value = m.ComputerName;
    insert.paramByName("LocalComputerName").value = r.computer;
    insert.execute();
  } catch (...) {
    UploadFailed(m, "hosted DeleteHst record of bin " + r.key1 + "/" + r.key2,
                 CurrentErrorMessage(), false);
  }
}

bool DeleteHostedTwin(THalvyn& m, const DeletionRecord& r, std::string_view table) {
  std::string hosted(table);
  try {
    const std::optional<std::string> listed = HostedTableName(m, table);
    if (!listed) throw db::DatabaseError("the hosted database has no table " + hosted);
    hosted = *listed;
    // Without a crib list the crib condition means nothing yet: the record waits.
    if (m.cribFilterWaits() && CribConditionApplies(m, FindTableRules(hosted), r)) return false;
    m.ASPQuery->close();
    m.ASPQuery->setCommandText("Select top(1) * FROM " + quotedIdentifier(hosted) +
                               " with (NOLOCK) ");
    m.ASPQuery->open();
    m.qryASPFindRec->close();
    m.qryASPFindRec->setCommandText(TwinLookup(m, r, hosted, m.ASPQuery->fieldNames()));
    m.qryASPFindRec->open();
  } catch (...) {
    UploadFailed(m, "deletion in " + hosted + " of " + r.key1, CurrentErrorMessage());
    return false;
  }
  try {
    if (m.qryASPFindRec->isEmpty()) return true;  // nothing left to delete
    m.qryASPFindRec->first();
    if (FindTableRules(hosted).has(kDeleteHistory)) RecordBinDeletion(m, r);
    m.qryASPFindRec->remove();
    return true;
  } catch (...) {
    const std::string message = CurrentErrorMessage();
    m.qryASPFindRec->cancel();
    UploadFailed(m, "deletion in " + hosted + " of " + r.key1, message);
    return false;
  }
}

}  // namespace

void THalvyn::LocalToServerDelete() {
  try {
    DeleteHst1.close();
    DeleteHst1.open();
    if (DeleteHst1.isEmpty()) return;
    DeleteHst1.first();
    while (!DeleteHst1.eof()) {
      db::Field* computer = DeleteHst1.findField("ComputerName");
      DeletionRecord r;
      r.computer = computer ? computer->asString() : std::string();
      r.key2 = KeyText(DeleteHst1, "Key2");
      r.key3 = KeyText(DeleteHst1, "Key3");
      r.key1 = KeyText(DeleteHst1, "Key1");
      r.table = KeyText(DeleteHst1, "TableName");
      if (DeleteServerRecord(r.table, r.key1, r.key2, r.key3, r.computer)) {
        DeleteHst1.edit();
        DeleteHst1.fieldByName("ASPProcessed").setValue(true);
        DeleteHst1.post();
        ++cycleCounts.rows_up;
      }
      DeleteHst1.next();
    }
  } catch (...) {
    UploadFailed(*this, "deletion records, RecordID " + CurrentRecordId(DeleteHst1),
                 CurrentErrorMessage());
  }
}

bool THalvyn::DeleteServerRecord(const std::string& TblName, const std::string& Key1,
                                 const std::string& Key2, const std::string& Key3,
                                 const std::string& CName) {
  const DeletionRecord r{TblName, Key1, Key2, Key3, CName};
  if (FindTableRules(TblName).has(kDeletionIgnored)) return true;
  if (equalsNoCase(TblName, "BinC")) return ChangeBinNumber(*this, r);
  if (equalsNoCase(TblName, "ItemC")) return ChangeItemCode(*this, r);
  if (TblName.empty()) {
    // Such a record names nothing to delete; it stays pending.
    UploadFailed(*this, "deletion record", "a deletion record without a table name", false);
    return false;
  }
  return DeleteHostedTwin(*this, r, TableOfDeletionRecord(TblName));
}

bool THalvyn::Netcheckempitems(const std::string& itemcode, const std::string& NewItemCode) {
  try {
    qryNETEmp->close();
    qryNETEmp->open();
    qryNETEmp->first();
    while (!qryNETEmp->eof()) {
      ItemsMemo = LoadItemsText(qryNETEmp->fieldByName("Items").asString());
      if (FindItem(itemcode) && ItemsLine != -1) {
        ChangeCurrent(NewItemCode);
        qryNETEmp->edit();
        qryNETEmp->fieldByName("Items").setValue(SaveItemsText(ItemsMemo));
        qryNETEmp->post();
      }
      qryNETEmp->next();
    }
    return true;
  } catch (...) {
    UploadFailed(*this, "employee item lists for item " + itemcode, CurrentErrorMessage(), false);
    return false;
  }
}

}  // namespace halvyn
