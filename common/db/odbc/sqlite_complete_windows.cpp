// SQLite's statement-end rule without the SQLite library: words, literals and comments are
// scanned as SQLite scans them, and a CREATE [TEMP] TRIGGER statement only ends at "END ;".
#include <cctype>
#include <string_view>

#include "common/db/odbc/sqlite_complete.h"
#include "common/db/sql_scan.h"

namespace halvyn::db::odbc {
namespace {

// Compares without regard to case against a word already given in upper case; only `word` is
// folded, so `upper` must be upper case.
bool sameWord(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(word[i])) != upper[i]) return false;
  return true;
}

// Bytes of 0x80 and above count as word characters, so UTF-8 letters in a name stay inside one
// token.
bool isWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// A span that runs to the end of the text without its closing mark leaves the statement open.
bool unclosed(const std::string& sql, std::size_t start, std::size_t end, std::string_view close) {
  return end >= sql.size() &&
         (end - start < 1 + close.size() || sql.compare(end - close.size(), close.size(), close));
}

}  // namespace

bool sqliteStatementComplete(const std::string& sql) {
  // Follows the statement's leading words: EXPLAIN may come before CREATE, and TEMP or TEMPORARY
  // may stand between CREATE and TRIGGER; any other word settles the head as Other.
  enum class Head { Start, Explain, Create, Other, Trigger };
  Head head = Head::Start;
  bool complete = false;
  std::string_view last, before_last;  // the two last tokens of a trigger body
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (const std::size_t end = skipComment(sql, i); end != i) {
      if (c == '/' && unclosed(sql, i, end, "*/")) return false;
      i = end;
      continue;
    }
    std::size_t end = i + 1;
    std::string_view token;
    // Bracketed names take no doubled-bracket escape, as in SQLite.
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      end = skipQuoted(sql, i, close, c != '[');
      if (unclosed(sql, i, end, std::string_view(&close, 1))) return false;
    } else if (isWordChar(c)) {
      while (end < sql.size() && isWordChar(sql[end])) ++end;
    }
    // Any other character, such as ';' or an operator, is a one-character token.
    token = std::string_view(sql).substr(i, end - i);
    i = end;
    if (token == ";") {
      const bool trigger_ends =
          head != Head::Trigger || (sameWord(last, "END") && before_last == ";");
      if (trigger_ends) {
        complete = true;
        head = Head::Start;
        // The ';' is not recorded as a token, so the next statement's trigger test starts from
        // empty tokens.
        last = before_last = {};
        continue;
      }
    } else {
      // Any token after a ';' reopens the statement, so "SELECT 1; SELECT" reports incomplete.
      complete = false;
      switch (head) {
        case Head::Start:
          head = sameWord(token, "EXPLAIN")  ? Head::Explain
                 : sameWord(token, "CREATE") ? Head::Create
                                             : Head::Other;
          break;
        case Head::Explain:
          head = sameWord(token, "CREATE") ? Head::Create : Head::Other;
          break;
        case Head::Create:
          if (sameWord(token, "TRIGGER"))
            head = Head::Trigger;
          else if (!sameWord(token, "TEMP") && !sameWord(token, "TEMPORARY"))
            head = Head::Other;
          break;
        default:
          break;
      }
    }
    before_last = last;
    last = token;
  }
  // Empty or blank-only text gives false, because no ';' was seen.
  return complete;
}

}  // namespace halvyn::db::odbc
