/*
 * Edits an employee's TAB-separated item list held as a vector of lines. The column text is split
 * into lines and joined back with CR LF. An item line is found by a halving search on its
 * upper-cased code plus TAB, and field 5 is read as its quantity. A line's code or quantity is
 * then rewritten. THalvyn's FindItem runs the search on ItemsMemo and keeps the found index in
 * ItemsLine and the quantity in ItemCurr; ChangeCurrent and ChangeCurrentQty then edit the line at
 * ItemsLine, so FindItem must come first.
 */
#include "service/download/employee_items.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "service/Main.h"

namespace halvyn {
namespace {

constexpr char kTab = '\t';

// Only the bytes a to z are raised; every other byte, letters outside ASCII included, keeps its
// code and compares exactly.
std::string UpperAZ(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Compares the key with the first key.size() characters of line, upper-casing both.
// std::string::compare orders by unsigned character code.
int CompareKey(const std::string& upper_key, const std::string& line) {
  // The key carries its trailing TAB, so it is set against a prefix of the same length: key "AB\t"
  // against a line starting "ab\t" gives 0, while against "abc\t..." it meets "ABC" and is
  // smaller, TAB (9) being below 'C'.
  return upper_key.compare(UpperAZ(line.substr(0, upper_key.size())));
}

// Position just after the n-th TAB of line, or npos when it has fewer.
std::size_t AfterTabs(const std::string& line, int n) {
  // With n 0 the answer is 0; for "A\tb\tc\td\t5\tx" and n 4 it is the index of '5'.
  std::size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    std::size_t tab = line.find(kTab, pos);
    if (tab == std::string::npos) return std::string::npos;
    pos = tab + 1;
  }
  return pos;
}

int ParseQuantity(const std::string& line) {
  // Field 5 counts only when a TAB ends it: a line whose quantity is its last field throws like a
  // line with too few fields.
  std::size_t start = AfterTabs(line, 4);
  std::size_t end = start == std::string::npos ? start : line.find(kTab, start);
  if (end == std::string::npos) {
    throw std::invalid_argument("item line has no quantity field: '" + line + "'");
  }
  std::string text = line.substr(start, end - start);
  // One leading sign is allowed and at least one digit must follow, so "+7" and "007" give 7,
  // while "", "-" or " 7" throw.
  std::size_t digits = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  bool numeric =
      text.size() > digits && text.find_first_not_of("0123456789", digits) == std::string::npos;
  errno = 0;
  long long value = numeric ? std::strtoll(text.c_str(), nullptr, 10) : 0;
  // Values beyond int throw rather than wrap, whether or not strtoll itself overflowed.
  if (!numeric || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    throw std::invalid_argument("'" + text + "' is not a valid integer value");
  }
  return static_cast<int>(value);
}

// The list's halving search; returns the found index or -1.
int SearchLine(const std::vector<std::string>& lines, const std::string& upper_key) {
  const int n = static_cast<int>(lines.size());
  int lo = 0, hi = n - 1, mid = n / 2;
  // The bounds close in on mid until mid reaches either end or lo and hi are adjacent. With three
  // lines and a key above lines[1], lo becomes 1 and the loop ends with lines[1] and lines[2]
  // tried below. With a key below lines[1], hi becomes 1 and mid 0, and lines[0] and lines[1] are
  // tried.
  while (mid != 0 && mid != n - 1 && hi - 1 != lo) {
    int cmp = CompareKey(upper_key, lines[mid]);
    if (cmp == 0) return mid;
    if (cmp > 0) {
      lo = mid;
    } else {
      hi = mid;
    }
    mid = lo + (hi - lo) / 2;
  }
  if (hi - 1 == lo) {
    if (CompareKey(upper_key, lines[lo]) == 0) return lo;
    if (CompareKey(upper_key, lines[hi]) == 0) return hi;
  }
  // A single line never enters the loop and has no adjacent bounds, so it gets its own test; an
  // empty list reaches here and gives -1 without reading a line.
  if (n == 1 && CompareKey(upper_key, lines[0]) == 0) return 0;
  return -1;
}

bool ValidLine(const std::vector<std::string>& lines, int line) {
  return line >= 0 && line < static_cast<int>(lines.size());
}

}  // namespace

std::vector<std::string> LoadItemsText(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t brk = text.find_first_of("\r\n", start);
    if (brk == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, brk - start));
    // A CR directly followed by LF makes one break, so "a\r\nb" gives two lines while "a\r\rb"
    // gives "a", "" and "b".
    start = brk + ((text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

std::string SaveItemsText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

int FindItemLine(const std::vector<std::string>& lines, const std::string& searchstr,
                 int* current) {
  // The TAB ends the code, so searching "AB" cannot match a line coded "ABC".
  int found = SearchLine(lines, UpperAZ(searchstr + kTab));
  *current = found < 0 ? 0 : ParseQuantity(lines[found]);
  return found;
}

void ChangeItemCode(std::vector<std::string>& lines, int line, const std::string& new_item) {
  if (!ValidLine(lines, line)) return;
  const std::string& old_line = lines[line];
  std::size_t rest = AfterTabs(old_line, 1);
  std::string key = new_item + kTab;
  // The new line is built before the erase because old_line refers into the vector; a line without
  // any TAB keeps only the new code and a TAB.
  std::string new_line = key + (rest == std::string::npos ? std::string() : old_line.substr(rest));
  lines.erase(lines.begin() + line);
  auto at = lines.begin();
  while (at != lines.end() && !(key < *at)) ++at;
  lines.insert(at, new_line);
}

void ChangeItemQty(std::vector<std::string>& lines, int line, int qty) {
  if (!ValidLine(lines, line)) return;
  const std::string& old_line = lines[line];
  std::size_t field5 = AfterTabs(old_line, 4);
  // A line with fewer than four TABs gets the quantity appended: "A\tb" with qty 9 becomes
  // "A\tb9\t", while "A\tb\tc\td\t5\tx" becomes "A\tb\tc\td\t9\tx".
  if (field5 == std::string::npos) field5 = old_line.size();
  std::size_t end5 = old_line.find(kTab, field5);
  std::string after = end5 == std::string::npos ? std::string() : old_line.substr(end5 + 1);
  lines[line] = old_line.substr(0, field5) + std::to_string(qty) + kTab + after;
}

bool THalvyn::FindItem(const std::string& Searchstr) {
  // ItemsLine is cleared first so that a throwing search leaves -1, on which ChangeCurrent and
  // ChangeCurrentQty do nothing; ItemCurr is overwritten only when the search returns.
  ItemsLine = -1;
  int current = ItemCurr;
  int found = FindItemLine(ItemsMemo, Searchstr, &current);
  ItemsLine = found;
  ItemCurr = current;
  return found >= 0;
}

void THalvyn::ChangeCurrent(const std::string& NewItem) {
  ChangeItemCode(ItemsMemo, ItemsLine, NewItem);
}

void THalvyn::ChangeCurrentQty(int qty) { ChangeItemQty(ItemsMemo, ItemsLine, qty); }

}  // namespace halvyn
