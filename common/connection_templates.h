#pragma once

#include <string>

namespace halvyn {

// The three connection strings of the system. Values are quoted where they need it (a password
// holding ';' or '=' reaches the server intact).

// Local database, Windows authentication.
std::string localConnectionStringWinAuth(const std::string& database, const std::string& server,
                                         const std::string& computer_name);
// Local database, SQL login.
std::string localConnectionStringSqlLogin(const std::string& password, const std::string& login,
                                          const std::string& database, const std::string& server,
                                          const std::string& computer_name);
// Hosted database; credentials already unscrambled. Data Source is address + "," + port.
std::string hostedConnectionString(const std::string& password, const std::string& login,
                                   const std::string& database, const std::string& address,
                                   const std::string& port, const std::string& computer_name);

}  // namespace halvyn
