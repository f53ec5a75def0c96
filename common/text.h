#pragma once

#include <optional>
#include <string>

namespace halvyn {

// ASCII-only case folding, as the system compares names (only a-z / A-Z change).
std::string upperAscii(std::string s);
bool equalsNoCase(const std::string& a, const std::string& b);
bool containsNoCase(const std::string& haystack, const std::string& needle);

// Writes text as an SQL string literal: surrounding single quotes, inner quotes doubled.
std::string quotedStr(const std::string& s);

// A value placed unquoted into SQL must read as a (possibly signed) decimal number; returns
// it normalised, or nothing when it is not one.
std::optional<std::string> asSqlNumber(const std::string& s);

// An identifier quoted for SQL: [name] with inner ']' doubled.
std::string quotedIdentifier(const std::string& name);

}  // namespace halvyn
