// HalvynService's command line: the daemon, one cycle at once, and the systemd unit.
#include "service/Main.h"

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "common/exception_log.h"
#include "common/host_environment.h"
#include "service/check_status.h"
#include "service/posix_service_host.h"
#include "service/unit_install.h"

namespace {

using namespace halvyn;

// Exit statuses besides 0 (success) and the start-up pass's own (1).
constexpr int kUsage = 2;
constexpr int kIdle = 3;       // --once: no hosted address or port, nothing to do
constexpr int kNotSynced = 4;  // --once: the cycle ran but could not reach a database

struct Options {
  bool once = false;
  std::string home;
  std::function<int(const Options&)> command;  // an action that replaces running the service
};

struct Switch {
  std::vector<std::string> names;
  const char* value_name;  // nullptr when the switch takes no value
  const char* help;
  std::function<void(Options&, const std::string& value)> apply;
};

int printHelp(const Options&);
int printVersion(const Options&);
int install(const Options&);
int uninstall(const Options&);

const std::vector<Switch>& switches() {
  static const std::vector<Switch> table = {
      {{"--once"},
       nullptr,
       "run the start-up pass and one sync cycle now, then exit",
       [](Options& o, const std::string&) { o.once = true; }},
      {{"--home"},
       "DIR",
       "home folder (paths.ini, ExcMagic.Log); default: the program's folder",
       [](Options& o, const std::string& v) { o.home = v; }},
      {{"--check"},
       nullptr,
       "check the settings and both databases, one line each; 0 when the service would sync",
       [](Options& o, const std::string&) {
         o.command = [](const Options&) { return printChecks(std::cout); };
       }},
      {{"--status"},
       nullptr,
       "show the rows waiting in each direction, the last sync and what blocks the download",
       [](Options& o, const std::string&) {
         o.command = [](const Options&) { return printStatus(std::cout); };
       }},
      {{"/install", "--install"},
       nullptr,
       "write the systemd unit Halvyn.service (manual start)",
       [](Options& o, const std::string&) { o.command = install; }},
      {{"/uninstall", "--uninstall"},
       nullptr,
       "remove the systemd unit",
       [](Options& o, const std::string&) { o.command = uninstall; }},
      {{"/silent", "--silent"},
       nullptr,
       "accepted with /install and /uninstall; no effect",
       [](Options&, const std::string&) {}},
      {{"--help", "-h"},
       nullptr,
       "show this help",
       [](Options& o, const std::string&) { o.command = printHelp; }},
      {{"--version"},
       nullptr,
       "show the version",
       [](Options& o, const std::string&) { o.command = printVersion; }},
  };
  return table;
}

const Switch* findSwitch(const std::string& arg) {
  for (const Switch& s : switches())
    for (const std::string& name : s.names)
      if (name == arg) return &s;
  return nullptr;
}

int printHelp(const Options&) {
  std::cout << "Usage: HalvynService [options]\n"
               "Keeps the local crib database in step with the hosted one. Without options it\n"
               "runs as a service until SIGTERM or SIGINT.\n\n";
  for (const Switch& s : switches()) {
    std::string names;
    for (const std::string& n : s.names) names += (names.empty() ? "" : ", ") + n;
    if (s.value_name) names += std::string(" ") + s.value_name;
    std::cout << "  " << names << std::string(names.size() < 26 ? 26 - names.size() : 1, ' ')
              << s.help << "\n";
  }
  std::cout << "\nEnvironment: HALVYN_HOME, HALVYN_MACHINE_SETTINGS, HALVYN_COMPUTERNAME,\n"
               "HALVYN_SYSTEMD_DIR (unit folder for /install).\n"
               "--once exits 0 after a synchronised cycle, 1 when the start-up pass failed,\n"
               "3 when no hosted address or port is set, 4 when the cycle could not reach a\n"
               "database.\n";
  return 0;
}

int printVersion(const Options&) {
  std::cout << "HalvynService " << HALVYN_VERSION << "\n";
  return 0;
}

std::string runningExecutable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

int report(const UnitResult& r) {
  (r.exit_code == 0 ? std::cout : std::cerr) << "HalvynService: " << r.message << "\n";
  return r.exit_code;
}

int install(const Options&) {
  const std::string home = std::filesystem::absolute(homeFolder()).lexically_normal().string();
  return report(installUnit(runningExecutable(), home));
}

int uninstall(const Options&) { return report(uninstallUnit()); }

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const Switch* s = findSwitch(arg);
    if (!s) {
      std::cerr << "HalvynService: unknown option " << arg << " (see --help)\n";
      return false;
    }
    std::string value;
    if (s->value_name) {
      if (i + 1 >= argc) {
        std::cerr << "HalvynService: " << arg << " needs " << s->value_name << "\n";
        return false;
      }
      value = argv[++i];
    }
    s->apply(options, value);
  }
  return true;
}

int runOnce(THalvyn& module) {
  module.SetupExcMagic();
  if (!module.Timer2Timer()) return module.idle() ? kIdle : module.exitCode();
  module.Timer1Timer();
  return module.lastCycleSynced() ? 0 : kNotSynced;
}

int runService(const Options& options) {
  PosixServiceHost host;
  THalvyn module(host);
  if (options.once) return runOnce(module);
  module.ServiceExecute();
  return host.run();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) return kUsage;
  if (!options.home.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(options.home, ec)) {
      std::cerr << "HalvynService: --home " << options.home << " is not a folder\n";
      return kUsage;
    }
    setHomeFolderOverride(std::filesystem::absolute(options.home).string());
  }
  if (options.command) return options.command(options);
  try {
    return runService(options);
  } catch (const std::exception& e) {
    ExceptionLog::write("HalvynService", e.what());
    return 1;
  }
}
