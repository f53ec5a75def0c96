/*
 * Rewrites a tokenized T-SQL statement in place into SQL that SQLite accepts. rewriteExpressions
 * runs the passes in a fixed order, each scanning the whole token list. Rewritten pieces go back
 * in as Raw tokens, which later passes and render leave untouched. The catalog passes splice in
 * the SQL that Catalog::objects() and columns() return and set uses_catalog. Callers of
 * matchingParen here take its result as the index one past the closing ')'. splitAtCommas and
 * findOuter track parenthesis depth so that nested lists and subqueries are passed over.
 */
#include "common/db/dialect/tsql_rewrite.h"

#include <algorithm>

#include "common/db/database_error.h"
#include "common/db/dialect/tsql_batch.h"
#include "common/db/text_util.h"

namespace halvyn::db::tsql {
namespace {

// Raw SQL that replaces getdate() and getutcdate(): the current time as 'YYYY-MM-DDTHH:MM:SS'
// text, local and UTC.
constexpr char kLocalNow[] = "strftime('%Y-%m-%dT%H:%M:%S','now','localtime')";
constexpr char kUtcNow[] = "strftime('%Y-%m-%dT%H:%M:%S','now')";

// Matches a Word, [bracketed] or "quoted" name, ignoring case, so dbo, [dbo] and "DBO" all match.
bool isNamed(const Token& t, std::string_view name) {
  return isName(t) && detail::equalsNoCase(identifierName(t), name);
}

// The caller keeps i in range; only the '(' after the name is bounds-checked.
bool isCall(const Tokens& t, std::size_t i, std::string_view function) {
  return t[i].is(function) && i + 1 < t.size() && t[i + 1].isPunct("(");
}

// Removes [begin, end); a following token with no leading whitespace takes the removed run's, so
// "WITH (NOLOCK)WHERE" still renders with a blank before WHERE.
void eraseKeepingSpace(Tokens& t, std::size_t begin, std::size_t end) {
  if (end < t.size() && t[end].leading.empty()) t[end].leading = t[begin].leading;
  t.erase(t.begin() + begin, t.begin() + end);
}

// "dbo.X" and "[dbo].[X]" -> "X": SQLite has no schema owners.
void removeOwnerPrefixes(Tokens& t) {
  // A dbo that follows a '.' is a middle part, as in "db.dbo.X", and is left alone; after an erase
  // t[i] is X, so no index is skipped.
  for (std::size_t i = 0; i + 2 < t.size(); ++i) {
    if (isNamed(t[i], "dbo") && t[i + 1].isPunct(".") && isName(t[i + 2]) &&
        (i == 0 || !t[i - 1].isPunct("."))) {
      t[i + 2].leading = t[i].leading;
      t.erase(t.begin() + i, t.begin() + i + 2);
    }
  }
}

// Only these keywords, commas and INDEX(...) may appear inside WITH (...) for it to count as table
// hints.
bool isHint(const Token& t) {
  return isAnyOf(
      t, {"NOLOCK", "READUNCOMMITTED", "READCOMMITTED", "READCOMMITTEDLOCK", "REPEATABLEREAD",
          "SERIALIZABLE", "UPDLOCK", "XLOCK", "HOLDLOCK", "ROWLOCK", "PAGLOCK", "TABLOCK",
          "TABLOCKX", "NOWAIT", "READPAST", "NOEXPAND", "FORCESEEK", "FORCESCAN"});
}

// "with (NOLOCK)" and other table hints: SQLite reads a consistent snapshot anyway.
void removeTableHints(Tokens& t) {
  // WITH followed by a name (a CTE) never matches here; WITH (...) holding anything but hints,
  // such as "WITH (FILLFACTOR = 80)", is kept.
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (!t[i].is("WITH") || !t[i + 1].isPunct("(")) continue;
    const std::size_t end = matchingParen(t, i + 1);
    // WITH, '(' and ')' take three tokens, so at least one token must sit between the parentheses;
    // "WITH ()" is kept.
    bool hints = end - i > 3;
    for (std::size_t k = i + 2; hints && k + 1 < end; ++k) {
      if (t[k].is("INDEX")) {
        // INDEX(ix) skips to its ')'; "INDEX = ix" skips three tokens, since the loop's ++k adds
        // one to k + 2.
        k = t[k + 1].isPunct("(") ? matchingParen(t, k + 1) - 1 : k + 2;
        continue;
      }
      hints = isHint(t[k]) || t[k].isPunct(",");
    }
    if (hints) eraseKeepingSpace(t, i, end);
  }
}

// Only the empty-argument form matches; the call's three tokens become one Raw token keeping the
// name's leading whitespace.
void replaceNow(Tokens& t) {
  for (std::size_t i = 0; i + 2 < t.size(); ++i) {
    const bool local = isCall(t, i, "getdate"), utc = isCall(t, i, "getutcdate");
    if ((local || utc) && t[i + 2].isPunct(")")) {
      t[i] = rawToken(local ? kLocalNow : kUtcNow, t[i].leading);
      t.erase(t.begin() + i + 1, t.begin() + i + 3);
    }
  }
}

std::string quoted(std::string_view text) { return stringToken(text, "").text; }

// Derived table over catalog.objects() exposing its id and xtype as halvyn_oid and halvyn_otype;
// both callers filter on these names.
std::string objectIds(Catalog& catalog) {
  return "(SELECT id AS halvyn_oid, xtype AS halvyn_otype FROM (" + catalog.objects() + "))";
}

// object_id('[dbo].[X]') -> the id of X, NULL when there is no such object.
void replaceObjectId(Tokens& t, Catalog& catalog, bool& uses) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!isCall(t, i, "object_id")) continue;
    const std::size_t end = matchingParen(t, i + 1);
    const std::vector<Tokens> args = splitAtCommas(t, i + 2, end - 1);
    if (args.empty() || args[0].empty()) throw DatabaseError("object_id needs an object name.");
    uses = true;
    Tokens out;
    const std::string head =
        "(SELECT halvyn_oid FROM " + objectIds(catalog) + " WHERE halvyn_oid = ";
    if (args[0].size() == 1 && args[0][0].kind == Token::Kind::String) {
      const std::string id = detail::lowerAscii(objectName(stringValue(args[0][0])));
      out.push_back(rawToken(head + quoted(id) + ")", t[i].leading));
    } else {
      out.push_back(rawToken(head + "replace(replace(replace(replace(lower(", t[i].leading));
      out.insert(out.end(), args[0].begin(), args[0].end());
      out.push_back(rawToken("),'[dbo].',''),'dbo.',''),'[',''),']',''))", ""));
    }
    // The call, from its name through ')', is swapped for out; i moves to out's last token so
    // scanning resumes after the replacement.
    t.erase(t.begin() + i, t.begin() + end);
    t.insert(t.begin() + i, out.begin(), out.end());
    i += out.size() - 1;
  }
}

