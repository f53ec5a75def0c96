#pragma once

#include <string>
#include <vector>

#include "common/db/parameters.h"

namespace halvyn::db {

// The named parameters of a statement whose text may change: parsed again when the text
// differs from the last one, keeping the values of parameters whose names stay.
class StatementParameters {
 public:
  // The parameters of `text` (parsed when the text changed).
  Parameters& forText(const std::string& text);
  // The text with '?' for each parameter (parsed when the text changed).
  const ParsedSql& parsed(const std::string& text);
  // The values in order of use, each converted to its parameter's declared type.
  std::vector<Value> arguments() const;

 private:
  Parameters params_;
  ParsedSql parsed_;
  std::string text_;
  bool parsed_once_ = false;
};

// A parameter's value as it is bound: converted to the declared type (Unknown: as it is).
Value boundValue(const Parameter& p);

}  // namespace halvyn::db
