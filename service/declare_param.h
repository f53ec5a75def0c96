#pragma once

#include <string>

#include "common/db/parameters.h"

namespace halvyn {

// Declares a named parameter of a statement before it is first run (as a design component
// declares its parameters): finds it or adds it, then sets its type and size.
inline db::Parameter& declareParam(db::Parameters& params, const std::string& name,
                                   db::FieldType type, int size = 0) {
  db::Parameter* p = params.find(name);
  if (!p) p = &params.add(name, type, size);
  p->type = type;
  p->size = size;
  return *p;
}

}  // namespace halvyn
