/*
 * Turns T-SQL text into tokens that each keep, in `leading`, the whitespace and comments before
 * them, so a rewritten token list can be rendered back to SQL. Lexer::run alternates trivia() and
 * next(), and next() picks quoted(), number(), word() or punct() by the first character while
 * numbering '?' parameters in order of appearance. The free functions classify tokens, strip
 * quoting from identifiers and strings, build new tokens, and render a list back to text.
 */
#include "common/db/dialect/tsql_lexer.h"

#include "common/db/database_error.h"
#include "common/db/text_util.h"

namespace halvyn::db::tsql {
namespace {

// '@' and '#' start words so that variables and temp-table names are single tokens; any byte of
// 0x80 or above counts as well, which keeps multibyte UTF-8 names whole.
bool isWordStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '@' || c == '#' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isWordStart(c) || isDigit(c) || c == '$'; }

class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  // Trivia is read before each token; if it runs to the end of the text, it becomes `trailing`
  // (for example a final comment) rather than a token.
  Tokens run(int* param_count, std::string* trailing) {
    Tokens out;
    for (;;) {
      std::string leading = trivia();
      if (i_ >= s_.size()) {
        if (trailing) *trailing = std::move(leading);
        break;
      }
      Token t = next();
      t.leading = std::move(leading);
      out.push_back(std::move(t));
    }
    if (param_count) *param_count = params_;
    return out;
  }

 private:
  std::string trivia() {
    const std::size_t start = i_;
    for (;;) {
      if (i_ < s_.size() && detail::isBlank(s_[i_])) {
        ++i_;
      } else if (s_.substr(i_, 2) == "--") {
        const auto end = s_.find('\n', i_);
        i_ = end == std::string_view::npos ? s_.size() : end;
      } else if (s_.substr(i_, 2) == "/*") {
        const auto end = s_.find("*/", i_ + 2);
        if (end == std::string_view::npos) throw DatabaseError("Missing end comment mark '*/'.");
        i_ = end + 2;
      } else {
        break;
      }
    }
    return std::string(s_.substr(start, i_ - start));
  }

  Token next() {
    const char c = s_[i_];
    // Only the N is skipped, so the token text is '...' without its prefix.
    if ((c == 'N' || c == 'n') && i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
      ++i_;  // N'...' is a Unicode literal on SQL Server; SQLite text is Unicode anyway
      return quoted(Token::Kind::String, '\'');
    }
    if (c == '\'') return quoted(Token::Kind::String, '\'');
    if (c == '"') return quoted(Token::Kind::Quoted, '"');
    if (c == '[') return quoted(Token::Kind::Bracketed, ']');
    // ".5" is a number, but a '.' not followed by a digit, as in dbo.X, falls through to punct().
    if (isDigit(c) || (c == '.' && i_ + 1 < s_.size() && isDigit(s_[i_ + 1]))) return number();
    if (isWordStart(c)) return word();
    if (c == '?') {
      ++i_;
      // Indexes are 0-based in source order: "a = ? AND b = ?" gives 0 and 1.
      return Token{Token::Kind::Param, "?", {}, params_++};
    }
    return punct();
  }

  // The token text keeps its delimiters and doubled closers; unquote() removes them later.
  Token quoted(Token::Kind kind, char close) {
    const std::size_t start = i_;
    ++i_;
    for (;;) {
      const auto end = s_.find(close, i_);
      if (end == std::string_view::npos) {
        if (kind == Token::Kind::String)
          throw DatabaseError("Unclosed quotation mark after the character string '" +
                              std::string(s_.substr(start + 1)) + "'.");
        throw DatabaseError("Unclosed quoted identifier starting at '" +
                            std::string(s_.substr(start, 40)) + "'.");
      }
      i_ = end + 1;
      // "[a]]b]" is one token: the first ']' is doubled, so the scan continues to the single ']'
      // that follows.
      if (i_ < s_.size() && s_[i_] == close) {  // doubled: part of the text
        ++i_;
        continue;
      }
      break;
    }
    return Token{kind, std::string(s_.substr(start, i_ - start)), {}, -1};
  }

