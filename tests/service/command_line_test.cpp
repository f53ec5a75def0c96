// HalvynService as a program: options, the systemd unit, and one real cycle with --once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "service/exit_status.h"
#include "service/unit_install.h"
#include "tests/support/service_fixture.h"
#include "tests/support/temp_dir.h"

namespace halvyn {
namespace {

namespace fs = std::filesystem;

// Empty when HALVYN_BINARY_DIR is unset, which points the program path at the root, where SetUp
// skips the test.
std::string binaryDir() {
  const char* dir = std::getenv("HALVYN_BINARY_DIR");
  return dir ? dir : "";
}

std::string servicePath() { return binaryDir() + "/service/HalvynService"; }

struct ProgramRun {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs a command line through the shell with extra environment, waits and collects output.
ProgramRun run(const std::string& args, const std::string& env = "") {
  // Each run writes its output into a folder of its own.
  testing::TempDir out;
  const std::string command =
      env + " " + servicePath() + " " + args + " >" + out.file("out") + " 2>&1";
  const int rc = std::system(command.c_str());
  ProgramRun r;
  // -1 when the shell did not exit normally, so the expected statuses can never match by accident.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream in(out.file("out"));
  std::stringstream text;
  text << in.rdbuf();
  r.output = text.str();
  return r;
}

// Returns "" when the file cannot be opened.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(servicePath())) GTEST_SKIP() << "no HalvynService in HALVYN_BINARY_DIR";
  }
};

TEST_F(CommandLine, OptionsAndUsageErrors) {
  struct Case {
    std::string args;
    int status;
    std::string output;
  };
  // 0 for --help and --version, 2 for each usage error, including a --home folder that does not
  // exist.
  const Case cases[] = {
      {"--help", 0, "--once"},
      {"--version", 0, "HalvynService " HALVYN_VERSION},
      {"--bogus", 2, "unknown option --bogus"},
      {"--home", 2, "--home needs DIR"},
      {"--home /nonexistent/folder --once", 2, "is not a folder"},
  };
  for (const Case& c : cases) {
    const ProgramRun r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << ": " << r.output;
    EXPECT_NE(r.output.find(c.output), std::string::npos) << c.args << ": " << r.output;
  }
}

TEST_F(CommandLine, InstallWritesAManualStartUnitAndUninstallRemovesIt) {
  testing::TempDir units, home;
  // HALVYN_SYSTEMD_DIR sends the unit into a temporary folder, so install and uninstall run here
  // without root. "/install" and "--uninstall" are both accepted spellings.
  const std::string env = "HALVYN_SYSTEMD_DIR=" + units.path();
  const ProgramRun installed = run("/install --home " + home.path(), env);
  ASSERT_EQ(installed.status, 0) << installed.output;
  const std::string unit = readFile(units.file("Halvyn.service"));
  // ExecStart names the program by its canonical path, and both the path and the home folder are
  // quoted.
  EXPECT_NE(unit.find("ExecStart=\"" + fs::canonical(servicePath()).string() + "\" --home \"" +
                      home.path() + "\""),
            std::string::npos)
      << unit;
  for (const char* line : {"WantedBy=multi-user.target\n", "Type=notify\n", "Restart=on-failure\n",
                           "RestartPreventExitStatus=78\n", "WatchdogSec=", "NoNewPrivileges=yes\n",
                           "ProtectSystem=strict\n", "UMask=0077\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  // The home folder is writable; in /tmp it cannot sit behind a private /tmp.
  EXPECT_NE(unit.find("ReadWritePaths=\"" + home.path() + "\""), std::string::npos) << unit;
  EXPECT_NE(unit.find("PrivateTmp=no\n"), std::string::npos);
  // Only the mode bits are compared: the unit must be 0644.
  EXPECT_EQ(fs::status(units.file("Halvyn.service")).permissions() & fs::perms::all,
            fs::perms(0644));
  // Runs only where systemd-analyze is installed. It checks that the unit parses and that the
  // offline security exposure stays at or under the threshold.
  if (std::system("command -v systemd-analyze >/dev/null 2>&1") == 0) {
    const std::string verify = "SYSTEMD_LOG_LEVEL=err systemd-analyze verify " +
                               units.file("Halvyn.service") + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(verify.c_str()), 0) << unit;
    const std::string security = "systemd-analyze security --offline=true --threshold=45 " +
                                 units.file("Halvyn.service") + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(security.c_str()), 0) << "exposure above 4.5";
  }

  EXPECT_EQ(run("--uninstall", env).status, 0);
  EXPECT_FALSE(fs::exists(units.file("Halvyn.service")));
  // A second uninstall finds no unit, fails and says "not installed".
  const ProgramRun again = run("/uninstall", env);
  EXPECT_NE(again.status, 0);
  EXPECT_NE(again.output.find("not installed"), std::string::npos);
}

// A line break in any value written into the unit would start a directive of its own there.
TEST(UnitInstall, RefusesAValueWithAControlCharacter) {
  struct Case {
    const char* what;  // a fragment of the refusal
    std::string executable, home_suffix, settings, computer;
  };
  const std::string injected = "\nExecStartPre=/bin/touch /tmp/halvyn-injected";
  // Each case puts a newline or a tab into exactly one value, the home folder, the settings path,
  // the computer name or the program path. installUnit must refuse with 1, name that value and
  // write no unit.
  const Case cases[] = {
      {"computer name", "/usr/bin/HalvynService", "", "", "CRIB1" + injected},
      {"settings file path", "/usr/bin/HalvynService", "", "/etc/p.conf" + injected, ""},
      {"home folder", "/usr/bin/HalvynService", injected, "", ""},
      {"program's path", "/usr/bin/Halvyn\tService", "", "", ""},
  };
  testing::TempDir units, home;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("HALVYN_SYSTEMD_DIR", units.path().c_str(), 1);
    setenv("HALVYN_MACHINE_SETTINGS", c.settings.c_str(), 1);
    setenv("HALVYN_COMPUTERNAME", c.computer.c_str(), 1);
    const UnitResult r = installUnit(c.executable, home.path() + c.home_suffix);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.message.find(c.what), std::string::npos) << r.message;
    EXPECT_FALSE(fs::exists(units.file("Halvyn.service")));
  }
  // Unset afterwards so later tests in the same process do not inherit them.
  for (const char* name : {"HALVYN_SYSTEMD_DIR", "HALVYN_MACHINE_SETTINGS", "HALVYN_COMPUTERNAME"})
    unsetenv(name);
}

