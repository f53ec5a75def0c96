// HalvynService.exe as a Windows service: installed with /install, started by the service
// control manager, synchronising both ways between two embedded databases reached through the
// SQLite3 ODBC driver, stopped between cycles and removed with /uninstall; and a start-up that
// fails, which stops the service with its own exit code.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsvc.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/crypt.h"
#include "common/db/connection.h"
#include "common/host_environment.h"
#include "common/machine_settings.h"
#include "common/win32_text.h"
#include "service/exit_status.h"
#include "tests/support/db_fixture.h"
#include "tests/support/temp_dir.h"

namespace halvyn {
namespace {

using namespace std::chrono_literals;

// Returns "" for an unset variable, so callers can test emptiness instead of a null pointer.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Runs the service program with `args` and returns its exit status.
DWORD runService(const std::string& args) {
  // The path comes from HALVYN_SERVICE_EXE and is quoted in the command line so a path with spaces
  // stays one argument; the command is a non-const wstring because CreateProcessW may write into
  // that buffer.
  const std::wstring exe = std::filesystem::path(environment("HALVYN_SERVICE_EXE")).wstring();
  std::wstring command = L"\"" + exe + L"\" " + win32::toWide(args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return static_cast<DWORD>(-1);
  // Waits at most 60 s; a process still running then reports STILL_ACTIVE from GetExitCodeProcess,
  // which is not 0 either.
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = static_cast<DWORD>(-1);
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// Reads the whole file as bytes; a file that cannot be opened yields "".
std::string readFile(const std::string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Opens the control manager with connect rights and the "Halvyn" service with full access; get()
// is null whenever either open failed.
class ServiceHandle {
 public:
  ServiceHandle() {
    scm_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (scm_) service_ = OpenServiceW(scm_, L"Halvyn", SERVICE_ALL_ACCESS);
    // Keeps the error of whichever open failed, so a caller can tell ERROR_SERVICE_DOES_NOT_EXIST
    // from other failures after uninstalling.
    error_ = service_ ? 0 : GetLastError();
  }
  ~ServiceHandle() { close(); }
  // Closing nulls both handles, so the later call from the destructor does nothing more.
  void close() {
    if (service_) CloseServiceHandle(service_);
    if (scm_) CloseServiceHandle(scm_);
    service_ = nullptr;
    scm_ = nullptr;
  }
  SC_HANDLE get() const { return service_; }
  DWORD openError() const { return error_; }

  // The return of QueryServiceStatus is not checked; on failure the zeroed struct comes back with
  // state 0.
  SERVICE_STATUS status() const {
    SERVICE_STATUS s{};
    QueryServiceStatus(service_, &s);
    return s;
  }
  // Polls until the service is in `state` or `limit` has passed; the last status seen.
  SERVICE_STATUS waitFor(DWORD state, std::chrono::seconds limit) const {
    // The status is read once before the first sleep, so a service already in `state` returns at
    // once; after the limit the caller must check the returned state itself.
    const auto end = std::chrono::steady_clock::now() + limit;
    SERVICE_STATUS s = status();
    while (s.dwCurrentState != state && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(100ms);
      s = status();
    }
    return s;
  }

 private:
  SC_HANDLE scm_ = nullptr;
  SC_HANDLE service_ = nullptr;
  DWORD error_ = 0;
};

// A site in a folder of its own: copies of the two embedded databases (made by halvyn-makedb
// from the schema, hosted without its triggers) and the machine settings in the registry.
class WindowsServiceTest : public ::testing::Test {
 protected:
  // Clears HALVYN_MACHINE_SETTINGS and HALVYN_COMPUTERNAME, copies both database files into the
  // fresh folder, registers computerName() in hosted Control and writes the registry settings so
  // SERVER and IPADDRESS both point at this folder through the SQLite ODBC driver.
  void SetUp() override {
    _putenv_s("HALVYN_MACHINE_SETTINGS", "");
    _putenv_s("HALVYN_COMPUTERNAME", "");
    const std::string fixtures = environment("HALVYN_WINDOWS_FIXTURES");
    ASSERT_FALSE(fixtures.empty()) << "HALVYN_WINDOWS_FIXTURES names the embedded databases";
    // copy_file throws if the target exists, so this relies on TempDir giving an empty folder.
    for (const char* name : {"Crib.db", "Hosted.db"})
      std::filesystem::copy_file(std::filesystem::path(fixtures) / name,
                                 std::filesystem::path(dir.file(name)));
    computer = computerName();
    hosted().execute("INSERT INTO Control (ComputerName) VALUES (?)", {db::Value(computer)});
    settings = openMachineSettings();
    ASSERT_NE(settings, nullptr);
    const std::string source = "odbc-sqlite:" + dir.path();
    // PortNo needs any non-empty value: an empty PortNo leaves the service idle (see the start-up
    // tests), and the SQLite driver never uses the port.
    for (auto [name, value] : {std::pair<const char*, std::string>{"SERVER", source},
                               {"DATABASENAME", "Crib"},
                               {"LOGIN", "crib"},
                               {"PASSWORD", Crypt("not used by the driver")},
                               {"WinAuth", "0"},
                               {"IPADDRESS", source},
                               {"PortNo", "1433"}})
      settings->write(name, value);
  }

  // Uninstalls only if the service can still be opened, so a test that already removed it is not
  // run twice; then removes the settings key in the 32-bit registry view.
  void TearDown() override {
    if (ServiceHandle().get()) runService("/uninstall /silent");
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Pelluro\\Paths", KEY_WOW64_32KEY, 0);
  }

  // Connections open on first use; tests close them before the service runs so the files are not
  // held open by the test while the service works on them.
  db::Connection& local() {
    if (!local_) local_ = std::make_unique<db::Connection>(cs("Crib"));
    return *local_;
  }
  db::Connection& hosted() {
    if (!hosted_) hosted_ = std::make_unique<db::Connection>(cs("Hosted"));
    return *hosted_;
  }
  // Binds `computer` as the only parameter, so every query passed here needs exactly one '?';
  // queries that need none carry "AND ? <> ''" for that reason. An empty result gives "".
  std::string scalar(db::Connection& c, const std::string& sql) {
    const db::ResultSet rs = c.query(sql, {db::Value(computer)});
    return rs.rows.empty() ? std::string() : rs.rows.at(0).at(0).asString();
  }
  std::string log() { return readFile(dir.file("ExcMagic.Log")); }
  void install() { ASSERT_EQ(runService("--home \"" + dir.path() + "\" /install /silent"), 0u); }

  testing::TempDir dir;
  std::string computer;
  std::unique_ptr<MachineSettings> settings;

 private:
  std::string cs(const std::string& catalog) {
    return testing::odbcSqliteConnectionString(dir.path(), catalog);
  }
  std::unique_ptr<db::Connection> local_, hosted_;
};

TEST_F(WindowsServiceTest, InstalledStartedSyncsBothWaysStoppedAndRemoved) {
  // ASPProcessed = 0 marks GLV-L for upload, while the hosted change to TAP-M6 needs an Outbox row
  // for this computer before it comes down.
  local().execute(
      "UPDATE Item SET Description = 'from the crib', ASPProcessed = 0 "
      "WHERE Code = 'GLV-L'");
  hosted().execute("UPDATE Item SET Description = 'from the web' WHERE Code = 'TAP-M6'");
  hosted().execute(
      "INSERT INTO Outbox (ComputerName, TableName, Type, ID) "
      "SELECT ?, 'Item', 'U', RecordID FROM Item WHERE Code = 'TAP-M6'",
      {db::Value(computer)});
  // Closed before install so the test holds no open database while the service runs.
  local().close();
  hosted().close();

  install();
  ServiceHandle service;
  ASSERT_NE(service.get(), nullptr) << win32::errorText(service.openError());
  {
    // A fixed 8 KiB buffer; QueryServiceConfigW fails and reports the size needed if the
    // configuration does not fit.
    char buffer[8192];
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer);
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigW(service.get(), config, sizeof buffer, &needed));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_NE(std::wstring(config->lpBinaryPathName).find(L"--home"), std::wstring::npos);
  }

  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << win32::errorText(GetLastError());
  // Read right after StartServiceW, before the service reports running, so it should still be
  // start-pending with a wait hint.
  const SERVICE_STATUS starting = service.status();
  EXPECT_EQ(starting.dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
  EXPECT_GT(starting.dwWaitHint, 0u);
  ASSERT_EQ(service.waitFor(SERVICE_RUNNING, 30s).dwCurrentState,
            static_cast<DWORD>(SERVICE_RUNNING))
      << log();

  // The first cycle comes one interval (30 s) after the start-up pass.
  const auto end = std::chrono::steady_clock::now() + 90s;
  std::string synced;
  // Stops polling early if the service leaves the running state, so a crash fails at once with the
  // log instead of after 90 s.
  while (synced.empty() && std::chrono::steady_clock::now() < end &&
         service.status().dwCurrentState == SERVICE_RUNNING) {
    std::this_thread::sleep_for(500ms);
    synced = scalar(hosted(), "SELECT LastSyncTime FROM Control WHERE ComputerName = ?");
    // Closed after every poll so the test never keeps the hosted file open across the service's
    // cycle.
    hosted().close();
  }
  ASSERT_FALSE(synced.empty()) << log();
  EXPECT_EQ(scalar(hosted(), "SELECT Description FROM Item WHERE Code = 'GLV-L' AND ? <> ''"),
            "from the crib");
  EXPECT_EQ(scalar(local(), "SELECT Description FROM Item WHERE Code = 'TAP-M6' AND ? <> ''"),
            "from the web");
  EXPECT_EQ(scalar(hosted(),
                   "SELECT count(*) FROM Outbox WHERE ComputerName = ? "
                   "AND Processed = 0"),
            "0");
  local().close();
  hosted().close();

  // Between cycles a stop ends the service at once.
  SERVICE_STATUS status{};
  // Timed from the stop request: under 5 s shows the stop did not wait for the next 30 s cycle.
  const auto stop_requested = std::chrono::steady_clock::now();
  ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
  status = service.waitFor(SERVICE_STOPPED, 10s);
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_LT(std::chrono::steady_clock::now() - stop_requested, 5s);
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));

  // The service goes once no handle to it is left open.
  service.close();
  EXPECT_EQ(runService("/uninstall /silent"), 0u);
  EXPECT_EQ(ServiceHandle().openError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(WindowsServiceTest, FailedStartUpStopsTheServiceWithItsExitCode) {
  // Overrides the SERVER value SetUp wrote, so start-up fails on a missing setting.
  settings->write("SERVER", "");
  install();
  ServiceHandle service;
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << win32::errorText(GetLastError());
  const SERVICE_STATUS status = service.waitFor(SERVICE_STOPPED, 30s);
  ASSERT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  // A missing setting is a configuration error, which no restart mends.
  EXPECT_EQ(status.dwServiceSpecificExitCode, static_cast<DWORD>(kExitConfiguration));
  // The log must name the missing setting.
  EXPECT_NE(log().find("SERVER"), std::string::npos) << log();
}

}  // namespace
}  // namespace halvyn
