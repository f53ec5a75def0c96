/*
 * Converts between the engine's Value and ODBC buffers in both directions. Going in,
 * ParameterBuffers keeps one Slot per '?' marker holding the integer, double or bytes whose
 * address is bound, and picks the SQL type and size from the value's kind. Coming out, fieldTypeOf
 * maps a column's declared type or SQL type code to a FieldType, readAsFor turns that into a read
 * plan, and readCell fetches one cell with SQLGetData. Text and binary cells are read in pieces,
 * and numbers, times and dates are parsed out of text. Text crosses in the platform's form through
 * api::toDriverText and fromDriverText.
 */
#include "common/db/odbc/odbc_values.h"

#include <charconv>
#include <limits>
#include <optional>

#include "common/db/database_error.h"
#include "common/db/odbc/odbc_platform.h"

namespace halvyn::db::odbc {
namespace {

// SQL Server's time(n) type as its drivers report it.
constexpr SQLSMALLINT kSqlServerTime2 = -154;
// Longer texts and byte strings go as the long types (varchar(max) / varbinary(max)).
constexpr SQLULEN kLongThreshold = 8000;

void bindParameter(const Handle& stmt, SQLUSMALLINT marker, SQLSMALLINT c_type,
                   SQLSMALLINT sql_type, SQLULEN size, SQLSMALLINT digits, void* data,
                   SQLLEN buffer_length, SQLLEN* indicator) {
  // Every parameter is input-only. No secret is passed, so bind errors are not masked.
  check(SQLBindParameter(stmt.get(), marker, SQL_PARAM_INPUT, c_type, sql_type, size, digits, data,
                         buffer_length, indicator),
        stmt, "bind parameter " + std::to_string(marker));
}

// `text` is UTF-8; it is bound in the platform's text form (api::toDriverText).
void bindText(const Handle& stmt, SQLUSMALLINT marker, std::string& text, SQLLEN& indicator) {
  SQLULEN units = 0;
  // slot.text is replaced in place by the driver form, so the slot owns the bytes the driver will
  // read.
  text = api::toDriverText(text, units);
  // An empty string is declared with size 1, while its indicator stays 0, so an empty value is
  // still sent.
  const SQLULEN size = units == 0 ? 1 : units;
  // The indicator counts bytes. For example, "abc" on Windows is 3 units and 6 bytes.
  indicator = static_cast<SQLLEN>(text.size());
  // Texts longer than 8000 characters go as the long type. The same variable serves as buffer
  // length and as the length the driver reads at execution.
  bindParameter(stmt, marker, api::kTextCType,
                size > kLongThreshold ? SQL_LONGVARCHAR : SQL_VARCHAR, size, 0, text.data(),
                indicator, &indicator);
}

std::optional<std::string> readChars(const Handle& stmt, SQLUSMALLINT column, SQLSMALLINT c_type) {
  std::string out;
  // Each SQLGetData call fills at most 8192 bytes.
  char buffer[8192];
  // Text arrives NUL-terminated, so each full piece carries one character less.
  const SQLLEN room =
      c_type == SQL_C_BINARY ? sizeof buffer : sizeof buffer - static_cast<SQLLEN>(api::kTextUnit);
  for (;;) {
    SQLLEN indicator = 0;
    // Repeated calls on the same column continue where the previous one stopped.
    const SQLRETURN rc = SQLGetData(stmt.get(), column, c_type, buffer, sizeof buffer, &indicator);
    // SQL_NO_DATA arrives once every piece has been read.
    if (rc == SQL_NO_DATA) break;
    check(rc, stmt, "read column " + std::to_string(column));
    if (indicator == SQL_NULL_DATA) return std::nullopt;
    // With SQL_SUCCESS_WITH_INFO and an unknown total or more than `room` left, the piece was cut
    // short. For example, a 20000-byte text on Linux gives pieces of 8191 bytes (indicator 20000),
    // 8191 bytes (indicator 11809) and then 3618 bytes.
    const bool more =
        rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > room);
    out.append(buffer, more ? room : static_cast<std::size_t>(indicator));
    if (!more) break;
  }
  return out;
}

template <typename T>
std::optional<T> readFixed(const Handle& stmt, SQLUSMALLINT column, SQLSMALLINT c_type) {
  // The value is zero-filled, so a NULL cell leaves no stale bytes.
  T value{};
  SQLLEN indicator = 0;
  check(SQLGetData(stmt.get(), column, c_type, &value, sizeof value, &indicator), stmt,
        "read column " + std::to_string(column));
  if (indicator == SQL_NULL_DATA) return std::nullopt;
  return value;
}

Value fromTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
  // ODBC gives the fraction in nanoseconds; dividing by one million gives milliseconds. For
  // example, 123456789 becomes 123.
  return DateTime{ts.year,
                  ts.month,
                  ts.day,
                  ts.hour,
                  ts.minute,
                  ts.second,
                  static_cast<int>(ts.fraction / 1000000u)};
}

