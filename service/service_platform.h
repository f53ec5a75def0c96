#pragma once

#include <string>

#include "service/exit_status.h"

namespace halvyn {

// What differs between the platforms in HalvynService's command line (service_platform_posix.cpp:
// a systemd daemon; service_platform_windows.cpp: a Windows service).

// Runs the service until it is told to stop, or (once) the start-up pass and one cycle now.
// Returns the process's exit status.
int runService(bool once);

// Registers the service with the platform's service manager (/install) or removes it
// (/uninstall). `silent`: no message on success. Returns the exit status.
int installService(bool silent);
int uninstallService(bool silent);

// Help texts: what /install and /uninstall do, and the closing notes of --help (how the service
// stops, the environment it reads).
struct PlatformHelp {
  const char* install;
  const char* uninstall;
  const char* running;  // how the service runs without options
  const char* notes;
};
const PlatformHelp& platformHelp();

}  // namespace halvyn
