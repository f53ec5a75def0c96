// Windows ODBC: the wide-character calls, UTF-16 on the driver's side.
#include "common/db/odbc/odbc_engine.h"
#include "common/db/odbc/odbc_platform.h"
#include "common/win32_text.h"

namespace halvyn::db {

std::string defaultOdbcDriver() { return "ODBC Driver 18 for SQL Server"; }

}  // namespace halvyn::db

namespace halvyn::db::odbc::api {
namespace {

// A wide copy that lives for the call.
struct Wide {
  // The converted text lives as long as the Wide object, so the pointer handed to the driver stays
  // valid until the call returns.
  explicit Wide(const std::string& utf8) : text(win32::toWide(utf8)) {}
  SQLWCHAR* get() { return reinterpret_cast<SQLWCHAR*>(text.data()); }
  std::wstring text;
};

std::string narrow(const SQLWCHAR* text) {
  // The text is read up to its first NUL, so the rest of a zero-filled buffer is ignored.
  return win32::fromWide(std::wstring(reinterpret_cast<const wchar_t*>(text)));
}

}  // namespace

// Parameters and cells travel as UTF-16, so a character unit is sizeof(SQLWCHAR) bytes and the
// reading code subtracts that much for the terminator.
const SQLSMALLINT kTextCType = SQL_C_WCHAR;
const std::size_t kTextUnit = sizeof(SQLWCHAR);

SQLRETURN driverConnect(SQLHDBC dbc, const std::string& connection_string) {
  Wide text(connection_string);
  // SQL_NTS lets the driver find the end at the wide NUL, and NOPROMPT makes a connect that lacks
  // information fail instead of prompting.
  return SQLDriverConnectW(dbc, nullptr, text.get(), SQL_NTS, nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT);
}

SQLRETURN execDirect(SQLHSTMT stmt, const std::string& sql) {
  Wide text(sql);
  return SQLExecDirectW(stmt, text.get(), SQL_NTS);
}

SQLRETURN tables(SQLHSTMT stmt, const std::string& types) {
  Wide text(types);
  return SQLTablesW(stmt, nullptr, 0, nullptr, 0, nullptr, 0, text.get(), SQL_NTS);
}

SQLRETURN columns(SQLHSTMT stmt, const std::string& table) {
  Wide text(table);
  return SQLColumnsW(stmt, nullptr, 0, nullptr, 0, text.get(), SQL_NTS, nullptr, 0);
}

SQLRETURN primaryKeys(SQLHSTMT stmt, const std::string& table) {
  Wide text(table);
  return SQLPrimaryKeysW(stmt, nullptr, 0, nullptr, 0, text.get(), SQL_NTS);
}

SQLRETURN procedureColumns(SQLHSTMT stmt, const std::string& procedure) {
  Wide text(procedure);
  return SQLProcedureColumnsW(stmt, nullptr, 0, nullptr, 0, text.get(), SQL_NTS, nullptr, 0);
}

SQLRETURN describeColumn(SQLHSTMT stmt, SQLUSMALLINT column, std::string& name,
                         SQLSMALLINT* sql_type, SQLULEN* size, SQLSMALLINT* digits,
                         SQLSMALLINT* nullable) {
  // The zero-filled 512-unit buffer still holds a terminated name when the call fails.
  SQLWCHAR buffer[512] = {};
  SQLSMALLINT length = 0;
  // The buffer length counts characters here.
  const SQLRETURN rc =
      SQLDescribeColW(stmt, column, buffer, 512, &length, sql_type, size, digits, nullable);
  name = narrow(buffer);
  return rc;
}

SQLRETURN columnAttribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                          std::string& value) {
  SQLWCHAR buffer[512] = {};
  SQLSMALLINT length = 0;
  // ...and bytes here.
  const SQLRETURN rc = SQLColAttributeW(stmt, column, field, buffer,
                                        sizeof buffer - sizeof(SQLWCHAR), &length, nullptr);
  value = narrow(buffer);
  return rc;
}

SQLRETURN diagnosticRecord(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                           std::string& sqlstate, std::string& message) {
  SQLWCHAR state[6] = {};
  SQLWCHAR text[2048] = {};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // The message buffer length is given as 2047 units out of 2048, which keeps a final zero unit.
  // `state` holds 5 SQLSTATE characters plus their NUL.
  const SQLRETURN rc = SQLGetDiagRecW(type, handle, record, state, &native, text, 2047, &length);
  sqlstate = narrow(state);
  message = narrow(text);
  return rc;
}

SQLRETURN infoText(SQLHDBC dbc, SQLUSMALLINT info, std::string& value) {
  SQLWCHAR buffer[256] = {};
  SQLSMALLINT length = 0;
  // The length is in bytes, minus one unit, so the last unit stays zero.
  const SQLRETURN rc = SQLGetInfoW(dbc, info, buffer, sizeof buffer - sizeof(SQLWCHAR), &length);
  value = narrow(buffer);
  return rc;
}

std::string toDriverText(const std::string& utf8, SQLULEN& units) {
  // For example, "é" becomes one wchar_t. `units` is then 1 and 2 bytes are returned, since
  // wchar_t is 2 bytes on Windows.
  const std::wstring wide = win32::toWide(utf8);
  units = wide.size();
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

std::string fromDriverText(const std::string& bytes) {
  // The byte count is divided by the size of wchar_t to get the character count; a trailing odd
  // byte is dropped.
  return win32::fromWide(reinterpret_cast<const wchar_t*>(bytes.data()),
                         bytes.size() / sizeof(wchar_t));
}

}  // namespace halvyn::db::odbc::api
