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
// The connection crosses the Internet: it requires encryption, and verifies the server's
// certificate unless `trust_server_certificate` (the machine setting TrustServerCertificate).
std::string hostedConnectionString(const std::string& password, const std::string& login,
                                   const std::string& database, const std::string& address,
                                   const std::string& port, const std::string& computer_name,
                                   bool trust_server_certificate = false);

// The machine setting that relaxes the hosted certificate check: "1" trusts any certificate.
inline constexpr const char* kTrustServerCertificate = "TrustServerCertificate";

}  // namespace halvyn
