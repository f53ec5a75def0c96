/*
 * Builds the three OLE DB connection strings the program uses by joining fixed key=value text with
 * caller values. Each caller value passes through the local helper v, which quotes it with
 * ConnectionString::quote. The two local variants differ only in how they authenticate. The hosted
 * variant joins address and port into one Data Source and turns encryption on.
 */
#include "common/connection_templates.h"

#include "common/db/connection_string.h"

namespace halvyn {

namespace {

// Values go in quoted where they need it, so that a ';' or '=' in a password stays inside it.
std::string v(const std::string& value) { return db::ConnectionString::quote(value); }

}  // namespace

// Windows authentication takes its credentials from the logged-on account, so no Password key is
// written. The User ID key here is fixed text rather than a caller value, and Persist Security
// Info is False.
std::string localConnectionStringWinAuth(const std::string& database, const std::string& server,
                                         const std::string& computer_name) {
  return "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;"
         "User ID=admin;Initial Catalog=" +
         v(database) + ";Data Source=" + v(server) +
         ";Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;"
         "Application Name=Halvyn;Workstation ID=" +
         v(computer_name) +
         ";Use Encryption for Data=False;Tag with column collation when possible=False";
}

std::string localConnectionStringSqlLogin(const std::string& password, const std::string& login,
                                          const std::string& database, const std::string& server,
                                          const std::string& computer_name) {
  // The password is quoted as a whole, so a password of "a;b" stays one value instead of ending
  // the Password key at the ';'. Persist Security Info is True here, unlike the
  // Windows-authentication string.
  return "Provider=SQLOLEDB.1;Password=" + v(password) +
         ";Persist Security Info=True;User ID=" + v(login) + ";Initial Catalog=" + v(database) +
         ";Data Source=" + v(server) +
         ";Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;"
         "Application Name=Halvyn;Workstation ID=" +
         v(computer_name) +
         ";Use Encryption for Data=False;Tag with column collation when possible=False";
}

std::string hostedConnectionString(const std::string& password, const std::string& login,
                                   const std::string& database, const std::string& address,
                                   const std::string& port, const std::string& computer_name,
                                   bool trust_server_certificate) {
  // Address and port are joined before quoting, so address "host" and port "1433" become the
  // single quoted value host,1433. Trust Server Certificate is written True only when the flag is
  // set. Application Name is absent here, unlike in the two local strings.
  return "Provider=SQLOLEDB.1;Password=" + v(password) +
         ";Persist Security Info=True;User ID=" + v(login) + ";Initial Catalog=" + v(database) +
         ";Data Source=" + v(address + "," + port) +
         ";Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;Workstation ID=" +
         v(computer_name) + ";Use Encryption for Data=True;Trust Server Certificate=" +
         (trust_server_certificate ? "True" : "False");
}

}  // namespace halvyn
