// HalvynService's command line: the service, one cycle at once, installing and removing it.
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "common/exception_log.h"
#include "common/host_environment.h"
#include "common/journal.h"
#include "service/check_status.h"
#include "service/exit_status.h"
#include "service/service_platform.h"

namespace {

using namespace halvyn;

// Filled by parse(); when command is set, main runs it instead of the service. Each such switch
// overwrites it, so the last one wins: --check --status prints only the status.
struct Options {
  bool once = false;
  bool silent = false;
  bool json = false;
  std::string home;
  std::function<int(const Options&)> command;  // an action that replaces running the service
};

// One row of the switch table: every spelling in names selects the same apply, and a non-null
// value_name makes parse() take the next argument as the value.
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

// A function-local static built on first use, so parsing and help share one table; its order is
// the order in which printHelp lists the switches.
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
         // The command reads json from the Options that main passes when it runs it, so --json
         // works before or after --check.
         o.command = [](const Options& o) { return printChecks(std::cout, o.json); };
       }},
      {{"--status"},
       nullptr,
       "show the rows waiting in each direction, the last sync and what blocks the download",
       [](Options& o, const std::string&) {
         o.command = [](const Options& o) { return printStatus(std::cout, o.json); };
       }},
      {{"--json"},
       nullptr,
       "with --check or --status: one JSON document instead of text (schema in the README)",
       [](Options& o, const std::string&) { o.json = true; }},
      {{"/install", "--install"},
       nullptr,
       platformHelp().install,
       [](Options& o, const std::string&) { o.command = install; }},
      {{"/uninstall", "--uninstall"},
       nullptr,
       platformHelp().uninstall,
       [](Options& o, const std::string&) { o.command = uninstall; }},
      {{"/silent", "--silent"},
       nullptr,
       "with /install or /uninstall: no message when it worked",
       [](Options& o, const std::string&) { o.silent = true; }},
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

// Matches every spelling exactly and case-sensitively; no prefix or name=value form is recognised.
// The returned pointer refers into the static table.
const Switch* findSwitch(const std::string& arg) {
  for (const Switch& s : switches())
    for (const std::string& name : s.names)
      if (name == arg) return &s;
  return nullptr;
}

int printHelp(const Options&) {
  std::cout << "Usage: HalvynService [options]\n"
               "Keeps the local crib database in step with the hosted one. "
            << platformHelp().running << "\n\n";
  for (const Switch& s : switches()) {
    std::string names;
    // Joins the spellings with commas, then pads the column to 26 characters, or one space when it
    // is longer: "/uninstall, --uninstall" is 23 characters and gets 3 spaces.
    for (const std::string& n : s.names) names += (names.empty() ? "" : ", ") + n;
    if (s.value_name) names += std::string(" ") + s.value_name;
    std::cout << "  " << names << std::string(names.size() < 26 ? 26 - names.size() : 1, ' ')
              << s.help << "\n";
  }
  std::cout << "\n"
            << platformHelp().notes
            << "Exit status: 0 a synchronised cycle (--once), 1 the start-up pass could not\n"
               "open or upgrade a database, 2 usage, 3 no hosted address or port is set\n"
               "(--once), 4 the cycle could not reach a database (--once), 78 a configuration\n"
               "error (SERVER or the hosted credentials missing; systemd does not restart it).\n";
  return 0;
}

int printVersion(const Options&) {
  std::cout << "HalvynService " << HALVYN_VERSION << "\n";
  return 0;
}

int install(const Options& o) { return installService(o.silent); }

int uninstall(const Options& o) { return uninstallService(o.silent); }

// Stops at the first unknown switch or missing value, after a message on stderr; switches already
// applied stay set. A value is taken verbatim, so --home --once sets home to "--once".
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

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) return kExitUsage;
  // An empty --home value counts as not given.
  if (!options.home.empty()) {
    // The error_code overload makes an unreadable path report false instead of throwing.
    std::error_code ec;
    if (!std::filesystem::is_directory(options.home, ec)) {
      std::cerr << "HalvynService: --home " << options.home << " is not a folder\n";
      return kExitUsage;
    }
    // Resolved against the current directory now, so the override holds a full path.
    setHomeFolderOverride(std::filesystem::absolute(options.home).string());
  }
  // Commands run after the home override, so --check and --status use it. They run outside the try
  // below, so their exceptions are not caught here.
  if (options.command) return options.command(options);
  try {
    // An exception escaping the service is written to the exception log and ends the process with
    // status 1.
    return runService(options.once);
  } catch (const std::exception& e) {
    ExceptionLog::write("HalvynService", e.what());
    return 1;
  }
}
