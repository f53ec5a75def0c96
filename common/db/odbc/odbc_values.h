#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/db/field_type.h"
#include "common/db/odbc/odbc_handle.h"
#include "common/db/value.h"

namespace halvyn::db::odbc {

// How values come back from the server. A SQLite server keeps date-times as ISO text
// ("YYYY-MM-DDThh:mm:ss"), exactly as the embedded engine stores them, and they are read as
// text; SQL Server's are read as timestamps. Date-time parameters go as ISO text to both.
struct ValueStyle {
  bool iso_text_dates = false;
};

// Buffers for the '?' parameters of one statement; they must outlive its execution.
class ParameterBuffers {
 public:
  // Binds `args` to the markers 1, 2, ... as input parameters.
  void bind(const Handle& stmt, const std::vector<Value>& args);

 private:
  struct Slot {
    std::string text;
    std::int64_t integer = 0;
    double real = 0;
    SQLLEN indicator = 0;
  };
  void bindOne(const Handle& stmt, SQLUSMALLINT marker, const Value& v, Slot& slot);

  std::vector<Slot> slots_;
};

// The column kind from the driver's type name (declared types such as "money", "bit" and
// "datetime" come through it, also from the SQLite3 driver) or else from the ODBC type code.
FieldType fieldTypeOf(SQLSMALLINT sql_type, const std::string& type_name, SQLULEN column_size);

// The C type a column is read as.
enum class ReadAs {
  Text,
  Integer,
  Boolean,
  Real,
  Money,
  Number,
  Timestamp,
  TimeOfDay,
  IsoText,
  Binary
};
ReadAs readAsFor(FieldType type, SQLSMALLINT sql_type, ValueStyle style);

// Reads one cell of the current row (SQLGetData; long values in pieces). NULL -> Value().
Value readCell(const Handle& stmt, SQLUSMALLINT column, ReadAs how);

}  // namespace halvyn::db::odbc
