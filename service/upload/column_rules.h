#pragma once

#include <string>

#include "service/table_catalogue.h"

namespace halvyn {

// What the row copy does with one hosted column that has a local source and is not a
// date-time column (date-times are always copied, before any of these rules).
enum class ColumnAction { Copy, LeaveAlone, SetToOne };

struct ColumnContext {
  bool inserting = false;          // insert path (else update path)
  bool zelbic = false;             // IsZelbicVersion: Bin quantities are copied too
  bool exclude_emp_cribs = false;  // EmpExcludeCrib: Emp.Cribs is left alone
};

// The column rule of the table's policy for the hosted column (names as the hosted dataset
// gives them; "exactly" rules compare with letter case, the others without).
ColumnAction ColumnRuleFor(ColumnPolicy policy, const std::string& hosted_column,
                           const ColumnContext& context);

// The local column that feeds the hosted column: the same name, except ALIAS's Machine (Mach)
// and Reason (Reas).
std::string SourceColumnFor(ColumnPolicy policy, const std::string& hosted_column);

}  // namespace halvyn