// Property name to catalog xtype; IsTable and IsUserTable both give 'U'. nullptr means the
// property is unknown.
const char* objectType(std::string_view property) {
  if (detail::equalsNoCase(property, "IsTrigger")) return "TR";
  if (detail::equalsNoCase(property, "IsProcedure")) return "P";
  if (detail::equalsNoCase(property, "IsUserTable")) return "U";
  if (detail::equalsNoCase(property, "IsTable")) return "U";
  if (detail::equalsNoCase(property, "IsView")) return "V";
  return nullptr;
}

// OBJECTPROPERTY(id, N'IsTrigger') -> 1 when the object with that id is a trigger, else 0.
void replaceObjectProperty(Tokens& t, Catalog& catalog, bool& uses) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (!isCall(t, i, "OBJECTPROPERTY")) continue;
    const std::size_t end = matchingParen(t, i + 1);
    const std::vector<Tokens> args = splitAtCommas(t, i + 2, end - 1);
    if (args.size() != 2 || args[1].size() != 1 || args[1][0].kind != Token::Kind::String)
      throw DatabaseError("OBJECTPROPERTY needs an object id and a property name.");
    const char* type = objectType(stringValue(args[1][0]));
    Tokens out;
    if (!type) {
      out.push_back(rawToken("NULL", t[i].leading));
    } else {
      uses = true;
      out.push_back(rawToken("EXISTS (SELECT 1 FROM " + objectIds(catalog) +
                                 " WHERE halvyn_otype = '" + type + "' AND halvyn_oid = (",
                             t[i].leading));
      out.insert(out.end(), args[0].begin(), args[0].end());
      out.push_back(rawToken("))", ""));
    }
    t.erase(t.begin() + i, t.begin() + end);
    t.insert(t.begin() + i, out.begin(), out.end());
    i += out.size() - 1;
  }
}

