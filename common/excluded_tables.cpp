/*
 * Keeps a fixed list of table names and strips them from a caller's list, matching names without
 * regard to case.
 */
#include "common/excluded_tables.h"

#include <algorithm>

#include "common/text.h"

namespace halvyn {

const std::vector<std::string>& excludedTables() {
  // Built once on first call and returned by reference, so every caller shares one list.
  static const std::vector<std::string> names = {
      "BinLab",     "BinLabel",     "BinSel",    "EmpBadge",     "EmpLabel",
      "EmpSel",     "PrintTicket",  "Purchase",  "sIssueStatus", "sItemType",
      "sTransType", "TempBinHst",   "TempHst",   "TempIssue",    "TempItemHst",
      "Tempkit",    "TransferTmp2", "ComPort",   "Inspection",   "Outbox",
      "PalmIssue",  "PalmPhys",     "PalmPurch", "PalmReturn",   "RoboTotalCapacity",
      "Currency",   "Status",       "StockTran", "CycleCount"};
  return names;
}

void removetablenames(std::vector<std::string>& list) {
  for (const std::string& excluded : excludedTables()) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const std::string& name) { return equalsNoCase(name, excluded); });
    // Erasing the first match only means a list holding "Status" and "STATUS" keeps "STATUS".
    if (it != list.end()) list.erase(it);
  }
}

}  // namespace halvyn