  Token number() {
    const std::size_t start = i_;
    // Hex digits end at the first non-hex character; "0x" alone still becomes a Number token.
    if (s_.substr(i_, 2) == "0x" || s_.substr(i_, 2) == "0X") {
      i_ += 2;
      while (i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      return Token{Token::Kind::Number, std::string(s_.substr(start, i_ - start)), {}, -1};
    }
    while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
    }
    // An exponent is taken only when a digit follows: "1e" gives the number "1" and then the word
    // "e".
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      std::size_t j = i_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j < s_.size() && isDigit(s_[j])) {
        i_ = j;
        while (i_ < s_.size() && isDigit(s_[i_])) ++i_;
      }
    }
    return Token{Token::Kind::Number, std::string(s_.substr(start, i_ - start)), {}, -1};
  }

  Token word() {
    const std::size_t start = i_;
    while (i_ < s_.size() && isWordChar(s_[i_])) ++i_;
    return Token{Token::Kind::Word, std::string(s_.substr(start, i_ - start)), {}, -1};
  }

  Token punct() {
    // Two-character operators are tried first so "<=" stays one token; every other character, '('
    // and ';' included, becomes a one-character token.
    static constexpr std::string_view kPairs[] = {"<=", ">=", "<>", "!=", "!<", "!>", "||", "=="};
    for (std::string_view p : kPairs) {
      if (s_.substr(i_, 2) == p) {
        i_ += 2;
        return Token{Token::Kind::Punct, std::string(p), {}, -1};
      }
    }
    return Token{Token::Kind::Punct, std::string(1, s_[i_++]), {}, -1};
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int params_ = 0;
};

// The first and last characters are the delimiters; a doubled closer yields one: "'it''s'" ->
// "it's".
std::string unquote(std::string_view text, char close) {
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    out += text[i];
    if (text[i] == close && i + 2 < text.size() && text[i + 1] == close) ++i;
  }
  return out;
}

}  // namespace

// Only Word tokens match, so [SELECT] or 'SELECT' is never taken as a keyword.
bool Token::is(std::string_view word) const {
  return kind == Kind::Word && detail::equalsNoCase(text, word);
}

bool isAnyOf(const Token& t, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (t.is(w)) return true;
  return false;
}

Tokens tokenize(std::string_view text, int* param_count, std::string* trailing) {
  return Lexer(text).run(param_count, trailing);
}

bool isName(const Token& t) {
  return t.kind == Token::Kind::Word || t.kind == Token::Kind::Bracketed ||
         t.kind == Token::Kind::Quoted;
}

std::string identifierName(const Token& t) {
  if (t.kind == Token::Kind::Bracketed) return unquote(t.text, ']');
  if (t.kind == Token::Kind::Quoted) return unquote(t.text, '"');
  return t.text;
}

std::string stringValue(const Token& t) { return unquote(t.text, '\''); }

// Doubles each quote, the inverse of stringValue: it's -> 'it''s'.
Token stringToken(std::string_view value, std::string leading) {
  std::string text = "'";
  for (char c : value) {
    text += c;
    if (c == '\'') text += '\'';
  }
  text += '\'';
  return Token{Token::Kind::String, std::move(text), std::move(leading), -1};
}

Token wordToken(std::string text, std::string leading) {
  return Token{Token::Kind::Word, std::move(text), std::move(leading), -1};
}

Token punctToken(std::string text, std::string leading) {
  return Token{Token::Kind::Punct, std::move(text), std::move(leading), -1};
}

// Raw text is emitted by render() as it stands, with no further tokenizing.
Token rawToken(std::string sql, std::string leading) {
  return Token{Token::Kind::Raw, std::move(sql), std::move(leading), -1};
}

// With `order`, the original index of each '?' is recorded in output order, so bound values can
// follow parameters that a rewrite moved.
std::string render(const Tokens& tokens, std::vector<int>* order) {
  std::string out;
  for (const Token& t : tokens) {
    // Two words must not run together where a removed token separated them.
    if (t.leading.empty() && !out.empty() && isWordChar(out.back()) && !t.text.empty() &&
        (isWordChar(t.text[0]) || t.kind == Token::Kind::Param))
      out += ' ';
    // Comments are dropped: some drivers look for ';' without reading them.
    if (t.leading.find_first_of("-/") == std::string::npos)
      out += t.leading;
    else
      out += ' ';
    out += t.text;
    if (t.kind == Token::Kind::Param && order) order->push_back(t.param);
  }
  return out;
}

}  // namespace halvyn::db::tsql