// "hh:mm:ss[.fffffff]" on day zero.
Value fromTimeText(const std::string& text) {
  std::string t = text;
  // The fraction is cut to three digits, so "10:15:30.1234567" becomes "10:15:30.123" before
  // parsing.
  if (const auto dot = t.find('.'); dot != std::string::npos && t.size() > dot + 4)
    t.resize(dot + 4);
  // The time is placed on the date 1899-12-30. Text that does not parse comes back unchanged as
  // text.
  if (auto dt = DateTime::parse("1899-12-30 " + t)) return *dt;
  return text;
}

Value fromNumberText(const std::string& text) {
  std::int64_t whole = 0;
  const char* end = text.data() + text.size();
  // The integer parse comes first and must consume every character. "42" gives 42; "42.50" stops
  // at '.', so it falls to the double parse and gives 42.5; anything else stays text.
  if (auto r = std::from_chars(text.data(), end, whole); r.ec == std::errc() && r.ptr == end)
    return whole;
  double real = 0;
  if (auto r = std::from_chars(text.data(), end, real); r.ec == std::errc() && r.ptr == end)
    return real;
  return text;
}

Value fromIsoText(const std::string& text) {
  if (auto dt = DateTime::parse(text)) return *dt;
  return text;
}

}  // namespace

void ParameterBuffers::bind(const Handle& stmt, const std::vector<Value>& args) {
  // Sized once: the driver keeps pointers into the slots until the statement has run.
  slots_.assign(args.size(), Slot{});
  // Marker numbers start at 1.
  for (std::size_t i = 0; i < args.size(); ++i)
    bindOne(stmt, static_cast<SQLUSMALLINT>(i + 1), args[i], slots_[i]);
}

void ParameterBuffers::bindOne(const Handle& stmt, SQLUSMALLINT marker, const Value& v,
                               Slot& slot) {
  switch (v.kind()) {
    case Value::Kind::Null:
      // A NULL value needs only the SQL_NULL_DATA indicator; the empty slot text serves as its
      // buffer.
      slot.indicator = SQL_NULL_DATA;
      return bindParameter(stmt, marker, SQL_C_CHAR, SQL_VARCHAR, 1, 0, slot.text.data(), 0,
                           &slot.indicator);
    case Value::Kind::Bool:
      // A boolean goes as a 64-bit integer into an SQL_BIT parameter.
      slot.integer = v.asBoolean() ? 1 : 0;
      return bindParameter(stmt, marker, SQL_C_SBIGINT, SQL_BIT, 1, 0, &slot.integer, 0,
                           &slot.indicator);
    case Value::Kind::Int: {
      slot.integer = v.asInteger();
      // A value inside the 32-bit range goes as SQL_INTEGER with 10 digits, and any other as
      // SQL_BIGINT with 19. For example, 3000000000 exceeds 2147483647, so it goes as BIGINT.
      const bool small = slot.integer >= std::numeric_limits<std::int32_t>::min() &&
                         slot.integer <= std::numeric_limits<std::int32_t>::max();
      return bindParameter(stmt, marker, SQL_C_SBIGINT, small ? SQL_INTEGER : SQL_BIGINT,
                           small ? 10 : 19, 0, &slot.integer, 0, &slot.indicator);
    }
    case Value::Kind::Float:
      slot.real = v.asFloat();
      // A double is declared with a precision of 15 digits.
      return bindParameter(stmt, marker, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &slot.real, 0,
                           &slot.indicator);
    case Value::Kind::Money:
      // Exact decimal text, as money(19,4).
      slot.text = v.asMoney().toString();
      slot.indicator = static_cast<SQLLEN>(slot.text.size());
      return bindParameter(stmt, marker, SQL_C_CHAR, SQL_DECIMAL, 19, 4, slot.text.data(),
                           slot.indicator, &slot.indicator);
    case Value::Kind::DateTime:
      // ISO text on both servers. SQLite keeps it so; SQL Server converts it to the column's
      // own type, while a timestamp parameter would arrive as datetime2, which no longer equals
      // a datetime value whose milliseconds are not a multiple of 1/300 s.
      slot.text = v.asDateTime().toIso();
      return bindText(stmt, marker, slot.text, slot.indicator);
    case Value::Kind::Text:
      slot.text = v.asString();
      return bindText(stmt, marker, slot.text, slot.indicator);
    case Value::Kind::Blob: {
      // The bytes are copied into the slot, so they outlive `v` until the statement runs.
      const Blob& bytes = std::get<Blob>(v.data());
      slot.text.assign(bytes.begin(), bytes.end());
      slot.indicator = static_cast<SQLLEN>(slot.text.size());
      // An empty blob is declared with size 1 but sent with indicator 0. Blobs over 8000 bytes go
      // as the long binary type.
      const SQLULEN size = slot.text.empty() ? 1 : slot.text.size();
      return bindParameter(stmt, marker, SQL_C_BINARY,
                           size > kLongThreshold ? SQL_LONGVARBINARY : SQL_VARBINARY, size, 0,
                           slot.text.data(), slot.indicator, &slot.indicator);
    }
  }
}