// The package ships the unit /install would write for /usr/bin and /var/lib/halvyn.
TEST_F(CommandLine, PackagedUnitIsTheInstalledOne) {
  const std::string packaged = readFile(binaryDir() + "/packaging/Halvyn.service");
  ASSERT_FALSE(packaged.empty());
  // Unset while the unit text is built so the local environment cannot add to it, then restored if
  // they had a value.
  const char* names[] = {"HALVYN_MACHINE_SETTINGS", "HALVYN_COMPUTERNAME"};
  std::string saved[2];
  for (int i = 0; i < 2; ++i) {
    const char* v = std::getenv(names[i]);
    saved[i] = v ? v : "";
    unsetenv(names[i]);
  }
  const std::string written = unitText("/usr/bin/HalvynService", "/var/lib/halvyn");
  for (int i = 0; i < 2; ++i)
    if (!saved[i].empty()) setenv(names[i], saved[i].c_str(), 1);
  EXPECT_EQ(packaged, written);
  // In /var/lib the home folder can sit behind a private /tmp, unlike the /tmp home of the install
  // test.
  EXPECT_NE(packaged.find("PrivateTmp=yes\n"), std::string::npos);
}

TEST_F(CommandLine, InstallWithoutRootOrSystemdRefusesClearly) {
  // Skipped where root on a running systemd could really install. "env -u" drops the directory
  // redirect so the real checks apply.
  if (fs::is_directory("/run/systemd/system") && geteuid() == 0)
    GTEST_SKIP() << "this machine could really install the unit";
  const ProgramRun r = run("/install", "env -u HALVYN_SYSTEMD_DIR");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.output.find("needs root") != std::string::npos ||
              r.output.find("systemd is not running") != std::string::npos)
      << r.output;
}

// The real program against the embedded databases: start-up pass, registration, one cycle.
TEST_F(CommandLine, OnceRunsTheStartUpPassAndOneCycle) {
  // First run: status 0 registers CRIB1 in the local Control table and stamps its hosted
  // LastSyncTime. An empty IPADDRESS then gives 3, and an empty SERVER gives the configuration
  // exit code. In both cases the output names the setting.
  testing::ServiceSite site;
  const std::string env =
      "HALVYN_MACHINE_SETTINGS=" + site.file("paths.conf") + " HALVYN_COMPUTERNAME=CRIB1";
  const ProgramRun r = run("--once --home " + site.home(), env);
  EXPECT_EQ(r.status, 0) << r.output << site.log();
  EXPECT_EQ(site.localScalar("SELECT COUNT(*) FROM Control WHERE ComputerName = 'CRIB1'"), "1");
  EXPECT_NE(site.hostedScalar("SELECT LastSyncTime FROM Control WHERE ComputerName = 'CRIB1'"), "");

  site.setMachineSetting("IPADDRESS", "");
  const ProgramRun idle = run("--once --home " + site.home(), env);
  EXPECT_EQ(idle.status, 3) << idle.output;
  EXPECT_NE(idle.output.find("IPADDRESS"), std::string::npos);

  site.setMachineSetting("SERVER", "");
  const ProgramRun failed = run("--once --home " + site.home(), env);
  EXPECT_EQ(failed.status, kExitConfiguration) << failed.output;
  EXPECT_NE(failed.output.find("SERVER"), std::string::npos);
}

// Reads the hexadecimal SigBlk mask from /proc and tests bit SIGTERM-1, for example bit 14
// (0x4000) for signal 15. Returns false when the file or line is missing.
bool blocksSigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  return false;
}

// The daemon waits for its start-up pass; SIGTERM ends it at once with status 0.
TEST_F(CommandLine, DaemonEndsOnSigterm) {
  testing::ServiceSite site;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(servicePath().c_str(), "HalvynService", "--home", site.home().c_str(),
          static_cast<char*>(nullptr));
    // Reached only when execl fails, so the parent sees 127 instead of a second copy of the test.
    _exit(127);
  }
  // Wait until the program has taken SIGTERM over (blocked, read through its signalfd).
  for (int i = 0; i < 1000 && !blocksSigterm(pid); ++i) usleep(10000);
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // An empty Control table shows the signal ended the program before its start-up pass registered
  // the computer.
  EXPECT_EQ(site.localScalar("SELECT COUNT(*) FROM Control"), "0");  // stopped before start-up
}

}  // namespace
}  // namespace halvyn
