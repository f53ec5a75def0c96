/*
 * Emulates stored procedures on SQLite. A procedure is a row of the procedure table: procedureFrom
 * re-parses its declaration list into DeclaredParameter records each time it is read. runProcedure
 * maps named arguments onto declaration positions and fills in defaults. It then turns every @Name
 * of the body into a '?' carrying that position and runs the body's statements in order inside one
 * savepoint. findProcedure, allProcedures and hasProcedureTable use only plain SQL.
 * installProcedure checks that the texts can be read before it writes a row.
 */
#include "common/db/dialect/procedures.h"

#include <algorithm>
#include <cstdlib>

#include "common/db/database_error.h"
#include "common/db/dialect/tsql_adapter.h"
#include "common/db/dialect/tsql_rewrite.h"
#include "common/db/field_type.h"
#include "common/db/text_util.h"
#include "common/exception_log.h"

namespace halvyn::db {
namespace tsql {
namespace {

// SAVEPOINT, ROLLBACK TO and RELEASE must all name the same savepoint, so runProcedure and
// rollbackTo share this constant.
constexpr char kSavepoint[] = "halvyn_procedure";

// "[varchar] ( 50 )" -> "varchar(50)".
std::string typeText(const Tokens& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    const std::string piece = isName(t) ? identifierName(t) : t.text;
    // A piece is glued to the previous one when it is a parenthesis or comma, when it comes first,
    // or when it follows '(' or ','. So varchar ( 50 ) becomes "varchar(50)" and decimal(10, 2)
    // becomes "decimal(10,2)", while "double precision" keeps its space.
    const bool glue = t.isPunct("(") || t.isPunct(")") || t.isPunct(",") || out.empty() ||
                      out.back() == '(' || out.back() == ',';
    if (!glue) out += ' ';
    out += piece;
  }
  return out;
}

// Reads one comma-separated part. The first token must be a variable and there must be at least
// one more token, otherwise this throws with the part and the whole list in the message. An AS
// after the name is skipped.
DeclaredParameter declaration(const Tokens& part, const std::string& text) {
  if (part.size() < 2 || !isVariable(part[0]))
    throw DatabaseError("Cannot read the parameter declaration '" +
                        std::string(detail::trim(render(part))) + "' in '" + text + "'.");
  DeclaredParameter d;
  d.name = part[0].text;
  const std::size_t i = part[1].is("AS") ? 2 : 1;  // "@a AS int"
  // Tokens from the first trailing OUTPUT, OUT or READONLY onwards only decide the output flag.
  // The type and the default lie before that point.
  const std::size_t type_end = findOuter(part, 1, part.size(), {"OUTPUT", "OUT", "READONLY"});
  std::size_t equals = type_end;
  // The loop walks backwards, so the last assignment is the leftmost '='. For "@Key3 varchar(150)
  // = null" the type is varchar(150) and the default is the single token null.
  for (std::size_t k = type_end; k-- > i;)
    if (part[k].isPunct("=")) equals = k;
  d.type = typeText(Tokens(part.begin() + i, part.begin() + equals));
  if (equals < type_end) {
    d.has_default = true;
    d.default_value.assign(part.begin() + equals + 1, part.begin() + type_end);
    // "@a int =" with nothing after the '=' is refused here rather than at call time.
    if (d.default_value.empty()) throw DatabaseError("Missing default value for " + d.name + ".");
  }
  for (std::size_t k = type_end; k < part.size(); ++k)
    if (part[k].is("OUTPUT") || part[k].is("OUT")) d.output = true;
  return d;
}

// Takes the number after the first '(': "varchar(150)" gives 150. A type without a parenthesis
// gives 0, and "varchar(max)" also gives 0 because atoi finds no digits.
int declaredSize(const std::string& type) {
  const auto open = type.find('(');
  if (open == std::string::npos) return 0;
  return std::atoi(type.c_str() + open + 1);
}

// Gives values that need no engine round trip: a negated number, a string, NULL, a bare or quoted
// word, a '?' taken from args, or a number. Anything else returns nothing, so evaluateExpression
// asks the engine instead.
std::optional<Value> literal(const Tokens& t, const std::vector<Value>& args) {
  if (t.size() == 2 && t[0].isPunct("-") && t[1].kind == Token::Kind::Number) {
    std::optional<Value> v = literal(Tokens{t[1]}, args);
    // The recursion gets a single Number token, which always yields a value, so dereferencing v is
    // sound here.
    if (v->kind() == Value::Kind::Int) return Value(-v->asInteger());
    return Value(-v->asFloat());
  }
  if (t.size() != 1) return std::nullopt;
  const Token& v = t[0];
  if (v.kind == Token::Kind::String) return Value(stringValue(v));
  if (v.is("NULL")) return Value();
  // EXEC takes a bare or double-quoted word as text: EXEC p "ROBOMINMAX", abc.
  if (v.kind == Token::Kind::Quoted || (v.kind == Token::Kind::Word && !isVariable(v)))
    return Value(identifierName(v));
  if (v.kind == Token::Kind::Param) {
    if (v.param >= static_cast<int>(args.size()))
      throw DatabaseError("The statement has more parameters than values.");
    return args[v.param];
  }
  if (v.kind != Token::Kind::Number) return std::nullopt;
  // The "0x" test is needed because a hex literal such as 0x1E contains 'E'. Base 0 lets strtoll
  // read the hex form, so 0x1E becomes the integer 30.
  if (v.text.find_first_of(".eE") == std::string::npos || v.text.starts_with("0x"))
    return Value(static_cast<std::int64_t>(std::strtoll(v.text.c_str(), nullptr, 0)));
  return Value(std::strtod(v.text.c_str(), nullptr));
}

// order holds, for each '?' of the rendered SQL, the index of its value. A parameter used twice in
// a statement appears twice. at() throws for an index past the values.
std::vector<Value> boundArgs(const std::vector<int>& order, const std::vector<Value>& values) {
  std::vector<Value> out;
  out.reserve(order.size());
  for (int i : order) out.push_back(values.at(i));
  return out;
}

// Compares names without regard to case. Returning parameters.size() signals "not declared", and
// callers test for exactly that.
std::size_t declaredIndex(const StoredProcedure& p, std::string_view name) {
  for (std::size_t i = 0; i < p.parameters.size(); ++i)
    if (detail::equalsNoCase(p.parameters[i].name, name)) return i;
  return p.parameters.size();
}

// The body's statements with each @Name turned into a '?' numbered by its declaration.
std::vector<Tokens> bodyStatements(const StoredProcedure& p) {
  // Starts with one empty statement so tokens before the first ';' have a home. Empty statements
  // left by ";;" or a trailing ';' are removed at the end.
  std::vector<Tokens> out(1);
  for (Token t : tokenize(p.body)) {
    if (t.isPunct(";")) {
      out.emplace_back();
      continue;
    }
    // A literal '?' would clash with the numbered parameters, so it is refused.
    if (t.kind == Token::Kind::Param)
      throw DatabaseError("Procedure " + p.name + " has a '?' in its body.");
    if (isVariable(t)) {
      const std::size_t i = declaredIndex(p, t.text);
      if (i == p.parameters.size())
        throw DatabaseError("Must declare the scalar variable \"" + t.text + "\".");
      // The replacement keeps the variable's leading whitespace and carries its declaration index,
      // which render reports through its order list.
      t = Token{Token::Kind::Param, "?", t.leading, static_cast<int>(i)};
    }
    out.back().push_back(std::move(t));
  }
  std::erase_if(out, [](const Tokens& s) { return s.empty(); });
  return out;
}

// No rows, or a row without columns, gives 0.
int returnValue(const ResultSet& rs) {
  if (rs.rows.empty() || rs.rows[0].empty()) return 0;
  return static_cast<int>(rs.rows[0][0].asInteger());
}

// ROLLBACK TO undoes the work but leaves the savepoint open; RELEASE then closes it. Errors are
// logged and swallowed so runProcedure can rethrow the error that caused the rollback.
void rollbackTo(Engine& engine) noexcept {
  try {
    engine.execute(std::string("ROLLBACK TO ") + kSavepoint, {});
    engine.execute(std::string("RELEASE ") + kSavepoint, {});
  } catch (const std::exception& e) {
    // The original error is what the caller needs; a broken connection rolls back anyway.
    ExceptionLog::write("Procedure call: roll back to the savepoint", e.what());
  } catch (...) {
    ExceptionLog::write("Procedure call: roll back to the savepoint", "unknown error");
  }
}

// Expects the columns in the order name, parameters, body, as both SELECTs below request them.
StoredProcedure procedureFrom(const std::vector<Value>& row) {
  StoredProcedure p;
  p.name = row.at(0).asString();
  p.parameters = parseDeclarations(row.at(1).asString());
  p.body = row.at(2).asString();
  return p;
}

}  // namespace

// Each top-level comma-separated part becomes one DeclaredParameter, in declaration order. That
// order is the index the body's '?' parameters use.
std::vector<DeclaredParameter> parseDeclarations(const std::string& text) {
  const Tokens tokens = tokenize(text);
  std::vector<DeclaredParameter> out;
  for (const Tokens& part : splitAtCommas(tokens, 0, tokens.size()))
    out.push_back(declaration(part, text));
  return out;
}

// Defaults are evaluated with empty args, so a '?' in a default throws here. Other expressions are
// checked by refuseVariables, then run as "SELECT expr"; a result without rows gives NULL.
Value evaluateExpression(Engine& engine, const Tokens& expression, const std::vector<Value>& args) {
  if (std::optional<Value> v = literal(expression, args)) return *v;
  refuseVariables(expression);
  std::vector<int> order;
  const std::string sql = "SELECT " + render(expression, &order);
  for (int i : order)
    if (i >= static_cast<int>(args.size()))
      throw DatabaseError("The statement has more parameters than values.");
  const ResultSet rs = engine.query(sql, boundArgs(order, args));
  return rs.rows.empty() || rs.rows[0].empty() ? Value() : rs.rows[0][0];
}

// Compares lower(name) with the table constant. installProcedure creates the table under that same
// lowercase name.
bool hasProcedureTable(Engine& engine) {
  const ResultSet rs =
      engine.query("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND lower(name) = ?",
                   {Value(std::string(kProcedureTable))});
  return !rs.rows.empty() && rs.rows[0][0].asInteger() > 0;
}

// objectName drops owner, brackets and number before the look-up. The column's NOCASE collation
// makes the match case-insensitive.
std::optional<StoredProcedure> findProcedure(Engine& engine, const std::string& name) {
  if (!hasProcedureTable(engine)) return std::nullopt;
  const ResultSet rs = engine.query(
      std::string("SELECT name, parameters, body FROM ") + kProcedureTable + " WHERE name = ?",
      {Value(objectName(name))});
  if (rs.rows.empty()) return std::nullopt;
  return procedureFrom(rs.rows[0]);
}

std::vector<StoredProcedure> allProcedures(Engine& engine) {
  std::vector<StoredProcedure> out;
  if (!hasProcedureTable(engine)) return out;
  const ResultSet rs = engine.query(
      std::string("SELECT name, parameters, body FROM ") + kProcedureTable + " ORDER BY name", {});
  for (const auto& row : rs.rows) out.push_back(procedureFrom(row));
  return out;
}

// @RETURN_VALUE always comes first as an Integer of size 0. Only string types get a size. An
// OUTPUT parameter is reported as InputOutput, since a declaration cannot mark a parameter
// output-only.
std::vector<ProcedureParameter> listParameters(const StoredProcedure& p) {
  std::vector<ProcedureParameter> out;
  out.push_back(
      {"@RETURN_VALUE", FieldType::Integer, 0, ProcedureParameter::Direction::ReturnValue});
  for (const DeclaredParameter& d : p.parameters) {
    ProcedureParameter pp;
    pp.name = d.name;
    pp.type = fieldTypeFromDeclaredType(d.type);
    pp.size = pp.type == FieldType::String ? declaredSize(d.type) : 0;
    pp.direction = d.output ? ProcedureParameter::Direction::InputOutput
                            : ProcedureParameter::Direction::Input;
    out.push_back(std::move(pp));
  }
  return out;
}

CallResult runProcedure(Engine& engine, const StoredProcedure& p,
                        const std::vector<std::pair<std::string, Value>>& args) {
  std::vector<Value> values(p.parameters.size());
  std::vector<bool> given(p.parameters.size(), false);
  for (const auto& [raw, value] : args) {
    // "x" and "@x" name the same parameter. @RETURN_VALUE is skipped because the return value is
    // computed, not passed in. If a name is given twice, the later value wins.
    const std::string name = raw.starts_with('@') ? raw : "@" + raw;
    if (detail::equalsNoCase(name, "@RETURN_VALUE")) continue;
    const std::size_t i = declaredIndex(p, name);
    if (i == p.parameters.size())
      throw DatabaseError(name + " is not a parameter for procedure " + p.name + ".");
    values[i] = value;
    given[i] = true;
  }
  // Defaults are evaluated before the savepoint opens. A missing argument without a default stays
  // a default-constructed Value, which is NULL.
  for (std::size_t i = 0; i < values.size(); ++i)
    if (!given[i] && p.parameters[i].has_default)
      values[i] = evaluateExpression(engine, p.parameters[i].default_value, {});

  // The body is parsed before the savepoint, so an undeclared variable throws with nothing to roll
  // back.
  const std::vector<Tokens> statements = bodyStatements(p);
  CallResult result;
  engine.execute(std::string("SAVEPOINT ") + kSavepoint, {});
  try {
    for (const Tokens& s : statements) {
      std::vector<int> order;
      const std::string sql = render(s, &order);
      // last is cleared after each statement that returns no rows. Only a row-returning final
      // statement therefore sets the return value and the rows handed back.
      if (returnsRows(s)) {
        result.last = engine.query(sql, boundArgs(order, values));
      } else {
        engine.execute(sql, boundArgs(order, values));
        result.last = ResultSet();
      }
    }
    result.return_value = returnValue(result.last);
  } catch (...) {
    rollbackTo(engine);
    throw;
  }
  // RELEASE keeps the work. It joins an enclosing transaction, or commits when the savepoint began
  // outside any transaction.
  engine.execute(std::string("RELEASE ") + kSavepoint, {});
  return result;
}

void throwNoSuchProcedure(const std::string& name) {
  throw DatabaseError("Could not find stored procedure '" + name + "'.");
}

}  // namespace tsql

// Parsing the declarations and tokenizing the body only make malformed text throw before anything
// is written. INSERT OR REPLACE on the NOCASE primary key replaces a procedure of the same name in
// any letter case.
void installProcedure(Engine& engine, const std::string& name, const std::string& parameters,
                      const std::string& body) {
  tsql::parseDeclarations(parameters);
  tsql::tokenize(body);
  engine.execute(std::string("CREATE TABLE IF NOT EXISTS ") + kProcedureTable +
                     " (name TEXT PRIMARY KEY COLLATE NOCASE, parameters TEXT NOT NULL,"
                     " body TEXT NOT NULL)",
                 {});
  engine.execute(std::string("INSERT OR REPLACE INTO ") + kProcedureTable +
                     " (name, parameters, body) VALUES (?, ?, ?)",
                 {Value(tsql::objectName(name)), Value(parameters), Value(body)});
}

}  // namespace halvyn::db
