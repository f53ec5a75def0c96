#include "service/unit_install.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <utility>

#include "common/machine_settings.h"
#include "service/unit_template.h"

namespace halvyn {

namespace {

namespace fs = std::filesystem;

const char* const kUnitName = "Halvyn.service";
const char* const kSystemUnitFolder = "/etc/systemd/system";

std::string envOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The unit folder given for tests, or empty for the system one.
std::string unitFolderOverride() { return envOrEmpty("HALVYN_SYSTEMD_DIR"); }

// systemd runs as the service manager on this machine (the sd_booted() test).
bool systemdRunning() {
  struct stat st {};
  return lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Runs systemctl with up to three arguments (no shell) and waits for it.
bool runSystemctl(std::initializer_list<const char*> args, std::string& error) {
  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    const char* argv[5] = {"systemctl", nullptr, nullptr, nullptr, nullptr};
    int n = 1;
    for (const char* a : args)
      if (n < 4) argv[n++] = a;
    execvp("systemctl", const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  error = "systemctl " + std::string(*args.begin()) + " failed";
  return false;
}

bool reloadSystemd(std::string& error) { return runSystemctl({"daemon-reload"}, error); }

// A path for a unit's path list: quoted, % doubled (paths take specifiers, not variables).
std::string quotePath(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += c;
    out += c;
  }
  return out + "\"";
}

// The home folder, and the machine settings file's folder when it exists ("-": it may not).
std::string readWritePaths(const std::string& home) {
  const fs::path settings_folder = fs::path(machineSettingsPath()).parent_path();
  return quotePath(home) + " " + quotePath("-" + settings_folder.string());
}

// Where the unit goes, or an error when this machine or user cannot install it.
bool unitFolder(std::string& folder, UnitResult& refusal) {
  folder = unitFolderOverride();
  if (!folder.empty()) return true;
  if (!systemdRunning()) {
    refusal = {1, "systemd is not running on this machine: the service cannot be installed"};
    return false;
  }
  if (geteuid() != 0) {
    refusal = {1, "installing the service needs root: run it again with sudo"};
    return false;
  }
  folder = kSystemUnitFolder;
  return true;
}

// A unit folder of the test's own (HALVYN_SYSTEMD_DIR) is not systemd's: nothing to reload.
UnitResult reloadAfter(const std::string& done) {
  if (!unitFolderOverride().empty()) return {0, done};
  std::string error;
  if (!reloadSystemd(error)) return {1, done + ", but " + error};
  return {0, done};
}

bool holdsControlCharacter(const std::string& value) {
  for (unsigned char c : value)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// A line break in a value would end its line in the unit and start a directive of its own, run
// as root; quoting cannot help, so such a value is refused. Empty when every value is safe.
std::string unsafeUnitValue(const std::string& executable, const std::string& home) {
  const std::pair<std::string, std::string> values[] = {
      {"the program's path", executable},
      {"the home folder", home},
      {"the settings file path (HALVYN_MACHINE_SETTINGS)", envOrEmpty("HALVYN_MACHINE_SETTINGS")},
      {"the computer name (HALVYN_COMPUTERNAME)", envOrEmpty("HALVYN_COMPUTERNAME")},
  };
  for (const auto& [what, value] : values)
    if (holdsControlCharacter(value))
      return "cannot install the service: " + what +
             " holds a control character (a line break or tab, for example); correct it first";
  return {};
}

}  // namespace

std::string systemdQuote(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  return out + "\"";
}

std::string unitText(const std::string& executable, const std::string& home) {
  std::string text = kUnitTemplate;
  replaceAll(text, "@EXEC_START@", systemdQuote(executable) + " --home " + systemdQuote(home));
  std::string environment;
  for (const char* name : {"HALVYN_MACHINE_SETTINGS", "HALVYN_COMPUTERNAME"}) {
    const std::string value = envOrEmpty(name);
    if (!value.empty())
      environment += "Environment=" + systemdQuote(std::string(name) + "=" + value) + "\n";
  }
  replaceAll(text, "@ENVIRONMENT@", environment);
  replaceAll(text, "@READ_WRITE_PATHS@", readWritePaths(home));
  // A home folder inside /tmp would vanish behind a private /tmp.
  const bool home_in_tmp = home.rfind("/tmp/", 0) == 0 || home.rfind("/var/tmp/", 0) == 0;
  replaceAll(text, "@PRIVATE_TMP@", home_in_tmp ? "no" : "yes");
  return text;
}

UnitResult installUnit(const std::string& executable, const std::string& home) {
  std::string folder;
  UnitResult refusal;
  if (!unitFolder(folder, refusal)) return refusal;
  if (const std::string unsafe = unsafeUnitValue(executable, home); !unsafe.empty())
    return {1, unsafe};
  const fs::path target = fs::path(folder) / kUnitName;
  const fs::path temporary = fs::path(folder) / (std::string(".") + kUnitName + ".new");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << unitText(executable, home);
    out.close();
    if (!out) return {1, "cannot write " + temporary.string() + ": " + std::strerror(errno)};
  }
  std::error_code ec;
  fs::permissions(temporary, fs::perms(0644), ec);
  ec.clear();
  fs::rename(temporary, target, ec);
  if (ec) {
    fs::remove(temporary, ec);
    return {1, "cannot write " + target.string() + ": " + ec.message()};
  }
  return reloadAfter("installed " + target.string() + " (manual start)");
}

UnitResult uninstallUnit() {
  std::string folder;
  UnitResult refusal;
  if (!unitFolder(folder, refusal)) return refusal;
  const fs::path target = fs::path(folder) / kUnitName;
  std::error_code ec;
  if (unitFolderOverride().empty() && fs::exists(target, ec)) {
    // A unit still running or enabled would be left behind as a stray process or link.
    std::string ignored;
    runSystemctl({"disable", "--now", kUnitName}, ignored);
  }
  if (!fs::remove(target, ec)) {
    if (ec) return {1, "cannot remove " + target.string() + ": " + ec.message()};
    return {1, target.string() + " is not installed"};
  }
  return reloadAfter("removed " + target.string());
}

}  // namespace halvyn
