#include "common/db/dialect/tsql_adapter.h"

#include "common/db/database_error.h"
#include "common/db/dialect/tsql_batch.h"
#include "common/db/dialect/tsql_rewrite.h"
#include "common/db/text_util.h"

namespace halvyn::db::tsql {
namespace {

[[noreturn]] void unsupported(const Tokens& t, const std::string& what) {
  throw DatabaseError(what + " cannot run on the embedded database: " +
                      std::string(detail::trim(render(t)).substr(0, 60)));
}

Adapted run(Tokens t) {
  Adapted a;
  a.returns_rows = returnsRows(t);
  a.statements.push_back(std::move(t));
  return a;
}

Adapted nothing() {
  Adapted a;
  a.action = Adapted::Action::Nothing;
  return a;
}

// SET DEADLOCK_PRIORITY, SET TRANSACTION ISOLATION LEVEL, SET NOCOUNT, ...: session options of
// SQL Server with no meaning here. Variables exist only on SQL Server.
Adapted setStatement(const Tokens& t) {
  if (t.size() > 1 && isVariable(t[1])) unsupported(t, "A variable");
  return nothing();
}

// Name of an object reference starting at `i` (after owner prefixes were removed); a ";n"
// procedure number is dropped.
std::string referencedName(const Tokens& t, std::size_t& i) {
  if (i >= t.size() || !isName(t[i]))
    throw DatabaseError("Incorrect syntax: object name expected.");
  std::string name = identifierName(t[i++]);
  if (i + 1 < t.size() && t[i].isPunct(";") && t[i + 1].kind == Token::Kind::Number) i += 2;
  return objectName(name);
}

ProcedureCall::Arg argument(Tokens tokens) {
  ProcedureCall::Arg arg;
  if (tokens.size() > 2 && isVariable(tokens[0]) && tokens[1].isPunct("=")) {
    arg.name = tokens[0].text;
    tokens.erase(tokens.begin(), tokens.begin() + 2);
  }
  if (!tokens.empty() && (tokens.back().is("OUTPUT") || tokens.back().is("OUT"))) tokens.pop_back();
  if (tokens.empty()) throw DatabaseError("Incorrect syntax: empty procedure argument.");
  arg.value = std::move(tokens);
  return arg;
}

// EXEC [dbo].[name] arg, @name = arg, ...
Adapted exec(const Tokens& t) {
  if (t.size() < 2 || !isName(t[1]) || (t.size() > 2 && t[2].isPunct("=")))
    unsupported(t, "This EXEC form");
  Adapted a;
  a.action = Adapted::Action::Call;
  std::size_t i = 1;
  a.call.procedure = referencedName(t, i);
  for (Tokens& arg : splitAtCommas(t, i, t.size())) a.call.args.push_back(argument(std::move(arg)));
  return a;
}

bool isTextType(const std::string& type) {
  const std::string lower = detail::lowerAscii(type);
  for (const char* name : {"char", "varchar", "nchar", "nvarchar", "text", "ntext"})
    if (lower == name) return true;
  return false;
}

// "[Key3]  [varchar] (50)  NULL" -> "[Key3] varchar(50) COLLATE NOCASE NULL": text columns
// compare without regard to case, as on SQL Server.
Tokens columnDefinition(Tokens def) {
  if (!def.empty() && def[0].is("COLUMN")) def.erase(def.begin());
  if (def.size() < 2 || !isName(def[0]) || !isName(def[1]))
    throw DatabaseError("Incorrect syntax in ALTER TABLE ... ADD.");
  Tokens out{def[0]};
  out[0].leading = " ";
  const std::string type = identifierName(def[1]);
  out.push_back(wordToken(type));
  std::size_t i = 2;
  if (i < def.size() && def[i].isPunct("(")) {
    const std::size_t end = matchingParen(def, i);
    std::string size;
    for (std::size_t k = i; k < end; ++k) size += def[k].text;
    out.back().text += size;
    i = end;
  }
  const bool collated = findOuter(def, i, def.size(), {"COLLATE"}) != def.size();
  if (isTextType(type) && !collated) out.push_back(wordToken("COLLATE NOCASE"));
  out.insert(out.end(), def.begin() + i, def.end());
  return out;
}

// ALTER TABLE X ADD a type, b type -> one ALTER TABLE X ADD COLUMN per column.
Adapted alter(const Tokens& t) {
  if (t.size() < 5 || !t[1].is("TABLE") || !t[3].is("ADD") ||
      isAnyOf(t[4], {"CONSTRAINT", "PRIMARY", "UNIQUE", "FOREIGN", "CHECK", "DEFAULT"}))
    return run(t);
  Adapted a;
  for (Tokens& def : splitAtCommas(t, 4, t.size())) {
    Tokens stmt{t[0], t[1], t[2], wordToken("ADD"), wordToken("COLUMN")};
    stmt[0].leading.clear();
    const Tokens column = columnDefinition(std::move(def));
    stmt.insert(stmt.end(), column.begin(), column.end());
    a.statements.push_back(std::move(stmt));
  }
  return a;
}

// DROP PROCEDURE [IF EXISTS] a, b: procedures are rows of the procedure table.
Adapted drop(const Tokens& t) {
  if (t.size() < 3 || !(t[1].is("PROCEDURE") || t[1].is("PROC"))) return run(t);
  Adapted a;
  a.action = Adapted::Action::DropProcedure;
  std::size_t i = 2;
  if (i + 1 < t.size() && t[i].is("IF") && t[i + 1].is("EXISTS")) {
    a.if_exists = true;
    i += 2;
  }
  for (const Tokens& name : splitAtCommas(t, i, t.size())) {
    std::size_t k = 0;
    a.procedures.push_back(referencedName(name, k));
  }
  return a;
}

struct FromItem {
  Tokens source;
  std::string alias;  // empty when none
};

FromItem fromItem(Tokens item) {
  FromItem f;
  const std::size_t n = item.size();
  if (n >= 2 && isName(item[n - 1]) && !item[n - 2].isPunct(".")) {
    f.alias = identifierName(item[n - 1]);
    item.pop_back();
    if (!item.empty() && item.back().is("AS")) item.pop_back();
  }
  f.source = std::move(item);
  return f;
}

bool isTable(const FromItem& f, std::string_view name) {
  return f.source.size() == 1 && isName(f.source[0]) &&
         detail::equalsNoCase(identifierName(f.source[0]), name);
}

// "A.col = x" -> "col = x": SQLite names the updated columns without a qualifier.
Tokens assignments(const Tokens& t, std::size_t begin, std::size_t end) {
  Tokens out;
  bool first = true;
  for (Tokens& a : splitAtCommas(t, begin, end)) {
    if (a.size() > 2 && isName(a[0]) && a[1].isPunct(".")) {
      a[2].leading = a[0].leading;
      a.erase(a.begin(), a.begin() + 2);
    }
    if (!first) out.push_back(punctToken(","));
    first = false;
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

void append(Tokens& out, const Tokens& more) { out.insert(out.end(), more.begin(), more.end()); }

struct TableRef {
  std::string table;  // empty for a derived table
  std::string alias;
};

// The tables of a FROM list with JOINs: after FROM, ',' and JOIN, "name [AS] [alias]".
std::vector<TableRef> tableRefs(const Tokens& t, std::size_t begin, std::size_t end) {
  std::vector<TableRef> out;
  bool expect = true;
  int depth = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const Token& k = t[i];
    if (depth == 0 && expect && (isName(k) || k.isPunct("("))) {
      TableRef r;
      std::size_t j = k.isPunct("(") ? matchingParen(t, i) : i + 1;
      if (isName(k)) r.table = identifierName(k);
      if (j < end && t[j].is("AS")) ++j;
      if (j < end && isName(t[j]) && !isClauseKeyword(t[j])) r.alias = identifierName(t[j]);
      out.push_back(std::move(r));
      expect = false;
      i = j - 1;
      continue;
    }
    if (k.isPunct("(")) ++depth;
    if (k.isPunct(")")) --depth;
    expect = depth == 0 && (k.isPunct(",") || k.is("JOIN"));
  }
  return out;
}

const TableRef* targetRef(const std::vector<TableRef>& refs, const std::string& target) {
  for (const TableRef& r : refs)
    if (detail::equalsNoCase(r.alias, target)) return &r;
  for (const TableRef& r : refs)
    if (detail::equalsNoCase(r.table, target)) return &r;
  return nullptr;
}

// UPDATE <table> [AS alias] SET <assignments>, the head both rewrites share.
Tokens updateHead(const Tokens& t, std::size_t set, std::size_t from, const Token& table,
                  const std::string& alias) {
  Tokens out{t[0], table};
  out[1].leading = " ";
  if (!alias.empty()) out.insert(out.end(), {wordToken("AS"), wordToken(detail::bracketed(alias))});
  out.push_back(t[set]);
  append(out, assignments(t, set + 1, from));
  return out;
}

// UPDATE T SET ... FROM T A JOIN B ON ... WHERE ...
// -> UPDATE T AS A SET ... WHERE rowid IN (SELECT A.rowid FROM T A JOIN B ON ... WHERE ...)
// (the SET cannot read B here).
Adapted updateWithJoins(const Tokens& t, std::size_t set, std::size_t from) {
  const std::string target = identifierName(t[1]);
  const std::vector<TableRef> refs = tableRefs(t, from + 1, t.size());
  const TableRef* hit = targetRef(refs, target);
  if (hit && hit->table.empty()) throw DatabaseError("UPDATE target must be a table.");
  const Token table = hit ? wordToken(detail::bracketed(hit->table)) : t[1];
  const std::string alias = hit ? hit->alias : std::string();
  Tokens out = updateHead(t, set, from, table, alias);
  const std::string row = detail::bracketed(alias.empty() ? identifierName(table) : alias);
  out.push_back(rawToken("WHERE rowid IN (SELECT " + row + ".rowid FROM"));
  if (!hit) out.insert(out.end(), {table, punctToken(",")});
  out.insert(out.end(), t.begin() + from + 1, t.end());
  out.push_back(punctToken(")", " "));
  return run(out);
}

// UPDATE T SET ... FROM T A, (...) B WHERE ... (T-SQL: T is the row source named T or aliased T)
// -> UPDATE T AS A SET ... FROM (...) B WHERE ...
Adapted update(const Tokens& t) {
  const std::size_t set = findOuter(t, 1, t.size(), {"SET"});
  const std::size_t from = findOuter(t, set, t.size(), {"FROM"});
  if (set != 2 || from == t.size()) return run(t);
  const std::size_t where = findOuter(t, from, t.size(), {"WHERE"});
  if (findOuter(t, from, where, {"JOIN"}) != where) return updateWithJoins(t, set, from);
  const std::string target = identifierName(t[1]);

  std::vector<FromItem> items;
  for (Tokens& item : splitAtCommas(t, from + 1, where)) items.push_back(fromItem(std::move(item)));
  std::size_t hit = items.size();
  for (std::size_t k = 0; k < items.size() && hit == items.size(); ++k)
    if (detail::equalsNoCase(items[k].alias, target)) hit = k;
  for (std::size_t k = 0; k < items.size() && hit == items.size(); ++k)
    if (isTable(items[k], target)) hit = k;
  const bool found = hit < items.size();
  if (found && items[hit].source.size() != 1) throw DatabaseError("UPDATE target must be a table.");

  Tokens out = updateHead(t, set, from, found ? items[hit].source[0] : t[1],
                          found ? items[hit].alias : std::string());
  bool first = true;
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (k == hit) continue;
    out.push_back(first ? wordToken("FROM") : punctToken(","));
    first = false;
    append(out, items[k].source);
    if (!items[k].alias.empty()) out.push_back(wordToken(detail::bracketed(items[k].alias)));
  }
  out.insert(out.end(), t.begin() + where, t.end());
  return run(out);
}

// CREATE PROCEDURE and SQL Server's CREATE TRIGGER ... ON t FOR ... AS: bodies in T-SQL.
Adapted create(const Tokens& t) {
  std::size_t i = 1;
  if (i < t.size() && (t[i].is("TEMP") || t[i].is("TEMPORARY"))) ++i;
  if (i < t.size() && isAnyOf(t[i], {"PROCEDURE", "PROC", "FUNCTION"}))
    unsupported(t, "A T-SQL " + t[i].text + " (store its embedded form in halvyn_procedures)");
  if (i + 2 < t.size() && t[i].is("TRIGGER") && t[i + 2].is("ON"))
    unsupported(t, "A T-SQL trigger");
  return run(t);
}

// BEGIN/COMMIT/ROLLBACK TRAN: SQLite spells it TRANSACTION.
Adapted transaction(Tokens t) {
  if (t.size() > 1 && t[1].is("TRAN")) t[1].text = "TRANSACTION";
  return run(std::move(t));
}

}  // namespace

std::string objectName(std::string_view text) {
  const Tokens t = tokenize(text);
  std::size_t last = 0;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i].isPunct(";"))
      break;
    else if (isName(t[i]))
      last = i;
  return t.empty() ? std::string() : identifierName(t[last]);
}

