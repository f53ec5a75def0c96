// halvyn-makedb, the tool the demo builds its databases with.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/crypt.h"
#include "tests/support/schema_fixture.h"

namespace halvyn::testing {
namespace {

// Builds the tool's path from HALVYN_BINARY_DIR; with the variable unset the path starts at the
// root as "/schema/halvyn-makedb", and SetUp skips each test when nothing exists there.
std::string toolPath() {
  const char* dir = std::getenv("HALVYN_BINARY_DIR");
  return std::string(dir ? dir : "") + "/schema/halvyn-makedb";
}

struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs the tool through the shell with env placed first as variable assignments, and sends stdout
// and stderr together into out.txt in the test's folder, which is then read back. The status is
// the exit code, or -1 when the shell did not exit normally. Values in env and args reach the
// shell as written, so they must carry their own quoting.
ToolRun makedb(const TempDir& dir, const std::string& args, const std::string& env = "") {
  const std::string out = dir.file("out.txt");
  const int rc = std::system((env + " " + toolPath() + " " + args + " >" + out + " 2>&1").c_str());
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, text.str()};
}

class MakeDb : public SchemaTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(toolPath()))
      GTEST_SKIP() << "no halvyn-makedb in HALVYN_BINARY_DIR";
  }
};

TEST_F(MakeDb, CreatesBothDatabasesForTheDemo) {
  const std::string args = "--local " + localPath() + " --hosted " + hostedPath() +
                           " --computer SITE-A --computer SITE-B";
  // The password is single-quoted so the shell keeps its semicolon as part of the value; the check
  // below then requires that no part of it is echoed in the output.
  ToolRun run = makedb(dir, args, "HALVYN_HOSTED_PASSWORD='s3cr;et'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("s3cr"), std::string::npos);

  auto loc = local();
  db::ResultSet company =
      loc->query("SELECT ASPDataBaseName, ASPLoginName, ASPPassword FROM Company");
  // The Company columns hold encrypted text, so each one is read back through DeCrypt.
  EXPECT_EQ(DeCrypt(company.rows.at(0)[0].asString()), "Hosted");  // the --hosted file's name
  EXPECT_EQ(DeCrypt(company.rows.at(0)[1].asString()), "halvyn");
  EXPECT_EQ(DeCrypt(company.rows.at(0)[2].asString()), "s3cr;et");
  EXPECT_EQ(rows(*hosted(), "SELECT ComputerName FROM Control ORDER BY RecordID"),
            (std::vector<std::string>{"SITE-A", "SITE-B"}));
  // Six bins is what the sample data gives; UsageErrorsAndHelp shows --no-sample leaving the table
  // empty.
  EXPECT_EQ(scalar(*loc, "SELECT COUNT(*) FROM Bin"), "6");

  // Never over an existing database.
  ToolRun again = makedb(dir, "--local " + localPath());
  // Refusing an existing file exits with 1. The unchanged count of six shows the database was left
  // alone.
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("exists"), std::string::npos) << again.output;
  EXPECT_EQ(scalar(*local(), "SELECT COUNT(*) FROM Bin"), "6");
}

TEST_F(MakeDb, UsageErrorsAndHelp) {
  // Each of these exits with 2 and prints usage: no arguments, --local without a path, an unknown
  // option, and --computer with no database named.
  for (const char* args : {"", "--local", "--bogus x", "--computer A"}) {
    SCOPED_TRACE(args);
    ToolRun run = makedb(dir, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("Usage:"), std::string::npos);
  }
  ToolRun help = makedb(dir, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--no-sample"), std::string::npos);
  // The empty database is still created, and it exits with 0.
  ToolRun empty = makedb(dir, "--no-sample --local " + localPath());
  ASSERT_EQ(empty.status, 0) << empty.output;
  EXPECT_EQ(scalar(*local(), "SELECT COUNT(*) FROM Bin"), "0");
}

}  // namespace
}  // namespace halvyn::testing
