/*
 * Tests how the programs find their home folder and machine name. The home folder is an override,
 * else HALVYN_HOME, else the executable's folder. The name is HALVYN_COMPUTERNAME, else the host
 * name. ScopedEnv puts each variable back when the test ends.
 */
#include "common/host_environment.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/common/file_helpers.h"

namespace halvyn {
namespace {

using testing::ScopedEnv;

TEST(HostEnvironmentTest, HomeFolderIsTheOverrideElseTheEnvironmentElseTheExecutableFolder) {
  ScopedEnv home("HALVYN_HOME", std::nullopt);
  // The executable's folder comes from the /proc/self/exe link, which exists on Linux.
  const std::string exe_folder =
      std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(executableFolder(), exe_folder);
  EXPECT_EQ(homeFolder(), exe_folder);

  ::setenv("HALVYN_HOME", "/srv/crib/", 1);
  // A trailing slash is dropped from HALVYN_HOME, and paths.ini sits directly in the home folder.
  EXPECT_EQ(homeFolder(), "/srv/crib");
  EXPECT_EQ(pathsIniPath(), "/srv/crib/paths.ini");

  setHomeFolderOverride("relative/dir");
  // A relative override is made absolute against the current folder. An empty override removes it,
  // and HALVYN_HOME applies again.
  EXPECT_EQ(homeFolder(), std::filesystem::current_path().string() + "/relative/dir");
  setHomeFolderOverride("");
  EXPECT_EQ(homeFolder(), "/srv/crib");
}

TEST(HostEnvironmentTest, ComputerNameIsTheOverrideElseTheHostNameUpToTheFirstDot) {
  ScopedEnv name("HALVYN_COMPUTERNAME", "CRIB1");
  EXPECT_EQ(computerName(), "CRIB1");

  ::setenv("HALVYN_COMPUTERNAME", std::string(300, 'A').c_str(), 1);
  // The name is cut to 260 characters.
  EXPECT_EQ(computerName(), std::string(260, 'A'));

  ::unsetenv("HALVYN_COMPUTERNAME");
  char host[1024] = {};
  ::gethostname(host, sizeof host - 1);
  std::string expected = host;
  // Without the variable, the host name is cut at its first dot and then to 260 characters.
  expected = expected.substr(0, expected.find('.')).substr(0, 260);
  EXPECT_EQ(computerName(), expected);
  EXPECT_EQ(computerName().find('.'), std::string::npos);
}

// The packaged programs in /usr/bin keep their settings in the service's state folder.
TEST(HostEnvironmentTest, InstalledProgramsDefaultToTheStateFolder) {
  // Only /usr/bin itself maps to /var/lib/halvyn. Any other folder, even one below /usr/bin, is
  // returned unchanged.
  EXPECT_EQ(defaultHomeFor("/usr/bin"), "/var/lib/halvyn");
  EXPECT_EQ(defaultHomeFor("/opt/halvyn"), "/opt/halvyn");
  EXPECT_EQ(defaultHomeFor("/usr/bin/x"), "/usr/bin/x");
}

}  // namespace
}  // namespace halvyn
