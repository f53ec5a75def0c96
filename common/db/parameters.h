#pragma once

#include <string>
#include <vector>

#include "common/db/field_type.h"
#include "common/db/value.h"

namespace halvyn::db {

// A named parameter of a statement (":name" in the SQL) or of a stored procedure ("@name").
struct Parameter {
  std::string name;
  Value value;
  FieldType type = FieldType::Unknown;  // a declared type; Unknown binds the value as it is
  int size = 0;
  bool output = false;  // procedure return value or output parameter
};

// Parameters looked up by name without regard to case.
class Parameters {
 public:
  // Throws DatabaseError naming the parameter when there is none of that name.
  Parameter& byName(const std::string& name);
  const Parameter& byName(const std::string& name) const;
  Parameter* find(const std::string& name);
  Parameter& add(std::string name, FieldType type = FieldType::Unknown, int size = 0);
  void clear() { items_.clear(); }
  std::size_t size() const { return items_.size(); }
  Parameter& at(std::size_t i) { return items_.at(i); }
  const Parameter& at(std::size_t i) const { return items_.at(i); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  // Keeps the values of parameters whose names are in both lists (used when the SQL changes).
  void mergeValuesFrom(const Parameters& other);

 private:
  std::vector<Parameter> items_;
};

// The SQL text with ":name" parameters turned into '?' and the names in order of use (a name
// used twice appears twice). A ':' inside a string literal, a [bracketed] or "quoted" name or a
// comment is not a parameter; "::" is not either.
struct ParsedSql {
  std::string sql;
  std::vector<std::string> names;
};
ParsedSql parseNamedParameters(const std::string& text);

}  // namespace halvyn::db
