#pragma once

// Private to the ODBC engine: every call that passes text to or from the driver manager, in the
// platform's character set. Linux (odbc_platform_posix.cpp) passes UTF-8 through the narrow
// calls, as unixODBC and its drivers expect; Windows (odbc_platform_windows.cpp) uses the
// wide-character calls, so text in any language reaches the driver unchanged whatever the
// system's ANSI code page.

#include <string>

#include "common/db/odbc/odbc_handle.h"

namespace halvyn::db::odbc::api {

SQLRETURN driverConnect(SQLHDBC dbc, const std::string& connection_string);
SQLRETURN execDirect(SQLHSTMT stmt, const std::string& sql);
SQLRETURN tables(SQLHSTMT stmt, const std::string& types);
SQLRETURN columns(SQLHSTMT stmt, const std::string& table);
SQLRETURN primaryKeys(SQLHSTMT stmt, const std::string& table);
SQLRETURN procedureColumns(SQLHSTMT stmt, const std::string& procedure);
SQLRETURN describeColumn(SQLHSTMT stmt, SQLUSMALLINT column, std::string& name,
                         SQLSMALLINT* sql_type, SQLULEN* size, SQLSMALLINT* digits,
                         SQLSMALLINT* nullable);
SQLRETURN columnAttribute(SQLHSTMT stmt, SQLUSMALLINT column, SQLUSMALLINT field,
                          std::string& value);
SQLRETURN diagnosticRecord(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record,
                           std::string& sqlstate, std::string& message);
SQLRETURN infoText(SQLHDBC dbc, SQLUSMALLINT info, std::string& value);

// Text parameters and text cells: the C type they are exchanged as, the size of one character
// unit in bytes, and the conversion between UTF-8 and the exchanged bytes.
extern const SQLSMALLINT kTextCType;
extern const std::size_t kTextUnit;
// The bytes to bind for `utf8`; `units` receives the length in characters.
std::string toDriverText(const std::string& utf8, SQLULEN& units);
std::string fromDriverText(const std::string& bytes);

}  // namespace halvyn::db::odbc::api
