#include "common/db/odbc/odbc_connection_string.h"

#include <algorithm>
#include <cctype>
#include <charconv>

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
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isdigit(c) != 0;
  });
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

void add(std::string& out, const char* key, const std::string& value) {
  if (!out.empty()) out += ';';
  out += key;
  out += '=';
  out += quoteOdbcValue(value);
}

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

void addServer(std::string& out, const HostPort& hp, bool freetds) {
  if (freetds) {
    add(out, "Server", hp.host);
    if (!hp.port.empty()) add(out, "Port", hp.port);
  } else {
    add(out, "Server", hp.port.empty() ? hp.host : hp.host + "," + hp.port);
  }
}

void addLogin(std::string& out, const ConnectionString& cs) {
  if (adoTrue(cs.getOr("Integrated Security", ""))) {
    // FreeTDS signs in with the Kerberos ticket of the process (GSSAPI); so does Microsoft's
    // driver on Linux. Neither takes a user name then.
    add(out, "Trusted_Connection", "Yes");
    return;
  }
  add(out, "UID", cs.getOr("User ID", ""));
  add(out, "PWD", cs.getOr("Password", ""));
}

void addEncryption(std::string& out, const ConnectionString& cs, bool freetds) {
  const auto value = cs.get("Use Encryption for Data");
  const bool required = value && adoTrue(*value);
  // "False" leaves encryption to the server, as the OLE DB provider does.
  if (freetds)
    add(out, "Encryption", required ? "require" : "request");
  else
    add(out, "Encrypt", required ? "yes" : "no");
}

ConnectTarget mapServer(const ConnectionString& cs, const std::string& driver) {
  const bool freetds = isFreeTds(driver);
  ConnectTarget target;
  // Braced always: driver names such as "ODBC Driver 18 for SQL Server" hold blanks.
  target.text = "Driver=" + bracedOdbcValue(driver);
  addServer(target.text, splitDataSource(cs.getOr("Data Source", "")), freetds);
  if (const auto db = cs.get("Initial Catalog")) add(target.text, "Database", *db);
  addLogin(target.text, cs);
  if (const auto app = cs.get("Application Name")) add(target.text, "APP", *app);
  if (const auto wsid = cs.get("Workstation ID")) add(target.text, "WSID", *wsid);
  addEncryption(target.text, cs, freetds);
  // Text travels as UTF-8 in both directions, whatever the server's code page.
  if (freetds) add(target.text, "ClientCharset", "UTF-8");
  if (!adoTrue(cs.getOr("Integrated Security", ""))) target.password = cs.getOr("Password", "");
  return target;
}

ConnectTarget mapSqliteFile(const ConnectionString& cs, const std::string& data_source) {
  std::string folder = data_source.substr(sizeof kSqlitePrefix - 1);
  if (const auto comma = folder.rfind(','); comma != std::string::npos &&
                                            isDigits(trimmed(folder.substr(comma + 1))))
    folder.resize(comma);
  const std::string file = folder + "/" + cs.getOr("Initial Catalog", "") + ".db";
  if (file.find_first_of(";{}") != std::string::npos)
    throw DatabaseError("the SQLite3 ODBC driver cannot open a path holding ';' or braces: " +
                        file);
  ConnectTarget target;
  target.sqlite_file = true;
  target.text = "Driver={SQLite3};Database=" + file +
                ";NoCreat=1;Timeout=" + std::to_string(kSqliteBusyMs);
  return target;
}

}  // namespace

std::string quoteOdbcValue(const std::string& value) {
  const bool plain = value.find_first_of(";={}'\"") == std::string::npos &&
                     (value.empty() || (value.front() != ' ' && value.back() != ' '));
  return plain ? value : bracedOdbcValue(value);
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
  const std::string data_source = trimmed(cs.getOr("Data Source", ""));
  ConnectTarget target = lower(data_source).rfind(kSqlitePrefix, 0) == 0
                             ? mapSqliteFile(cs, data_source)
                             : mapServer(cs, driver.empty() ? "FreeTDS" : driver);
  target.login_timeout = seconds(cs, "Connect Timeout", target.login_timeout);
  target.query_timeout = seconds(cs, "Command Timeout", target.query_timeout);
  return target;
}

}  // namespace halvyn::db::odbc
