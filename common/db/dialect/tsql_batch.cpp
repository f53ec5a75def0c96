#include "common/db/dialect/tsql_batch.h"

#include "common/db/database_error.h"

namespace halvyn::db::tsql {
namespace {

// Keywords that begin a statement when they appear at the outer level of a batch.
bool isStatementKeyword(const Token& t) {
  return isAnyOf(t,
                 {"SELECT", "INSERT", "UPDATE", "DELETE",   "IF",       "ELSE",  "BEGIN",   "END",
                  "DROP",   "ALTER",  "CREATE", "EXEC",     "EXECUTE",  "SET",   "DECLARE", "WHILE",
                  "RETURN", "PRINT",  "COMMIT", "ROLLBACK", "TRUNCATE", "PRAGMA"});
}

// What a simple statement has shown so far (pointers into the batch's tokens), to tell a keyword
// that continues it (INSERT ... SELECT, UPDATE ... SET, DROP TABLE IF EXISTS) from one that begins
// the next statement.
struct Progress {
  const Token* first = nullptr;
  const Token* prev = nullptr;
  bool saw_select = false;
  bool saw_values = false;
  bool pending_set = false;  // UPDATE seen, its SET not yet
  bool saw_verb = false;     // WITH ...: the statement the common table expressions serve
};

bool isVerb(const Token& t) {
  return isAnyOf(t, {"SELECT", "INSERT", "UPDATE", "DELETE", "REPLACE"});
}

bool continues(const Token& t, const Progress& p) {
  const Token& prev = *p.prev;
  if (p.first->is("WITH") && !p.saw_verb && isVerb(t)) return true;
  if (t.is("SELECT")) {
    if (isAnyOf(prev, {"UNION", "ALL", "EXCEPT", "INTERSECT"})) return true;
    if (p.first->is("CREATE")) return prev.is("AS");
    return isAnyOf(*p.first, {"INSERT", "REPLACE", "WITH"}) && !p.saw_select && !p.saw_values;
  }
  if (t.is("SET")) return p.pending_set;
  if (t.is("WITH")) return p.first->is("CREATE");
  if (isAnyOf(t, {"INSERT", "UPDATE", "DELETE"}))  // triggers, foreign keys, upserts
    return isAnyOf(*p.first, {"CREATE", "ALTER", "INSERT", "REPLACE"}) &&
           (isAnyOf(prev, {"ON", "FOR", "AFTER", "BEFORE", "OF", "DO"}) || prev.isPunct(","));
  if (t.is("IF"))
    return isAnyOf(prev, {"TABLE", "VIEW", "INDEX", "TRIGGER", "PROCEDURE", "PROC", "FUNCTION"});
  if (isAnyOf(t, {"DROP", "ALTER"})) return p.first->is("ALTER");
  return false;
}

class Parser {
 public:
  explicit Parser(const Tokens& tokens) : t_(tokens) {}

  std::vector<Statement> batch() {
    std::vector<Statement> out;
    while (skipSeparators()) {
      if (t_[i_].is("END") || t_[i_].is("ELSE"))
        throw DatabaseError("Incorrect syntax near the keyword '" + t_[i_].text + "'.");
      out.push_back(statement());
    }
    return out;
  }

 private:
  bool skipSeparators() {
    while (i_ < t_.size() && t_[i_].isPunct(";")) ++i_;
    return i_ < t_.size();
  }

  Statement statement() {
    const Token& t = t_[i_];
    if (t.is("IF")) return ifStatement();
    if (t.is("BEGIN") && !beginsTransaction()) return block();
    if (t.is("CREATE") && isTrigger()) return trigger();
    return simple();
  }

  Statement ifStatement() {
    Statement s;
    s.kind = Statement::Kind::If;
    ++i_;
    s.tokens = collect(true);
    if (s.tokens.empty() || !skipSeparators())
      throw DatabaseError("Incorrect syntax near the keyword 'IF'.");
    s.body.push_back(statement());
    std::size_t j = i_;
    while (j < t_.size() && t_[j].isPunct(";")) ++j;
    if (j < t_.size() && t_[j].is("ELSE")) {
      i_ = j + 1;
      if (!skipSeparators()) throw DatabaseError("Incorrect syntax near the keyword 'ELSE'.");
      s.body.push_back(statement());
    }
    return s;
  }

