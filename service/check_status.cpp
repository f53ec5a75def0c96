// HalvynService --check and --status: read-only looks at the settings and both databases.
#include "service/check_status.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "common/connection_templates.h"
#include "common/crypt.h"
#include "common/db/connection.h"
#include "common/exception_log.h"
#include "common/excluded_tables.h"
#include "common/host_environment.h"
#include "common/ini_file.h"
#include "common/machine_settings.h"
#include "common/text.h"
#include "service/Main.h"

namespace halvyn {

namespace {

using Outcome = CheckResult::Outcome;

// The settings as the service's start-up pass reads them.
struct SiteSettings {
  // Where the settings came from, for the messages: the machine settings file's path when one is
  // open, otherwise the INI path followed by " [Paths]".
  std::string source;  // where they came from, for the messages
  // The password is held already passed through DeCrypt. server, database and login are the local
  // server's, while address and port are where the hosted server is reached.
  std::string server, database, login, password, address, port;
  bool win_auth = false;
  bool trust_certificate = false;  // TrustServerCertificate=1: the hosted certificate unchecked
  std::string computer;
  std::string ini_path;
  std::string machine_file;   // the machine settings file in use, empty in file mode
  bool current_crib = false;  // [Sync] CurrentCrib
  std::string stations;       // [Station] StationNo
};

// The ODBC driver is set from the INI file before anything else. The six connection values,
// WinAuth and TrustServerCertificate come from the machine settings file when openMachineSettings
// returns one, otherwise from the INI's [Paths] section. CurrentCrib and StationNo are always read
// from the INI file.
SiteSettings readSettings() {
  SiteSettings s;
  IniFile ini(pathsIniPath());
  const std::string driver = ini.readString("ODBC", "Driver", "");
  // Only a non-empty [ODBC] Driver changes the driver, and it is set before any connection here is
  // built.
  if (!driver.empty()) db::Connection::setOdbcDriver(driver);
  std::unique_ptr<MachineSettings> machine = openMachineSettings();
  s.source = machine ? machineSettingsPath() : ini.path() + " [Paths]";
  if (machine) s.machine_file = machineSettingsPath();
  // A name missing from the machine settings reads as "", the same as a missing INI key, so both
  // sources fail the same emptiness checks.
  auto read = [&](const std::string& name) -> std::string {
    if (machine) return machine->read(name).value_or("");
    return ini.readString("Paths", name, "");
  };
  s.server = read("SERVER");
  s.database = read("DATABASENAME");
  s.login = read("LOGIN");
  s.password = DeCrypt(read("PASSWORD"));
  // Only the exact text "1" turns WinAuth on; "true", "yes" or " 1" leave it off.
  s.win_auth = read("WinAuth") == "1";
  s.address = read("IPADDRESS");
  s.port = read("PortNo");
  s.trust_certificate = read(kTrustServerCertificate) == "1";
  s.computer = computerName();
  s.ini_path = ini.path();
  s.current_crib = ini.readBool("Sync", "CurrentCrib", false);
  s.stations = ini.readString("Station", "StationNo", "");
  return s;
}

// WinAuth builds a string without login or password, so an empty LOGIN is acceptable only in that
// case.
std::string localConnectionString(const SiteSettings& s) {
  return s.win_auth
             ? localConnectionStringWinAuth(s.database, s.server, s.computer)
             : localConnectionStringSqlLogin(s.password, s.login, s.database, s.server, s.computer);
}

// An engine's message, never with a secret in it, on one line.
std::string errorText(const std::exception& e) {
  // Masked first, then each CR or LF becomes a space, so "a\r\nb" prints as "a  b" and each check
  // stays on one output line.
  std::string text = ExceptionLog::mask(e.what());
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Gives the first column of the first row as text, or "" when the query returns no row or no
// column. Callers treat "" as no value.
std::string scalar(db::Connection& c, const std::string& sql) {
  db::ResultSet rs = c.query(sql);
  return rs.rows.empty() || rs.rows.front().empty() ? "" : rs.rows.front().front().asString();
}

// The names SQL Server's catalogue lists for a table's columns or a procedure's parameters.
std::vector<std::string> catalogueNames(db::Connection& c, const std::string& object) {
  // An object that does not exist gives an empty list, because object_id yields NULL and no id
  // equals NULL.
  std::vector<std::string> names;
  for (const auto& row :
       c.query("select name from syscolumns where id = object_id(" + quotedStr(object) + ")").rows)
    names.push_back(row.front().asString());
  return names;
}

// The comparison ignores case, so "key3" matches the catalogue's "Key3".
bool listed(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (equalsNoCase(n, name)) return true;
  return false;
}

// property is an OBJECTPROPERTY name such as IsProcedure or IsTrigger. The result is true when any
// sysobjects row matches.
bool objectExists(db::Connection& c, const std::string& name, const std::string& property) {
  return !c.query("select * from dbo.sysobjects where id = object_id(N'[dbo].[" + name +
                  "]') and OBJECTPROPERTY(id, N'" + property + "') = 1")
              .rows.empty();
}

// The checks share what they found.
class Checker {
 public:
  // The order matters because later checks read what earlier ones stored: s_ and settings_ok_,
  // then local_, credentials_ok_ and hosted_. Every step still runs after a failure. A dependent
  // check then reports waits(...), so one cause gives one real failure followed by "not checked"
  // lines.
  std::vector<CheckResult> run() {
    step("settings", [this] { return settings(); });
    step("settings file", [this] { return settingsFile(); });
    step("crib filter", [this] { return cribFilter(); });
    step("local database", [this] { return openLocal(); });
    step("hosted credentials", [this] { return credentials(); });
    step("local schema", [this] { return localSchema(); });
    step("hosted encryption", [this] { return hostedEncryption(); });
    step("hosted database", [this] { return openHosted(); });
    step("hosted procedure", [this] { return hostedProcedure(); });
    step("hosted Outbox", [this] { return hostedOutbox(); });
    step("this computer", [this] { return registered(); });
    return results_;
  }

 private:
  // A check that throws becomes a Failed result carrying the engine's message. The name is set
  // after the check returns, so checks can leave it empty.
  void step(const std::string& name, const std::function<CheckResult()>& check) {
    CheckResult r;
    try {
      r = check();
    } catch (const std::exception& e) {
      r = {"", Outcome::Failed, errorText(e)};
    }
    r.name = name;
    results_.push_back(r);
  }

  static CheckResult ok(std::string detail) { return {"", Outcome::Ok, std::move(detail)}; }
  static CheckResult failed(std::string detail) { return {"", Outcome::Failed, std::move(detail)}; }
  // waits("settings") gives "not checked: settings failed". It counts as Failed, so the dependent
  // lines also make printChecks report that the service would not synchronise.
  static CheckResult waits(const std::string& what) {
    return failed("not checked: " + what + " failed");
  }

  // Stops at the first empty value in the order SERVER, DATABASENAME, IPADDRESS, PortNo. LOGIN is
  // needed only when WinAuth is not "1", and the password is not checked here.
  CheckResult settings() {
    s_ = readSettings();
    settings_ok_ = false;
    // The chained conditional maps each setting name to the SiteSettings field that holds it.
    for (const char* name : {"SERVER", "DATABASENAME", "IPADDRESS", "PortNo"}) {
      const std::string& value = std::string(name) == "SERVER"         ? s_.server
                                 : std::string(name) == "DATABASENAME" ? s_.database
                                 : std::string(name) == "IPADDRESS"    ? s_.address
                                                                       : s_.port;
      if (value.empty())
        return failed(std::string(name) + " is empty in " + s_.source +
                      ": set it with HalvynInterface (or in that file)");
    }
    if (!s_.win_auth && s_.login.empty())
      return failed("LOGIN is empty in " + s_.source +
                    " and WinAuth is not 1: set the SQL login or WinAuth=1");
    settings_ok_ = true;
    return ok("from " + s_.source + "; local " + s_.database + " on " + s_.server + ", hosted at " +
              s_.address + ", port " + s_.port + "; computer " + s_.computer);
  }

  // The machine settings file holds the local login's scrambled password: its owner alone reads it.
  CheckResult settingsFile() {
    // Without a machine settings file there is no such file to inspect, so the check passes.
    if (s_.machine_file.empty()) return ok("no machine settings file in use (file mode)");
    struct stat st {};
    if (::stat(s_.machine_file.c_str(), &st) != 0)
      return failed("cannot read the mode of " + s_.machine_file + ": " + std::strerror(errno));
    char mode[8];
    // Shows the permission bits in octal: mode 0600 prints "0600". Any group or other bit, even
    // write or execute alone, gives the warning below, so 0644 warns because 0644 & 077 is 044.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if ((st.st_mode & 077) == 0) return ok(s_.machine_file + " mode " + mode);
    return {"", Outcome::Warning,
            s_.machine_file + " (mode " + mode +
                ") can be read by its group or others and holds the local login's password: "
                "chmod 600 " +
                s_.machine_file};
  }

  CheckResult cribFilter() {
    // With the filter off, StationNo is not looked at at all.
    if (!s_.current_crib) return ok("off: the rows of every crib are synchronised");
    // Uses the same static crib-list rules as THalvyn. A StationNo that is blank, or holds only
    // spaces or quotes, names no crib and fails here.
    if (THalvyn::cribListNamesNoCrib(THalvyn::makeCribList(s_.stations)))
      return failed("[Sync] CurrentCrib=1 but [Station] StationNo in " + s_.ini_path +
                    " names no crib, so the crib-filtered rows wait: list this site's cribs "
                    "(StationNo=01,02) or set CurrentCrib=0");
    return ok("on: cribs " + s_.stations);
  }

  // The count on Company proves the login can read a table, not just connect. On failure the
  // connection is closed again, and later checks that test local_.connected() report that they
  // wait.
  CheckResult openLocal() {
    if (!settings_ok_) return waits("settings");
    try {
      local_.setConnectionString(localConnectionString(s_));
      local_.open();
      scalar(local_, "Select count(*) from Company");
    } catch (const std::exception& e) {
      local_.close();
      return failed("cannot open " + s_.database + " on " + s_.server + ": " + errorText(e) +
                    "; check SERVER, DATABASENAME and the login");
    }
    return ok(s_.database + " on " + s_.server);
  }

  // Only the first Company row is read. Its three columns are taken by position in select order
  // and decrypted, and the first empty one fails with credentials_ok_ left false.
  CheckResult credentials() {
    if (!local_.connected()) return waits("local database");
    db::ResultSet rs =
        local_.query("Select ASPPassword, ASPLoginName, ASPDataBaseName from Company");
    if (rs.rows.empty()) return failed("the local Company table has no row");
    const char* names[] = {"ASPPassword", "ASPLoginName", "ASPDataBaseName"};
    std::string* values[] = {&hosted_password_, &hosted_login_, &hosted_database_};
    for (int i = 0; i < 3; ++i) {
      *values[i] = DeCrypt(rs.rows.front()[i].asString());
      if (values[i]->empty())
        return failed(std::string("Company.") + names[i] +
                      " is empty: enter the hosted account in HalvynInterface");
    }
    credentials_ok_ = true;
    return ok("hosted database " + hosted_database_ + ", login " + hosted_login_);
  }

  // missing collects ", name" pieces, and substr(2) drops the leading ", ". Missing items give
  // only a Warning, so they do not stop would_sync.
  CheckResult localSchema() {
    if (!local_.connected()) return waits("local database");
    std::string missing;
    if (!listed(catalogueNames(local_, "DeleteHst"), "Key3")) missing += ", DeleteHst.Key3";
    if (!objectExists(local_, "sp_LocalSyncOutBox", "IsProcedure"))
      missing += ", procedure sp_LocalSyncOutBox";
    if (!objectExists(local_, "DelRoboMinMax", "IsTrigger")) missing += ", trigger DelRoboMinMax";
    if (missing.empty()) return ok("DeleteHst.Key3, sp_LocalSyncOutBox and DelRoboMinMax present");
    // The start-up pass adds them; only a login without the right to alter the schema fails.
    return {"", Outcome::Warning,
            "missing " + missing.substr(2) +
                ": the service adds them when it starts (its login needs the right to alter "
                "the schema)"};
  }

  // Depends only on the settings; no hosted connection is made here.
  CheckResult hostedEncryption() {
    if (!settings_ok_) return waits("settings");
    if (!s_.trust_certificate)
      return ok(
          "required; the server's certificate is verified against the system's trust "
          "store");
    return {"", Outcome::Warning,
            std::string(kTrustServerCertificate) + "=1 in " + s_.source +
                ": encryption is required, but the hosted server's certificate is not "
                "verified, so another server could pose as it; install a certificate the "
                "system trusts and remove the setting"};
  }

  // Combines the decrypted Company account with the address, port and certificate setting from the
  // site settings. On failure the connection is closed, so the three hosted checks that follow
  // wait.
  CheckResult openHosted() {
    if (!credentials_ok_) return waits("hosted credentials");
    try {
      hosted_.setConnectionString(hostedConnectionString(hosted_password_, hosted_login_,
                                                         hosted_database_, s_.address, s_.port,
                                                         s_.computer, s_.trust_certificate));
      hosted_.open();
    } catch (const std::exception& e) {
      hosted_.close();
      return failed("cannot open " + hosted_database_ + " at " + s_.address + ", port " + s_.port +
                    ": " + errorText(e) +
                    "; check IPADDRESS, PortNo, the network and the hosted login");
    }
    return ok(hosted_database_ + " at " + s_.address + ", port " + s_.port);
  }

  // An empty catalogue list is reported as a missing procedure. The two parameter names and
  // Issue.ComputerName are shown as yes or no, and neither answer turns the result into a failure.
  CheckResult hostedProcedure() {
    if (!hosted_.connected()) return waits("hosted database");
    const std::vector<std::string> parameters = catalogueNames(hosted_, "sp_HalvynTran");
    if (parameters.empty())
      return failed("sp_HalvynTran is missing in " + hosted_database_ +
                    ": install the hosted schema's procedures; no transaction can upload");
    auto yesNo = [](bool b) { return b ? "yes" : "no"; };
    const bool issue = listed(catalogueNames(hosted_, "Issue"), "ComputerName");
    return ok(std::string("sp_HalvynTran present; @ComputerName: ") +
              yesNo(listed(parameters, "@ComputerName")) +
              ", @DiscrepantQty: " + yesNo(listed(parameters, "@DiscrepantQty")) +
              "; Issue.ComputerName: " + yesNo(issue));
  }

  // The read error is caught here rather than in step(), so the message can name the right that
  // the hosted login needs.
  CheckResult hostedOutbox() {
    if (!hosted_.connected()) return waits("hosted database");
    try {
      scalar(hosted_, "Select Top 1 recordid from Outbox where Outbox.Processed = 0");
    } catch (const std::exception& e) {
      return failed("the Outbox cannot be read: " + errorText(e) +
                    "; the hosted login needs to read and change Outbox");
    }
    return ok("readable");
  }

  // count(*) comes back as text, and "0" or no value both give a Warning rather than a failure.
  CheckResult registered() {
    if (!hosted_.connected()) return waits("hosted database");
    const std::string n = scalar(
        hosted_, "Select count(*) from Control where ComputerName = " + quotedStr(s_.computer));
    if (n == "0" || n.empty())
      return {"", Outcome::Warning,
              s_.computer +
                  " is not in the hosted Control table: uploads work, but no web "
                  "change is queued for this computer until the web product lists it"};
    return ok(s_.computer + " is listed in the hosted Control table");
  }

  // The state the checks share, filled in run()'s order. local_ and hosted_ stay open until the
  // Checker is destroyed.
  std::vector<CheckResult> results_;
  SiteSettings s_;
  bool settings_ok_ = false, credentials_ok_ = false;
  std::string hosted_password_, hosted_login_, hosted_database_;
  db::Connection local_, hosted_;
};

// Falls through to "" for any value outside the three listed outcomes.
const char* outcomeText(Outcome o) {
  switch (o) {
    case Outcome::Ok:
      return "OK";
    case Outcome::Warning:
      return "WARNING";
    case Outcome::Failed:
      return "FAILED";
  }
  return "";
}

// The download names the Outbox row it failed on ("Outbox row N: ..."): the latest such line
// of the exception log for each row.
std::map<std::string, std::string> downloadFailures() {
  std::map<std::string, std::string> lines;
  std::ifstream in(homeFolder() + "/ExcMagic.Log");
  const std::string mark = "Outbox row ";
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find(mark);
    if (at == std::string::npos) continue;
    const auto colon = line.find(':', at);
    if (colon != std::string::npos)
      lines[line.substr(at + mark.size(), colon - at - mark.size())] = line;
  }
  return lines;
}

// Local rows still to upload: ASPProcessed = 0 in every table that takes part, and the
// deletion records.
std::map<std::string, long> localPending(db::Connection& local) {
  // Candidate tables are the local table names filtered through removetablenames, plus DeleteHst.
  // A table without an ASPProcessed column is skipped, and zero counts are left out, so the map
  // holds only tables with waiting rows.
  std::map<std::string, long> counts;
  std::vector<std::string> tables = local.tableNames();
  removetablenames(tables);
  if (!listed(tables, "DeleteHst")) tables.push_back("DeleteHst");
  for (const std::string& table : tables) {
    if (!listed(local.columnNames(table), "ASPProcessed")) continue;
    // Prefixing "0" makes an empty scalar parse as 0, and "12" as "012", which is 12.
    const long n = std::stol("0" + scalar(local, "Select count(*) from " + quotedIdentifier(table) +
                                                     " where ASPProcessed = 0"));
    if (n) counts[table] = n;
  }
  return counts;
}

// The download takes the rows in RecordID order; the first waiting row that it reported
// failing on is the one that holds the download up.
std::optional<DownloadBlockage> downloadBlockage(db::Connection& hosted,
                                                 const std::string& computer) {
  // Only rows still unprocessed for this computer are considered, in RecordID order. The first one
  // whose RecordID text exactly matches a logged key is returned, and rows with no logged failure
  // are passed over.
  const std::map<std::string, std::string> failures = downloadFailures();
  db::ResultSet waiting = hosted.query(
      "Select RecordID, TableName, Type, ID, Key1, Key2 from Outbox where Processed = 0 "
      "and ComputerName = ? order by RecordID",
      {computer});
  for (const auto& r : waiting.rows) {
    const auto failure = failures.find(r[0].asString());
    if (failure == failures.end()) continue;
    // The log line is masked again, because it goes into the status output as it stands.
    return DownloadBlockage{r[0].asString(),
                            r[1].asString(),
                            r[2].asString(),
                            r[3].asString(),
                            r[4].asString(),
                            r[5].asString(),
                            ExceptionLog::mask(failure->second)};
  }
  return std::nullopt;
}

}  // namespace

// Each call builds a fresh Checker, so no state or open connection carries over between runs.
std::vector<CheckResult> runChecks() { return Checker().run(); }

// would_sync turns false on any Failed line, while Warnings leave it true. Both output forms
// return 0 when the service would synchronise and 1 otherwise.
int printChecks(std::ostream& out, bool json) {
  const std::vector<CheckResult> results = runChecks();
  bool would_sync = true;
  for (const CheckResult& r : results) would_sync = would_sync && r.outcome != Outcome::Failed;
  if (json) {
    out << checksJson(results, would_sync) << "\n";
    return would_sync ? 0 : 1;
  }
  for (const CheckResult& r : results)
    out << r.name << ": " << outcomeText(r.outcome) << " - " << r.detail << "\n";
  out << (would_sync ? "The service would synchronise.\n"
                     : "The service would not synchronise: fix the lines marked FAILED.\n");
  return would_sync ? 0 : 1;
}

// The Company credentials are read only after the local database opens and the pending counts
// succeed. Any earlier local failure leaves database empty, and the hosted part is then skipped as
// "no hosted credentials".
StatusReport readStatus() {
  StatusReport report;
  const SiteSettings s = readSettings();
  report.computer = s.computer;
  std::string password, login, database;
  try {
    // Both connections are locals, so each is destroyed when its try block is left, whether
    // normally or by an exception.
    db::Connection local(localConnectionString(s));
    local.open();
    report.upload = localPending(local);
    report.local_readable = true;
    db::ResultSet rs =
        local.query("Select ASPPassword, ASPLoginName, ASPDataBaseName from Company");
    if (!rs.rows.empty()) {
      password = DeCrypt(rs.rows.front()[0].asString());
      login = DeCrypt(rs.rows.front()[1].asString());
      database = DeCrypt(rs.rows.front()[2].asString());
    }
  } catch (const std::exception& e) {
    report.local_error = errorText(e);
  }
  // This exact text is a marker: printStatusText compares against it to print "unknown" instead of
  // "cannot be read".
  if (database.empty()) {
    report.hosted_error = "no hosted credentials";
    return report;
  }
  try {
    db::Connection hosted(hostedConnectionString(password, login, database, s.address, s.port,
                                                 s.computer, s.trust_certificate));
    hosted.open();
    // Counts waiting Outbox rows for this computer, grouped by table, into report.download.
    for (const auto& row : hosted
                               .query("Select TableName, count(*) from Outbox where Processed = 0 "
                                      "and ComputerName = ? group by TableName",
                                      {s.computer})
                               .rows)
      report.download[row[0].asString()] = static_cast<long>(row[1].asInteger());
    // Read as text. An empty value is printed as "never".
    report.last_sync =
        scalar(hosted, "Select max(LastSyncTime) from Control where ComputerName = " +
                           quotedStr(s.computer));
    // hosted_readable is set only after every hosted query has succeeded, so a failing blockage
    // lookup marks the whole hosted side unreadable.
    report.blockage = downloadBlockage(hosted, s.computer);
    report.hosted_readable = true;
  } catch (const std::exception& e) {
    report.hosted_error = errorText(e);
  }
  return report;
}

namespace {

// Tables print in map order, that is sorted by name: counts {Issue 2, Item 1} add " (Issue 2, Item
// 1)" after the total. An empty map prints no parentheses.
void printCounts(std::ostream& out, const std::string& title,
                 const std::map<std::string, long>& counts) {
  const long total = StatusReport::total(counts);
  out << title << ": " << total << (total == 1 ? " row" : " rows");
  std::string sep = " (";
  for (const auto& [table, n] : counts) {
    out << sep << table << " " << n;
    sep = ", ";
  }
  out << (counts.empty() ? "" : ")") << "\n";
}

// An unreadable local database does not stop the hosted lines. An unreadable hosted database ends
// the output before the last sync and blockage lines.
void printStatusText(std::ostream& out, const StatusReport& r) {
  out << "computer: " << r.computer << "\n";
  if (r.local_readable)
    printCounts(out, "crib -> web waiting", r.upload);
  else
    out << "local database: cannot be read: " << r.local_error << " (see --check)\n";
  if (!r.hosted_readable) {
    if (r.hosted_error == "no hosted credentials")
      out << "hosted database: unknown (no hosted credentials; see --check)\n";
    else
      out << "hosted database: cannot be read: " << r.hosted_error << " (see --check)\n";
    return;
  }
  printCounts(out, "web -> crib waiting", r.download);
  out << "last sync: " << (r.last_sync.empty() ? "never" : r.last_sync) << "\n";
  if (!r.blockage) {
    out << "download: not blocked\n";
    return;
  }
  const DownloadBlockage& b = *r.blockage;
  out << "download blocked at Outbox row " << b.record_id << " (table " << b.table << ", type "
      << b.type << ", ID " << b.id << ", keys '" << b.key1 << "', '" << b.key2 << "')\n"
      << "  last error in the exception log: " << b.log_line << "\n";
}

}  // namespace

// The exit code reflects only whether both databases could be read. Waiting rows or a blocked
// download still return 0.
int printStatus(std::ostream& out, bool json) {
  const StatusReport report = readStatus();
  if (json)
    out << statusJson(report) << "\n";
  else
    printStatusText(out, report);
  return report.local_readable && report.hosted_readable ? 0 : 1;
}

}  // namespace halvyn