// FROM syscolumns / sysobjects -> a derived table of the same shape.
void replaceCatalogTables(Tokens& t, Catalog& catalog, bool& uses) {
  // Starts at 1 because the token before the name is checked. Only a table reference after FROM,
  // JOIN or ',' is replaced; a following '(' or '.' means it is not one. Without an alias the
  // table's own name is appended as one: "FROM sysobjects WHERE" becomes "FROM (...) sysobjects
  // WHERE", while "FROM sysobjects o" becomes "FROM (...) o".
  for (std::size_t i = 1; i < t.size(); ++i) {
    const bool columns = isNamed(t[i], "syscolumns"), objects = isNamed(t[i], "sysobjects");
    if (!columns && !objects) continue;
    if (!(t[i - 1].is("FROM") || t[i - 1].is("JOIN") || t[i - 1].isPunct(","))) continue;
    if (i + 1 < t.size() && (t[i + 1].isPunct("(") || t[i + 1].isPunct("."))) continue;
    uses = true;
    const std::string name = columns ? "syscolumns" : "sysobjects";
    const bool aliased =
        i + 1 < t.size() && (t[i + 1].is("AS") || (isName(t[i + 1]) && !isClauseKeyword(t[i + 1])));
    t[i] = rawToken(
        "(" + (columns ? catalog.columns() : catalog.objects()) + ")" + (aliased ? "" : " " + name),
        t[i].leading);
  }
}

// The SELECT's end: the ')' closing its subquery, or the end of the statement.
std::size_t selectEnd(const Tokens& t, std::size_t select) {
  // A ')' that takes depth below zero closes the subquery holding this SELECT, so LIMIT goes just
  // before it. A compound operator at this level is refused because a LIMIT at the end would bound
  // the whole compound.
  int depth = 0;
  for (std::size_t k = select + 1; k < t.size(); ++k) {
    if (t[k].isPunct("(")) ++depth;
    if (t[k].isPunct(")") && --depth < 0) return k;
    if (depth == 0 && isAnyOf(t[k], {"UNION", "EXCEPT", "INTERSECT"}))
      throw DatabaseError("TOP in a SELECT combined with " + t[k].text + " is not supported.");
  }
  return t.size();
}

// Returns the count tokens, keeping parentheses for "TOP (n)", and sets end one past them. The
// count's leading becomes a single blank so it renders as "LIMIT 5".
Tokens topCount(const Tokens& t, std::size_t top, std::size_t& end) {
  if (top + 1 >= t.size()) throw DatabaseError("Incorrect syntax near 'TOP'.");
  const Token& n = t[top + 1];
  Tokens count;
  if (n.isPunct("(")) {
    end = matchingParen(t, top + 1);
    count.assign(t.begin() + top + 1, t.begin() + end);
  } else if (n.kind == Token::Kind::Param || n.kind == Token::Kind::Number) {
    end = top + 2;
    count.push_back(n);
    std::string& text = count.back().text;
    if (n.kind == Token::Kind::Number && text.back() == '.') text.pop_back();  // "Top 50.*"
  } else {
    throw DatabaseError("Incorrect syntax near 'TOP'.");
  }
  if (end < t.size() && (t[end].is("PERCENT") || t[end].is("WITH")))
    throw DatabaseError("TOP ... " + t[end].text + " is not supported.");
  count.front().leading = " ";
  return count;
}

// SELECT [DISTINCT] TOP n ... -> SELECT [DISTINCT] ... LIMIT n, innermost SELECTs first.
void replaceTop(Tokens& t) {
  // Walks backwards so that inner SELECTs are handled before outer ones. Erasing and inserting
  // only after i keeps earlier indices valid. Example: "SELECT TOP 5 a FROM t" loses "TOP 5" and
  // becomes "SELECT a FROM t LIMIT 5".
  for (std::size_t i = t.size(); i-- > 0;) {
    if (!t[i].is("SELECT")) continue;
    std::size_t top = i + 1;
    if (top < t.size() && (t[top].is("DISTINCT") || t[top].is("ALL"))) ++top;
    if (top >= t.size() || !t[top].is("TOP")) continue;
    std::size_t end = 0;
    Tokens limit = topCount(t, top, end);
    limit.insert(limit.begin(), wordToken("LIMIT"));
    eraseKeepingSpace(t, top, end);
    const std::size_t at = selectEnd(t, i);
    t.insert(t.begin() + at, limit.begin(), limit.end());
  }
}

