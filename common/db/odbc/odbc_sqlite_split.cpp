#include "common/db/odbc/odbc_sqlite_split.h"

#include <sqlite3.h>

#include <cctype>

namespace halvyn::db::odbc {
namespace {

bool isBlank(const std::string& sql) {
  for (char c : sql)
    if (!std::isspace(static_cast<unsigned char>(c)) && c != ';') return false;
  return true;
}

// Index just past the quoted part that starts at `i` and ends with `close`.
std::size_t skipQuoted(const std::string& sql, std::size_t i, char close) {
  for (++i; i < sql.size(); ++i)
    if (sql[i] == close) {
      if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
        ++i;  // doubled quote inside
        continue;
      }
      return i + 1;
    }
  return sql.size();
}

std::size_t skipComment(const std::string& sql, std::size_t i) {
  if (sql.compare(i, 2, "--") == 0) {
    const auto end = sql.find('\n', i);
    return end == std::string::npos ? sql.size() : end + 1;
  }
  const auto end = sql.find("*/", i + 2);
  return end == std::string::npos ? sql.size() : end + 2;
}

}  // namespace

// The driver looks for a second statement by the ';' it sees outside quotes, comments included,
// so comments go (each becomes a blank, which keeps the words apart).
std::string withoutComments(const std::string& sql) {
  std::string out;
  out.reserve(sql.size());
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    std::size_t next = i + 1;
    if (c == '\'' || c == '"' || c == '`')
      next = skipQuoted(sql, i, c);
    else if (c == '[')
      next = skipQuoted(sql, i, ']');
    else if (sql.compare(i, 2, "--") == 0 || sql.compare(i, 2, "/*") == 0) {
      out += ' ';
      i = skipComment(sql, i);
      continue;
    }
    out.append(sql, i, next - i);
    i = next;
  }
  return out;
}

std::size_t countMarkers(const std::string& sql) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = skipQuoted(sql, i, c);
    } else if (c == '[') {
      i = skipQuoted(sql, i, ']');
    } else if (sql.compare(i, 2, "--") == 0 || sql.compare(i, 2, "/*") == 0) {
      i = skipComment(sql, i);
    } else {
      count += c == '?' ? 1 : 0;
      ++i;
    }
  }
  return count;
}

std::vector<SqlPiece> splitSqliteStatements(const std::string& sql) {
  std::vector<SqlPiece> pieces;
  std::string current;
  auto finish = [&] {
    std::string statement = withoutComments(current);
    if (!isBlank(statement)) pieces.push_back({statement, countMarkers(statement)});
    current.clear();
  };
  for (char c : sql) {
    current += c;
    if (c == ';' && sqlite3_complete(current.c_str())) finish();
  }
  finish();
  return pieces;
}

}  // namespace halvyn::db::odbc
