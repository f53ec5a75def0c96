// The service module: start-up pass, sync cycle and the crib-list rule.
#include "service/Main.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <optional>

#include "common/connection_templates.h"
#include "common/crypt.h"
#include "common/exception_log.h"
#include "common/excluded_tables.h"
#include "common/host_environment.h"
#include "common/ini_file.h"
#include "common/journal.h"
#include "common/machine_settings.h"
#include "common/text.h"
#include "service/declare_param.h"
#include "service/exit_status.h"

namespace halvyn {

namespace {

using Timer = ServiceHost::TimerId;

// The lowest allowed cycle interval, and its default.
constexpr int kMinimumInterval = 30;  // seconds
// The delay before Timer2 runs the start-up pass.
constexpr std::chrono::milliseconds kStartupDelay{3000};

int readInterval(const IniFile& ini) {
  // Values below 30 are raised to 30, and a missing key reads as 30: Time=10 gives 30, Time=120
  // gives 120.
  return std::max(kMinimumInterval, ini.readInteger("Halvyn", "Time", kMinimumInterval));
}

// Writes a boolean back as "1" or "0" (creating the key when missing). A key that already
// reads so is left alone: the file is not rewritten every cycle for nothing.
void writeBack(IniFile& ini, const std::string& section, const std::string& key, bool value) {
  const char* text = value ? "1" : "0";
  // Compares the stored text with "1" or "0" exactly, so a value such as "true" is rewritten in
  // that form.
  if (!ini.hasKey(section, key) || ini.readString(section, key, "") != text)
    ini.writeBool(section, key, value);
}

}  // namespace

THalvyn::THalvyn(ServiceHost& host)
    : UploadComponents(LocalConnection), DownloadComponents(LocalConnection), host_(host) {
  qryDedLock.setCommandText("SET DEADLOCK_PRIORITY LOW");
  WebConnection.setCatalogueCached(true);
  host_.setInterval(Timer::Timer2, kStartupDelay);
  host_.setInterval(Timer::Timer1, std::chrono::seconds(kMinimumInterval));
  // Timer2 runs the start-up pass once, after 3 s. Timer1 runs the cycle, at 30 s until the pass
  // sets the configured interval. A pass that returns false with a nonzero exit_code_ asks the
  // host to stop with that code. An idle start returns false with code 0 and keeps the process
  // running.
  host_.setHandler(Timer::Timer2, [this] {
    if (!Timer2Timer() && exit_code_ != 0) host_.requestStop(exit_code_);
  });
  host_.setHandler(Timer::Timer1, [this] { Timer1Timer(); });
}

THalvyn::~THalvyn() {
  // Timers are disabled and their handlers cleared, so the host holds no lambda that captures this
  // once the object is gone.
  host_.setEnabled(Timer::Timer1, false);
  host_.setEnabled(Timer::Timer2, false);
  host_.setHandler(Timer::Timer1, nullptr);
  host_.setHandler(Timer::Timer2, nullptr);
}

void THalvyn::ServiceExecute() {
  SetupExcMagic();
  // Only enables Timer2; the work starts when the host fires it.
  host_.setEnabled(Timer::Timer2, true);
}

// Every error goes to "ExcMagic.Log" in the home folder and, for the journal, to stderr.
void THalvyn::SetupExcMagic() { ExceptionLog::configure("HalvynService", homeFolder(), true); }

// ---- Start-up pass ----------------------------------------------------------------------------

bool THalvyn::Timer2Timer() {
  // Disabled first, so the pass runs once for each enable.
  host_.setEnabled(Timer::Timer2, false);
  // Makes the first cycle call AssignConnection.
  JustStarting = true;
  SetupExcMagic();
  ItemsMemo.clear();
  ListBox1.clear();
  ListBox2.clear();
  LBRestructure.clear();
  std::string local_password, password, login, database;
  // The steps run in order, and && stops at the first one that returns false; a step that throws
  // is logged and stops the pass as well. Later steps rely on earlier ones: the credentials come
  // from the Company row that the local database step opened, and registration uses the hosted
  // connection opened just before it.
  return startupStep("Start-up: settings", [&] { return readLocalSettings(local_password); }) &&
         startupStep("Start-up: open the local database",
                     [&] {
                       // ComputerName is read before the connection strings, which both carry it.
                       ComputerName = computerName();
                       WebConnection.close();
                       LocalConnection.close();
                       setLocalConnectionString(local_password);
                       return openLocalDatabase();
                     }) &&
         startupStep("Start-up: hosted credentials",
                     [&] { return readCompanyCredentials(password, login, database); }) &&
         startupStep("Start-up: local schema upkeep",
                     [&] {
                       UpgradeLocalSchema();
                       return true;
                     }) &&
         startupStep("Start-up: open the hosted database",
                     [&] {
                       HostedConnectionString =
                           hostedConnectionString(password, login, database, IPAddress, PortNo,
                                                  ComputerName, TrustServerCertificate);
                       tbCompany.close();
                       WebConnection.setConnectionString(HostedConnectionString);
                       WebConnection.open();
                       return true;
                     }) &&
         startupStep("Start-up: register this computer", [&] {
           registerComputer();
           fillTableLists();
           // Timer1 starts only after registration, using the interval read from paths.ini.
           host_.setInterval(Timer::Timer1, std::chrono::seconds(TimeInSec));
           host_.setEnabled(Timer::Timer1, true);
           // The hosted connection is closed again after registration; each cycle reaches it anew
           // through probeHosted.
           WebConnection.close();
           reportStarted();
           return true;
         });
}

void THalvyn::reportStarted() {
  // ListBox2 holds the local tables left after removetablenames.
  const std::string status = "started: " + std::to_string(ListBox2.size()) +
                             " local tables, first cycle in " + std::to_string(TimeInSec) + " s";
  journalLine(JournalPriority::Notice, status);
  host_.reportReady(status);
}

// Runs one step of the start-up pass: false when it stopped the pass (an error ends the
// process with the step's name and the error in the log).
bool THalvyn::startupStep(const std::string& name, const std::function<bool()>& step) {
  try {
    // A step's own false result, such as an idle or configuration stop, is passed through
    // unchanged; only exceptions go to startupFailed with kExitStartupFailed.
    return step();
  } catch (const std::exception& e) {
    tbCompany.close();
    qryControl.close();
    WebConnection.close();
    return startupFailed(name, e.what(), kExitStartupFailed);
  }
}

// Always returns false, so callers can return its result to stop the pass.
bool THalvyn::startupFailed(const std::string& step, const std::string& reason, int exit_code) {
  ExceptionLog::write(step, reason + " (the service stops)");
  LocalConnection.close();
  exit_code_ = exit_code;
  return false;
}

// The machine settings file, or paths.ini [Paths] when it cannot be opened for writing.
bool THalvyn::readLocalSettings(std::string& password) {
  // The interval and the ODBC driver come from paths.ini even when machine settings exist.
  IniFile ini(pathsIniPath());
  TimeInSec = readInterval(ini);
  const std::string driver = ini.readString("ODBC", "Driver", "");
  if (!driver.empty()) db::Connection::setOdbcDriver(driver);
  std::unique_ptr<MachineSettings> machine = openMachineSettings();
  // Without machine settings, every value comes from paths.ini [Paths] and a missing key takes the
  // file default; with them, a missing value reads as empty.
  const bool file_mode = machine == nullptr;
  auto stored = [&](const std::string& name) -> std::optional<std::string> {
    if (!file_mode) return machine->read(name);
    if (!ini.hasKey("Paths", name)) return std::nullopt;
    return ini.readString("Paths", name, "");
  };
  auto read = [&](const std::string& name, const std::string& file_default) {
    // If SERVER is missing, file mode gives "ERROR" and machine mode gives ""; the check below
    // rejects both.
    return stored(name).value_or(file_mode ? file_default : "");
  };
  SERVERNAME = read("SERVER", "ERROR");
  if (SERVERNAME.empty() || (file_mode && SERVERNAME == "ERROR")) {
    const std::string where =
        file_mode ? "[Paths] SERVER in " + ini.path() : "SERVER in " + machineSettingsPath();
    return startupFailed("Start-up: settings", where + " is missing", kExitConfiguration);
  }
  DATABASENAME = read("DATABASENAME", "ERROR");
  SLOGIN = read("LOGIN", "ERROR");
  // The password is stored scrambled. The file-mode default is a scrambled "ERROR", so it goes
  // through DeCrypt like a stored value.
  password = DeCrypt(read("PASSWORD", Crypt("ERROR")));
  const std::optional<std::string> win_auth = stored("WinAuth");
  // An empty optional compared with "1" is false, so a missing WinAuth selects the SQL login.
  WinAuth = win_auth == "1";
  // A missing or unexpected value is written back as 0; "0" and "1" are left as they are.
  if (!WinAuth && win_auth != "0") writeBackWinAuth(machine.get(), ini);
  IPAddress = read("IPADDRESS", "");
  PortNo = read("PortNo", "");
  TrustServerCertificate = read(kTrustServerCertificate, "") == "1";
  // Without an address or a port the pass stops with exit_code_ still 0, so the Timer2 handler
  // keeps the process alive: it reports ready and stays idle.
  if (IPAddress.empty() || PortNo.empty()) {
    idle_ = true;
    const std::string reason = std::string(IPAddress.empty() ? "IPADDRESS" : "PortNo") +
                               " is empty: the service stays idle and never synchronises";
    ExceptionLog::write("Start-up: settings", reason);
    host_.reportReady("idle: " + reason);
    return false;
  }
  return true;
}

// Anything but "1" selects the SQL login and is stored as "0".
void THalvyn::writeBackWinAuth(MachineSettings* machine, IniFile& ini) {
  try {
    if (machine)
      machine->write("WinAuth", "0");
    else
      ini.writeString("Paths", "WinAuth", "0");
  } catch (const std::exception& e) {
    // A failed write is only logged; the start-up goes on.
    ExceptionLog::write("Start-up: write WinAuth", e.what());
  }
}

void THalvyn::setLocalConnectionString(std::string& password) {
  LocalConnection.setConnectionString(
      WinAuth ? localConnectionStringWinAuth(DATABASENAME, SERVERNAME, ComputerName)
              : localConnectionStringSqlLogin(password, SLOGIN, DATABASENAME, SERVERNAME,
                                              ComputerName));
  // Once the password is in the connection string it is cleared; with Windows authentication the
  // login is cleared too.
  if (WinAuth) SLOGIN.clear();
  password.clear();
}

bool THalvyn::openLocalDatabase() {
  LocalConnection.open();
  // tbCompany is opened only when the connection reports connected; the credentials step reads it
  // afterwards.
  if (LocalConnection.connected()) {
    tbCompany.close();
    tbCompany.setCommandText("Select * from [Company]");
    tbCompany.open();
  }
  return true;
}

// The hosted credentials of the first Company row, unscrambled.
bool THalvyn::readCompanyCredentials(std::string& password, std::string& login,
                                     std::string& database) {
  const char* names[] = {"ASPPassword", "ASPLoginName", "ASPDataBaseName"};
  std::string* values[] = {&password, &login, &database};
  tbCompany.first();
  for (int i = 0; i < 3; ++i) {
    *values[i] = tbCompany.eof() ? "" : tbCompany.fieldByName(names[i]).asString();
    if (values[i]->empty()) {
      tbCompany.close();
      return startupFailed("Start-up: hosted credentials",
                           std::string("Company.") + names[i] + " is empty", kExitConfiguration);
    }
  }
  // Unscrambled only once all three are present.
  for (std::string* v : values) *v = DeCrypt(*v);
  return true;
}

void THalvyn::registerComputer() {
  qryControl.close();
  qryControl.sql().clear();
  qryControl.sql().add("Select * from Control");
  qryControl.sql().add("where ComputerName =  :ComputerName");
  // The computer name is bound as a string parameter of up to 60 characters rather than pasted
  // into the SQL.
  declareParam(qryControl.parameters(), "ComputerName", db::FieldType::String, 60).value =
      ComputerName;
  qryControl.open();
  // A new computer is inserted with Synch on and Port 1. An existing one with Synch off is
  // switched back on; one already on is left untouched.
  if (qryControl.isEmpty()) {
    qryControl.insert();
    qryControl.fieldByName("ComputerName").setValue(ComputerName);
    qryControl.fieldByName("Synch").setValue(true);
    qryControl.fieldByName("Port").setValue(1);
    qryControl.post();
  } else if (!qryControl.fieldByName("Synch").asBoolean()) {
    qryControl.edit();
    qryControl.fieldByName("Synch").setValue(true);
    qryControl.post();
  }
  qryControl.close();
}

void THalvyn::fillTableLists() {
  // ListBox1 gets the hosted tables, ListBox2 the local ones minus those removetablenames takes
  // out.
  ListBox1 = WebConnection.tableNames();
  ListBox2 = LocalConnection.tableNames();
  removetablenames(ListBox2);
}

// ---- Sync cycle -------------------------------------------------------------------------------

void THalvyn::Timer1Timer() {
  const auto started = std::chrono::steady_clock::now();
  // Reset for each cycle, so reportCycle shows only this cycle's rows.
  cycleCounts = {};
  runCycle();
  reportCycle(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// One line per cycle: info when it synchronised, a warning when it did not (the reason is in
// the exception log and the journal already).
void THalvyn::reportCycle(double seconds) {
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1f s", seconds);
  // For example "cycle 5: rows up 3, rows down 0, 1.2 s", or "cycle 6: not synchronised (see
  // ExcMagic.Log), 0.4 s".
  last_cycle_summary_ =
      "cycle " + std::to_string(cycle_count_) +
      (last_cycle_synced_ ? ": rows up " + std::to_string(cycleCounts.rows_up) + ", rows down " +
                                std::to_string(cycleCounts.rows_down)
                          : ": not synchronised (see ExcMagic.Log)") +
      ", " + duration;
  journalLine(last_cycle_synced_ ? JournalPriority::Info : JournalPriority::Warning,
              last_cycle_summary_);
  host_.reportStatus(last_cycle_summary_);
  host_.keepAlive();
}

void THalvyn::runCycle() {
  // Timer1 is off while the cycle runs, so a long cycle does not overlap the next tick; cycleSteps
  // turns it back on at its end.
  host_.setEnabled(Timer::Timer1, false);
  ++cycle_count_;
  // Set true only at the end of syncBlock, so every early return reports the cycle as not
  // synchronised.
  last_cycle_synced_ = false;
  cycleSteps();
  // One sign-in per cycle: the hosted schema and its catalogue may change between cycles.
  WebConnection.close();
}

void THalvyn::cycleSteps() {
  readCycleSettings();
  // A changed Time in paths.ini takes effect from this cycle on.
  host_.setInterval(Timer::Timer1, std::chrono::seconds(TimeInSec));
  if (JustStarting) {
    try {
      AssignConnection();
      // Cleared only after AssignConnection succeeds.
      JustStarting = false;
    } catch (const std::exception& e) {
      // Retried by the next cycle: without the flags no cycle could ever sync.
      ExceptionLog::write("Cycle: read the hosted schema version", e.what());
      ResetCon();
      return;
    }
  }
  if (!probeHosted()) return;
  try {
    LocalConnection.open();
  } catch (const std::exception& e) {
    ExceptionLog::write("Cycle: open the local database", e.what());
    ResetCon();
    return;
  }
  // The sync runs only when the probe dataset is active and the local connection is up.
  if (temp->active() && LocalConnection.connected()) syncBlock();
  armTimer1();
}

// A timer that ResetCon already restarted keeps its countdown from that moment.
void THalvyn::armTimer1() {
  if (!host_.enabled(Timer::Timer1)) host_.setEnabled(Timer::Timer1, true);
}

void THalvyn::readCycleSettings() {
  try {
    IniFile ini(pathsIniPath());
    TimeInSec = readInterval(ini);
    EmpExcludeCrib = ini.readBool("Emp", "ExcludeCrib", false);
    synchcurrentcrib = ini.readBool("Sync", "CurrentCrib", false);
    const std::string cribs = ini.readString("Station", "StationNo", "");
    // When CurrentCrib is off, currentcrib keeps its previous value.
    if (synchcurrentcrib) currentcrib = makeCribList(cribs);
    if (cribFilterWaits()) {
      ExceptionLog::write("Cycle: paths.ini",
                          "[Sync] CurrentCrib=1 but [Station] StationNo names no crib: the rows "
                          "of the crib-filtered tables wait in both directions until StationNo "
                          "lists this site's cribs (or CurrentCrib=0)");
    }
    const int page = ini.readInteger("Halvyn", "PageSize", 500);
    // A PageSize of 0 or below falls back to 500.
    PageSize = page >= 1 ? static_cast<std::size_t>(page) : 500;
    // Written back after reading, so missing keys appear in paths.ini with their defaults.
    writeBack(ini, "Emp", "ExcludeCrib", EmpExcludeCrib);
    writeBack(ini, "Sync", "CurrentCrib", synchcurrentcrib);
  } catch (const std::exception& e) {
    // A paths.ini that cannot be written back must not stop the sync.
    ExceptionLog::write("Cycle: paths.ini", e.what());
  }
}

bool THalvyn::probeHosted() {
  try {
    // The previous probe dataset is released before a new one is made on the hosted connection.
    temp.reset();
    temp = std::make_unique<db::Dataset>(WebConnection);
    // The query only has to succeed: that shows the hosted database answers and has its Outbox
    // table.
    temp->sql().add("Select Top 1 recordid from Outbox");
    temp->sql().add("where Outbox.Processed = 0");
    temp->open();
    return true;
  } catch (const std::exception& e) {
    ExceptionLog::write("Cycle: reach the hosted database", e.what());
    ResetCon();
    return false;
  }
}

void THalvyn::syncBlock() {
  try {
    resetado();
    // Upload runs before download, and the host is kept alive between the two long steps.
    LocalToServer();
    host_.keepAlive();
    ServerToLocal();
    host_.keepAlive();
    // The hosted stamps are written only after both directions succeeded; any exception skips
    // them, and the cycle counts as not synchronised.
    stampSyncTime();
    LocalConnection.close();
    if (IsZelbicVersion) {
      toTable1.close();
      toTable1.setConnection(LocalConnection);
      toTable1.sql().clear();
      // The local Company gets its own stamp from stampTime, which is read again here.
      toTable1.sql().add("Update Company SET LastSyncTime = " + quotedStr(stampTime()));
      toTable1.execSQL();
    }
    last_cycle_synced_ = true;
  } catch (const std::exception& e) {
    ExceptionLog::write("Cycle", e.what());
    ResetCon();
  }
}

// The local time to the second, as the date and long time formats write it.
std::string THalvyn::stampTime() const {
  db::DateTime now = host_.now();
  // Dropping the milliseconds makes the ISO text end at the second.
  now.millisecond = 0;
  return now.toIso();
}

// Both stamps in one hosted round trip.
void THalvyn::stampSyncTime() {
  // getdate() is the hosted server's clock, while ClientSyncTime is this computer's. ComputerName
  // passes through quotedStr before going into the text.
  qryUpdTime->setCommandText(
      "Update Company SET LastSyncTime = getdate(), ClientSyncTime = " + quotedStr(stampTime()) +
      ";\nUpdate Control SET LastSyncTime = getdate() where ComputerName = " +
      quotedStr(ComputerName));
  qryUpdTime->execute();
}

CycleSettings THalvyn::cycleSettings() const {
  // Copies the current per-cycle settings by value into one struct.
  CycleSettings settings;
  settings.ComputerName = ComputerName;
  settings.synchcurrentcrib = synchcurrentcrib;
  settings.currentcrib = currentcrib;
  settings.EmpExcludeCrib = EmpExcludeCrib;
  settings.IsRightVersion = IsRightVersion;
  settings.IsZelbicVersion = IsZelbicVersion;
  settings.IsIssueVersion = IsIssueVersion;
  settings.PageSize = PageSize;
  return settings;
}

// ---- Crib-list rule ---------------------------------------------------------------------------

std::string THalvyn::makeCribList(std::string text) {
  // Each comma-separated piece goes through quotedStr as it stands, spaces included, and the
  // pieces are joined with commas. "01,02" gives quotedStr("01") + "," + quotedStr("02"), and a
  // trailing comma leaves an empty last piece.
  if (text.find(',') != std::string::npos) {
    std::string result;
    for (auto comma = text.find(','); comma != std::string::npos; comma = text.find(',')) {
      result += quotedStr(text.substr(0, comma)) + ",";
      text.erase(0, comma + 1);
    }
    return result + quotedStr(text);
  }
  // A value written with surrounding quotes loses them before it is quoted again.
  if (text.find('\'') != std::string::npos) {
    // Drops the first character and then the first remaining single quote, so "'01'" becomes "01".
    text.erase(0, 1);
    const auto quote = text.find('\'');
    if (quote != std::string::npos) text.erase(quote, 1);
  }
  return quotedStr(text);
}

bool THalvyn::cribListNamesNoCrib(const std::string& crib_list) {
  // True when the list holds nothing but quotes, commas and blanks, such as two quotes alone.
  return crib_list.find_first_not_of("', \t") == std::string::npos;
}

}  // namespace halvyn
