/*
 * Keeps a statement's named parameters in step with its text and turns their values into bound
 * arguments. forText parses again only when the text differs from the last one, and it carries
 * over the values of names that are still present. parsed and arguments read the state that
 * forText left.
 */
#include "common/db/statement_parameters.h"

namespace halvyn::db {

Parameters& StatementParameters::forText(const std::string& text) {
  if (parsed_once_ && text == text_) return params_;
  parsed_ = parseNamedParameters(text);
  Parameters fresh;
  // A name used twice appears once in the set, but each use stays in parsed_.names, so arguments
  // repeats its value.
  for (const std::string& name : parsed_.names)
    if (!fresh.find(name)) fresh.add(name);
  fresh.mergeValuesFrom(params_);
  params_ = std::move(fresh);
  text_ = text;
  parsed_once_ = true;
  return params_;
}

const ParsedSql& StatementParameters::parsed(const std::string& text) {
  forText(text);
  return parsed_;
}

std::vector<Value> StatementParameters::arguments() const {
  std::vector<Value> args;
  args.reserve(parsed_.names.size());
  for (const std::string& name : parsed_.names) args.push_back(boundValue(params_.byName(name)));
  return args;
}

Value boundValue(const Parameter& p) {
  // NULL stays NULL whatever the declared type; a failed conversion throws DatabaseError from the
  // as* call.
  if (p.value.isNull()) return p.value;
  switch (p.type) {
    case FieldType::String:
    case FieldType::Memo:
      return Value(p.value.asString());
    case FieldType::Boolean:
      return Value(p.value.asBoolean());
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::AutoInc:
      return Value(p.value.asInteger());
    case FieldType::Float:
      return Value(p.value.asFloat());
    case FieldType::Currency:
      return Value(p.value.asMoney());
    case FieldType::DateTime:
      return Value(p.value.asDateTime());
    default:
      return p.value;
  }
}

}  // namespace halvyn::db
