#pragma once

#include <vector>

#include "common/db/dialect/tsql_lexer.h"

namespace halvyn::db::tsql {

// One statement of a T-SQL batch. The system sends batches without ';' between statements
// ("if not exists (...) ALTER TABLE ..."), so statements are found where a statement keyword
// begins at the outer level, and IF / ELSE / BEGIN ... END give the batch its structure.
struct Statement {
  enum class Kind {
    Simple,  // `tokens` is the statement
    If,      // `tokens` is the condition; body[0] runs when it holds, body[1] (if any) otherwise
    Block,   // BEGIN ... END: body in order
  };
  Kind kind = Kind::Simple;
  Tokens tokens;
  std::vector<Statement> body;
};

// Splits a tokenized batch into statements. Throws DatabaseError for a BEGIN without its END, an
// END or ELSE out of place, or an IF without a statement.
std::vector<Statement> parseBatch(const Tokens& tokens);

// The index just past the parenthesis that closes the one at `open`, or tokens.size().
std::size_t matchingParen(const Tokens& tokens, std::size_t open);

}  // namespace halvyn::db::tsql
