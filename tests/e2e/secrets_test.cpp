// No password, plain or scrambled, and no whole connection string reaches the exception log,
// standard error or the operator's commands, whatever fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/crypt.h"
#include "tests/e2e/e2e_site.h"
#include "tests/support/service_fixture.h"

namespace halvyn {
namespace {

using testing::ServiceSite;
using testing::SiteCredentials;

// Holds a semicolon, an equals sign and a quote, characters that have meaning inside a connection
// string.
const char* const kLocalPassword = "L0cal;pw=x'y";

// One way to make the service fail: a label for the trace and the change made to the site before
// the three runs.
struct Failure {
  const char* what;
  std::function<void(ServiceSite&)> cause;
};

// Texts that must never appear: both passwords as typed and as stored, and the markers of a
// connection string written out whole.
std::vector<std::string> secrets() {
  // Both each password and its Crypt form are searched, so neither a typed nor a stored password
  // may appear.
  return {SiteCredentials::password,
          Crypt(SiteCredentials::password),
          kLocalPassword,
          Crypt(kLocalPassword),
          "Password=",
          "PWD=",
          "User ID=crib",
          "UID=crib"};
}

// Switches the local side to a SQL login with the scrambled password, so the local password is in
// use when the local connection then fails.
void sqlLogin(ServiceSite& s, const std::string& server) {
  s.setMachineSetting("WinAuth", "0");
  s.setMachineSetting("LOGIN", "sa");
  s.setMachineSetting("PASSWORD", Crypt(kLocalPassword));
  s.setMachineSetting("SERVER", server);
}

TEST(Secrets, NoPasswordOrConnectionStringInAnyOutput) {
  const std::vector<Failure> failures = {
      {"hosted database missing",
       [](ServiceSite& s) { std::filesystem::rename(s.hostedPath(), s.file("away.db")); }},
      {"hosted SQL Server unreachable",
       [](ServiceSite& s) {
         s.setMachineSetting("IPADDRESS", "127.0.0.1");
         s.setMachineSetting("PortNo", "1");
       }},
      {"local SQL Server unreachable with a SQL login",
       [](ServiceSite& s) { sqlLogin(s, "127.0.0.1,1"); }},
      {"local database missing with a SQL login",
       [](ServiceSite& s) {
         // Points the local server at the site's home through sqlite:, then removes the local
         // database file.
         sqlLogin(s, "sqlite:" + s.home());
         std::filesystem::remove(s.localPath());
       }},
      {"hosted procedure missing",
       [](ServiceSite& s) {
         // Removing the hosted procedure and flagging every Item row for upload gives the cycle
         // work that reaches the missing procedure.
         s.hosted()->execute("DELETE FROM halvyn_procedures WHERE name = 'sp_HalvynTran'");
         s.local()->execute("UPDATE Item SET Description = 'd', ASPProcessed = 0");
       }},
      {"hostile Outbox rows and local rows",
       [](ServiceSite& s) {
         s.hosted()->execute(
             "INSERT INTO Outbox (ComputerName, TableName, Type, ID) VALUES "
             "('CRIB1', 'Bin; x', 'U', 1), ('CRIB1', 'Bin', 'U', 'abc'), ('CRIB1', 'Emp', 'A', "
             "99)");
         s.local()->execute(
             "INSERT INTO MyTran (TranNo, Station, Bin, Type, Quantity, ASPProcessed) "
             "VALUES ('x', '01', 'A1', 'I', 1, 0)");
       }},
      {"empty hosted credentials",
       [](ServiceSite& s) { s.local()->execute("UPDATE Company SET ASPLoginName = ''"); }},
      {"a service killed inside its cycle", [](ServiceSite&) {}},
  };
  const std::string service = e2e::serviceBinary();
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    ServiceSite site;
    f.cause(site);
    const e2e::Site where{site.home(), "CRIB1"};
    std::string output;
    // All three modes run against the same broken site. Each run's standard error and saved
    // standard output go into one text.
    for (const char* arg : {"--once", "--check", "--status"}) {
      // Only the killed case's --once run is stopped, after 150 ms. A value of -1 lets every other
      // run finish.
      const int kill_after =
          std::string(f.what).find("killed") != std::string::npos && std::string(arg) == "--once"
              ? 150
              : -1;
      const e2e::RunResult r = e2e::runService(service, where, arg, kill_after);
      output += r.stderr_text;
      output += e2e::readFile(site.home() + "/stdout.run");
    }
    output += site.log();
    // A killed run may die before it writes anything, so only the other failures must leave a line
    // in the log.
    EXPECT_FALSE(site.log().empty() && std::string(f.what).find("killed") == std::string::npos)
        << "the failure left no line in the log";
    // Any secret found anywhere in the gathered output fails the case, and the output is shown
    // with it.
    for (const std::string& secret : secrets())
      EXPECT_EQ(output.find(secret), std::string::npos) << "'" << secret << "' in:\n" << output;
  }
}

}  // namespace
}  // namespace halvyn