Adapted adaptStatement(Tokens t, Catalog& catalog) {
  bool uses = false;
  rewriteExpressions(t, catalog, uses);
  if (t.empty()) return nothing();
  t[0].leading.clear();
  Adapted a;
  const Token& first = t[0];
  if (first.is("SET"))
    a = setStatement(t);
  else if (first.is("EXEC") || first.is("EXECUTE"))
    a = exec(t);
  else if (first.is("ALTER"))
    a = alter(t);
  else if (first.is("DROP"))
    a = drop(t);
  else if (first.is("UPDATE"))
    a = update(t);
  else if (first.is("CREATE"))
    a = create(t);
  else if (isAnyOf(first, {"BEGIN", "COMMIT", "ROLLBACK"}))
    a = transaction(std::move(t));
  else if (first.is("PRINT"))
    a = nothing();
  else if (isAnyOf(first, {"DECLARE", "WHILE", "RETURN", "GOTO"}))
    unsupported(t, first.text);
  else
    a = run(std::move(t));
  if (a.action == Adapted::Action::Run)
    for (const Tokens& s : a.statements)
      if (!s[0].is("CREATE")) refuseVariables(s);
  a.uses_catalog = uses;
  return a;
}

Tokens adaptCondition(Tokens condition, Catalog& catalog, bool* uses_catalog) {
  bool uses = false;
  rewriteExpressions(condition, catalog, uses);
  if (uses_catalog) *uses_catalog = uses;
  refuseVariables(condition);
  return condition;
}

}  // namespace halvyn::db::tsql
