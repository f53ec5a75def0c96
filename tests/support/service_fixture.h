#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/db/connection.h"
#include "service/Main.h"
#include "service/manual_service_host.h"
#include "tests/support/temp_dir.h"

namespace halvyn::testing {

// A whole site in a temporary folder, as the demo lays it out: the home folder with paths.ini
// and the machine settings file paths.conf, the embedded local database Crib.db and hosted
// database Hosted.db built by the schema library, this computer named CRIB1, and a THalvyn
// on a manual host whose clock only moves when the test says so.
//
// The environment (HALVYN_MACHINE_SETTINGS, HALVYN_COMPUTERNAME, the home folder) is
// process-wide: one ServiceSite at a time. The destructor puts it back.
class ServiceSite {
 public:
  struct Options {
    bool sample_data = true;
    bool hosted_triggers = true;
    std::string computer = "CRIB1";
    std::vector<std::string> hosted_computers = {"CRIB1", "CRIB2"};
    // Machine settings written to paths.conf; nothing written when false (then a test writes
    // its own settings).
    bool machine_settings = true;
  };

  ServiceSite();
  explicit ServiceSite(Options options);
  ~ServiceSite();
  ServiceSite(const ServiceSite&) = delete;
  ServiceSite& operator=(const ServiceSite&) = delete;

  const std::string& home() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string localPath() const { return file("Crib.db"); }
  std::string hostedPath() const { return file("Hosted.db"); }

  // Settings.
  void setMachineSetting(const std::string& name, const std::string& value);
  void removeMachineSettings();  // deletes paths.conf
  void setIni(const std::string& section, const std::string& key, const std::string& value);
  std::string iniValue(const std::string& section, const std::string& key) const;
  // The text of the exception log ("" when none was written).
  std::string log() const;

  // Connections of the test's own, beside the service's. The hosted one names a workstation,
  // so the hosted triggers know who changed a row ("WEB" plays the web product).
  std::unique_ptr<db::Connection> local() const;
  std::unique_ptr<db::Connection> hosted(const std::string& workstation = "WEB") const;
  // First column of the first row of a query on either database ("" when no row).
  std::string localScalar(const std::string& sql) const;
  std::string hostedScalar(const std::string& sql) const;

  // The module under test and its host. The module is made on first use.
  ManualServiceHost& host() { return host_; }
  THalvyn& service();
  // ServiceExecute, then 3 s: the start-up pass runs. Returns the module's idle/exit state
  // through service().
  void start();
  // Moves the clock to Timer1's next tick and runs the cycle; false when Timer1 is not armed.
  bool runCycle();

 private:
  void createDatabases();
  void writeMachineSettings();

  Options options_;
  TempDir dir_;
  std::optional<std::string> saved_settings_env_, saved_computer_env_;
  ManualServiceHost host_;
  std::unique_ptr<THalvyn> service_;
};

// The hosted credentials the site's local Company row carries (scrambled there).
struct SiteCredentials {
  static constexpr const char* database = "Hosted";
  static constexpr const char* login = "crib";
  static constexpr const char* password = "s3cret;pw";
};

}  // namespace halvyn::testing
