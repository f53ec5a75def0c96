#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/Main.h"
#include "service/cycle_settings.h"
#include "service/table_catalogue.h"

namespace halvyn {

// Whether the pending rows of a table go up page by page: the selection is a plain
// "Select * from ..." with no order of its own and the local rows carry RecordID (which orders
// the pages). The hosted transaction procedure's rows keep their own path.
bool UploadsInPages(const TableRules& rules, const std::string& selection,
                    const std::vector<std::string>& local_columns);

// The page of the pending-row selection after RecordID `after` (from the start when none):
// at most `page_size` rows in RecordID order.
std::string PageSelection(const std::string& selection, std::size_t page_size,
                          std::optional<std::int64_t> after);

// The row copy of one table, a page at a time, with the first page open in m.AccessQry1
// (opened from PageSelection) and the hosted table probed in m.ASPQuery. Each page finds its
// hosted twins with one look-up, writes its updates and inserts in one hosted transaction and
// marks its rows in one local transaction. A page that fails is rolled back and worked again row
// by row (ProcessLocalToServer), so exactly the rows that fail alone stay pending; a failure
// that ends the row-by-row copy ends the table. Never throws.
void UploadRowPages(THalvyn& m, const CycleSettings& settings, const std::string& hosted,
                    const std::string& local, const std::string& selection);

}  // namespace halvyn
