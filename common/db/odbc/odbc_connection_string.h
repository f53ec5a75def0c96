#pragma once

#include <string>

#include "common/db/connection_string.h"

namespace halvyn::db::odbc {

// What the engine needs to connect: the driver's own connection string and the settings that
// are connection attributes rather than keywords.
struct ConnectTarget {
  std::string text;          // for SQLDriverConnect; holds the password, never log it
  std::string password;      // masked out of every error text
  bool sqlite_file = false;  // the test form: a SQLite file through the SQLite3 driver
  bool integrated = false;   // Windows authentication (Kerberos on this platform)
  int login_timeout = 15;    // seconds (SQL_ATTR_LOGIN_TIMEOUT)
  int query_timeout = 0;     // seconds per statement (SQL_ATTR_QUERY_TIMEOUT), 0 = none
  bool encryption_required = false;
  bool verify_certificate = false;  // against the system's trust store
  // FreeTDS: the host whose certificate its configuration file must check (freetds_tls.h).
  std::string tls_host;
};

// Maps an ADO-style connection string to the ODBC driver's keywords:
//   Data Source "host,port" -> Server=host;Port=port (FreeTDS) or Server=host,port (other
//   drivers, e.g. Microsoft's); Initial Catalog -> Database; User ID -> UID; Password -> PWD;
//   Application Name -> APP; Workstation ID -> WSID; Integrated Security=SSPI ->
//   Trusted_Connection=Yes (FreeTDS: Kerberos); Use Encryption for Data -> Encryption=require|
//   request (FreeTDS) or Encrypt=yes|no; with encryption, Trust Server Certificate=False (the
//   default) -> TrustServerCertificate=no (other drivers) or verify_certificate (FreeTDS);
//   Connect Timeout and Command Timeout (seconds) -> the
//   login and statement time-outs. Values are enclosed in {} when they hold ';', '=', braces,
//   quotes or outer blanks, so they reach the driver intact (FreeTDS: see quoteFreeTdsValue).
// A Data Source "odbc-sqlite:<folder>" selects Driver=SQLite3 on <folder>/<Initial Catalog>.db
// (a ",port" suffix is ignored); the file must exist (NoCreat=1). That driver cannot read braced
// values, so a path holding ';' or braces is refused.
// Throws DatabaseError on a Data Source or time-out it cannot use.
ConnectTarget mapConnectionString(const ConnectionString& cs, const std::string& driver);

// One value in the ODBC connection-string syntax: as it is when plain, else braced.
std::string quoteOdbcValue(const std::string& value);
// The same for FreeTDS, which reads a braced value verbatim up to the first "};" (so braces
// are not doubled, and a value holding "};" cannot be written: DatabaseError).
std::string quoteFreeTdsValue(const std::string& value);
// The value in braces, inner '}' doubled.
std::string bracedOdbcValue(const std::string& value);

}  // namespace halvyn::db::odbc
