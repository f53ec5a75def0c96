#include "common/connection_templates.h"

namespace halvyn {

namespace {

// Values go in quoted where they need it (ADO rules: double quotes, or single quotes when the
// value holds a double quote, a quote of the chosen kind doubled inside), so that a ';' or '='
// in a password stays inside it.
std::string v(const std::string& value) {
  bool needs = value.find_first_of(";=\"'") != std::string::npos ||
               (!value.empty() && (value.front() == ' ' || value.back() == ' '));
  if (!needs) return value;
  char q = value.find('"') == std::string::npos ? '"' : value.find('\'') == std::string::npos ? '\'' : '"';
  std::string out(1, q);
  for (char c : value) {
    out += c;
    if (c == q) out += q;
  }
  return out + q;
}

}  // namespace

std::string localConnectionStringWinAuth(const std::string& database, const std::string& server,
                                         const std::string& computer_name) {
  return "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;"
         "User ID=admin;Initial Catalog=" + v(database) + ";Data Source=" + v(server) +
         ";Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;"
         "Application Name=Halvyn;Workstation ID=" + v(computer_name) +
         ";Use Encryption for Data=False;Tag with column collation when possible=False";
}

std::string localConnectionStringSqlLogin(const std::string& password, const std::string& login,
                                          const std::string& database, const std::string& server,
                                          const std::string& computer_name) {
  return "Provider=SQLOLEDB.1;Password=" + v(password) + ";Persist Security Info=True;User ID=" +
         v(login) + ";Initial Catalog=" + v(database) + ";Data Source=" + v(server) +
         ";Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;"
         "Application Name=Halvyn;Workstation ID=" + v(computer_name) +
         ";Use Encryption for Data=False;Tag with column collation when possible=False";
}

std::string hostedConnectionString(const std::string& password, const std::string& login,
                                   const std::string& database, const std::string& address,
                                   const std::string& port, const std::string& computer_name) {
  return "Provider=SQLOLEDB.1;Password=" + v(password) + ";Persist Security Info=True;User ID=" +
         v(login) + ";Initial Catalog=" + v(database) + ";Data Source=" + v(address + "," + port) +
         ";Use Procedure for Prepare=1;Auto Translate=True;Packet Size=4096;Workstation ID=" +
         v(computer_name) + ";Use Encryption for Data=false";
}

}  // namespace halvyn
