/*
 * Decides, for each hosted column the row copy meets, whether it is copied, left alone or set to
 * one, from the table's ColumnPolicy and a ColumnContext, and names the local column that feeds
 * it; the two functions are independent.
 */
#include "service/upload/column_rules.h"

#include <algorithm>
#include <initializer_list>

#include "common/text.h"

namespace halvyn {
namespace {

// Compares with letter case, so "onhand" does not match "OnHand".
bool IsOneOf(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// Compares without letter case; only ReportCustom uses it.
bool IsOneOfNoCase(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(),
                     [&](const char* n) { return equalsNoCase(name, n); });
}

ColumnAction LeaveAloneIf(bool condition) {
  return condition ? ColumnAction::LeaveAlone : ColumnAction::Copy;
}

}  // namespace

// CopyAll and Alias fall through to Copy.
ColumnAction ColumnRuleFor(ColumnPolicy policy, const std::string& column,
                           const ColumnContext& context) {
  switch (policy) {
    case ColumnPolicy::AdminTran:
      return equalsNoCase(column, "TranNo") ? ColumnAction::SetToOne : ColumnAction::Copy;
    case ColumnPolicy::Bin:
      // The hosted quantities move only through transactions, unless the hosted side is Zelbic.
      return LeaveAloneIf(!context.zelbic && IsOneOf(column, {"OnHand", "BurnQty", "OnOrder"}));
    case ColumnPolicy::Emp:
      return LeaveAloneIf(column == "Items" || (context.exclude_emp_cribs && column == "Cribs"));
    case ColumnPolicy::BinAttrib:
      return LeaveAloneIf(IsOneOf(column, {"DoseOnHand", "DoseBurn", "Quantity", "BurnQty"}));
    case ColumnPolicy::ReportCustom:
      return LeaveAloneIf(
          IsOneOfNoCase(column, {"MyDate", "DateField", "Range1", "Field1", "Size1", "Range2",
                                 "Field2", "Size2", "Name", "Description", "MyGroup", "RecordID"}));
    case ColumnPolicy::Company:
      // On insert every column is copied; on update only Version and NextTranNo are, so "Name"
      // gives LeaveAlone.
      return LeaveAloneIf(!context.inserting && !IsOneOf(column, {"Version", "NextTranNo"}));
    case ColumnPolicy::CopyAll:
    case ColumnPolicy::Alias:
      break;
  }
  return ColumnAction::Copy;
}

std::string SourceColumnFor(ColumnPolicy policy, const std::string& column) {
  // Only Alias renames, without regard to case: "reason" gives "Reas", while "Code" stays "Code".
  if (policy == ColumnPolicy::Alias) {
    if (equalsNoCase(column, "Machine")) return "Mach";
    if (equalsNoCase(column, "Reason")) return "Reas";
  }
  return column;
}

}  // namespace halvyn
