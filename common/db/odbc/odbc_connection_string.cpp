#include "common/db/odbc/odbc_connection_string.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>
#include <optional>

#include "common/db/database_error.h"

namespace halvyn::db::odbc {
namespace {

constexpr const char kSqlitePrefix[] = "odbc-sqlite:";
constexpr int kSqliteBusyMs = 5000;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool isDigits(const std::string& s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool isFreeTds(const std::string& driver) {
  return lower(driver).find("freetds") != std::string::npos;
}

// ADO booleans: "True"/"Yes"/"SSPI"/"1" (any case) are true.
bool adoTrue(const std::string& value) {
  const std::string v = lower(trimmed(value));
  return v == "true" || v == "yes" || v == "sspi" || v == "1";
}

int seconds(const ConnectionString& cs, const char* key, int fallback) {
  const auto text = cs.get(key);
  if (!text || trimmed(*text).empty()) return fallback;
  const std::string t = trimmed(*text);
  int value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size() || value < 0)
    throw DatabaseError(std::string(key) + " is not a number of seconds: " + t);
  return value;
}

// The value of the first of a keyword's spellings that is present (ADO and ODBC both).
std::optional<std::string> firstOf(const ConnectionString& cs,
                                   std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (auto value = cs.get(key)) return value;
  return std::nullopt;
}

std::optional<std::string> dataSource(const ConnectionString& cs) {
  return firstOf(cs, {"Data Source", "Server", "Address", "Addr", "Network Address"});
}
std::optional<std::string> catalog(const ConnectionString& cs) {
  return firstOf(cs, {"Initial Catalog", "Database"});
}
std::string password(const ConnectionString& cs) {
  return firstOf(cs, {"Password", "PWD"}).value_or("");
}
bool integratedSecurity(const ConnectionString& cs) {
  return adoTrue(firstOf(cs, {"Integrated Security", "Trusted_Connection"}).value_or(""));
}

// The driver's connection string being built, in the driver's quoting.
struct OdbcText {
  std::string text;
  bool freetds = false;
  void add(const char* key, const std::string& value) {
    text += ';';
    text += key;
    text += '=';
    text += freetds ? quoteFreeTdsValue(value) : quoteOdbcValue(value);
  }
};

struct HostPort {
  std::string host;
  std::string port;
};

// "host,port", "host" or "tcp:host,port"; "(local)" and "." mean this machine.
HostPort splitDataSource(const std::string& data_source) {
  std::string text = trimmed(data_source);
  if (lower(text).rfind("tcp:", 0) == 0) text = text.substr(4);
  HostPort hp{text, {}};
  if (const auto comma = text.rfind(','); comma != std::string::npos) {
    hp.host = trimmed(text.substr(0, comma));
    hp.port = trimmed(text.substr(comma + 1));
    if (!hp.port.empty() && !isDigits(hp.port))
      throw DatabaseError("the port in Data Source is not a number: " + hp.port);
  }
  for (const char* local : {"(local)", "."}) {
    const std::string l = local;
    if (hp.host == l || lower(hp.host).rfind(l + "\\", 0) == 0)
      hp.host = "localhost" + hp.host.substr(l.size());
  }
  if (hp.host.empty()) throw DatabaseError("the connection string names no Data Source");
  return hp;
}

void addServer(OdbcText& out, const HostPort& hp, bool freetds) {
  if (freetds) {
    out.add("Server", hp.host);
    if (!hp.port.empty()) out.add("Port", hp.port);
  } else {
    out.add("Server", hp.port.empty() ? hp.host : hp.host + "," + hp.port);
  }
}

void addLogin(OdbcText& out, const ConnectionString& cs) {
  if (integratedSecurity(cs)) {
    // FreeTDS signs in with the Kerberos ticket of the process (GSSAPI); so does Microsoft's
    // driver on Linux. Neither takes a user name then.
    out.add("Trusted_Connection", "Yes");
    return;
  }
  out.add("UID", firstOf(cs, {"User ID", "UID"}).value_or(""));
  out.add("PWD", password(cs));
}

void addEncryption(OdbcText& out, ConnectTarget& target, const ConnectionString& cs,
                   const HostPort& hp, bool freetds) {
  const auto value = firstOf(cs, {"Use Encryption for Data", "Encrypt"});
  const bool required = value && adoTrue(*value);
  // An encrypted connection checks the certificate unless told to trust it, as ADO does.
  const bool trust =
      adoTrue(firstOf(cs, {"Trust Server Certificate", "TrustServerCertificate"}).value_or(""));
  target.encryption_required = required;
  target.verify_certificate = required && !trust;
  // "False" leaves encryption to the server, as the OLE DB provider does.
  if (freetds) {
    out.add("Encryption", required ? "require" : "request");
    if (target.verify_certificate) target.tls_host = hp.host;
  } else {
    out.add("Encrypt", required ? "yes" : "no");
    if (required) out.add("TrustServerCertificate", trust ? "yes" : "no");
  }
}

ConnectTarget mapServer(const ConnectionString& cs, const std::string& driver) {
  // A SQLite driver ignores the server and creates a file named after the database in the
  // working folder (under systemd, "/"): refuse before it can.
  if (lower(driver).find("sqlite") != std::string::npos)
    throw DatabaseError("the ODBC driver " + driver + " opens database files, not servers: " +
                        "address " + dataSource(cs).value_or("") +
                        " needs a SQL Server driver ([ODBC] Driver=FreeTDS, the default); an " +
                        "embedded database is addressed as odbc-sqlite:FOLDER");
  const bool freetds = isFreeTds(driver);
  ConnectTarget target;
  // Braced always: driver names such as "ODBC Driver 18 for SQL Server" hold blanks.
  OdbcText text{"Driver=" + bracedOdbcValue(driver), freetds};
  const HostPort hp = splitDataSource(dataSource(cs).value_or(""));
  addServer(text, hp, freetds);
  if (const auto db = catalog(cs)) text.add("Database", *db);
  addLogin(text, cs);
  if (const auto app = firstOf(cs, {"Application Name", "APP"})) text.add("APP", *app);
  if (const auto wsid = firstOf(cs, {"Workstation ID", "WSID"})) text.add("WSID", *wsid);
  addEncryption(text, target, cs, hp, freetds);
  if (freetds) {
    // A fixed protocol version: FreeTDS's automatic probing ends in a Sybase login that waits
    // for a silent server for ever, past the login time-out. SQL Server answers a newer
    // client with its own version, so 7.4 suits older servers too.
    text.add("TDS_Version", "7.4");
    // Text travels as UTF-8 in both directions, whatever the server's code page.
    text.add("ClientCharset", "UTF-8");
  }
  target.text = std::move(text.text);
  target.integrated = integratedSecurity(cs);
  if (!target.integrated) target.password = password(cs);
  return target;
}

ConnectTarget mapSqliteFile(const ConnectionString& cs, const std::string& data_source) {
  std::string folder = data_source.substr(sizeof kSqlitePrefix - 1);
  if (const auto comma = folder.rfind(',');
      comma != std::string::npos && isDigits(trimmed(folder.substr(comma + 1))))
    folder.resize(comma);
  const std::string file = folder + "/" + catalog(cs).value_or("") + ".db";
  if (file.find_first_of(";{}") != std::string::npos)
    throw DatabaseError("the SQLite3 ODBC driver cannot open a path holding ';' or braces: " +
                        file);
  ConnectTarget target;
  target.sqlite_file = true;
  target.text =
      "Driver={SQLite3};Database=" + file + ";NoCreat=1;Timeout=" + std::to_string(kSqliteBusyMs);
  return target;
}

}  // namespace

std::string quoteOdbcValue(const std::string& value) {
  const bool plain = value.find_first_of(";={}'\"") == std::string::npos &&
                     (value.empty() || (value.front() != ' ' && value.back() != ' '));
  return plain ? value : bracedOdbcValue(value);
}

std::string quoteFreeTdsValue(const std::string& value) {
  if (value.find_first_of("{}") == std::string::npos) return quoteOdbcValue(value);
  // FreeTDS (1.3) takes a braced value verbatim up to the first "};", without undoubling.
  if (value.find("};") != std::string::npos)
    throw DatabaseError("FreeTDS cannot take a connection value that holds \"};\"");
  return "{" + value + "}";
}

std::string bracedOdbcValue(const std::string& value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

ConnectTarget mapConnectionString(const ConnectionString& cs, const std::string& driver) {
  const std::string data_source = trimmed(dataSource(cs).value_or(""));
  ConnectTarget target = lower(data_source).rfind(kSqlitePrefix, 0) == 0
                             ? mapSqliteFile(cs, data_source)
                             : mapServer(cs, driver.empty() ? "FreeTDS" : driver);
  target.login_timeout = seconds(cs, "Connect Timeout", target.login_timeout);
  target.query_timeout = seconds(cs, "Command Timeout", target.query_timeout);
  return target;
}

}  // namespace halvyn::db::odbc
