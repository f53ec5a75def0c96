/*
 * Builds and runs the sites for the end-to-end harnesses. writeSiteSettings writes a site's
 * paths.conf and paths.ini, and it must run before runService. runService forks the real service
 * binary with HALVYN_MACHINE_SETTINGS pointing at that paths.conf. The child's output goes to
 * files in the site's home, and the parent reaps the child, killing it after a deadline when one
 * is given. serviceBinary chooses the binary from the environment.
 */
#include "tests/e2e/e2e_site.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace halvyn::e2e {

void writeSiteSettings(const Site& site, const std::string& hosted_dir) {
  {
    std::ofstream conf(site.settings());
    conf << "[Paths]\nSERVER=sqlite:" << site.home << "\nDATABASENAME=Crib\nWinAuth=1\n"
         << "IPADDRESS=sqlite:" << hosted_dir << "\nPortNo=0\n";
  }
  ::chmod(site.settings().c_str(), 0600);
  std::ofstream ini(site.home + "/paths.ini");
  // These are the demo values: a 30 interval, the crib filter and crib exclusion off, and an empty
  // station list.
  ini << "[Halvyn]\nTime=30\n[Sync]\nCurrentCrib=0\n[Emp]\nExcludeCrib=0\n[Station]\nStationNo=\n";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

RunResult runService(const std::string& service, const Site& site, const std::string& arg,
                     int kill_after_ms, const Environment& env) {
  const std::string err_path = site.home + "/stderr.run";
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // Only the child changes its environment and file descriptors, so the caller's own environment
  // stays as it was.
  if (pid == 0) {
    ::setenv("HALVYN_MACHINE_SETTINGS", site.settings().c_str(), 1);
    ::setenv("HALVYN_COMPUTERNAME", site.computer.c_str(), 1);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int out = ::open((site.home + "/stdout.run").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) ::dup2(err, 2);
    if (out >= 0) ::dup2(out, 1);
    ::execl(service.c_str(), service.c_str(), arg.c_str(), "--home", site.home.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  RunResult result;
  int status = 0;
  // The parent polls with WNOHANG every 2 ms so it can enforce the deadline. For example,
  // kill_after_ms 50 sends SIGKILL about 50 ms after the fork if the child is still running.
  if (kill_after_ms >= 0) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kill_after_ms);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        // A child that exited on its own just before the kill is not counted as killed.
        result.killed = WIFSIGNALED(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } else {
    ::waitpid(pid, &status, 0);
    // Without a deadline the parent sends no signal, so any SIGKILL seen here came from elsewhere,
    // such as the service itself.
    result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }
  // Any death by signal gives -1, so status alone cannot tell a kill from a crash.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Standard output stays in its file; only standard error is read back into the result.
  result.stderr_text = readFile(err_path);
  return result;
}

std::string serviceBinary() {
  if (const char* s = std::getenv("HALVYN_SERVICE")) return s;
  if (const char* b = std::getenv("HALVYN_BINARY_DIR"))
    return std::string(b) + "/service/HalvynService";
  return "HalvynService";
}

}  // namespace halvyn::e2e
