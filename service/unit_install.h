#pragma once

#include <string>

namespace halvyn {

// The systemd unit of the service, "Halvyn.service": written by /install, removed by
// /uninstall. The unit folder is HALVYN_SYSTEMD_DIR when set (tests), else
// /etc/systemd/system. After a change in the system folder systemd is asked to reload.

struct UnitResult {
  int exit_code = 0;
  std::string message;  // what to tell the user
};

// The unit text for a binary and a home folder (both absolute). Environment lines are added
// for HALVYN_MACHINE_SETTINGS and HALVYN_COMPUTERNAME when they are set.
std::string unitText(const std::string& executable, const std::string& home);

// Writes the unit (atomically, mode 0644) and reloads systemd. uninstallUnit stops and
// disables a unit in the system folder before it removes it. Without root (for the system
// folder) or without systemd, nothing is written and the result says why.
UnitResult installUnit(const std::string& executable, const std::string& home);
UnitResult uninstallUnit();

// Quotes one command-line word for a unit's ExecStart/Environment ("..." with \ and " escaped,
// % and $ doubled).
std::string systemdQuote(const std::string& word);

}  // namespace halvyn
