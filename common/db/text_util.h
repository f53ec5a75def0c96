/*
 * Text helpers that work on ASCII only. Case folding changes only A–Z, so other bytes, including
 * UTF-8 sequences, compare as they are, and the blanks are only space, tab, CR and LF.
 */
#pragma once

// Small text helpers private to the data-access layer.

#include <cctype>
#include <string>
#include <string_view>

namespace halvyn::db::detail {

inline char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

inline std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

inline bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsNoCase(s.substr(0, prefix.size()), prefix);
}

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into s, so the text behind s must outlive it.
inline std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// [name] with inner ']' doubled; both SQL Server and SQLite accept it.
inline std::string bracketed(std::string_view name) {
  // Example: a]b becomes [a]]b].
  std::string out = "[";
  for (char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

}  // namespace halvyn::db::detail
