#pragma once

#include <string>

namespace halvyn::db {

// The kind of a column, as the callers need to tell them apart: auto-increment and date-time
// columns are recognised, and null substitution distinguishes small integers, floats and money
// (null -> 0), character strings (null -> '') and everything else (left alone).
enum class FieldType {
  Unknown,
  Boolean,   // bit
  SmallInt,  // tinyint, smallint
  Integer,   // int (32 bits)
  LargeInt,  // bigint
  Float,     // float, real
  Currency,  // money, smallmoney
  Decimal,   // decimal, numeric
  DateTime,  // datetime, smalldatetime, date, time
  String,    // char, varchar, nchar, nvarchar with a length
  Memo,      // text, ntext, varchar(max)
  Blob,      // image, binary, varbinary
  AutoInc,   // identity / auto-increment integer
};

// Maps a declared SQL type ("varchar(50)", "INT", "money", "datetime", ...) to a FieldType.
FieldType fieldTypeFromDeclaredType(const std::string& declared);
// The length in a declared type ("varchar(50)" -> 50); 0 when none or "max".
int declaredTypeSize(const std::string& declared);
const char* fieldTypeName(FieldType t);

// Metadata of one column of a result or a table.
struct ColumnInfo {
  std::string name;
  FieldType type = FieldType::Unknown;
  bool auto_increment = false;  // identity column (type is then AutoInc)
  bool primary_key = false;
  int size = 0;             // declared length for strings, 0 when unknown
  std::string base_table;   // table the column comes from, empty for expressions
  std::string base_column;  // its name in that table
};

}  // namespace halvyn::db
