/*
 * Splits text into lines at CR LF, a lone CR or LF, and joins them back with CR LF.
 */
#include "common/db/sql_lines.h"

namespace halvyn::db {

void SqlLines::setText(const std::string& text) {
  lines_.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines_.push_back(text.substr(start, i - start));
    // A CR directly followed by LF is one break; "a\r\nb" gives "a" and "b", and a trailing break
    // adds no empty last line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines_.push_back(text.substr(start));
}

std::string SqlLines::text() const {
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += lines_[i];
  }
  return out;
}

}  // namespace halvyn::db