FieldType fieldTypeOf(SQLSMALLINT sql_type, const std::string& type_name, SQLULEN column_size) {
  // The declared type name wins, and the SQL type code is consulted only when the name maps to
  // Unknown. A String of size 0 or over 8000 becomes Memo; for example, varchar(100) stays String.
  FieldType type = fieldTypeFromDeclaredType(type_name);
  if (type == FieldType::Unknown) {
    switch (sql_type) {
      case SQL_BIT:
        type = FieldType::Boolean;
        break;
      case SQL_TINYINT:
      case SQL_SMALLINT:
        type = FieldType::SmallInt;
        break;
      case SQL_INTEGER:
        type = FieldType::Integer;
        break;
      case SQL_BIGINT:
        type = FieldType::LargeInt;
        break;
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE:
        type = FieldType::Float;
        break;
      case SQL_DECIMAL:
      case SQL_NUMERIC:
        type = FieldType::Decimal;
        break;
      case SQL_TYPE_DATE:
      case SQL_TYPE_TIME:
      case SQL_TYPE_TIMESTAMP:
      case SQL_DATETIME:
      case SQL_TIME:
      case SQL_TIMESTAMP:
      case kSqlServerTime2:
        type = FieldType::DateTime;
        break;
      case SQL_CHAR:
      case SQL_VARCHAR:
      case SQL_WCHAR:
      case SQL_WVARCHAR:
      case SQL_GUID:
        type = FieldType::String;
        break;
      case SQL_LONGVARCHAR:
      case SQL_WLONGVARCHAR:
        type = FieldType::Memo;
        break;
      case SQL_BINARY:
      case SQL_VARBINARY:
      case SQL_LONGVARBINARY:
        type = FieldType::Blob;
        break;
      default:
        break;
    }
  }
  // varchar(max) and friends report no length, or a huge one.
  if (type == FieldType::String && (column_size == 0 || column_size > kLongThreshold))
    type = FieldType::Memo;
  return type;
}

ReadAs readAsFor(FieldType type, SQLSMALLINT sql_type, ValueStyle style) {
  switch (type) {
    case FieldType::Boolean:
      return ReadAs::Boolean;
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::AutoInc:
      return ReadAs::Integer;
    case FieldType::Float:
      return ReadAs::Real;
    case FieldType::Currency:
      return ReadAs::Money;
    case FieldType::Decimal:
      return ReadAs::Number;
    case FieldType::DateTime:
      // With iso_text_dates set, every date, time and timestamp is read as text and then parsed.
      if (style.iso_text_dates) return ReadAs::IsoText;
      // Time-only types are read as text and placed on day zero; every other date type is read as
      // a timestamp struct.
      return sql_type == SQL_TYPE_TIME || sql_type == SQL_TIME || sql_type == kSqlServerTime2
                 ? ReadAs::TimeOfDay
                 : ReadAs::Timestamp;
    case FieldType::Blob:
      return ReadAs::Binary;
    // String, Memo and any kind not listed are read as text.
    default:
      return ReadAs::Text;
  }
}

Value readCell(const Handle& stmt, SQLUSMALLINT column, ReadAs how) {
  // Fixed-size kinds and binary are read directly; a NULL cell gives an empty Value.
  switch (how) {
    case ReadAs::Integer:
      if (auto v = readFixed<SQLBIGINT>(stmt, column, SQL_C_SBIGINT))
        return static_cast<std::int64_t>(*v);
      return {};
    case ReadAs::Boolean:
      if (auto v = readFixed<SQLBIGINT>(stmt, column, SQL_C_SBIGINT)) return *v != 0;
      return {};
    case ReadAs::Real:
      if (auto v = readFixed<double>(stmt, column, SQL_C_DOUBLE)) return *v;
      return {};
    case ReadAs::Timestamp:
      if (auto v = readFixed<SQL_TIMESTAMP_STRUCT>(stmt, column, SQL_C_TYPE_TIMESTAMP))
        return fromTimestamp(*v);
      return {};
    case ReadAs::Binary:
      if (auto v = readChars(stmt, column, SQL_C_BINARY)) return Blob(v->begin(), v->end());
      return {};
    default:
      break;
  }
  // The remaining kinds are read as platform text, converted to UTF-8, and then parsed as their
  // plan asks.
  auto text = readChars(stmt, column, api::kTextCType);
  if (!text) return {};
  *text = api::fromDriverText(*text);
  switch (how) {
    case ReadAs::Money:
      // Money is parsed from the decimal text through Value::asMoney.
      return Value(*text).asMoney();
    case ReadAs::Number:
      return fromNumberText(*text);
    case ReadAs::TimeOfDay:
      return fromTimeText(*text);
    case ReadAs::IsoText:
      return fromIsoText(*text);
    default:
      return *text;
  }
}

}  // namespace halvyn::db::odbc
