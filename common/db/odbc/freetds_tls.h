#pragma once

#include <string>

namespace halvyn::db::odbc {

// FreeTDS 1.3 takes no certificate settings in an ODBC connection string: it checks a server's
// certificate only when its configuration file names a CA file for that server. For each host
// whose certificate must be verified this writes a private freetds.conf with a section for the
// host (encryption required, the system's trust store, the host name checked against the
// certificate) and points FreeTDS at it (FREETDSCONF), before the connection is made. Other
// hosts (the local server) find no section there and connect as before.
// Throws DatabaseError when the file cannot be written.
void requireVerifiedTls(const std::string& host);

// The configuration text for these hosts.
std::string freeTdsTlsConfig(const std::string& hosts_joined_by_newlines);

}  // namespace halvyn::db::odbc
