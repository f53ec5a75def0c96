#pragma once

#include <string>
#include <vector>

namespace halvyn {

// The employee item list kept in Emp.Items: one line per item, TAB-separated fields, field 1
// the item code, field 5 the current quantity (followed by a TAB), lines in ascending order of
// item code. These functions work on a loaded list and never touch the database; THalvyn's
// FindItem, ChangeCurrent and ChangeCurrentQty keep their working state (ItemsMemo, ItemsLine,
// ItemCurr) and call them.

// Splits a column text into lines at CR LF, CR or LF. An empty text (a NULL column reads as
// one) gives an empty list; a final line break does not add an empty line.
std::vector<std::string> LoadItemsText(const std::string& text);

// Joins the lines, each followed by CR LF, as the column text to write back.
std::string SaveItemsText(const std::vector<std::string>& lines);

// Looks for the line whose item code equals searchstr, ignoring the case of a-z, by the list's
// own halving search (which assumes the sorted order above). Returns the index of the line
// (from 0) or -1. When a line is found, *current receives its field 5; otherwise 0.
// Throws std::invalid_argument when the found line has no field 5 ended by a TAB or field 5
// is not a decimal integer; *current is then unchanged.
int FindItemLine(const std::vector<std::string>& lines, const std::string& searchstr, int* current);

// Replaces the item code of line `line` by new_item and moves the line to the first place
// where new_item + TAB is smaller (exact character codes) than the line there, or to the
// end. Nothing happens when line is -1 or out of range.
void ChangeItemCode(std::vector<std::string>& lines, int line, const std::string& new_item);

// Replaces field 5 of line `line` by the decimal text of qty; every other character of the
// line stays as it was. Nothing happens when line is -1 or out of range.
void ChangeItemQty(std::vector<std::string>& lines, int line, int qty);

}  // namespace halvyn