// "(VALUES (...), ...) AS k(a, b)" -> "(SELECT column1 AS a, column2 AS b FROM (VALUES ...)) AS k":
// SQLite names the columns of a VALUES list itself and takes no column list after the alias.
void replaceDerivedValues(Tokens& t) {
  // Backwards for the same index reason, and within one match the later positions are edited
  // first. Example: "(VALUES (1,2)) AS k(a,b)": the list "(a,b)" is erased, ')' goes after the
  // VALUES ')', and "SELECT column1 AS a, column2 AS b FROM (" goes after the first '(', giving
  // "(SELECT ... FROM (VALUES (1,2))) AS k".
  for (std::size_t i = t.size(); i-- > 0;) {
    if (!t[i].isPunct("(") || i + 1 >= t.size() || !t[i + 1].is("VALUES")) continue;
    const std::size_t close = matchingParen(t, i) - 1;
    std::size_t alias = close + 1;
    if (alias < t.size() && t[alias].is("AS")) ++alias;
    if (alias + 1 >= t.size() || !isName(t[alias]) || !t[alias + 1].isPunct("(")) continue;
    const std::size_t list_end = matchingParen(t, alias + 1) - 1;
    const std::vector<Tokens> names = splitAtCommas(t, alias + 2, list_end);
    std::string select = "SELECT";
    for (std::size_t c = 0; c < names.size(); ++c) {
      select +=
          (c == 0 ? " column" : ", column") + std::to_string(c + 1) + " AS " + render(names[c]);
    }
    t.erase(t.begin() + alias + 1, t.begin() + list_end + 1);
    t.insert(t.begin() + close + 1, punctToken(")"));
    t.insert(t.begin() + i + 1, {rawToken(select + " FROM", ""), punctToken("(", " ")});
  }
}

}  // namespace

bool isClauseKeyword(const Token& t) {
  return isAnyOf(t, {"WHERE",  "JOIN",   "INNER",   "LEFT",      "RIGHT",  "FULL",  "CROSS",
                     "OUTER",  "AS",     "NATURAL", "ON",        "USING",  "ORDER", "GROUP",
                     "HAVING", "UNION",  "EXCEPT",  "INTERSECT", "LIMIT",  "END",   "ELSE",
                     "BEGIN",  "SELECT", "INSERT",  "UPDATE",    "DELETE", "IF",    "DROP",
                     "ALTER",  "CREATE", "EXEC",    "EXECUTE",   "SET",    "WINDOW"});
}

bool isVariable(const Token& t) { return t.kind == Token::Kind::Word && t.text[0] == '@'; }

void refuseVariables(const Tokens& tokens) {
  for (const Token& t : tokens)
    if (isVariable(t)) throw DatabaseError("Must declare the scalar variable \"" + t.text + "\".");
}

bool returnsRows(const Tokens& t) {
  if (t.empty()) return false;
  if (t[0].is("WITH")) {
    const std::size_t verb =
        findOuter(t, 1, t.size(), {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE"});
    return verb < t.size() && t[verb].is("SELECT");
  }
  if (t[0].is("PRAGMA"))
    return std::none_of(t.begin(), t.end(), [](const Token& k) { return k.isPunct("="); });
  return isAnyOf(t[0], {"SELECT", "VALUES"});
}

// An empty range gives no pieces; otherwise there is one piece per outer comma plus one, and a
// trailing comma leaves an empty last piece. The commas are not kept. Example: "a, f(b, c)" gives
// [a] and [f(b, c)].
std::vector<Tokens> splitAtCommas(const Tokens& tokens, std::size_t begin, std::size_t end) {
  std::vector<Tokens> out;
  if (begin >= end) return out;
  out.emplace_back();
  int depth = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const Token& t = tokens[i];
    if (t.isPunct("(")) ++depth;
    if (t.isPunct(")")) --depth;
    if (depth == 0 && t.isPunct(",")) {
      out.emplace_back();
      continue;
    }
    out.back().push_back(t);
  }
  return out;
}

std::size_t findOuter(const Tokens& tokens, std::size_t begin, std::size_t end,
                      std::initializer_list<std::string_view> words) {
  int depth = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (tokens[i].isPunct("(")) ++depth;
    if (tokens[i].isPunct(")")) --depth;
    if (depth == 0 && isAnyOf(tokens[i], words)) return i;
  }
  return end;
}

void rewriteExpressions(Tokens& tokens, Catalog& catalog, bool& uses_catalog) {
  // Owner prefixes go first so that "FROM dbo.sysobjects" reaches replaceCatalogTables as "FROM
  // sysobjects".
  removeOwnerPrefixes(tokens);
  removeTableHints(tokens);
  replaceNow(tokens);
  replaceObjectId(tokens, catalog, uses_catalog);
  replaceObjectProperty(tokens, catalog, uses_catalog);
  replaceCatalogTables(tokens, catalog, uses_catalog);
  replaceTop(tokens);
  replaceDerivedValues(tokens);
}

}  // namespace halvyn::db::tsql
