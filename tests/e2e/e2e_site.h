#pragma once

#include <string>
#include <utility>
#include <vector>

namespace halvyn::e2e {

// A site as the service sees it: its home folder (paths.ini, paths.conf, ExcMagic.Log, and
// here also the local database Crib.db) and its computer name.
struct Site {
  std::string home;
  std::string computer;
  std::string settings() const { return home + "/paths.conf"; }
};

// Writes the site's paths.conf (local Crib.db in its home, hosted database Hosted.db in
// hosted_dir) and a paths.ini with the demo's values.
void writeSiteSettings(const Site& site, const std::string& hosted_dir);

// Environment variables given to a child process on top of the caller's own.
using Environment = std::vector<std::pair<std::string, std::string>>;

struct RunResult {
  int status = -1;      // exit status; -1 when killed
  bool killed = false;  // SIGKILL sent by the caller's choice
  std::string stderr_text;
};

// Runs the real service binary for the site (`HalvynService ARG --home HOME` with the site's
// HALVYN_MACHINE_SETTINGS and HALVYN_COMPUTERNAME) and waits for it. Its standard output
// goes to HOME/stdout.run. With kill_after_ms >= 0
// the process gets SIGKILL that long after it started, if still running. `env` goes to the
// service only. `killed` also reports a SIGKILL the service sent itself (the kill harness's
// preloaded library).
RunResult runService(const std::string& service, const Site& site, const std::string& arg,
                     int kill_after_ms = -1, const Environment& env = {});

// The HalvynService binary: HALVYN_SERVICE, else HALVYN_BINARY_DIR/service/HalvynService.
std::string serviceBinary();

std::string readFile(const std::string& path);

}  // namespace halvyn::e2e
