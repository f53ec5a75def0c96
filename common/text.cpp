/*
 * Compares names without regard to case and builds SQL text pieces: string literals, numbers and
 * bracketed identifiers. Case folding changes only ASCII a-z, so every other byte compares
 * exactly.
 */
#include "common/text.h"

#include <algorithm>

namespace halvyn {

namespace {

char upperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string upperAscii(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), upperChar);
  return s;
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return upperChar(x) == upperChar(y);
         });
}

bool containsNoCase(const std::string& haystack, const std::string& needle) {
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                        [](char x, char y) { return upperChar(x) == upperChar(y); });
  // For an empty needle std::search returns begin, which equals end when the haystack is also
  // empty, so the second test makes an empty needle always match.
  return it != haystack.end() || needle.empty();
}

// O'Neil becomes 'O''Neil'.
std::string quotedStr(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '\'';
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::optional<std::string> asSqlNumber(const std::string& s) {
  // Blanks are trimmed and one sign is taken, then digits, an optional point and more digits. Any
  // leftover character, or no digits at all, gives nothing.
  size_t begin = 0, end = s.size();
  while (begin < end && isBlank(s[begin])) ++begin;
  while (end > begin && isBlank(s[end - 1])) --end;
  std::string sign;
  if (begin < end && (s[begin] == '+' || s[begin] == '-')) {
    if (s[begin] == '-') sign = "-";
    ++begin;
  }
  size_t int_begin = begin;
  while (begin < end && isDigit(s[begin])) ++begin;
  std::string integer = s.substr(int_begin, begin - int_begin);
  std::string fraction;
  if (begin < end && s[begin] == '.') {
    size_t frac_begin = ++begin;
    while (begin < end && isDigit(s[begin])) ++begin;
    fraction = s.substr(frac_begin, begin - frac_begin);
  }
  if (begin != end || (integer.empty() && fraction.empty())) return std::nullopt;

  // Leading zeros are dropped but one is kept: " -007.50 " gives "-7.50" and ".5" gives "0.5".
  size_t zeros = integer.find_first_not_of('0');
  integer = zeros == std::string::npos ? "0" : integer.substr(zeros);
  std::string out = integer;
  if (!fraction.empty()) out += "." + fraction;
  // A zero value loses its sign, so "-0.0" gives "0.0".
  bool is_zero = out.find_first_not_of("0.") == std::string::npos;
  return is_zero ? out : sign + out;
}

// "a]b" becomes "[a]]b]".
std::string quotedIdentifier(const std::string& name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  out += ']';
  return out;
}

}  // namespace halvyn
