// HalvynService on Linux: a systemd daemon on the signal-driven host, installed as a unit.
#include <filesystem>
#include <iostream>

#include "common/file_system.h"
#include "common/host_environment.h"
#include "common/journal.h"
#include "service/Main.h"
#include "service/posix_service_host.h"
#include "service/run_once.h"
#include "service/service_platform.h"
#include "service/unit_install.h"

namespace halvyn {

namespace {

// Errors go to standard error even when `silent` is set, and success text goes to standard output
// only when it is not. Either way the exit code from the unit operation is passed back unchanged.
int report(const UnitResult& r, bool silent) {
  if (r.exit_code != 0)
    std::cerr << "HalvynService: " << r.message << "\n";
  else if (!silent)
    std::cout << "HalvynService: " << r.message << "\n";
  return r.exit_code;
}

}  // namespace

int runService(bool once) {
  PosixServiceHost host;
  // The module is built on the host before anything runs, so whatever it registers on the host is
  // in place before host.run starts the loop.
  THalvyn module(host);
  // A one-shot run returns runOnce's status at once: it never enters the loop and writes neither
  // journal line.
  if (once) return runOnce(module);
  journalLine(JournalPriority::Notice,
              std::string("HalvynService ") + HALVYN_VERSION + " starting, home " + homeFolder());
  module.ServiceExecute();
  // Blocks until a stop is requested, and returns the exit status passed with that request.
  const int status = host.run();
  journalLine(JournalPriority::Notice, "HalvynService stopped after " +
                                           std::to_string(module.cycleCount()) +
                                           " cycles, exit status " + std::to_string(status));
  return status;
}

int installService(bool silent) {
  // The home folder is made absolute and normalised, so the unit does not depend on the directory
  // /install was run from.
  const std::string home = std::filesystem::absolute(homeFolder()).lexically_normal().string();
  return report(installUnit(files::executablePath(), home), silent);
}

int uninstallService(bool silent) { return report(uninstallUnit(), silent); }

const PlatformHelp& platformHelp() {
  static const PlatformHelp help = {
      "write the systemd unit Halvyn.service (manual start)", "remove the systemd unit",
      "Without options it\nruns as a service until SIGTERM or SIGINT.",
      "Environment: HALVYN_HOME, HALVYN_MACHINE_SETTINGS, HALVYN_COMPUTERNAME,\n"
      "HALVYN_SYSTEMD_DIR (unit folder for /install).\n"};
  return help;
}

}  // namespace halvyn
