// HalvynService on Windows: a service under the service control manager ("Halvyn", own process,
// demand start, LocalSystem), installed and removed from the command line.
#include <windows.h>
#include <winsvc.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "common/exception_log.h"
#include "common/file_system.h"
#include "common/host_environment.h"
#include "common/win32_text.h"
#include "service/Main.h"
#include "service/event_log.h"
#include "service/run_once.h"
#include "service/scm_service_host.h"
#include "service/service_platform.h"

namespace halvyn {

namespace {

// Used as both the service name and the display name when the service is registered, created,
// opened and reconfigured.
constexpr wchar_t kServiceName[] = L"Halvyn";
// Longest time /uninstall waits for a stopped service to reach SERVICE_STOPPED before it deletes
// it anyway.
constexpr auto kUninstallStopWait = std::chrono::seconds(60);

// Set only while runModule's loop runs. The control and console handlers are called from threads
// other than the loop's, so they read it atomically, and a null value means there is no loop to
// forward to.
std::atomic<WindowsServiceHost*> running_host{nullptr};
// Written by serviceMain before it returns, then returned by runService once
// StartServiceCtrlDispatcherW comes back.
int service_exit_code = 0;

// ---- running --------------------------------------------------------------------------------

DWORD WINAPI controlHandler(DWORD code, DWORD, void*, void*) {
  WindowsServiceHost* host = running_host.load();
  // Before the loop starts or after it ends, an interrogation is answered with NO_ERROR and every
  // other control is refused.
  if (!host) return code == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
  return host->control(code);
}

BOOL WINAPI consoleHandler(DWORD) {
  // Returning TRUE marks the console event as handled, so the default handler does not end the
  // process. The loop is asked to stop through the host instead.
  if (WindowsServiceHost* host = running_host.load()) host->requestStopFromOutside();
  return TRUE;
}

// What the run wrote to the exception log after `from` (its size when the run began).
std::string logLinesSince(std::uintmax_t from) {
  std::ifstream log(std::filesystem::path(win32::toWide(ExceptionLog::path())), std::ios::binary);
  if (!log) return {};
  // Skips what was already in the log when the run began. For example, if the log was 1200 bytes
  // at the start and the run added 300, only those 300 bytes are returned, without trailing line
  // breaks.
  log.seekg(static_cast<std::streamoff>(from));
  std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::uintmax_t logSize() {
  std::error_code ec;
  const auto size =
      std::filesystem::file_size(std::filesystem::path(win32::toWide(ExceptionLog::path())), ec);
  // A missing or unreadable log counts as size 0, so everything in it later counts as written by
  // this run.
  return ec ? 0 : size;
}

// The service's loop with `host`; a failed start-up is also written to the event log.
int runModule(WindowsServiceHost& host) {
  // Measured before the module is built, so only lines from this run reach the event log.
  const std::uintmax_t log_start = logSize();
  int code = 0;
  {
    THalvyn module(host);
    // Published only after the module exists, and cleared as soon as the loop returns, before the
    // module is destroyed at the closing brace.
    running_host = &host;
    module.ServiceExecute();
    code = host.run();
    running_host = nullptr;
  }
  // A zero status writes nothing. Otherwise the logged reason, when there is one, follows the
  // message after a CRLF.
  if (code != 0) {
    const std::string reason = logLinesSince(log_start);
    writeEventLogError("HalvynService did not start (exit code " + std::to_string(code) + ")" +
                       (reason.empty() ? "" : ":\r\n" + reason));
  }
  return code;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  SERVICE_STATUS_HANDLE status =
      RegisterServiceCtrlHandlerExW(kServiceName, controlHandler, nullptr);
  // Without a status handle the control manager cannot be told anything, so the function returns
  // and service_exit_code keeps its current value.
  if (!status) return;
  int code = 1;
  try {
    WindowsServiceHost host(status);
    try {
      code = runModule(host);
    } catch (const std::exception& e) {
      // A throw skips the reset inside runModule, so the handlers must be disconnected here.
      running_host = nullptr;
      ExceptionLog::write("HalvynService", e.what());
      writeEventLogError(std::string("HalvynService: ") + e.what());
      code = 1;
    }
    service_exit_code = code;
    // Reports SERVICE_STOPPED through the host with the run's exit code.
    host.reportStopped(code);
    return;
  } catch (const std::exception& e) {
    writeEventLogError(std::string("HalvynService: ") + e.what());
  }
  SERVICE_STATUS stopped{
      SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR, 1, 0, 0};
  SetServiceStatus(status, &stopped);
  service_exit_code = 1;
}

// ---- the service control manager ------------------------------------------------------------

class ScHandle {
 public:
  // Owns one service control handle and closes it on destruction. Copying is deleted, so the
  // handle is never closed twice.
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ~ScHandle() {
    if (h_) CloseServiceHandle(h_);
  }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  SC_HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  SC_HANDLE h_;
};

// Always returns 1. Access denied adds a hint to run elevated.
int fail(const std::string& what, DWORD error) {
  std::cerr << "HalvynService: " << what << ": " << win32::errorText(error) << "\n";
  if (error == ERROR_ACCESS_DENIED)
    std::cerr << "HalvynService: run it again from an elevated (administrator) prompt\n";
  return 1;
}

int done(const std::string& message, bool silent) {
  if (!silent) std::cout << "HalvynService: " << message << "\n";
  return 0;
}

// The service's command: this program, and --home when the home folder is not its own folder.
std::wstring serviceCommand() {
  auto quoted = [](std::wstring s) {
    while (s.size() > 3 && (s.back() == L'\\' || s.back() == L'/')) s.pop_back();
    return L"\"" + s + L"\"";
  };
  std::wstring command = quoted(win32::toWide(files::executablePath()));
  const std::filesystem::path home =
      std::filesystem::absolute(win32::toWide(homeFolder())).lexically_normal();
  const std::filesystem::path own =
      std::filesystem::absolute(win32::toWide(executableFolder())).lexically_normal();
  // Both paths are absolute and normalised, so two spellings of the same folder do not add --home.
  if (home != own) command += L" --home " + quoted(home.wstring());
  return command;
}

bool waitUntilStopped(SC_HANDLE service) {
  const auto deadline = std::chrono::steady_clock::now() + kUninstallStopWait;
  SERVICE_STATUS status{};
  // Polls every 250 ms. A failing status query ends the wait and counts as stopped.
  while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED) {
    // Gives up once kUninstallStopWait (60 s) has passed.
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(250);
  }
  return true;
}

}  // namespace

int runService(bool once) {
  if (once) {
    WindowsServiceHost host;
    THalvyn module(host);
    return runOnce(module);
  }
  // The dispatcher needs the table to end with a null entry.
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), serviceMain},
                                  {nullptr, nullptr}};
  // Returns only after serviceMain has finished, so service_exit_code is already set.
  if (StartServiceCtrlDispatcherW(table)) return service_exit_code;
  // This error means the process was not started by the control manager, for example from a
  // console. Any other error is a real failure.
  if (GetLastError() != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
    return fail("cannot reach the service control manager", GetLastError());
  // Started from a console: the same loop, until Ctrl+C.
  WindowsServiceHost host;
  // The console handler is installed only for a console run and removed after it.
  SetConsoleCtrlHandler(consoleHandler, TRUE);
  const int code = runModule(host);
  SetConsoleCtrlHandler(consoleHandler, FALSE);
  return code;
}

