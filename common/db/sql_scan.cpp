/*
 * Gives the index just past a quoted span or a comment, so SQL walkers can copy or skip it whole.
 */
#include "common/db/sql_scan.h"

namespace halvyn::db {

std::size_t skipQuoted(const std::string& text, std::size_t i, char close,
                       bool doubled_close_escapes) {
  for (++i; i < text.size(); ++i) {
    if (text[i] != close) continue;
    // A doubled closing mark stays inside the span: "'it''s'" ends after the final quote, not at
    // the doubled pair.
    if (doubled_close_escapes && i + 1 < text.size() && text[i + 1] == close) {
      ++i;
      continue;
    }
    return i + 1;
  }
  return text.size();
}

std::size_t skipComment(const std::string& text, std::size_t i) {
  if (text.compare(i, 2, "--") == 0) {
    const auto end = text.find('\n', i);
    // The line break itself is not part of a -- comment.
    return end == std::string::npos ? text.size() : end;
  }
  if (text.compare(i, 2, "/*") == 0) {
    const auto end = text.find("*/", i + 2);
    return end == std::string::npos ? text.size() : end + 2;
  }
  return i;
}

}  // namespace halvyn::db
