// Bin number and item code changes carried out by the local procedures, and item code changes
// carried into every local employee's item list.
#include <exception>
#include <string>

#include "service/Main.h"
#include "service/download/download_internal.h"
#include "service/download/employee_items.h"

namespace halvyn {

using download::Log;

bool THalvyn::ApplyBinChange(const std::string& Station, const std::string& OldBin,
                             const std::string& NewBin) {
  try {
    // The procedure's parameter list is read afresh on each call before the values are set by
    // name.
    spBinChange.refreshParameters();
    spBinChange.paramByName("@Station").value = Station;
    spBinChange.paramByName("@MyNo").value = OldBin;
    spBinChange.paramByName("@NewBin").value = NewBin;
    spBinChange.paramByName("@Change").value = false;
    spBinChange.execProc();
    return true;
  } catch (const std::exception& e) {
    // Any failure of the procedure is logged and gives false, so the rename row stays pending.
    Log(*this, "ApplyBinChange", "bin '" + OldBin + "' to '" + NewBin + "': " + e.what());
    return false;
  }
}

bool THalvyn::ApplyItemChange(const std::string& OldItem, const std::string& NewItem) {
  try {
    spItemChange.refreshParameters();
    spItemChange.paramByName("@Item").value = OldItem;
    spItemChange.paramByName("@NewItem").value = NewItem;
    spItemChange.paramByName("@Change").value = false;
    spItemChange.execProc();
  } catch (const std::exception& e) {
    Log(*this, "ApplyItemChange", "item '" + OldItem + "' to '" + NewItem + "': " + e.what());
    return false;
  }
  // With IsZelbicVersion set, the item attribute copy is renamed too; a failure there is logged
  // but does not change the result.
  if (IsZelbicVersion) {
    try {
      download::SetParam(qryUpdateItemAttr1.parameters(), "NewItem", NewItem, db::FieldType::String,
                         30);
      download::SetParam(qryUpdateItemAttr1.parameters(), "Item", OldItem, db::FieldType::String,
                         30);
      qryUpdateItemAttr1.execute();
    } catch (const std::exception& e) {
      // The attribute table is a convenience copy; the rename stands without it.
      Log(*this, "ApplyItemChange: item attributes", e.what());
    }
  }
  // The result follows the employee lists: a failure there gives false even though the procedure
  // has already run.
  return checkempitems(OldItem, NewItem);
}

bool THalvyn::checkempitems(const std::string& itemcode, const std::string& NewItemCode) {
  try {
    qryEmp1.close();
    qryEmp1.open();
    for (qryEmp1.first(); !qryEmp1.eof(); qryEmp1.next()) {
      // Each employee's Items is loaded into ItemsMemo; FindItem finds at most one line, so only
      // that line is renamed, and employees without the item are skipped unwritten.
      ItemsMemo = LoadItemsText(qryEmp1.fieldByName("Items").asString());
      if (!FindItem(itemcode)) continue;
      ChangeCurrent(NewItemCode);
      qryEmp1.edit();
      qryEmp1.fieldByName("Items").setValue(SaveItemsText(ItemsMemo));
      qryEmp1.fieldByName("ASPProcessed").setValue(true);
      qryEmp1.post();
    }
    qryEmp1.close();
    return true;
  } catch (const std::exception& e) {
    // A malformed quantity in a found line also lands here: the pending edit is dropped, employees
    // already posted stay as posted, and the rest are not visited.
    download::CancelQuietly(qryEmp1);
    Log(*this, "checkempitems", "item '" + itemcode + "' to '" + NewItemCode + "': " + e.what());
    return false;
  }
}

}  // namespace halvyn