  bool beginsTransaction() const {
    if (i_ + 1 >= t_.size()) return true;
    const Token& n = t_[i_ + 1];
    return isAnyOf(n, {"TRAN", "TRANSACTION", "DEFERRED", "IMMEDIATE", "EXCLUSIVE"}) ||
           n.isPunct(";");
  }

  Statement block() {
    Statement s;
    s.kind = Statement::Kind::Block;
    ++i_;
    for (;;) {
      if (!skipSeparators()) throw DatabaseError("Incorrect syntax: BEGIN without END.");
      if (t_[i_].is("END")) break;
      if (t_[i_].is("ELSE")) throw DatabaseError("Incorrect syntax near the keyword 'ELSE'.");
      s.body.push_back(statement());
    }
    ++i_;
    return s;
  }

  // CREATE [TEMP] TRIGGER: SQLite's form carries its own BEGIN ... END with ';' inside.
  bool isTrigger() const {
    std::size_t j = i_ + 1;
    if (j < t_.size() && (t_[j].is("TEMP") || t_[j].is("TEMPORARY"))) ++j;
    return j < t_.size() && t_[j].is("TRIGGER");
  }

  Statement trigger() {
    Statement s;
    const std::size_t start = i_;
    int depth = 0;
    bool in_body = false;
    for (; i_ < t_.size(); ++i_) {
      const Token& t = t_[i_];
      if (t.is("BEGIN") || (in_body && t.is("CASE"))) {
        in_body = true;
        ++depth;
      } else if (in_body && t.is("END") && --depth == 0) {
        ++i_;
        break;
      }
    }
    s.tokens.assign(t_.begin() + start, t_.begin() + i_);
    return s;
  }

  Statement simple() {
    Statement s;
    s.tokens = collect(false);
    return s;
  }

  // Tokens up to the next statement at the outer level. A condition (IF) ends at the first
  // statement keyword; a statement may also be ended by ';'.
  Tokens collect(bool condition) {
    Tokens out;
    Progress p;
    int depth = 0, cases = 0;
    for (; i_ < t_.size(); ++i_) {
      const Token& t = t_[i_];
      if (depth == 0 && cases == 0 && !out.empty()) {
        if (t.isPunct(";") && !procedureNumber(p)) break;
        if ((isStatementKeyword(t) || commonTableExpression()) && (condition || !continues(t, p)))
          break;
      }
      if (t.isPunct("(")) ++depth;
      if (t.isPunct(")")) --depth;
      if (t.is("CASE")) ++cases;
      if (t.is("END") && cases > 0) --cases;
      out.push_back(t);
      track(t, p, depth);
    }
    return out;
  }

  // "WITH name [(columns)] AS (" or "WITH RECURSIVE" begins a statement; "WITH (NOLOCK)" and
  // "WITH CHECK OPTION" do not.
  bool commonTableExpression() const {
    if (!t_[i_].is("WITH") || i_ + 2 >= t_.size()) return false;
    if (t_[i_ + 1].is("RECURSIVE")) return true;
    if (!isName(t_[i_ + 1])) return false;
    std::size_t j = i_ + 2;
    if (t_[j].isPunct("(")) j = matchingParen(t_, j);
    return j < t_.size() && t_[j].is("AS");
  }

  // "EXEC BinChange;1": the ';' of a numbered procedure is part of its name.
  bool procedureNumber(const Progress& p) const {
    return (p.first->is("EXEC") || p.first->is("EXECUTE")) && t_[i_].leading.empty() &&
           i_ + 1 < t_.size() && t_[i_ + 1].kind == Token::Kind::Number &&
           t_[i_ + 1].leading.empty();
  }

  static void track(const Token& t, Progress& p, int depth) {
    if (!p.first) p.first = &t;
    p.prev = &t;
    if (depth != 0) return;
    if (&t != p.first && isVerb(t)) p.saw_verb = true;
    if (t.is("SELECT")) p.saw_select = true;
    if (t.is("VALUES")) p.saw_values = true;
    if (t.is("UPDATE")) p.pending_set = true;
    if (t.is("SET")) p.pending_set = false;
  }

  const Tokens& t_;
  std::size_t i_ = 0;
};

}  // namespace

std::vector<Statement> parseBatch(const Tokens& tokens) { return Parser(tokens).batch(); }

std::size_t matchingParen(const Tokens& tokens, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < tokens.size(); ++i) {
    if (tokens[i].isPunct("(")) ++depth;
    if (tokens[i].isPunct(")") && --depth == 0) return i + 1;
  }
  return tokens.size();
}

}  // namespace halvyn::db::tsql
