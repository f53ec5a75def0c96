// unixODBC: UTF-8 through the narrow calls.
#include "common/db/odbc/odbc_engine.h"
#include "common/db/odbc/odbc_platform.h"

namespace halvyn::db {

// This name is used when the configuration names no driver.
std::string defaultOdbcDriver() { return "FreeTDS"; }

}  // namespace halvyn::db

namespace halvyn::db::odbc::api {
namespace {

// The narrow ODBC calls take a non-const SQLCHAR*, so const is cast away. Every call here passes
// these strings only as input.
SQLCHAR* chars(const std::string& s) {
  return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

}  // namespace

// Text goes as SQL_C_CHAR in 1-byte units, so UTF-8 bytes reach the driver unchanged.
const SQLSMALLINT kTextCType = SQL_C_CHAR;
const std::size_t kTextUnit = 1;

SQLRETURN driverConnect(SQLHDBC dbc, const std::string& connection_string) {
  std::string text = connection_string;
  // SQL_NTS makes the driver find the length at the terminating NUL. SQL_DRIVER_NOPROMPT makes the
  // connect fail, rather than open a dialog, when the string lacks something.
  return SQLDriverConnect(dbc, nullptr, chars(text), SQL_NTS, nullptr, 0, nullptr,
                          SQL_DRIVER_NOPROMPT);
}

SQLRETURN execDirect(SQLHSTMT stmt, const std::string& sql) {
  return SQLExecDirect(stmt, chars(sql), SQL_NTS);
}

SQLRETURN tables(SQLHSTMT stmt, const std::string& types) {
  // Null catalog, schema and table arguments of length 0 put no restriction on those parts, so
  // only `types` filters the list.
  return SQLTables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, chars(types), SQL_NTS);
}

SQLRETURN columns(SQLHSTMT stmt, const std::string& table) {
  return SQLColumns(stmt, nullptr, 0, nullptr, 0, chars(table), SQL_NTS, nullptr, 0);
}

SQLRETURN primaryKeys(SQLHSTMT stmt, const std::string& table) {
  return SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, chars(table), SQL_NTS);
}

SQLRETURN procedureColumns(SQLHSTMT stmt, const std::string& procedure) {
  return SQLProcedureColumns(stmt, nullptr, 0, nullptr, 0, chars(procedure), SQL_NTS, nullptr, 0);
}

SQLRETURN describeColumn(SQLHSTMT stmt, SQLUSMALLINT column, std::string& name,
                         SQLSMALLINT* sql_type, SQLULEN* size, SQLSMALLINT* digits,
                         SQLSMALLINT* nullable) {
  // The zero-filled 512-byte buffer still holds a terminated string after a failed call. Longer
  // names come back cut short by the driver.
  SQLCHAR buffer[512] = {};
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLDescribeCol(stmt, column, buffer, sizeof buffer, &length, sql_type, size,
                                      digits, nullable);
  // `length` is not used: the name is read up to its first NUL.
  name = reinterpret_cast<const char*>(buffer);
  return rc;
}

SQLRETURN columnAttribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                          std::string& value) {
  SQLCHAR buffer[512] = {};
  SQLSMALLINT length = 0;
  const SQLRETURN rc =
      SQLColAttribute(stmt, column, field, buffer, sizeof buffer, &length, nullptr);
  value = reinterpret_cast<const char*>(buffer);
  return rc;
}

SQLRETURN diagnosticRecord(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                           std::string& sqlstate, std::string& message) {
  // An SQLSTATE is 5 characters, plus its NUL.
  SQLCHAR state[6] = {};
  SQLCHAR text[2048] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // Messages longer than the 2048-byte buffer arrive cut short.
  const SQLRETURN rc =
      SQLGetDiagRec(type, handle, record, state, &native, text, sizeof text, &length);
  sqlstate = reinterpret_cast<const char*>(state);
  message = reinterpret_cast<const char*>(text);
  return rc;
}

SQLRETURN infoText(SQLHDBC dbc, SQLUSMALLINT info, std::string& value) {
  SQLCHAR buffer[256] = {};
  SQLSMALLINT length = 0;
  const SQLRETURN rc = SQLGetInfo(dbc, info, buffer, sizeof buffer, &length);
  value = reinterpret_cast<const char*>(buffer);
  return rc;
}

std::string toDriverText(const std::string& utf8, SQLULEN& units) {
  // With 1-byte units the count equals the byte count. For example, "héllo" is 6 bytes in UTF-8,
  // so `units` is 6.
  units = utf8.size();
  return utf8;
}

// The driver already delivers UTF-8, so nothing is converted.
std::string fromDriverText(const std::string& bytes) { return bytes; }

}  // namespace halvyn::db::odbc::api
