/*
 * Builds and tears down a whole service site. The constructor saves the two environment variables
 * and points them at this site's paths.conf and computer name. It redirects the home folder and
 * the exception log to the temporary folder, builds both databases, and by default writes machine
 * settings. The destructor destroys the service first, then restores the environment. Tests drive
 * the service only through the manual host's clock: start() runs the start-up pass, and runCycle()
 * jumps to each Timer1 tick.
 */
#include "tests/support/service_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/db/dataset.h"
#include "common/exception_log.h"
#include "common/host_environment.h"
#include "common/ini_file.h"
#include "common/machine_settings.h"
#include "schema/embedded_databases.h"

namespace halvyn::testing {

namespace {

// Tells an unset variable (nullopt) apart from one set to empty, so restoreEnv can put back
// exactly what was there.
std::optional<std::string> getEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

void restoreEnv(const char* name, const std::optional<std::string>& value) {
  if (value)
    setenv(name, value->c_str(), 1);
  else
    unsetenv(name);
}

std::string scalar(db::Connection& connection, const std::string& sql) {
  db::ResultSet rs = connection.query(sql);
  // Guards both the no-row case and an empty first row before reading the first cell.
  if (rs.rows.empty() || rs.rows.front().empty()) return "";
  return rs.rows.front().front().asString();
}

}  // namespace

ServiceSite::ServiceSite() : ServiceSite(Options{}) {}

ServiceSite::ServiceSite(Options options) : options_(std::move(options)) {
  // The old values are read before setenv overwrites them.
  saved_settings_env_ = getEnv("HALVYN_MACHINE_SETTINGS");
  saved_computer_env_ = getEnv("HALVYN_COMPUTERNAME");
  setenv("HALVYN_MACHINE_SETTINGS", file("paths.conf").c_str(), 1);
  setenv("HALVYN_COMPUTERNAME", options_.computer.c_str(), 1);
  setHomeFolderOverride(home());
  // log() reads ExcMagic.Log from this same home folder.
  ExceptionLog::configure("HalvynService", home(), false);
  createDatabases();
  if (options_.machine_settings) writeMachineSettings();
}

ServiceSite::~ServiceSite() {
  // The service is destroyed before the environment and the home override are restored, so its
  // shutdown still sees this site's settings.
  service_.reset();
  restoreEnv("HALVYN_MACHINE_SETTINGS", saved_settings_env_);
  restoreEnv("HALVYN_COMPUTERNAME", saved_computer_env_);
  setHomeFolderOverride("");
}

void ServiceSite::createDatabases() {
  schema::LocalOptions local;
  local.sample_data = options_.sample_data;
  // The local database records the hosted credentials taken from SiteCredentials.
  local.hosted_database = SiteCredentials::database;
  local.hosted_login = SiteCredentials::login;
  local.hosted_password = SiteCredentials::password;
  schema::createLocalDatabase(localPath(), local);

  schema::HostedOptions hosted;
  hosted.sample_data = options_.sample_data;
  hosted.web_triggers = options_.hosted_triggers;
  hosted.computers = options_.hosted_computers;
  schema::createHostedDatabase(hostedPath(), hosted);
}

void ServiceSite::writeMachineSettings() {
  // SERVER and IPADDRESS both name the sqlite: form of the home folder, where Crib.db and
  // Hosted.db live.
  const std::string source = "sqlite:" + home();
  setMachineSetting("SERVER", source);
  setMachineSetting("DATABASENAME", "Crib");
  setMachineSetting("WinAuth", "1");
  setMachineSetting("IPADDRESS", source);
  setMachineSetting("PortNo", "0");
}

void ServiceSite::setMachineSetting(const std::string& name, const std::string& value) {
  // Each call opens the settings afresh and throws, naming the path, when openMachineSettings
  // returns null.
  std::unique_ptr<MachineSettings> settings = openMachineSettings();
  if (!settings) throw std::runtime_error("cannot open " + machineSettingsPath());
  settings->write(name, value);
}

void ServiceSite::removeMachineSettings() { std::filesystem::remove(file("paths.conf")); }

void ServiceSite::setIni(const std::string& section, const std::string& key,
                         const std::string& value) {
  IniFile(pathsIniPath()).writeString(section, key, value);
}

std::string ServiceSite::iniValue(const std::string& section, const std::string& key) const {
  // A missing key reads as "<absent>", so a test can tell an absent key from an empty value.
  return IniFile(pathsIniPath()).readString(section, key, "<absent>");
}

std::string ServiceSite::log() const {
  // When no log exists the stream fails to open and nothing is copied, so the result is "".
  std::ifstream in(file("ExcMagic.Log"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::unique_ptr<db::Connection> ServiceSite::local() const {
  // Each call returns a new Connection. local() names this site's computer as its workstation.
  return std::make_unique<db::Connection>(
      "Data Source=sqlite:" + home() + ";Initial Catalog=Crib;Workstation ID=" + options_.computer);
}

std::unique_ptr<db::Connection> ServiceSite::hosted(const std::string& workstation) const {
  return std::make_unique<db::Connection>("Data Source=sqlite:" + home() +
                                          ";Initial Catalog=Hosted;Workstation ID=" + workstation);
}

// Each call makes its own connection and discards it afterwards.
std::string ServiceSite::localScalar(const std::string& sql) const { return scalar(*local(), sql); }

std::string ServiceSite::hostedScalar(const std::string& sql) const {
  return scalar(*hosted(), sql);
}

THalvyn& ServiceSite::service() {
  // The module is built on first use, so a test can change settings, files or the host before the
  // module is constructed.
  if (!service_) service_ = std::make_unique<THalvyn>(host_);
  return *service_;
}

void ServiceSite::start() {
  service().ServiceExecute();
  // Moving the manual clock 3000 ms forward lets the start-up pass run.
  host_.advance(std::chrono::milliseconds(3000));
}

// Jumps exactly to Timer1's due time. The cycle counter decides the result, so a tick that runs no
// cycle returns false.
bool ServiceSite::runCycle() {
  const auto due = host_.dueIn(ServiceHost::TimerId::Timer1);
  if (!due) return false;
  const long before = service().cycleCount();
  host_.advance(*due);
  return service().cycleCount() > before;
}

}  // namespace halvyn::testing
