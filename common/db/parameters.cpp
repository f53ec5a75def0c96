/*
 * Keeps a statement's named parameters, found by name without regard to case, and turns ":name"
 * markers in SQL text into positional '?' markers. parseNamedParameters copies string literals,
 * quoted or bracketed names and comments unchanged through the shared scanners, so colons inside
 * them stay text, and it records each marker's name in order of appearance.
 */
#include "common/db/parameters.h"

#include "common/db/database_error.h"
#include "common/db/sql_scan.h"
#include "common/db/text_util.h"

namespace halvyn::db {

Parameter* Parameters::find(const std::string& name) {
  for (Parameter& p : items_)
    if (detail::equalsNoCase(p.name, name)) return &p;
  return nullptr;
}

Parameter& Parameters::byName(const std::string& name) {
  if (Parameter* p = find(name)) return *p;
  throw DatabaseError("Parameter '" + name + "' not found");
}

const Parameter& Parameters::byName(const std::string& name) const {
  // The non-const lookup does not change the list, so casting away const only reuses its search
  // and its error.
  return const_cast<Parameters*>(this)->byName(name);
}

Parameter& Parameters::add(std::string name, FieldType type, int size) {
  Parameter p;
  p.name = std::move(name);
  p.type = type;
  p.size = size;
  items_.push_back(std::move(p));
  return items_.back();
}

// Only parameters found in both lists change; names present only in `other` are not added, and the
// first match in `other` wins.
void Parameters::mergeValuesFrom(const Parameters& other) {
  for (Parameter& p : items_) {
    for (const Parameter& o : other.items_) {
      if (!detail::equalsNoCase(p.name, o.name)) continue;
      p.value = o.value;
      p.type = o.type;
      p.size = o.size;
      break;
    }
  }
}

namespace {

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

ParsedSql parseNamedParameters(const std::string& text) {
  ParsedSql out;
  out.sql.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    std::size_t next = i;
    if (c == '\'')
      next = skipQuoted(text, i, '\'');
    else if (c == '"')
      next = skipQuoted(text, i, '"');
    else if (c == '[')
      next = skipQuoted(text, i, ']');
    else if (c == '-' || c == '/')
      next = skipComment(text, i);
    if (next != i) {
      out.sql.append(text, i, next - i);
      i = next;
      continue;
    }
    // Both colons of "::" are consumed together, so the second cannot start a name.
    if (c == ':' && i + 1 < text.size() && text[i + 1] == ':') {
      out.sql += "::";
      i += 2;
      continue;
    }
    if (c == ':' && i + 1 < text.size() && isNameChar(text[i + 1])) {
      std::size_t end = i + 1;
      while (end < text.size() && isNameChar(text[end])) ++end;
      // Example: "a = :id1 or b = :id1" becomes "a = ? or b = ?" with the names id1, id1.
      out.names.push_back(text.substr(i + 1, end - i - 1));
      out.sql += '?';
      i = end;
      continue;
    }
    out.sql += c;
    ++i;
  }
  return out;
}

}  // namespace halvyn::db
