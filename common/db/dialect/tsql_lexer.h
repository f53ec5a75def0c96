#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace halvyn::db::tsql {

// One significant token of a T-SQL text. Whitespace and comments before a token are kept in
// `leading`, so a statement rendered from untouched tokens keeps its spacing (SQLite names
// unnamed result columns after their source text); comments render as one blank.
struct Token {
  enum class Kind {
    Word,       // identifier or keyword; also @variable and #temp names
    Number,     // 12, 1.5, 50., 1e3
    String,     // '...' with inner quotes doubled; an N'...' prefix is dropped when read
    Bracketed,  // [name]
    Quoted,     // "name"
    Param,      // ? (positional parameter)
    Punct,      // ( ) , . ; = + - * / < > <= >= <> != || % ...
    Raw,        // SQL put in by a rewrite, rendered as it is and never looked into
  };
  Kind kind = Kind::Punct;
  std::string text;
  std::string leading;
  int param = -1;  // for Param: index of the argument it binds, in the order of the source text

  bool is(std::string_view word) const;  // a Word equal to `word`, ignoring case
  bool isPunct(std::string_view p) const { return kind == Kind::Punct && text == p; }
};

using Tokens = std::vector<Token>;

// A Word equal to one of `words`, ignoring case.
bool isAnyOf(const Token& t, std::initializer_list<std::string_view> words);

// Splits a text into tokens. Parameters are numbered 0, 1, ... in text order; `param_count`
// receives their number. Trailing whitespace and comments go to `trailing` when given. Throws
// DatabaseError for an unclosed string, bracket or comment.
Tokens tokenize(std::string_view text, int* param_count = nullptr, std::string* trailing = nullptr);

// Word, bracket or quoted name without its quotes ("[dbo]" -> "dbo").
std::string identifierName(const Token& t);
bool isName(const Token& t);
// The value of a String token ("'it''s'" -> "it's").
std::string stringValue(const Token& t);
// A string literal token for a text.
Token stringToken(std::string_view value, std::string leading = " ");
Token wordToken(std::string text, std::string leading = " ");
Token punctToken(std::string text, std::string leading = "");
Token rawToken(std::string sql, std::string leading = " ");

// SQL text of the tokens; `order` receives the argument index of each '?' in output order.
std::string render(const Tokens& tokens, std::vector<int>* order = nullptr);

}  // namespace halvyn::db::tsql
