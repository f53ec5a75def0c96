#include "common/db/odbc/odbc_sqlite_split.h"

#include <cctype>

#include "common/db/odbc/sqlite_complete.h"
#include "common/db/sql_scan.h"

namespace halvyn::db::odbc {
namespace {

bool isBlank(const std::string& sql) {
  for (char c : sql)
    if (!std::isspace(static_cast<unsigned char>(c)) && c != ';') return false;
  return true;
}

// SQLite's [brackets] end at the first ']'; its quotes escape by doubling.
std::size_t skipQuotedSqlite(const std::string& sql, std::size_t i) {
  const char open = sql[i];
  return open == '[' ? skipQuoted(sql, i, ']', false) : skipQuoted(sql, i, open);
}

bool opensQuote(char c) { return c == '\'' || c == '"' || c == '`' || c == '['; }

}  // namespace

// The driver looks for a second statement by the ';' it sees outside quotes, comments included,
// so comments go (each becomes a blank, which keeps the words apart).
std::string withoutComments(const std::string& sql) {
  std::string out;
  out.reserve(sql.size());
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    std::size_t next = i + 1;
    if (opensQuote(c)) {
      next = skipQuotedSqlite(sql, i);
    } else if (const std::size_t end = skipComment(sql, i); end != i) {
      out += ' ';
      // A "--" comment takes its line break with it: the one blank stands for both.
      i = end < sql.size() && sql[end] == '\n' && c == '-' ? end + 1 : end;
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
    if (opensQuote(c)) {
      i = skipQuotedSqlite(sql, i);
    } else if (const std::size_t end = skipComment(sql, i); end != i) {
      i = end;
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
    if (c == ';' && sqliteStatementComplete(current)) finish();
  }
  finish();
  return pieces;
}

}  // namespace halvyn::db::odbc
