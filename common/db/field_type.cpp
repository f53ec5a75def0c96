/*
 * Classifies a declared SQL column type. The text is lowercased and trimmed, then cut at its '('
 * and stripped of a trailing null clause. The remaining name is looked up in kTypes, and
 * "identity" anywhere overrides the lookup. The length argument is read the same way, and
 * fieldTypeName gives each FieldType a printable name.
 */
#include "common/db/field_type.h"

#include <cstdlib>

#include "common/db/text_util.h"

namespace halvyn::db {
namespace {

struct TypeName {
  const char* name;
  FieldType type;
};

// Matched against the whole remaining name, so multiword entries such as "double precision" need
// that exact spacing; unlisted names give Unknown.
constexpr TypeName kTypes[] = {
    {"bit", FieldType::Boolean},
    {"boolean", FieldType::Boolean},
    {"bool", FieldType::Boolean},
    {"tinyint", FieldType::SmallInt},
    {"smallint", FieldType::SmallInt},
    {"int", FieldType::Integer},
    {"integer", FieldType::Integer},
    {"mediumint", FieldType::Integer},
    {"bigint", FieldType::LargeInt},
    {"float", FieldType::Float},
    {"real", FieldType::Float},
    {"double", FieldType::Float},
    {"double precision", FieldType::Float},
    {"money", FieldType::Currency},
    {"smallmoney", FieldType::Currency},
    {"decimal", FieldType::Decimal},
    {"numeric", FieldType::Decimal},
    {"datetime", FieldType::DateTime},
    {"smalldatetime", FieldType::DateTime},
    {"datetime2", FieldType::DateTime},
    {"datetimeoffset", FieldType::DateTime},
    {"date", FieldType::DateTime},
    {"time", FieldType::DateTime},
    {"char", FieldType::String},
    {"varchar", FieldType::String},
    {"nchar", FieldType::String},
    {"nvarchar", FieldType::String},
    {"character", FieldType::String},
    {"varying character", FieldType::String},
    {"native character", FieldType::String},
    {"sysname", FieldType::String},
    {"uniqueidentifier", FieldType::String},
    {"text", FieldType::Memo},
    {"ntext", FieldType::Memo},
    {"clob", FieldType::Memo},
    {"xml", FieldType::Memo},
    {"image", FieldType::Blob},
    {"binary", FieldType::Blob},
    {"varbinary", FieldType::Blob},
    {"blob", FieldType::Blob},
    {"timestamp", FieldType::Blob},
    {"rowversion", FieldType::Blob},
};

// The type's name without its "(n)" and without trailing words such as "identity".
std::string baseName(const std::string& lower) {
  // Anything after a '(' is dropped: "varchar(50) not null" gives "varchar". Trailing words
  // without a '(' remain for the caller's suffix loop.
  std::string name = lower.substr(0, lower.find('('));
  return std::string(detail::trim(name));
}

// Text between the first '(' and the next ')', trimmed; "decimal(10,2)" gives "10,2". Without a
// ')' it runs to the end.
std::string argument(const std::string& lower) {
  const auto open = lower.find('(');
  if (open == std::string::npos) return {};
  const auto close = lower.find(')', open);
  return std::string(detail::trim(lower.substr(open + 1, close - open - 1)));
}

}  // namespace

FieldType fieldTypeFromDeclaredType(const std::string& declared) {
  const std::string lower = detail::lowerAscii(detail::trim(declared));
  // Checked first, so "bigint identity(1,1)" is AutoInc whatever its base type.
  if (lower.find("identity") != std::string::npos) return FieldType::AutoInc;
  std::string name = baseName(lower);
  // Each suffix is stripped at most once, in this order. " not null" comes before " null" so that
  // "int not null" gives "int" and not "int not". The size test keeps a name from being stripped
  // to nothing.
  for (const char* suffix : {" unsigned", " not null", " null"})
    if (name.size() > std::string(suffix).size() && name.ends_with(suffix))
      name.resize(name.size() - std::string(suffix).size());
  for (const TypeName& t : kTypes) {
    if (name != t.name) continue;
    // "nvarchar(max)" becomes Memo; "varbinary(max)" stays Blob because only String types are
    // checked.
    if (t.type == FieldType::String && argument(lower) == "max") return FieldType::Memo;
    return t.type;
  }
  return FieldType::Unknown;
}

int declaredTypeSize(const std::string& declared) {
  const std::string arg = argument(detail::lowerAscii(declared));
  // atoi stops at the first non-digit: "decimal(10,2)" gives 10 and "varchar(max)" gives 0.
  return arg.empty() ? 0 : std::atoi(arg.c_str());
}

const char* fieldTypeName(FieldType t) {
  switch (t) {
    case FieldType::Unknown:
      return "Unknown";
    case FieldType::Boolean:
      return "Boolean";
    case FieldType::SmallInt:
      return "SmallInt";
    case FieldType::Integer:
      return "Integer";
    case FieldType::LargeInt:
      return "LargeInt";
    case FieldType::Float:
      return "Float";
    case FieldType::Currency:
      return "Currency";
    case FieldType::Decimal:
      return "Decimal";
    case FieldType::DateTime:
      return "DateTime";
    case FieldType::String:
      return "String";
    case FieldType::Memo:
      return "Memo";
    case FieldType::Blob:
      return "Blob";
    case FieldType::AutoInc:
      return "AutoInc";
  }
  // Reached only for a value outside the listed enumerators.
  return "Unknown";
}

}  // namespace halvyn::db
