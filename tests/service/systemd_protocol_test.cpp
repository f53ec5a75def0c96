// HalvynService under a stand-in service manager: the notification socket (NOTIFY_SOCKET,
// datagrams of KEY=value lines, as systemd reads them), the watchdog and the journal stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "service/exit_status.h"
#include "tests/support/service_fixture.h"

namespace halvyn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string servicePath() {
  const char* dir = std::getenv("HALVYN_BINARY_DIR");
  return std::string(dir ? dir : "") + "/service/HalvynService";
}

// The manager's end of the notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~NotifySocket() { close(fd_); }
  bool bound() const { return bound_; }

  // Collects messages until one holds `wanted` or the time runs out; true when it came.
  bool waitFor(const std::string& wanted, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    do {
      drain();
      if (received_.find(wanted) != std::string::npos) return true;
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 20);
    } while (Clock::now() < end);
    drain();
    return received_.find(wanted) != std::string::npos;
  }
  // Reads every message waiting now.
  void drain() {
    char buffer[4096];
    for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      received_ += std::string(buffer, n) + "\n";
  }
  const std::string& received() const { return received_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
  std::string received_;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts the daemon with stderr in `log` (announced as the journal stream) and the manager's
// socket and watchdog in its environment.
pid_t startDaemon(const testing::ServiceSite& site, const std::string& socket,
                  const std::string& log) {
  const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  struct stat st {};
  fstat(err, &st);
  const std::string stream = std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
                             std::to_string(static_cast<unsigned long long>(st.st_ino));
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err, STDERR_FILENO);
    setenv("NOTIFY_SOCKET", socket.c_str(), 1);
    setenv("WATCHDOG_USEC", "400000", 1);
    setenv("JOURNAL_STREAM", stream.c_str(), 1);
    setenv("HALVYN_MACHINE_SETTINGS", site.file("paths.conf").c_str(), 1);
    setenv("HALVYN_COMPUTERNAME", "CRIB1", 1);
    execl(servicePath().c_str(), "HalvynService", "--home", site.home().c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err);
  return pid;
}

int stopAndWait(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

class SystemdProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(servicePath())) GTEST_SKIP() << "no HalvynService in HALVYN_BINARY_DIR";
  }
};

TEST_F(SystemdProtocol, ReadyAfterTheStartUpPassWatchdogWhileWaitingStoppingOnSigterm) {
  testing::ServiceSite site;
  NotifySocket manager(site.file("notify"));
  ASSERT_TRUE(manager.bound());
  const pid_t pid = startDaemon(site, site.file("notify"), site.file("stderr"));
  ASSERT_GT(pid, 0);
  const bool ready = manager.waitFor("READY=1", std::chrono::seconds(20));
  const bool pinged = manager.waitFor("WATCHDOG=1", std::chrono::seconds(5));
  const int status = stopAndWait(pid);
  manager.waitFor("STOPPING=1", std::chrono::seconds(2));

  EXPECT_TRUE(ready) << manager.received() << site.log();
  EXPECT_TRUE(pinged) << manager.received();
  EXPECT_NE(manager.received().find("STATUS=started: "), std::string::npos) << manager.received();
  EXPECT_NE(manager.received().find("STOPPING=1"), std::string::npos) << manager.received();
  EXPECT_EQ(status, 0);
  // The journal files each line at its level: start and stop at notice.
  const std::string journal = readFile(site.file("stderr"));
  EXPECT_NE(journal.find("<5>HalvynService " HALVYN_VERSION " starting"), std::string::npos)
      << journal;
  EXPECT_NE(journal.find("<5>started: "), std::string::npos) << journal;
  EXPECT_NE(journal.find("<5>HalvynService stopped"), std::string::npos) << journal;
}

// A missing setting ends the daemon with the configuration status, never reporting ready, and
// the error reaches the journal at error level.
TEST_F(SystemdProtocol, ConfigurationErrorEndsWithItsOwnStatusAndAnErrorLine) {
  testing::ServiceSite site;
  site.setMachineSetting("SERVER", "");
  NotifySocket manager(site.file("notify"));
  const pid_t pid = startDaemon(site, site.file("notify"), site.file("stderr"));
  // A manager keeps reading (the pings would fill the socket's queue and block the sender).
  int status = 0;
  for (int i = 0; i < 400 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
    manager.drain();
    usleep(50000);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "still running";
  EXPECT_EQ(WEXITSTATUS(status), kExitConfiguration);
  EXPECT_EQ(manager.received().find("READY=1"), std::string::npos) << manager.received();
  const std::string journal = readFile(site.file("stderr"));
  EXPECT_NE(journal.find("<3>"), std::string::npos) << journal;
  EXPECT_NE(journal.find("SERVER in "), std::string::npos) << journal;
}

}  // namespace
}  // namespace halvyn