int installService(bool silent) {
  // Creating a service needs administrator rights. A non-elevated run fails here with access
  // denied, and fail prints the hint.
  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!scm) return fail("cannot open the service control manager", GetLastError());
  const std::wstring command = serviceCommand();
  ScHandle service(CreateServiceW(scm.get(), kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                  SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr));
  if (service) return done("the service Halvyn is installed (manual start)", silent);
  // Only an already existing service leads to the update below. Any other error fails the install.
  if (GetLastError() != ERROR_SERVICE_EXISTS)
    return fail("cannot install the service Halvyn", GetLastError());
  // Installed before, perhaps from another folder: it now runs this program.
  ScHandle existing(OpenServiceW(scm.get(), kServiceName, SERVICE_CHANGE_CONFIG));
  // Sets the same type, start mode, error control and command as CreateServiceW, and resets the
  // display name to kServiceName.
  if (!existing ||
      !ChangeServiceConfigW(existing.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                            SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                            nullptr, nullptr, kServiceName))
    return fail("cannot update the service Halvyn", GetLastError());
  return done("the service Halvyn was installed already; it now runs this program", silent);
}

int uninstallService(bool silent) {
  ScHandle scm(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!scm) return fail("cannot open the service control manager", GetLastError());
  ScHandle service(
      OpenServiceW(scm.get(), kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service) {
    // An uninstalled service is reported without the system error text, and still exits with 1.
    if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
      std::cerr << "HalvynService: the service Halvyn is not installed\n";
      return 1;
    }
    return fail("cannot open the service Halvyn", GetLastError());
  }
  // A running service finishes its cycle and stops before it is removed.
  SERVICE_STATUS status{};
  // ControlService fails when the service is not running, and deletion then goes ahead without
  // waiting. A timeout only prints a warning; DeleteService is still called.
  if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status) &&
      !waitUntilStopped(service.get()))
    std::cerr << "HalvynService: the service did not stop in time; it is removed once it stops\n";
  if (!DeleteService(service.get()))
    return fail("cannot remove the service Halvyn", GetLastError());
  return done("the service Halvyn is removed", silent);
}

const PlatformHelp& platformHelp() {
  static const PlatformHelp help = {
      "install the Windows service Halvyn (manual start, LocalSystem)",
      "stop and remove the Windows service Halvyn",
      "Without options it\nruns as the Windows service Halvyn (started by the service control "
      "manager),\nor in a console until Ctrl+C.",
      "Machine settings: the registry key HKEY_LOCAL_MACHINE\\Software\\Pelluro\\Paths (32-bit\n"
      "view), else paths.ini [Paths]. Environment: HALVYN_HOME, HALVYN_COMPUTERNAME,\n"
      "HALVYN_MACHINE_SETTINGS (another key under HKEY_LOCAL_MACHINE).\n"
      "A failed start-up stops the service with its service-specific exit code\n"
      "and writes the reason to ExcMagic.Log and the event log.\n"};
  return help;
}

}  // namespace halvyn
